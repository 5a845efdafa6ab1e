// orx_view_journal.cpp - the $VIEW("JRNL") group (contract in orx_view_groups.h).
#include "func/orx_view_groups.h"

#include "rt_error.h"

namespace orx {

const ORXValue* ViewJournal(uint32_t, const ORXValue* const*) { ORX_UNIMPLEMENTED(UnimplViewJournal); }

}  // namespace orx
