// orx_disasm.cpp - decoding and listing byte code (format in the header).
//
// Every read is checked against the end of the bytes given (the code, a
// line record, the pool): damaged code is listed as such. Any thread.
#include "compiler/orx_disasm.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace orx {

namespace {

// Turns byte code into a text listing, one line per instruction with offset, raw bytes, name and
// operands. DecodeInstruction does the bounds checks and reports a status and size;
// ListInstructions prints what it found and steps by that size, so the Append helpers read
// operands only after a decode that succeeded. Disassemble lists a plain run of code, while
// DisassembleLineRecords first splits its input into length-prefixed records and lists each one.
// Nothing is kept between calls, and the pool is optional.
constexpr size_t kBytesShown = 5;        // whole instructions up to this size show every byte
constexpr size_t kBytesColumn = 14;      // "BB BB BB BB BB"
constexpr size_t kTextShown = 48;        // longer texts are cut

uint16_t ReadU16(const uint8_t* p) {
  uint16_t x;
  std::memcpy(&x, p, 2);
  return x;
}

int32_t ReadI32(const uint8_t* p) {
  int32_t x;
  std::memcpy(&x, p, 4);
  return x;
}

// Whole size of a stored image (string, int32, int64, double) from its head;
// 0 for any other head.
size_t StoredImageSize(uint16_t head) {
  // Below 0x8000 the head is itself the string's byte count, so a head of 3 means 5 bytes in all.
  // Heads from 0x8000 to 0xFFFC fit no case and give 0.
  if (head < 0x8000) return head + 2u;
  switch (head) {
    case 0xFFFF: return 6;   // int32
    case 0xFFFE: return 10;  // int64
    case 0xFFFD: return 10;  // double
    default: return 0;
  }
}

void AppendF(std::string& out, const char* format, auto... args) {
  char buf[96];
  const int n = std::snprintf(buf, sizeof buf, format, args...);
  // snprintf returns the length the full text would have had, so a result of 96 or more is cut to
  // the 95 characters really in buf.
  if (n > 0) out.append(buf, static_cast<size_t>(n) < sizeof buf ? n : sizeof buf - 1);
}

void AppendQuoted(std::string& out, const uint8_t* bytes, size_t length) {
  // The limit counts source bytes, not output characters, so escapes can make the quoted text
  // longer than 48. The full length follows the closing quote when something was cut.
  const size_t shown = length > kTextShown ? kTextShown : length;
  out += '"';
  for (size_t i = 0; i < shown; ++i) {
    const uint8_t c = bytes[i];
    if (c == '"') {
      out += "\"\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c <= 0x7E) {
      out += static_cast<char>(c);
    } else {
      AppendF(out, "\\x%02X", c);
    }
  }
  out += '"';
  if (shown < length) AppendF(out, "...(%zu bytes)", length);
}

// A whole image known to fit (its size from StoredImageSize).
void AppendImage(std::string& out, const uint8_t* image) {
  const uint16_t head = ReadU16(image);
  if (head < 0x8000) {
    AppendQuoted(out, image + 2, head);
  } else if (head == 0xFFFF) {
    AppendF(out, "%" PRId32, ReadI32(image + 2));
  } else if (head == 0xFFFE) {
    int64_t x;
    std::memcpy(&x, image + 2, 8);
    AppendF(out, "int64:%" PRId64, x);
  } else {
    double x;
    std::memcpy(&x, image + 2, 8);
    // "%.17g" as printf writes it in the "C" locale.
    char text[32];
    *std::to_chars(text, text + sizeof text - 1, x, std::chars_format::general, 17).ptr = '\0';
    AppendF(out, "double:%s", text);
  }
}

// The offset and the bytes columns of a line.
void AppendLineStart(std::string& out, const uint8_t* code, size_t offset, size_t size) {
  AppendF(out, "%04zX  ", offset);
  std::string column;
  // A longer instruction gives up its fifth byte for the mark: four bytes take 11 characters and "
  // .." takes 3, which fills the 14 of the column exactly.
  const size_t shown = size > kBytesShown ? kBytesShown - 1 : size;
  for (size_t i = 0; i < shown; ++i) {
    if (i != 0) column += ' ';
    AppendF(column, "%02X", code[offset + i]);
  }
  if (shown < size) column += " ..";
  column.resize(kBytesColumn, ' ');
  out += column;
  out += "  ";
}

void AppendPoolOperand(std::string& out, size_t offset, const uint8_t* pool, size_t poolSize) {
  AppendF(out, "[%zu]", offset);
  if (pool == nullptr || poolSize == 0) return;
  // The walk also proves that the whole image lies inside the pool, which AppendImage relies on
  // because it checks no bounds itself.
  if (!IsPoolEntryStart(pool, poolSize, offset)) {
    out += "=?";
    return;
  }
  out += '=';
  AppendImage(out, pool + offset);
}

void AppendDistance(std::string& out, size_t distance, size_t target) {
  AppendF(out, "+%zu -> %04zX", distance, target);
}

// Call only for a decode with status Ok: the operand bytes are read here without another length
// check.
void AppendOperands(std::string& out, const uint8_t* code, const DecodedInstruction& d,
                    const uint8_t* pool, size_t poolSize) {
  const uint8_t* operand = code + d.operandOffset;
  const size_t end = d.offset + d.size;
  switch (d.info->layout) {
    case OperandLayout::None:
    case OperandLayout::ConditionalPrefix:
    // The trailer's pool offset stands before its opcode byte, so there is no operand after it to
    // print.
    case OperandLayout::SourceTrailer:
    case OperandLayout::SecondLevelPrefix:
      return;
    case OperandLayout::PoolU8:
      out += ' ';
      AppendPoolOperand(out, operand[0], pool, poolSize);
      return;
    case OperandLayout::PoolU16:
      out += ' ';
      AppendPoolOperand(out, ReadU16(operand), pool, poolSize);
      return;
    case OperandLayout::CountU8:
    case OperandLayout::DotLevelU8:
      AppendF(out, " %u", operand[0]);
      return;
    case OperandLayout::DistanceU8:
      out += ' ';
      // Distances count from the end of the instruction. At 0x10 with a one-byte distance of 5,
      // the instruction ends at 0x12 and the listing shows "+5 -> 0017".
      AppendDistance(out, operand[0], end + operand[0]);
      return;
    case OperandLayout::DistanceU16:
      out += ' ';
      AppendDistance(out, ReadU16(operand), end + ReadU16(operand));
      return;
    case OperandLayout::DistanceU16FromField:
      out += ' ';
      // This distance counts from its own field instead: an opcode at 0x10 with the field at 0x11
      // and a distance of 5 leads to 0x16.
      AppendDistance(out, ReadU16(operand), d.operandOffset + ReadU16(operand));
      return;
    case OperandLayout::CountU8DistanceU16:
      AppendF(out, " %u ", operand[0]);
      AppendDistance(out, ReadU16(operand + 1), end + ReadU16(operand + 1));
      return;
    case OperandLayout::InlineName:
      out += ' ';
      AppendQuoted(out, operand + 2, ReadU16(operand));
      return;
    case OperandLayout::InlineValue:
      out += ' ';
      AppendImage(out, operand);
      return;
    case OperandLayout::TwoI32:
      AppendF(out, " ip=%" PRId32 " end=%" PRId32, ReadI32(operand), ReadI32(operand + 4));
      return;
  }
}

// Lists instructions in [at, end); returns false when the listing had to stop
// (an instruction cut off or of unknown size).
bool ListInstructions(std::string& out, const uint8_t* code, size_t at, size_t end,
                      DisasmMode mode, const uint8_t* pool, size_t poolSize) {
  while (at < end) {
    // Passing end as the length keeps an instruction from reaching into the trailer or the next
    // record.
    const DecodedInstruction d = DecodeInstruction(code, end, at);
    AppendLineStart(out, code, at, d.size);
    switch (d.status) {
      case DecodeStatus::InvalidOpcode:
        out += "<invalid opcode>\n";
        // An invalid opcode still has a size of 1 or 2, so the listing moves on and tries the byte
        // after it.
        at += d.size;
        continue;
      case DecodeStatus::Truncated:
        out += d.info != nullptr ? d.info->name : "SecondLevel";
        AppendF(out, " <truncated: %zu operand bytes needed, %zu left>\n", d.operandsNeeded,
                end - d.operandOffset);
        return false;
      case DecodeStatus::BadValueHead:
        out += d.info->name;
        AppendF(out, " <bad value head %04X>\n", ReadU16(code + d.operandOffset));
        // An unknown head gives no size, so the next instruction cannot be found; the remaining
        // bytes are only counted.
        if (at + d.size < end) {
          AppendF(out, "%04zX  ", at + d.size);
          out.append(kBytesColumn, ' ');
          AppendF(out, "  <%zu bytes not decoded>\n", end - at - d.size);
        }
        return false;
      case DecodeStatus::Ok:
        break;
    }
    out += d.info->name;
    AppendOperands(out, code, d, pool, poolSize);
    // An instruction foreign to the mode is still listed in full and only marked, since its size
    // is known.
    if (mode == DisasmMode::Direct && d.info->emission == OpEmission::RoutineMode) {
      out += "  !routine mode";
    } else if (mode == DisasmMode::Routine && d.info->emission == OpEmission::DirectMode) {
      out += "  !direct mode";
    }
    out += '\n';
    at += d.size;
  }
  return true;
}

}  // namespace

