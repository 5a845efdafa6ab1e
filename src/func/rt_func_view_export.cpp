// rt_func_view_export.cpp - $VIEW("DB",25..29): block export and import of
// globals (contract in orx_view_groups.h).
#include "func/orx_view_groups.h"

#include "rt_error.h"

namespace orx {

const ORXValue* ViewBlockExport(int32_t n, uint32_t, const ORXValue* const*) {
  switch (n) {
    case 25:
      ORX_UNIMPLEMENTED(UnimplViewDbExportCreate);
    case 26:
      ORX_UNIMPLEMENTED(UnimplViewDbExportGlobal);
    case 27:
      ORX_UNIMPLEMENTED(UnimplViewDbExportHeader);
    case 28:
      ORX_UNIMPLEMENTED(UnimplViewDbImport);
    default:
      ORX_UNIMPLEMENTED(UnimplViewDbExportGlobals);
  }
}

}  // namespace orx
