// rt_compile_routine.cpp - compiling whole routines and checking the syntax
// of one line (contract in rt_compile_routine.h).
#include "interp/rt_compile_routine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "compiler/orx_parser_cmd.h"
#include "compiler/rt_compile.h"
#include "compiler/rt_op_lenta.h"
#include "compiler/rt_sym_tab.h"
#include "core/rt_collate.h"
#include "core/rt_crc.h"
#include "db/db_config_local.h"
#include "db/db_gbl_tree.h"
#include "db/db_rou_mgr.h"
#include "dev/rt_dev.h"
#include "core/orx_zerror.h"
#include "func/orx_f_utils.h"
#include "interp/orx_global.h"
#include "core/rt_linear.h"
#include "platform/time.h"
#include "rt_error.h"

namespace orx {

namespace {

using namespace routine_object;

void WriteU16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void WriteU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }


// The record of a line that fits neither line form: the whole line as a
// constant, then the opcode that raises SYNTAX with it. Without it the
// records of the later lines would shift by one and LAB+n would reach the
// wrong line.
void WriteNoFormRecord(CompileContext& ctx, const ORXValue* line) {
  ClearTape(ctx.lineTape);
  EmitName(ctx, StringData(line), StringLength(line), kStringConstantOps);
  EmitOpFe(ctx.lineTape, OpFe::RaiseLineSyntax);
  OpTape& routine = ctx.routineTape;
  const uint64_t recordAt = routine.length;
  EmitWord(routine, 0);
  AppendTape(routine, ctx.lineTape);
  WriteU16(routine.bytes + recordAt, static_cast<uint16_t>(routine.length - recordAt));
  ClearTape(ctx.lineTape);
}

// Day and second of the local clock in $HOROLOG numbering.
void CompileTime(uint32_t* day, uint32_t* seconds) {
  const platform::TimeOfDay now = platform::ReadTimeOfDay();
  int64_t local = now.utcSeconds - 60 * static_cast<int64_t>(now.minutesWest);
  if (now.daylightSaving) local += 3600;
  int64_t days = local / kSecondsPerDay;
  int64_t rest = local % kSecondsPerDay;
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  *day = static_cast<uint32_t>(days + kHorologDayOf1970);
  *seconds = static_cast<uint32_t>(rest);
}

// Writes "<NAME>" of an error that ended the compile as a whole.
void WriteErrorName(int32_t code) {
  std::string text = "<";
  text += ZErrorName(code);
  text += ">";
  StringStackGuard scope;
  IoWriteStr(MakeStringValue(text.data(), static_cast<uint32_t>(text.size())));
}

// The database a routine's object is kept in: "%SYS" for a name beginning
// with "%", else the job's current namespace.
uint32_t RoutineDatabase(const ORXValue* routine) {
  StringStackGuard scope;
  int32_t index = -1;
  if (StringLength(routine) > 0 && StringData(routine)[0] == '%') {
    index = DatabaseIndexByName(PushCString("%SYS"));
  } else {
    index = GetDefaultDatabaseIndex(nullptr);
  }
  if (index < 0) {
    throw RaiseMError(26, ZErrorCode::Namespace, place::CompileRoutineNoDatabase, routine);
  }
  return static_cast<uint32_t>(index);
}

bool IsErrorCode(ZErrorCode code) { return GetErrorState().code == static_cast<int32_t>(code); }

}  // namespace

ORXValue* PushRoutineSourceReference(const ORXValue* routine, const ORXValue* line) {
  return PushGlobalReference(nullptr, MakeStringValue("ROUTINE", 7), {routine, line});
}

void ReportCompileErrors(int32_t errorNumber, ORXValue* lineNumber, const ORXValue* detail,
                         const ORXValue* routine) {
  const int32_t offset = Int32Of(lineNumber) - 1;
  WriteInt32Image(ValueBytes(lineNumber), offset);
  StringStackGuard scope;
  std::string text = " ERROR: +";
  text += std::to_string(offset);
  text += "^";
  if (routine != nullptr) {
    const ORXValue* name = routine;
    ToStringValue(routine, &name);
    text.append(reinterpret_cast<const char*>(StringData(name)), StringLength(name));
  }
  text += " ";
  if (detail != nullptr) {
    const ORXValue* shown = detail;
    ToStringValue(detail, &shown);
    text.append(reinterpret_cast<const char*>(StringData(shown)), StringLength(shown));
  }
  if (text.size() > kMaxStringLength) text.resize(kMaxStringLength);
  IoWriteStr(MakeStringValue(text.data(), static_cast<uint32_t>(text.size())));
  IoWriteNL();
  std::string name = "<";
  name += ZErrorName(errorNumber);
  name += ">";
  IoWriteStr(MakeStringValue(name.data(), static_cast<uint32_t>(name.size())));
  IoWriteNL();
}

