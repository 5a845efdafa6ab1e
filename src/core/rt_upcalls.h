// rt_upcalls.h - the calls core makes into the layers above it.
//
// No file of core includes a header of a layer above it (scripts/check_layers).
// Where core must still reach up, it calls through gCoreUpcalls: an error
// names the routine and the frame it happened in, and shows a reference
// detail as M text. The file that owns each function fills its entry from a
// static initializer, so the table is whole once the library is loaded (the
// programs that link the library's archive take all of it for this reason).
// Entries never change afterwards; any thread reads them.
//
// Each entry says what core does while it is unset (a program built from
// the lower layers alone).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/rt_job_frame.h"
#include "rt_var.h"

namespace orx {

// A routine's name: bytes that stay valid until the routine slots change.
struct RoutineName {
  const char* bytes = nullptr;
  uint16_t length = 0;
};

struct CoreUpcalls {
  // The M text of a reference ($NAME's form), pushed; unset: no text (the
  // error then shows no detail).
  const ORXValue* (*referenceText)(const ORXValue* reference) = nullptr;
  // The routine of the current slot; unset: none.
  RoutineName (*currentRoutineName)() = nullptr;
  // The place text of a frame into buf (NUL-terminated), its length; unset:
  // no place.
  int (*framePlace)(char* buf, size_t size, const JobFrame& frame) = nullptr;
  // The source text a frame runs, pushed; unset: "".
  const ORXValue* (*frameSource)(const JobFrame& frame) = nullptr;
};

extern CoreUpcalls gCoreUpcalls;

}  // namespace orx