// Reads no byte at or beyond length. The size covers any prefix, the opcode and the operands; for
// a truncated instruction it covers just the bytes that are left, so a caller can print them.
DecodedInstruction DecodeInstruction(const uint8_t* code, size_t length, size_t at) {
  DecodedInstruction d;
  d.offset = at;
  if (at >= length) {
    // Nothing left to decode: an instruction of no bytes, cut off.
    d.status = DecodeStatus::Truncated;
    d.operandOffset = at;
    d.operandsNeeded = 1;
    return d;
  }
  size_t p = at;
  d.code = code[p++];
  d.info = &kOpcodeInfo[d.code];
  if (d.info->emission == OpEmission::Invalid) {
    d.status = DecodeStatus::InvalidOpcode;
    d.size = 1;
    return d;
  }
  if (d.info->layout == OperandLayout::SecondLevelPrefix) {
    if (p >= length) {
      d.status = DecodeStatus::Truncated;
      d.operandOffset = p;
      d.operandsNeeded = 1;
      d.size = length - at;
      return d;
    }
    d.secondLevel = true;
    d.code = code[p++];
    // Codes above kLastOpcodeFe get a null info, so the table is not indexed past its end.
    d.info = d.code <= kLastOpcodeFe ? &kOpcodeFeInfo[d.code] : nullptr;
    if (!IsValidOpcodeFe(d.code)) {
      d.status = DecodeStatus::InvalidOpcode;
      d.size = 2;
      return d;
    }
  }
  d.operandOffset = p;
  const size_t left = length - p;
  size_t needed;
  switch (d.info->layout) {
    case OperandLayout::InlineName:
      // With fewer than two bytes left the length cannot be read; asking for 2 makes the check
      // below report truncation. A name of 3 bytes needs 5.
      needed = left < 2 ? 2 : 2u + ReadU16(code + p);
      break;
    case OperandLayout::InlineValue:
      if (left < 2) {
        needed = 2;
        break;
      }
      needed = StoredImageSize(ReadU16(code + p));
      if (needed == 0) {
        d.status = DecodeStatus::BadValueHead;
        // Covers everything up to and including the two head bytes, so the listing shows the head
        // that was refused.
        d.size = p + 2 - at;
        return d;
      }
      break;
    default:
      needed = static_cast<size_t>(OperandSize(d.info->layout));
      break;
  }
  if (needed > left) {
    d.status = DecodeStatus::Truncated;
    d.operandsNeeded = needed;
    d.size = length - at;
    return d;
  }
  d.size = p + needed - at;
  return d;
}

