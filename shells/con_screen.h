// con_screen.h - the console shell's screen: cells, attributes, cursor and
// the terminal emulation that M output goes through.
//
// The screen is a model of its own: orvexletcon keeps every cell here and a
// painter (con_paint.h) draws the model onto the real terminal. $X and $Y are
// this model's cursor, so they are exact whatever the terminal does.
//
// The emulation interprets a subset of the X3.64 control functions written by
// M code (mnemonic space %CONX364): cursor moves, erase, insert and delete of
// lines, graphic rendition, save and restore of the cursor, screen modes.
// Attributes are the console's bits: foreground blue 1, green 2, red 4,
// intensity 8; background blue 16, green 32, red 64, intensity 128.
//
// Cursor rules. The model is `COLUMNS` by `LINES` cells; the cursor column X
// is always below `COLUMNS`. A character written one at a time (WRITE *, a
// tab's blanks) into the last column leaves the cursor there with pending
// wrap set, and the next printable character starts a new line first; text
// written as a string wraps as soon as it fills the line. A line feed on the
// last row scrolls the whole screen up one row.
//
// Not thread-safe: only the VM's thread writes, and the painter runs on it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orx::shell {

struct ScreenCell {
  uint8_t character = ' ';
  uint8_t attribute = kDefaultAttribute;
  static constexpr uint8_t kDefaultAttribute = 7;  // white on black
  bool operator==(const ScreenCell&) const = default;
};

class ConsoleScreen {
 public:
  static constexpr int kStartColumns = 80;
  static constexpr int kStartLines = 25;
  static constexpr size_t kMaxEscapeLength = 127;

  ConsoleScreen() { Resize(kStartColumns, kStartLines); }

  int columns() const { return columns_; }
  int lines() const { return lines_; }
  int x() const { return x_; }
  int y() const { return y_; }
  bool pendingWrap() const { return pendingWrap_; }
  bool escaping() const { return escaping_; }
  uint8_t attribute() const { return attribute_; }
  bool cursorVisible() const { return cursorVisible_; }
  const ScreenCell& Cell(int column, int row) const { return cells_[Index(column, row)]; }
  // The characters of a row, trailing blanks removed (for tests and dumps).
  std::string RowText(int row) const;

  // Output paths of the principal device.
  int PutChar(uint8_t c);                 // one byte through the emulation
  void WriteString(std::string_view text);  // WRITE of a value
  void WriteChar(int32_t code);           // WRITE *code
  void WriteNewLine();                    // WRITE !
  void WriteFormFeed();                   // WRITE #
  void WriteTab(int32_t column);          // WRITE ?column
  void SetX(int32_t column);
  void SetY(int32_t row);
  // USE COLUMNS/LINES: the new size (each above 0), keeping what fits.
  void SetSize(int columns, int lines);

  // Draws a line editor's view: `text` from `column` of the cursor's row to
  // the last column, blanks after it, in the current attribute; then puts
  // the cursor at `cursorColumn`. Nothing wraps or scrolls.
  void DrawField(int column, std::string_view text, int cursorColumn);
  // Starts a new line the way a printable character after the last column
  // does (scrolling on the last row).
  void StartNewLine();

  // Bells sounded since the last call (the painter rings them).
  int TakeBells();
  // Whole-screen scrolls since the last call (the painter scrolls the
  // terminal instead of redrawing every row); -1 after a change that moved
  // every row otherwise (resize), which asks for a full redraw.
  int TakeScrolls();

 private:
  size_t Index(int column, int row) const {
    return static_cast<size_t>(row) * static_cast<size_t>(columns_) + static_cast<size_t>(column);
  }
  void Resize(int columns, int lines);
  void Bell() { ++bells_; }
  // Writes a byte into the cursor's cell as the console does with its own
  // wrap off: the cursor moves right but never past the last column.
  void WriteRaw(uint8_t c);
  void LineFeed();
  void ScrollUp();
  void ClearScreen();
  void FillBlank(int fromColumn, int fromRow, int toColumn, int toRow, bool keepAttributes);
  void GotoXY(int column, int row);  // 1-based
  void InterpretEscapeSequence(uint8_t final);
  void GraphicRendition(std::string_view parameters);
  void SetScreenMode(std::string_view parameters);
  void InsertLines(int count);
  void DeleteLines(int count);
  void UpdatePendingWrap() { pendingWrap_ = x_ + 1 > columns_; }

  int columns_ = 0;
  int lines_ = 0;
  std::vector<ScreenCell> cells_;
  int x_ = 0;
  int y_ = 0;
  bool pendingWrap_ = false;
  bool escaping_ = false;
  std::string escape_;  // collected after ESC, without the final
  uint8_t attribute_ = ScreenCell::kDefaultAttribute;
  int savedColumn_ = 1;  // 1-based, as ESC s stores them
  int savedRow_ = 1;
  uint8_t savedAttribute_ = ScreenCell::kDefaultAttribute;
  bool cursorVisible_ = true;
  int bells_ = 0;
  int scrolls_ = 0;
};

}  // namespace orx::shell
