// platform/memory.h - large zeroed areas taken straight from the system.
//
// For the big areas that live as long as a VM (the database buffer cache):
// they come from anonymous memory mappings, zeroed by the system, and ask
// for huge pages where the system grants them, so that filling a cache of
// hundreds of megabytes takes a few page faults per 2 MB instead of one per
// 4 KB. Pages are still only committed when first touched.
//
// Nothing here throws. Callable from any thread.
#pragma once

#include <cstddef>

namespace orx::platform {

// A zeroed area of `bytes` bytes, aligned to at least 4 KB; null when the
// system refuses it (or bytes is 0).
void* AllocateLargeZeroed(size_t bytes);

// Gives back an area from AllocateLargeZeroed with the same size; null is
// ignored.
void FreeLarge(void* area, size_t bytes);

}  // namespace orx::platform
