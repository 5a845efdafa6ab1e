// orx_xecute_cache.h - the compiled code of recent XECUTE texts.
//
// XECUTE compiles its text in direct mode, and that compile reads nothing
// but the text: direct mode writes names and constants inline (no literal
// pool, no label table), jumps are relative distances, and no parser looks
// at the job (routine, namespace, dot level, options) while compiling. So
// the code of a text is the same every time, and the text alone is the key.
//
// The cache keeps the code of the texts that compiled whole, at most
// kXecuteCacheEntries entries and kXecuteCacheBytes bytes of text and code
// together; storing past either bound drops the least recently used entries
// first. A text that fails to compile is never stored, so it compiles (and
// raises) again each time. Running code is never read from the cache: a
// hit is copied onto the code frame's tape like a fresh compile, so an
// entry evicted while its code runs (nested or recursive XECUTE, errors,
// traps, GOTO or QUIT out of it) takes nothing away from the run.
//
// One cache per job thread (the host thread is the one M job). Job thread
// only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orx {

inline constexpr size_t kXecuteCacheEntries = 256;
inline constexpr size_t kXecuteCacheBytes = 1u << 20;
// An entry larger than this is not kept, so one text cannot empty the cache.
inline constexpr size_t kXecuteCacheEntryBytes = kXecuteCacheBytes / 16;

struct XecuteCode {
  const uint8_t* bytes;
  size_t length;
};

// The code of the text and marks it most recently used; {nullptr, 0} when
// the text is not cached. The bytes stay valid until the next store or
// clear on this thread.
XecuteCode FindXecuteCode(const uint8_t* text, size_t textLength);

// Keeps the code of the text (replacing an entry of the same text), then
// drops least recently used entries until both bounds hold. An entry over
// kXecuteCacheEntryBytes is not kept.
void StoreXecuteCode(const uint8_t* text, size_t textLength, const uint8_t* code,
                     size_t codeLength);

// Empties this thread's cache.
void ClearXecuteCache();

// What this thread's cache holds: entries, and bytes of text and code.
size_t XecuteCacheEntries();
size_t XecuteCacheBytes();

}  // namespace orx
