// con_paint.h - draws the console shell's screen model onto an ANSI
// terminal.
//
// The painter remembers what the terminal shows and sends only the cells
// that changed, each placed by absolute cursor position, so the terminal's
// own wrap and scroll rules never matter. Whole-screen scrolls of the model
// become one scroll of the terminal (inside a scroll region of the model's
// rows) instead of a redraw. When the terminal is smaller than the model, a
// window of the model that holds the cursor is shown.
//
// Cells hold the job's bytes, one byte per character: printable ASCII is
// sent as it is, the bytes 160 to 255 as their Latin-1 characters in UTF-8,
// and bytes the terminal cannot show as a character (control bytes, 127 to
// 159) as "?" (NUL as a blank). Attribute 7 (white on black) and the black
// background show in the terminal's own colours.
//
// Pure: Paint returns the bytes to write.
#pragma once

#include <string>
#include <vector>

#include "con_screen.h"

namespace orx::shell {

class TerminalPainter {
 public:
  // The bytes that bring the terminal (termColumns by termRows) up to date
  // with the screen, bells included.
  std::string Paint(ConsoleScreen* screen, int termColumns, int termRows);
  // Forgets what the terminal shows: the next Paint clears and redraws it.
  void Invalidate() { valid_ = false; }
  // The terminal row (1-based) that shows the screen's cursor.
  int CursorTerminalRow(const ConsoleScreen& screen) const;

  // The SGR sequence of a console attribute (exposed for tests).
  static std::string AttributeSequence(uint8_t attribute);
  // The bytes that show one cell's character.
  static std::string Glyph(uint8_t character);

 private:
  bool valid_ = false;
  int viewColumns_ = 0;
  int viewRows_ = 0;
  int top_ = 0;
  int left_ = 0;
  bool cursorVisible_ = true;
  std::vector<ScreenCell> shown_;
};

}  // namespace orx::shell
