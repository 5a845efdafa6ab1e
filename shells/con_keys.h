// con_keys.h - the console shell's key decoder: the bytes an xterm-style
// terminal sends become the keys the line editor and READ * see.
//
// A key is a byte and, for keys that type no character (cursor keys,
// Home, End, Insert, Delete, Page Up, Page Down, F1 to F12), the console's
// escape sequence queued behind a byte 0, followed by one letter per
// modifier held: a (Alt), c (Ctrl), s (Shift), in that order. So Up is 0
// with "ESC [ A" queued, Ctrl+Home 0 with "ESC [ 1 ~ c", F1 0 with "ESC O P".
// Keys that type no character and have no sequence (Shift+Tab, Ctrl+Space,
// Alt+Backspace, Alt+Enter, Alt+Escape) give 0 with only their modifier
// letters queued.
//
// What the terminal sends, and what it becomes:
//   - printable bytes and control bytes: themselves; Backspace (127 or 8)
//     is 8; NUL (Ctrl+Space, Ctrl+2) is 0 with "c";
//   - UTF-8 characters up to U+00FF: their single byte (the job's texts are
//     one byte per character); other characters: "?";
//   - CSI and SS3 sequences of xterm, rxvt and the Linux console for the keys
//     above, with xterm's modifier parameter (CSI 1;5A is Ctrl+Up);
//   - ESC before another key (Alt held): Alt+character gives the character,
//     Alt before a sequence adds "a";
//   - ESC alone (nothing after it within the terminal's escape time) is the
//     Escape key, 27.
// Sequences of no key this shell knows are dropped whole.
//
// Pure: it sees only the bytes it is fed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orx::shell {

struct KeyPress {
  uint8_t byte = 0;
  std::string queued;  // at most 8 bytes
  bool operator==(const KeyPress&) const = default;
};

class KeyDecoder {
 public:
  enum class Status { kKey, kPartial, kEmpty };

  void Feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next key. kPartial: the bytes held may begin a longer sequence;
  // feed more, or call Expire when no more came in the escape time.
  Status Next(KeyPress* out);
  // The bytes held are all there is: an ESC alone is the Escape key, a cut
  // UTF-8 character its bytes.
  void Expire() { expired_ = true; }
  bool Holding() const { return !buffer_.empty(); }
  // Throws away the bytes held up to and including the last `byte`, as the
  // terminal throws away what was typed before Ctrl+C; false (nothing
  // dropped) when no such byte is held.
  bool DropThrough(char byte);
  void Clear() {
    buffer_.clear();
    expired_ = false;
  }

 private:
  // Parses the key at the buffer's start; *used is how many bytes it took.
  Status Parse(KeyPress* out, size_t* used) const;
  Status ParseSequence(size_t start, bool alt, KeyPress* out, size_t* used) const;
  Status ParseCharacter(size_t start, KeyPress* out, size_t* used) const;

  std::string buffer_;
  bool expired_ = false;
};

}  // namespace orx::shell
