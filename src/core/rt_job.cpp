// rt_job.cpp - the job record and the job's storage heap.
//
// The record is built with the system area and the storage heap that holds
// the job's local variables; until those exist, asking for it raises
// UNIMPLEMENTED rather than handing out a record without its storage.
#include "rt_job.h"

#include "rt_error.h"

namespace orx {

JobRecord* CreateJobRecord() { ORX_UNIMPLEMENTED(UnimplCreateJobRecord); }

}  // namespace orx
