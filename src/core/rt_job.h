// rt_job.h - the job record: the state of the one M job the VM runs.
//
// One record per process, built on first use and kept for the VM's life:
// a header (frame level, job number, transaction level and stamp, switches,
// current namespace), then the frame stack, then the job's storage area in
// which its local variables live. Job thread only.
#pragma once

#include <cstdint>

namespace orx {

struct JobRecord {
  uint32_t frameLevel = 0;        // index of the current frame (0: the base frame)
  uint32_t jobNumber = 0;         // the operating-system process id
  uint32_t nullSubscripts = 0;    // copied from the system area; $VIEW may change it
  uint32_t tlevel = 0;            // $TLEVEL
  uint64_t transactionStamp = 0;  // stamp of the open transaction
  uint32_t journalSwitch = 1;     // updates of this job are journaled
  uint32_t trapOnEof = 1;
  uint16_t namespaceLength = 0;   // current namespace, up to 31 bytes
  char namespaceName[31] = {};
  int32_t namespaceIndex = -1;    // index in the database table; -1 until ZNSPACE
};

// The job record, built on the first call.
JobRecord* CreateJobRecord();

}  // namespace orx
