// orx_view.cpp - the $VIEW dispatcher and its "ROU" group (contract in
// orx_view.h). The other groups live in files of their own
// (orx_view_groups.h).
#include "func/orx_view.h"

#include <cstring>

#include "func/orx_view_groups.h"
#include "interp/rt_compile_routine.h"
#include "rt_error.h"

namespace orx {

namespace {

// Routes a $VIEW call in two steps: the first argument's text is looked up in a name table to give
// a group, then a switch passes the whole argument array on to that group's handler. Db, Perf and
// Dump are dispatched before the check for a second argument, so their handlers can be entered
// with argc 1, while the other handlers can rely on args[1] being within the array. Only the Rou
// group is carried out here.
enum class ViewGroup { File, Jrnl, Lock, Proc, Err, Dev, Log, Rou, Db, Perf, Dump, None };

struct GroupName {
  const char* name;
  ViewGroup group;
};

// A new group needs a row here and a case in FuncView; with the row alone, its calls end in
// FUNCTION.
constexpr GroupName kGroups[] = {
    {"FILE", ViewGroup::File}, {"JRNL", ViewGroup::Jrnl}, {"LOCK", ViewGroup::Lock},
    {"PROC", ViewGroup::Proc}, {"ERR", ViewGroup::Err},   {"DEV", ViewGroup::Dev},
    {"LOG", ViewGroup::Log},   {"ROU", ViewGroup::Rou},   {"DB", ViewGroup::Db},
    {"PERF", ViewGroup::Perf}, {"DUMP", ViewGroup::Dump},
};

// Changes only bytes 97 to 122, whatever the locale: 'j' (106) becomes 'J' (74), and bytes above
// 127 stay as they are.
uint8_t AsciiUpper(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c; }

// An omitted (null) first argument matches no row and so gives None, which FuncView raises as
// FUNCTION.
ViewGroup GroupOf(const ORXValue* value) {
  for (const GroupName& g : kGroups) {
    if (ValueIsKeyword(value, g.name, std::strlen(g.name)) != 0) return g.group;
  }
  return ViewGroup::None;
}

// $VIEW("ROU",selector,argument).
const ORXValue* ViewRoutine(uint32_t argc, const ORXValue* const* args) {
  const ORXValue* selector = args[1];
  ToStringValue(selector, &selector);
  if (StringLength(selector) == 0)
    throw RaiseZError(ZErrorCode::Function, place::ViewRouNoSelector);
  const uint8_t which = StringData(selector)[0];
  if (which != 'c' && which != 's')
    throw RaiseZError(ZErrorCode::Function, place::ViewRouBadSelector);
  // Must come before args[2] is read, which exists only when argc is at least 3.
  if (argc != 3) throw RaiseZError(ZErrorCode::Function, place::ViewRouArgumentCount);
  const ORXValue* argument = args[2];
  ToStringValue(argument, &argument);
  if (which == 'c') return PushInt32(static_cast<int32_t>(CompileRoutine(argument)));
  return CheckLineSyntax(argument);
}

}  // namespace

int32_t ValueIsKeyword(const ORXValue* value, const char* keyword, size_t length) {
  if (value == nullptr) return 0;
  char buf[64];
  const TextView text = ValueText(value, buf);
  // Equal lengths keep the loop inside both texts and rule out prefixes: "DE" and "DEVICE" both
  // fail against "DEV".
  if (static_cast<size_t>(text.length) != length) return 0;
  for (size_t i = 0; i < length; ++i) {
    if (AsciiUpper(text.bytes[i]) != AsciiUpper(static_cast<uint8_t>(keyword[i]))) return 0;
  }
  return 1;
}

const ORXValue* FuncView(uint32_t argc, const ORXValue* const* args) {
  if (argc < 1) throw RaiseZError(ZErrorCode::Function, place::ViewUnknownGroup);
  const ViewGroup group = GroupOf(args[0]);
  switch (group) {
    case ViewGroup::Db:
      return ViewDatabase(argc, args);
    case ViewGroup::Perf:
      return ViewPerf(argc, args);
    case ViewGroup::Dump:
      return ViewDump(argc, args);
    case ViewGroup::None:
      throw RaiseZError(ZErrorCode::Function, place::ViewUnknownGroup);
    default:
      break;
  }
  if (argc < 2) throw RaiseZError(ZErrorCode::Function, place::ViewTooFewArguments);
  switch (group) {
    case ViewGroup::Rou:
      return ViewRoutine(argc, args);
    case ViewGroup::File:
      return ViewFileSystem(argc, args);
    case ViewGroup::Jrnl:
      return ViewJournal(argc, args);
    case ViewGroup::Lock:
      return ViewLock(argc, args);
    case ViewGroup::Proc:
      return ViewProcess(argc, args);
    case ViewGroup::Err:
      return ViewError(argc, args);
    case ViewGroup::Dev:
      return ViewDevice(argc, args);
    case ViewGroup::Log:
      return ViewLog(argc, args);
    default:
      throw RaiseZError(ZErrorCode::Function, place::ViewUnknownGroup);
  }
}

}  // namespace orx
