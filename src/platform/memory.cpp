// platform/memory.cpp - large zeroed areas from anonymous mappings.
#include "platform/memory.h"

#include <sys/mman.h>

namespace orx::platform {

namespace {

// Areas from this size on are worth asking huge pages for.
constexpr size_t kHugePageSize = size_t{2} << 20;

}  // namespace

void* AllocateLargeZeroed(size_t bytes) {
  if (bytes == 0) return nullptr;
  void* area = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return nullptr;
  // Only a hint: a system without transparent huge pages keeps small ones.
  if (bytes >= kHugePageSize) ::madvise(area, bytes, MADV_HUGEPAGE);
  return area;
}

void FreeLarge(void* area, size_t bytes) {
  if (area != nullptr && bytes != 0) ::munmap(area, bytes);
}

}  // namespace orx::platform
