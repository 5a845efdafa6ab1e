// rt_error.cpp - the error vocabulary and the recording of a raised error.
//
// Owns the one ErrorState of the process, the Z error names and the texts of
// the ANSI M errors. A raiser records the error number, bumps the running
// count (the embedding entry points compare it to learn whether an error
// happened), writes the source place "<file>*<line>" and the name "<NAME>",
// and returns the mexception for the call site to throw. Runs on the job's
// thread; the ErrorState has no lock.
#include "rt_error.h"

#include <cstdio>
#include <cstring>

namespace orx {

namespace {

ErrorState gErrorState;

constexpr const char* kZErrorNames[kZErrorNameCount] = {
    "",
#define ORX_Z_ERROR_NAME(id, n, name) name,
    ORX_Z_ERRORS(ORX_Z_ERROR_NAME)
#undef ORX_Z_ERROR_NAME
    "",
};
static_assert(sizeof(kZErrorNames) / sizeof(kZErrorNames[0]) == 62);

struct MErrorEntry {
  int32_t number;
  const char* text;
};

constexpr MErrorEntry kMErrorTexts[] = {
    {1, "Naked indicator undefined."},
    {2, "Invalid $FNumber code string combination."},
    {3, "$Random argument less than 1."},
    {4, "No true condition in $Select."},
    {5, "Line reference less than 0 (zero)."},
    {6, "Undefined local variable."},
    {7, "Undefined global variable."},
    {8, "Undefined special variable."},
    {9, "Divide by zero."},
    {10, "Invalid pattern match range."},
    {11, "No parameters passed."},
    {12, "Invalid line reference (negative offset)."},
    {13, "Invalid line reference (line not found)."},
    {14, "Line level not one (1)."},
    {15, "Undefined index variable."},
    {16, "Quit with an argument not allowed."},
    {17, "Quit with an argument required."},
    {18, "Fixed-length Read not greater than 0 (zero)."},
    {19, "Cannot merge a tree or subtree into itself."},
    {20, "Line must have a formal list."},
    {21, "Formal list name duplication."},
    {22, "Set or Kill to ^$Global structured system variable name (SSVN) when data in global."},
    {23, "Set or Kill to ^$Job structured system variable name (SSVN) for non-existent job number."},
    {24, "Change to collation algorithm while subscripted local variables defined."},
    {26, "Non-existent environment (non-existent namespace)."},
    {27, "Attempt to roll back a transaction that is not re-startable."},
    {28, "Mathematical function, parameter out of range."},
    {29, "Set or Kill on structured system variable name (SSVN) not allowed by implementation."},
    {30, "Reference to global variable with different collating sequence within a collating algorithm."},
    {31, "Device control mnemonic expression used for a device without a mnemonic space being selected."},
    {32, "Device control mnemonic used in user-defined mnemonic space which has no associated line."},
    {33, "Set or Kill to ^$Routine when the routine specified exists."},
    {35, "Device does not support mnemonic spaces."},
    {36, "Incompatible mnemonic spaces."},
    {37, "Read from device identified by null string."},
    {38, "Invalid structured system variable name (SSVN) subscript."},
    {39, "Invalid $Name argument."},
    {40, "Call by reference in the actual parameter list in Job command."},
    {41, "Invalid Lock argument within a transaction."},
    {42, "Invalid Quit within a transaction."},
    {43, "Invalid range value ($X,$Y)."},
    {44, "Invalid command outside a transaction."},
    {45, "Invalid GoTo reference."},
    {57, "A label is defined more than once in a routine."},
    {58, "Too few formal parameters."},
    {60, "Unsupported SSVN name."},
};
static_assert(sizeof(kMErrorTexts) / sizeof(kMErrorTexts[0]) == 46);

// Steps shared by every raiser: count, number, source place and name.
void RecordError(ZErrorCode code, ErrorPlace where) {
  ErrorState& state = gErrorState;
  ++state.count;
  state.code = static_cast<int32_t>(code);
  std::snprintf(state.place, sizeof state.place, "%s*%d", where.file, where.line);
  ErrorNameText(state.code);
}

}  // namespace

exception::exception(const char* text) {
  std::snprintf(text_, sizeof text_, "%s", text ? text : "");
}

ErrorState& GetErrorState() { return gErrorState; }

const char* ZErrorName(int32_t n) {
  if (n < 0 || n >= kZErrorNameCount) return "";
  return kZErrorNames[n];
}

const char* MErrorText(int32_t n) {
  for (const MErrorEntry& entry : kMErrorTexts) {
    if (entry.number == n) return entry.text;
  }
  return nullptr;
}

const char* ErrorNameText(int32_t n) {
  std::snprintf(gErrorState.name, sizeof gErrorState.name, "<%s>", ZErrorName(n));
  return gErrorState.name;
}

mexception RaiseZError(ZErrorCode code, ErrorPlace where, const ORXValue* /*detail*/) {
  RecordError(code, where);
  return mexception{};
}

mexception RaiseMError(int32_t /*mCode*/, ZErrorCode zCode, ErrorPlace where,
                       const ORXValue* /*detail*/) {
  RecordError(zCode, where);
  return mexception{};
}

}  // namespace orx
