// orx_view_error.cpp - the $VIEW("ERR") group (contract in
// orx_view_groups.h).
//
//   n  argc  result
//   1  2     place of the last error, "<source file>*<line>" ("" before any)
//   2  3     text of the ANSI M error numbered by the int32 of argument 2;
//            FUNCTION when that number has no text
//   3  2     int32 return code of the last external function called through
//            $ZDLL: 0 before any call, -1 when the call itself failed
//
// A wrong argument count or a number outside 1 to 3 raises FUNCTION.
//
// Job thread only.
#include "core/orx_zerror.h"
#include "core/rt_zdll_result.h"
#include "func/orx_view_groups.h"
#include "rt_error.h"

namespace orx {

const ORXValue* ViewError(uint32_t argc, const ORXValue* const* args) {
  const int32_t n = ValueToInt32(args[1]);
  switch (n) {
    case 1:
      if (argc != 2) throw RaiseZError(ZErrorCode::Function, place::ViewErrorArgumentCount);
      return GetErrorPlace();
    case 2: {
      if (argc != 3) throw RaiseZError(ZErrorCode::Function, place::ViewErrorArgumentCount);
      const char* text = MErrorText(ValueToInt32(args[2]));
      if (text == nullptr) throw RaiseZError(ZErrorCode::Function, place::ViewErrorNoText);
      return PushCString(text);
    }
    case 3:
      if (argc != 2) throw RaiseZError(ZErrorCode::Function, place::ViewErrorArgumentCount);
      return PushInt32(LastZdllResult());
    default:
      throw RaiseZError(ZErrorCode::Function, place::ViewErrorBadFunction);
  }
}

}  // namespace orx