uint32_t CompileRoutine(const ORXValue* name) {
  ErrorRecordingOff recording;
  NakedIndicatorHold naked;
  StringStackGuard scope;

  const ORXValue* routine = name;
  ToStringValue(name, &routine);
  const uint32_t database = RoutineDatabase(routine);

  // A routine whose compile fails has no object afterwards.
  GlobalKill(PushRoutineObjectReference(DatabaseNamespaceValue(database), routine));
  InvalidateCachedRoutine(database, routine);

  auto ctx = std::make_unique<CompileContext>();
  InitCompileContext(*ctx);
  ctx->mode = kRoutineMode;

  if (ValueToInt32(GlobalData(PushRoutineSourceReference(routine, nullptr), nullptr, nullptr)) == 0) {
    ReportCompileErrors(static_cast<int32_t>(ZErrorCode::NoRoutine), PushInt32(1), EmptyValue(),
                        routine);
    return 1;
  }

  uint32_t errors = 0;
  for (int32_t i = 1; i > 0; ++i) {
    StringStackGuard lineScope;
    const ORXValue* source = nullptr;
    try {
      source = GlobalGet(PushRoutineSourceReference(routine, PushInt32(i)), nullptr);
    } catch (const mexception&) {
      if (IsErrorCode(ZErrorCode::Undefined)) break;
      throw;
    }
    if (source == nullptr) break;
    const ORXValue* text = source;
    ToStringValue(source, &text);

    // A line's error is reported here and compiling goes on: it is no error
    // of the running M code, so the error counter is put back. (The entries
    // of the VM interface take a moved counter, with $ECODE set, as a
    // failure of their run.)
    const uint64_t errorCounter = GetErrorState().count;
    try {
      ClearTape(ctx->lineTape);
      if (CompileRoutineLine(*ctx, text) == 0) {
        WriteNoFormRecord(*ctx, text);
        throw RaiseZError(ZErrorCode::Syntax, place::RoutineLineNoForm, text);
      }
    } catch (const mexception&) {
      const int32_t code = GetErrorState().code;
      GetErrorState().count = errorCounter;
      ReportCompileErrors(code, PushInt32(i), text, routine);
      if (code == static_cast<int32_t>(ZErrorCode::Syntax)) continue;
      if (code == static_cast<int32_t>(ZErrorCode::MaxObjCode)) return errors + 1;
      ++errors;
    }
  }

  try {
    EmitWord(ctx->routineTape, 3);
    EmitByte(ctx->routineTape, 0xCE);
  } catch (const mexception&) {
    ReportCompileErrors(static_cast<int32_t>(ZErrorCode::MaxObjCode), PushInt32(1), EmptyValue(),
                        routine);
    return errors + 1;
  }
  if (errors > 0) return errors;

  const uint32_t labels = ctx->labelCount;
  LabelEntry* table = LabelTableEntries();
  try {
    const uint8_t* pool = ctx->pool.bytes;
    std::stable_sort(table, table + labels, [pool](const LabelEntry& a, const LabelEntry& b) {
      return CollateCompareStrings(AsValue(pool + a.name), AsValue(pool + b.name)) < 0;
    });
  } catch (const mexception&) {
    WriteErrorName(GetErrorState().code);
    return 1;
  }

  const uint64_t poolSize = static_cast<uint64_t>(ctx->poolFill);
  const uint64_t labelSize = kLabelEntrySize * labels;
  const uint64_t codeSize = ctx->routineTape.length;
  const uint64_t total = kHeaderSize + poolSize + labelSize + codeSize;
  if (total > kMaxSize) {
    ReportCompileErrors(static_cast<int32_t>(ZErrorCode::MaxObjCode), PushInt32(1), EmptyValue(),
                        routine);
    return 1;
  }

  ORXValue* object = PushStringSpace(static_cast<uint32_t>(total));
  uint8_t* bytes = StringData(object);
  uint32_t day = 0;
  uint32_t seconds = 0;
  CompileTime(&day, &seconds);
  WriteU32(bytes + kSignatureAt, kSignature);
  WriteU32(bytes + kVersionAt, kVersion);
  WriteU32(bytes + kDayAt, day);
  WriteU32(bytes + kSecondsAt, seconds);
  WriteU16(bytes + kPoolSizeAt, static_cast<uint16_t>(poolSize));
  WriteU16(bytes + kLabelSizeAt, static_cast<uint16_t>(labelSize));
  WriteU16(bytes + kCodeSizeAt, static_cast<uint16_t>(codeSize));
  uint8_t* at = bytes + kHeaderSize;
  std::memcpy(at, ctx->pool.bytes, poolSize);
  at += poolSize;
  for (uint32_t i = 0; i < labels; ++i, at += kLabelEntrySize) WriteLabelEntry(at, table[i]);
  std::memcpy(at, ctx->routineTape.bytes, codeSize);
  WriteU32(bytes + kCrcAt, Crc32(bytes + kHeaderSize, static_cast<int32_t>(total - kHeaderSize)));

  SaveRoutineObject(database, routine, object);
  return 0;
}

const ORXValue* CheckLineSyntax(const ORXValue* line) {
  ErrorsKeptOut keptOut;

  const ORXValue* text = line;
  ToStringValue(line, &text);
  const StringStackMark mark = MarkStringStack();
  bool failed = false;
  {
    auto ctx = std::make_unique<CompileContext>();
    InitCompileContext(*ctx);
    try {
      SetSourceLine(*ctx, text);
      CompileCommands(*ctx);
    } catch (const mexception&) {
      failed = true;
    }
  }
  if (!failed) {
    RestoreStringStack(mark);
    return EmptyValue();
  }
  // The $ZERROR text of the error just raised, copied below the compile's
  // leftovers would be dropped with them: copy it out first.
  const ORXValue* zerror = GetZError();
  std::string copy(reinterpret_cast<const char*>(StringData(zerror)), StringLength(zerror));
  RestoreStringStack(mark);
  return MakeStringValue(copy.data(), static_cast<uint32_t>(copy.size()));
}

}  // namespace orx
