// rt_func_view_backup.cpp - $VIEW("DB",16..18): backup and the readers of a
// backup file (contract in orx_view_groups.h).
#include "func/orx_view_groups.h"

#include "rt_error.h"

namespace orx {

const ORXValue* ViewBackup(int32_t n, uint32_t, const ORXValue* const*) {
  switch (n) {
    case 16:
      ORX_UNIMPLEMENTED(UnimplViewDbBackup);
    case 17:
      ORX_UNIMPLEMENTED(UnimplViewDbBackupHeader);
    default:
      ORX_UNIMPLEMENTED(UnimplViewDbBackupDatabases);
  }
}

}  // namespace orx
