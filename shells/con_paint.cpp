// con_paint.cpp - draws the screen model onto an ANSI terminal (contract in
// con_paint.h).
#include "con_paint.h"

#include <algorithm>

namespace orx::shell {

namespace {

// What the terminal holds after it cleared or scrolled in a row: blanks in
// its own colours, which attribute 7 stands for.
constexpr ScreenCell kTerminalBlank{' ', ScreenCell::kDefaultAttribute};

// X3.64 colour number of the console's colour bits (blue 1, green 2, red 4).
int AnsiColour(int bits) {
  return ((bits & 4) != 0 ? 1 : 0) | ((bits & 2) != 0 ? 2 : 0) | ((bits & 1) != 0 ? 4 : 0);
}

std::string CursorTo(int row, int column) {
  return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

// Keeps `position` inside a window of `size` cells starting at *start, in an
// area of `total` cells.
void Follow(int position, int size, int total, int* start) {
  if (position < *start) *start = position;
  if (position >= *start + size) *start = position - size + 1;
  *start = std::clamp(*start, 0, std::max(0, total - size));
}

}  // namespace

std::string TerminalPainter::AttributeSequence(uint8_t attribute) {
  const int foreground = attribute & 0x07;
  const bool foregroundIntense = (attribute & 0x08) != 0;
  const int background = (attribute >> 4) & 0x07;
  const bool backgroundIntense = (attribute & 0x80) != 0;
  const int fg = foreground == 7 && !foregroundIntense ? 39
                 : foregroundIntense                  ? 90 + AnsiColour(foreground)
                                                      : 30 + AnsiColour(foreground);
  const int bg = background == 0 && !backgroundIntense ? 49
                 : backgroundIntense                   ? 100 + AnsiColour(background)
                                                       : 40 + AnsiColour(background);
  return "\x1b[0;" + std::to_string(fg) + ";" + std::to_string(bg) + "m";
}

std::string TerminalPainter::Glyph(uint8_t character) {
  if (character == 0) return " ";
  if (character >= 0x20 && character < 0x7F) return std::string(1, static_cast<char>(character));
  if (character >= 0xA0) {
    return {static_cast<char>(0xC0 | (character >> 6)), static_cast<char>(0x80 | (character & 0x3F))};
  }
  return "?";
}

int TerminalPainter::CursorTerminalRow(const ConsoleScreen& screen) const {
  return std::max(0, screen.y() - top_) + 1;
}

std::string TerminalPainter::Paint(ConsoleScreen* screen, int termColumns, int termRows) {
  std::string out;
  const int viewColumns = std::max(1, std::min(screen->columns(), termColumns));
  const int viewRows = std::max(1, std::min(screen->lines(), termRows));
  int top = top_;
  int left = left_;
  Follow(screen->y(), viewRows, screen->lines(), &top);
  Follow(screen->x(), viewColumns, screen->columns(), &left);
  int scrolls = screen->TakeScrolls();

  if (!valid_ || viewColumns != viewColumns_ || viewRows != viewRows_ || top != top_ || left != left_ ||
      scrolls < 0 || scrolls >= viewRows) {
    if (!valid_ || viewColumns != viewColumns_ || viewRows != viewRows_ || scrolls < 0) {
      out += "\x1b[0m\x1b[H\x1b[2J";
      shown_.assign(static_cast<size_t>(viewColumns) * static_cast<size_t>(viewRows), kTerminalBlank);
    } else {
      // A moved window or a scroll of a whole screen or more: every cell
      // is compared again below.
      out += "\x1b[0m";
    }
    valid_ = true;
    viewColumns_ = viewColumns;
    viewRows_ = viewRows;
    top_ = top;
    left_ = left;
    cursorVisible_ = true;
    out += "\x1b[?25h";
    scrolls = 0;
  }
  if (scrolls > 0 && viewRows == screen->lines()) {
    // The model's rows are the terminal's first rows: scroll them as the
    // model did, inside a region of just those rows.
    out += "\x1b[0m\x1b[1;" + std::to_string(viewRows) + "r" + CursorTo(viewRows - 1, 0) + "\x1b[" +
           std::to_string(scrolls) + "S\x1b[r";
    const size_t moved = static_cast<size_t>(scrolls) * static_cast<size_t>(viewColumns);
    std::move(shown_.begin() + static_cast<long>(moved), shown_.end(), shown_.begin());
    std::fill(shown_.end() - static_cast<long>(moved), shown_.end(), kTerminalBlank);
  }

  int cursorRow = -1;
  int cursorColumn = -1;
  int attribute = -1;
  for (int row = 0; row < viewRows; ++row) {
    for (int column = 0; column < viewColumns; ++column) {
      const ScreenCell& cell = screen->Cell(left + column, top + row);
      ScreenCell& shown = shown_[static_cast<size_t>(row) * static_cast<size_t>(viewColumns) + static_cast<size_t>(column)];
      if (cell == shown) continue;
      if (row != cursorRow || column != cursorColumn) out += CursorTo(row, column);
      if (cell.attribute != attribute) {
        attribute = cell.attribute;
        out += AttributeSequence(cell.attribute);
      }
      out += Glyph(cell.character);
      shown = cell;
      cursorRow = row;
      cursorColumn = column + 1;
      if (cursorColumn >= termColumns) cursorRow = -1;  // the terminal may hold a pending wrap
    }
  }
  if (attribute >= 0) out += "\x1b[0m";
  for (int bells = screen->TakeBells(); bells > 0; --bells) out += '\a';
  out += CursorTo(screen->y() - top_, screen->x() - left_);
  if (screen->cursorVisible() != cursorVisible_) {
    cursorVisible_ = screen->cursorVisible();
    out += cursorVisible_ ? "\x1b[?25h" : "\x1b[?25l";
  }
  return out;
}

}  // namespace orx::shell
