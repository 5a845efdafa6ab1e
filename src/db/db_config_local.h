// db_config_local.h - the database table: the databases (namespaces) the VM
// has open, found by name.
#pragma once

#include <cstdint>

#include "rt_var.h"

namespace orx {

// Index of the database whose name equals the value's text ignoring letter
// case (a text longer than 31 characters matches none), or -1.
int32_t DatabaseIndexByName(const ORXValue* name);

}  // namespace orx
