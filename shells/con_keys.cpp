// con_keys.cpp - the console shell's key decoder (contract in con_keys.h).
#include "con_keys.h"

#include <algorithm>
#include <vector>

namespace orx::shell {

namespace {

constexpr uint8_t kEscape = 27;
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kDelete = 127;

// The console's sequences of the keys that type no character.
enum class NamedKey { kNone, kUp, kDown, kRight, kLeft, kHome, kEnd, kInsert, kDelete, kPageUp, kPageDown, kF1 };

std::string SequenceOf(NamedKey key, int function) {
  switch (key) {
    case NamedKey::kUp: return "\x1b[A";
    case NamedKey::kDown: return "\x1b[B";
    case NamedKey::kRight: return "\x1b[C";
    case NamedKey::kLeft: return "\x1b[D";
    case NamedKey::kHome: return "\x1b[1~";
    case NamedKey::kEnd: return "\x1b[4~";
    case NamedKey::kInsert: return "\x1b[2~";
    case NamedKey::kDelete: return "\x1b[3~";
    case NamedKey::kPageUp: return "\x1b[5~";
    case NamedKey::kPageDown: return "\x1b[6~";
    case NamedKey::kF1: {
      // F1 to F10 are ESC O P to ESC O Y; F11 ESC O Z; F12 ESC O O.
      static constexpr char kLast[] = "PQRSTUVWXYZO";
      return std::string("\x1bO") + kLast[function];
    }
    case NamedKey::kNone: break;
  }
  return {};
}

// xterm's modifier parameter is 1 + Shift 1 + Alt 2 + Ctrl 4 (+ Meta 8,
// taken as Alt).
std::string ModifierLetters(int parameter, bool alt) {
  const int bits = parameter > 1 ? parameter - 1 : 0;
  std::string letters;
  if (alt || (bits & 2) != 0 || (bits & 8) != 0) letters += 'a';
  if ((bits & 4) != 0) letters += 'c';
  if ((bits & 1) != 0) letters += 's';
  return letters;
}

// The key of a CSI sequence's final and first parameter; function is the
// F-key's index (0 for F1).
NamedKey CsiKey(char final, int first, int* function) {
  switch (final) {
    case 'A': return NamedKey::kUp;
    case 'B': return NamedKey::kDown;
    case 'C': return NamedKey::kRight;
    case 'D': return NamedKey::kLeft;
    case 'H': return NamedKey::kHome;
    case 'F': return NamedKey::kEnd;
    case 'P': case 'Q': case 'R': case 'S':
      *function = final - 'P';
      return NamedKey::kF1;
    case '~':
      break;
    default:
      return NamedKey::kNone;
  }
  switch (first) {
    case 1: case 7: return NamedKey::kHome;
    case 2: return NamedKey::kInsert;
    case 3: return NamedKey::kDelete;
    case 4: case 8: return NamedKey::kEnd;
    case 5: return NamedKey::kPageUp;
    case 6: return NamedKey::kPageDown;
    default: break;
  }
  // F1 to F5 are 11 to 15, F6 to F10 17 to 21, F11 and F12 23 and 24.
  static constexpr int kCodes[12] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24};
  for (int i = 0; i < 12; ++i) {
    if (kCodes[i] == first) {
      *function = i;
      return NamedKey::kF1;
    }
  }
  return NamedKey::kNone;
}

// SS3 sequences name the same keys as CSI finals without parameters.
NamedKey Ss3Key(char final, int* function) {
  return final == '~' ? NamedKey::kNone : CsiKey(final, 0, function);
}

KeyPress NamedKeyPress(NamedKey key, int function, int modifier, bool alt) {
  return KeyPress{0, SequenceOf(key, function) + ModifierLetters(modifier, alt)};
}

}  // namespace

KeyDecoder::Status KeyDecoder::ParseCharacter(size_t start, KeyPress* out, size_t* used) const {
  const auto b = static_cast<uint8_t>(buffer_[start]);
  *used = start + 1;
  if (b == kDelete || b == kBackspace) {
    *out = KeyPress{kBackspace, {}};
    return Status::kKey;
  }
  if (b == 0) {
    *out = KeyPress{0, "c"};
    return Status::kKey;
  }
  if (b < 0x80 || b < 0xC2 || b > 0xF4) {
    *out = KeyPress{b, {}};  // ASCII, or a byte that begins no UTF-8 character
    return Status::kKey;
  }
  const size_t length = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  uint32_t code = b & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < length; ++k) {
    if (start + k >= buffer_.size()) {
      if (!expired_) return Status::kPartial;
      *out = KeyPress{b, {}};
      return Status::kKey;
    }
    const auto next = static_cast<uint8_t>(buffer_[start + k]);
    if ((next & 0xC0) != 0x80) {
      *out = KeyPress{b, {}};
      return Status::kKey;
    }
    code = code << 6 | (next & 0x3F);
  }
  *used = start + length;
  *out = KeyPress{code <= 0xFF ? static_cast<uint8_t>(code) : static_cast<uint8_t>('?'), {}};
  return Status::kKey;
}