// Returns 0 both for an unknown head and for an entry that would run past the pool's end.
size_t PoolEntrySize(const uint8_t* pool, size_t poolSize, size_t offset) {
  if (offset + 2 > poolSize) return 0;
  const size_t size = StoredImageSize(ReadU16(pool + offset));
  if (size == 0 || offset + size > poolSize) return 0;
  return size;
}

// Entries carry no marker, so their starts are found by walking from 0. With entries of 5 and 6
// bytes, offset 5 is a start; offset 3 is not, because the walk jumps from 0 to 5. The time grows
// with the number of entries before the offset.
bool IsPoolEntryStart(const uint8_t* pool, size_t poolSize, size_t offset) {
  size_t at = 0;
  while (at < offset) {
    const size_t size = PoolEntrySize(pool, poolSize, at);
    if (size == 0) return false;
    at += size;
  }
  return at == offset && PoolEntrySize(pool, poolSize, at) != 0;
}

std::string Disassemble(const uint8_t* code, size_t length, DisasmMode mode, const uint8_t* pool,
                        size_t poolSize) {
  std::string out;
  // The result can be dropped because a listing that stopped early already says why in its text.
  ListInstructions(out, code, 0, length, mode, pool, poolSize);
  return out;
}

std::string DisassembleLineRecords(const uint8_t* code, size_t length, const uint8_t* pool,
                                   size_t poolSize) {
  std::string out;
  size_t at = 0;
  while (at < length) {
    if (length - at < 2) {
      AppendLineStart(out, code, at, length - at);
      out += "<truncated record length>\n";
      break;
    }
    const size_t recordLength = ReadU16(code + at);
    AppendLineStart(out, code, at, 2);
    // The length includes its own two bytes, so 2 is an empty record and anything less is damage.
    // Listing ends here because the next record's start depends on this value.
    if (recordLength < 2 || recordLength > length - at) {
      AppendF(out, "<bad record length %zu>\n", recordLength);
      break;
    }
    AppendF(out, "LineRecord length=%zu\n", recordLength);
    const size_t end = at + recordLength;
    // Code never ends in D0 (it ends in CD, or FE 85 after a syntax error),
    // so a last byte D0 is the source trailer behind its u16 pool offset.
    size_t codeEnd = end;
    // Five bytes is the least that holds the length field and a three-byte trailer. In a record of
    // 10 bytes at offset 0, the code runs from 2 to 6, the pool offset is at 7 and the trailer
    // opcode at 9.
    const bool trailer = recordLength >= 5 && code[end - 1] == static_cast<uint8_t>(Op::SourceTrailer);
    if (trailer) codeEnd = end - 3;
    ListInstructions(out, code, at + 2, codeEnd, DisasmMode::Routine, pool, poolSize);
    if (trailer) {
      AppendLineStart(out, code, codeEnd, 3);
      out += OpName(Op::SourceTrailer);
      out += ' ';
      AppendPoolOperand(out, ReadU16(code + codeEnd), pool, poolSize);
      out += '\n';
    }
    // Advances by the record length, not by what was decoded, so damaged code inside one record
    // does not hide the records after it.
    at = end;
  }
  return out;
}

}  // namespace orx
