// db_config_local.cpp - the database table. It is built from the datafile at
// VM creation, which the database engine brings.
#include "db/db_config_local.h"

namespace orx {

int32_t DatabaseIndexByName(const ORXValue* /*name*/) { ORX_UNIMPLEMENTED(UnimplDatabaseIndexByName); }

}  // namespace orx
