// con_screen.cpp - the console shell's screen model and terminal emulation
// (contract in con_screen.h).
#include "con_screen.h"

#include <algorithm>

namespace orx::shell {

namespace {

constexpr uint8_t kEscape = 27;
// Rows moved in by a scroll, an insert or a delete are blanks of attribute 0.
constexpr uint8_t kBlankAttribute = 0;
// Masks of the attribute byte: the low half is the foreground, the high half the background. For
// example, 0x1F is intense white on blue.
constexpr uint8_t kForegroundColours = 0x07;
constexpr uint8_t kForegroundIntensity = 0x08;
constexpr uint8_t kBackgroundColours = 0x70;
constexpr uint8_t kBackgroundIntensity = 0x80;
// The console's colour bits (blue 1, green 2, red 4) of the X3.64 colours
// black, red, green, yellow, blue, magenta, cyan, white.
constexpr uint8_t kColourBits[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// A tab moves to the next 0-based column of the form 8k + 7.
constexpr int kTabWidth = 8;

// The '[' counts as a parameter, so the bracket after ESC is collected with the digits, and the
// first character outside this set ends the sequence.
bool IsParameterCharacter(uint8_t c) {
  return (c >= '0' && c <= '9') || c == ';' || c == '=' || c == '?' || c == '[';
}

// Reads one run of digits from text at *pos (none reads as 0); the value is
// capped so that a long run cannot overflow.
int ReadNumber(std::string_view text, size_t* pos) {
  // On return *pos stands on the first character that is no digit: "12;5" read from 0 gives 12 and
  // leaves *pos on the ';'.
  int value = 0;
  while (*pos < text.size() && text[*pos] >= '0' && text[*pos] <= '9') {
    value = std::min(value * 10 + (text[*pos] - '0'), 1000000);
    ++*pos;
  }
  return value;
}

}  // namespace

std::string ConsoleScreen::RowText(int row) const {
  std::string text;
  for (int column = 0; column < columns_; ++column) text += static_cast<char>(Cell(column, row).character);
  // For a row of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text is
  // erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Keeps the top left part that both sizes share and pulls the cursor inside the new one. Setting
// scrolls_ to -1 tells the painter that its picture no longer fits, so it clears and redraws.
void ConsoleScreen::Resize(int columns, int lines) {
  std::vector<ScreenCell> cells(static_cast<size_t>(columns) * static_cast<size_t>(lines));
  for (int row = 0; row < std::min(lines, lines_); ++row) {
    for (int column = 0; column < std::min(columns, columns_); ++column) {
      cells[static_cast<size_t>(row) * static_cast<size_t>(columns) + static_cast<size_t>(column)] =
          Cell(column, row);
    }
  }
  cells_ = std::move(cells);
  columns_ = columns;
  lines_ = lines;
  x_ = std::min(x_, columns_ - 1);
  y_ = std::min(y_, lines_ - 1);
  scrolls_ = -1;
}

// A value of 0 or less keeps that dimension: (0, 50) changes only the number of lines.
void ConsoleScreen::SetSize(int columns, int lines) {
  if (columns > 0 || lines > 0) Resize(columns > 0 ? columns : columns_, lines > 0 ? lines : lines_);
  pendingWrap_ = false;
}

int ConsoleScreen::TakeBells() {
  const int bells = bells_;
  bells_ = 0;
  return bells;
}

// Reading resets the count, so the painter applies each scroll once. It also ends the -1 state
// that Resize sets.
int ConsoleScreen::TakeScrolls() {
  const int scrolls = scrolls_;
  scrolls_ = 0;
  return scrolls;
}

// In the last column the cursor stays put, so another raw character overwrites the same cell.
// Wrapping is left to the callers.
void ConsoleScreen::WriteRaw(uint8_t c) {
  if (c == '\b') {  // the console's own processing: one column back
    if (x_ > 0) --x_;
    return;
  }
  cells_[Index(x_, y_)] = ScreenCell{c, attribute_};
  if (x_ < columns_ - 1) ++x_;
}

void ConsoleScreen::ScrollUp() {
  std::move(cells_.begin() + columns_, cells_.end(), cells_.begin());
  std::fill(cells_.end() - columns_, cells_.end(), ScreenCell{' ', kBlankAttribute});
  // A pending -1 is kept, since counting up from it would hide from the painter that a full redraw
  // is due.
  if (scrolls_ >= 0) ++scrolls_;
}

// Goes to column 0 as well as down, so a line feed alone starts a new line. On the last row the
// contents scroll and the row number stays.
void ConsoleScreen::LineFeed() {
  if (y_ < lines_ - 1) {
    ++y_;
  } else {
    ScrollUp();
  }
  x_ = 0;
  pendingWrap_ = false;
}

void ConsoleScreen::StartNewLine() {
  LineFeed();
}

// Blanks a run of cells in reading order, both ends included, not a rectangle. With 80 columns,
// (10, 2) to (79, 3) covers the rest of row 2 and all of row 3.
void ConsoleScreen::FillBlank(int fromColumn, int fromRow, int toColumn, int toRow, bool keepAttributes) {
  const size_t from = Index(fromColumn, fromRow);
  const size_t to = Index(toColumn, toRow);
  for (size_t i = from; i <= to && i < cells_.size(); ++i) {
    cells_[i].character = ' ';
    if (!keepAttributes) cells_[i].attribute = kBlankAttribute;
  }
}

void ConsoleScreen::ClearScreen() {
  FillBlank(0, 0, columns_ - 1, lines_ - 1, true);
  x_ = 0;
  y_ = 0;
}

// Takes 1-based positions. If either value is out of range, the cursor does not move at all; a
// column beyond the width still marks a wrap as pending.
void ConsoleScreen::GotoXY(int column, int row) {
  if (column >= 1 && row >= 1 && column <= columns_ && row <= lines_) {
    x_ = column - 1;
    y_ = row - 1;
  }
  pendingWrap_ = column > columns_;
}

// Handles one character, with the escape state kept between calls, so a sequence may arrive in
// several writes. While one is open, any character that is no parameter ends it, control
// characters included.
int ConsoleScreen::PutChar(uint8_t c) {
  if (escaping_) {
    if (IsParameterCharacter(c)) {
      // A sequence that grows too long is given up, and the character that did not fit is written
      // as text.
      if (escape_.size() >= kMaxEscapeLength) {
        escaping_ = false;
        WriteRaw(c);
      } else {
        escape_ += static_cast<char>(c);
      }
      return c;
    }
    escaping_ = false;
    InterpretEscapeSequence(c);
    return c;
  }
  switch (c) {
    case kEscape:
      escaping_ = true;
      escape_.clear();
      break;
    case '\a':
      Bell();
      break;
    // The tab writes blanks over the cells it passes: from column 3 it fills 3 to 6 and stops at
    // 7. The second test ends the loop in the last column, where WriteRaw no longer advances; with
    // 82 columns, column 81 would otherwise loop forever.
    case '\t':
      while (x_ % kTabWidth != kTabWidth - 1 && x_ < columns_ - 1) WriteRaw(' ');
      break;
    case '\n':
    case '\v':
      LineFeed();
      break;
    case '\f':
      ClearScreen();
      pendingWrap_ = false;
      break;
    case '\r':
      x_ = 0;
      pendingWrap_ = false;
      break;
    default:
      WriteRaw(c);
      break;
  }
  return c;
}

// Each pass moves the cursor's row and those below it down by one, dropping the last row. The copy
// runs backwards because source and target overlap.
void ConsoleScreen::InsertLines(int count) {
  for (int i = 0; i < count; ++i) {
    std::move_backward(cells_.begin() + static_cast<long>(Index(0, y_)), cells_.end() - columns_, cells_.end());
    FillBlank(0, y_, columns_ - 1, y_, false);
  }
}

void ConsoleScreen::DeleteLines(int count) {
  for (int i = 0; i < count; ++i) {
    std::move(cells_.begin() + static_cast<long>(Index(0, y_ + 1)), cells_.end(),
              cells_.begin() + static_cast<long>(Index(0, y_)));
    FillBlank(0, lines_ - 1, columns_ - 1, lines_ - 1, false);
  }
}

// Applies the numbers from left to right to a copy of the attribute. Starting from 7, "1;31" gives
// 0x0F and then 0x0C, intense red on black.
void ConsoleScreen::GraphicRendition(std::string_view parameters) {
  uint8_t a = attribute_;
  size_t pos = 0;
  while (pos < parameters.size()) {
    if (parameters[pos] == ';') ++pos;
    const size_t start = pos;
    const int n = ReadNumber(parameters, &pos);
    // Without this step a character such as '=' would never be passed and the loop would not end.
    // It reads as number 0 and so resets the attribute.
    if (pos == start && pos < parameters.size()) ++pos;  // a character that is no digit
    if (n == 0) {
      a = ScreenCell::kDefaultAttribute;
    } else if (n == 1) {
      a = static_cast<uint8_t>((a | kForegroundIntensity) & ~kBackgroundIntensity);
    } else if (n == 2) {
      a = static_cast<uint8_t>(a & ~(kForegroundIntensity | kBackgroundIntensity));
    } else if (n >= 30 && n <= 37) {
      a = static_cast<uint8_t>((a & ~kForegroundColours) | kColourBits[n - 30]);
    } else if (n >= 40 && n <= 47) {
      a = static_cast<uint8_t>((a & ~kBackgroundColours) | (kColourBits[n - 40] << 4));
    }
  }
  attribute_ = a;
}

void ConsoleScreen::SetScreenMode(std::string_view parameters) {
  if (parameters == "?25") {
    cursorVisible_ = true;
    return;
  }
  if (!parameters.empty() && parameters[0] == '=') parameters.remove_prefix(1);
  size_t pos = 0;
  const int mode = ReadNumber(parameters, &pos);
  // Anything left after the number makes the request void: "?7" stops at the '?' and changes
  // nothing, while "=3" selects 80 columns.
  if (pos != parameters.size()) return;
  int columns = 0;
  if (mode == 0 || mode == 1) columns = 40;
  if (mode == 2 || mode == 3) columns = 80;
  if (columns == 0) return;
  Resize(columns, kStartLines);
  pendingWrap_ = false;
}

// The leading '[' is optional, so ESC A acts like ESC [ A. Cursor moves use n, where a missing or
// zero count means 1; erasing and line functions use first, where 0 keeps its own meaning.
void ConsoleScreen::InterpretEscapeSequence(uint8_t final) {
  std::string_view parameters(escape_);
  if (!parameters.empty() && parameters[0] == '[') parameters.remove_prefix(1);
  size_t pos = 0;
  const int first = ReadNumber(parameters, &pos);
  const int n = first == 0 ? 1 : first;
  switch (final) {
    case 'A':
      // Up, down and right are ignored when they would leave the screen: from row 2, a move up by
      // 5 stays on row 2. Left stops at column 0 instead.
      if (y_ - n >= 0) y_ -= n;
      break;
    case 'B':
      if (y_ + n < lines_) y_ += n;
      break;
    case 'C':
      if (x_ + n < columns_) x_ += n;
      break;
    case 'D':
      x_ = std::max(x_ - n, 0);
      break;
    case 'E':
      x_ = 0;
      LineFeed();
      return;
    case 'H':
    case 'f': {
      int column = 1;
      if (pos < parameters.size() && parameters[pos] == ';') {
        ++pos;
        column = ReadNumber(parameters, &pos);
      }
      // The sequence gives the row first, GotoXY takes the column first: "5;10" ends at x_ 9, y_
      // 4.
      GotoXY(column == 0 ? 1 : column, first == 0 ? 1 : first);
      break;
    }
    case 'J':
      if (first == 0) FillBlank(x_, y_, columns_ - 1, lines_ - 1, true);
      if (first == 1) FillBlank(0, 0, x_, y_, true);
      if (first == 2) FillBlank(0, 0, columns_ - 1, lines_ - 1, true);
      break;
    case 'K':
      if (first == 0) FillBlank(x_, y_, columns_ - 1, y_, true);
      if (first == 1) FillBlank(0, y_, x_, y_, true);
      if (first == 2) FillBlank(0, y_, columns_ - 1, y_, true);
      break;
    case 'L':
      // More than lines_ passes would change nothing further, and the parsed number can be as
      // large as 1000000.
      InsertLines(std::min(first, lines_));
      break;
    case 'M':
      DeleteLines(std::min(first, lines_));
      break;
    case 'X':
      // The end is held to this row: at column 78 of 80, a count of 5 blanks only columns 78 and
      // 79.
      if (first > 0) FillBlank(x_, y_, std::min(x_ + first, columns_) - 1, y_, true);
      break;
    case 'h':
      SetScreenMode(parameters);
      return;
    case 'l':
      if (parameters == "?25") cursorVisible_ = false;
      return;
    case 'm':
      GraphicRendition(parameters);
      return;
    case 's':
      // Stored 1-based, as GotoXY expects on restore. If the screen has shrunk and the saved place
      // lies outside it, the cursor stays where it is.
      savedColumn_ = x_ + 1;
      savedRow_ = y_ + 1;
      savedAttribute_ = attribute_;
      return;
    case 'u':
      GotoXY(savedColumn_, savedRow_);
      attribute_ = savedAttribute_;
      return;
    default:
      return;
  }
  UpdatePendingWrap();
}

// Writes printable text in runs and passes control characters and open escape sequences to PutChar
// one at a time. With 80 columns, "abcd" at column 78 puts "ab" at the end of the row and "cd" at
// the start of the next.
void ConsoleScreen::WriteString(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c < 32 || escaping_ || x_ >= columns_) {
      PutChar(c);
      if (!escaping_) pendingWrap_ = false;
      ++i;
      continue;
    }
    if (x_ == columns_ - 1 && pendingWrap_) StartNewLine();
    // The longest run of printable characters that fits the line; the
    // console's own wrap is on for it, so filling the last column moves
    // the cursor to the start of the next line.
    size_t end = i;
    const size_t room = static_cast<size_t>(columns_ - x_);
    while (end < text.size() && end - i < room && static_cast<uint8_t>(text[end]) >= 32) ++end;
    for (size_t k = i; k < end; ++k) {
      cells_[Index(x_, y_)] = ScreenCell{static_cast<uint8_t>(text[k]), attribute_};
      if (x_ < columns_ - 1) {
        ++x_;
      } else {
        // The wrap happens as soon as the last column is filled, unlike WriteChar, which waits for
        // the next character. On the last row this scrolls the screen.
        LineFeed();
      }
    }
    pendingWrap_ = false;
    i = end;
  }
}

// Only the low byte counts, so 300 writes character 44; negative codes are ignored.
void ConsoleScreen::WriteChar(int32_t code) {
  if (code < 0) return;
  const auto c = static_cast<uint8_t>(code % 256);
  if (c < 32 || escaping_) {
    PutChar(c);
    return;
  }
  if (x_ == columns_ - 1 && pendingWrap_) StartNewLine();
  // Taken before WriteRaw moves the cursor. Otherwise a character written in the last column but
  // one would also mark a wrap as pending.
  const bool lastColumn = x_ == columns_ - 1;
  WriteRaw(c);
  if (lastColumn) pendingWrap_ = true;
}

void ConsoleScreen::WriteNewLine() {
  if (escaping_) {
    escaping_ = false;  // CR taken as the final character: no function
  } else {
    x_ = 0;
    pendingWrap_ = false;
  }
  LineFeed();
}

void ConsoleScreen::WriteFormFeed() {
  ClearScreen();
  pendingWrap_ = false;
}

// Moves right by writing blanks; a column at or left of the cursor does nothing. A target beyond
// the width wraps: from column 78 of 80, target 85 writes 7 blanks and ends in column 5 of the
// next row.
void ConsoleScreen::WriteTab(int32_t column) {
  const int32_t blanks = column - x_;
  for (int32_t i = 0; i < blanks; ++i) WriteChar(' ');
}

// A column outside the screen leaves the cursor in place but still cancels a pending wrap.
void ConsoleScreen::SetX(int32_t column) {
  if (column >= 0 && column < columns_) x_ = column;
  pendingWrap_ = false;
}

void ConsoleScreen::SetY(int32_t row) {
  if (row >= 0 && row < lines_) y_ = row;
  UpdatePendingWrap();
}

// Writes cells directly, so control bytes in the text are stored rather than carried out. The rest
// of the row is filled with blanks, which removes what a longer text left: "abc" at column 70 of
// 80 blanks 73 to 79.
void ConsoleScreen::DrawField(int column, std::string_view text, int cursorColumn) {
  for (int c = std::max(column, 0); c < columns_; ++c) {
    const size_t k = static_cast<size_t>(c - column);
    const uint8_t character = k < text.size() ? static_cast<uint8_t>(text[k]) : ' ';
    cells_[Index(c, y_)] = ScreenCell{character, attribute_};
  }
  x_ = std::clamp(cursorColumn, 0, columns_ - 1);
  pendingWrap_ = false;
}

}  // namespace orx::shell
