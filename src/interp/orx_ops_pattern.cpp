// orx_ops_pattern.cpp - the handlers of the pattern-match operator and of
// the $ZPCRE functions.
//
// The pattern operand of "?" arrives as a string value: the pattern's source
// text as a constant, or the value of the expression after "@" (taken by
// TakePatternValue). The $ZPCRE functions always arrive with all their
// words: the compiler pushes a null for omitted options, which the
// functions read as "no options".
#include "func/rt_pcre.h"
#include "interp/orx_interp.h"
#include "rt_var.h"

namespace orx::ops {

namespace {
int32_t PopPatternMatch(Interp& in) {
  const ORXValue* pattern = PopArgument(in);
  const ORXValue* value = PopArgument(in);
  return PatternMatch(value, pattern);
}
}  // namespace

void ExecPatternMatch(Interp& in) { PushResult(PopPatternMatch(in) != 0 ? OneValue() : ZeroValue()); }

void ExecNotPatternMatch(Interp& in) { PushResult(PopPatternMatch(in) != 0 ? ZeroValue() : OneValue()); }

void ExecFeZPcreSearch(Interp& in) {
  const ORXValue* options = PopValue(in);
  const ORXValue* expression = PopArgument(in);
  const ORXValue* subject = PopArgument(in);
  PushResult(FuncZPcreSearch(subject, expression, options));
}

void ExecFeZPcreReplace(Interp& in) {
  const ORXValue* options = PopValue(in);
  const ORXValue* replacement = PopArgument(in);
  const ORXValue* expression = PopArgument(in);
  const ORXValue* subject = PopArgument(in);
  PushResult(FuncZPcreReplace(subject, expression, replacement, options));
}

void ExecFeZPcreMatch(Interp& in) {
  const ORXValue* options = PopValue(in);
  const ORXValue* expression = PopArgument(in);
  const ORXValue* subject = PopArgument(in);
  PushResult(FuncZPcreMatch(subject, expression, options) != 0 ? OneValue() : ZeroValue());
}

}  // namespace orx::ops