KeyDecoder::Status KeyDecoder::ParseSequence(size_t start, bool alt, KeyPress* out, size_t* used) const {
  // buffer_[start] is ESC and buffer_[start + 1] is '[' or 'O'.
  const char kind = buffer_[start + 1];
  size_t pos = start + 2;
  if (kind == 'O') {
    if (pos >= buffer_.size()) return Status::kPartial;
    int function = 0;
    const char final = buffer_[pos];
    *used = pos + 1;
    if (final == 'M') {  // keypad Enter
      *out = alt ? KeyPress{0, "a"} : KeyPress{'\r', {}};
      return Status::kKey;
    }
    const NamedKey key = Ss3Key(final, &function);
    if (key == NamedKey::kNone) return Status::kEmpty;
    *out = NamedKeyPress(key, function, 1, alt);
    return Status::kKey;
  }
  // The Linux console's F1 to F5: ESC [ [ A to ESC [ [ E.
  if (pos < buffer_.size() && buffer_[pos] == '[') {
    if (pos + 1 >= buffer_.size()) return Status::kPartial;
    const char final = buffer_[pos + 1];
    *used = pos + 2;
    if (final < 'A' || final > 'E') return Status::kEmpty;
    *out = NamedKeyPress(NamedKey::kF1, final - 'A', 1, alt);
    return Status::kKey;
  }
  std::vector<int> parameters{0};
  for (; pos < buffer_.size(); ++pos) {
    const auto c = static_cast<uint8_t>(buffer_[pos]);
    if (c >= '0' && c <= '9') {
      parameters.back() = std::min(parameters.back() * 10 + (c - '0'), 100000);
    } else if (c == ';') {
      parameters.push_back(0);
    } else if (c >= 0x40 && c <= 0x7E) {
      break;
    } else if (c < 0x20 || c > 0x7E) {
      *used = pos;  // not a sequence after all: drop what came so far
      return Status::kEmpty;
    }
  }
  if (pos >= buffer_.size()) return Status::kPartial;
  const char final = buffer_[pos];
  *used = pos + 1;
  if (final == 'Z') {  // Shift+Tab
    *out = KeyPress{0, ModifierLetters(2, alt)};
    return Status::kKey;
  }
  int function = 0;
  const NamedKey key = CsiKey(final, parameters[0], &function);
  if (key == NamedKey::kNone) return Status::kEmpty;
  const int modifier = parameters.size() > 1 ? parameters[1] : 1;
  *out = NamedKeyPress(key, function, modifier, alt);
  return Status::kKey;
}

KeyDecoder::Status KeyDecoder::Parse(KeyPress* out, size_t* used) const {
  if (static_cast<uint8_t>(buffer_[0]) != kEscape) return ParseCharacter(0, out, used);
  const auto lone = [&] {
    *out = KeyPress{kEscape, {}};
    *used = 1;
    return Status::kKey;
  };
  if (buffer_.size() < 2) return expired_ ? lone() : Status::kPartial;
  const char second = buffer_[1];
  Status status;
  if (second == '[' || second == 'O') {
    status = ParseSequence(0, false, out, used);
  } else if (second == kEscape) {
    // ESC ESC: Alt before a sequence, or Alt+Escape.
    if (buffer_.size() < 3) {
      if (!expired_) return Status::kPartial;
      *out = KeyPress{0, "a"};
      *used = 2;
      return Status::kKey;
    }
    if (buffer_[2] == '[' || buffer_[2] == 'O') {
      status = ParseSequence(1, true, out, used);
    } else {
      *out = KeyPress{0, "a"};
      *used = 2;
      return Status::kKey;
    }
  } else {
    // Alt with a key that types: the character itself; Alt with Backspace,
    // Enter or Tab types nothing.
    const auto b = static_cast<uint8_t>(second);
    if (b == kBackspace || b == kDelete || b == '\r' || b == '\t') {
      *out = KeyPress{0, "a"};
      *used = 2;
      return Status::kKey;
    }
    status = ParseCharacter(1, out, used);
  }
  if (status == Status::kPartial && expired_) return lone();
  return status;
}

KeyDecoder::Status KeyDecoder::Next(KeyPress* out) {
  while (!buffer_.empty()) {
    size_t used = 0;
    const Status status = Parse(out, &used);
    if (status == Status::kPartial) return status;
    buffer_.erase(0, used);
    if (buffer_.empty()) expired_ = false;
    if (status == Status::kKey) return status;
  }
  expired_ = false;
  return Status::kEmpty;
}

bool KeyDecoder::DropThrough(char byte) {
  const size_t last = buffer_.rfind(byte);
  if (last == std::string::npos) return false;
  buffer_.erase(0, last + 1);
  expired_ = false;
  return true;
}

}  // namespace orx::shell
