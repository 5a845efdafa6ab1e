// The console shell's painter: what it sends must make a terminal show the
// screen model. A small terminal of the test's own executes the painter's
// output (cursor position, erase display, scroll region, scroll up, SGR,
// UTF-8), and its cells are compared with the model's.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "con_paint.h"
#include "con_screen.h"

namespace orx::shell {
namespace {

// It knows only the sequences listed in Csi and fails on others. The methods that use ASSERT
// return void because the macro returns from the function it stands in. A failure in Put or Csi is
// recorded but does not stop Run.
class FakeTerminal {
 public:
  FakeTerminal(int columns, int rows)
      : columns_(columns), rows_(rows), bottom_(rows - 1), cells_(rows, std::string(columns, ' ')) {}

  void Run(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      if (c == 0x1b) {
        ASSERT_LT(i + 1, bytes.size());
        ASSERT_EQ(bytes[i + 1], '[');
        // The bytes up to the first one from 0x40 to 0x7E are parameters, and that one is the
        // final. ESC [ 1 ; 2 5 r is passed on as "1;25" and 'r'.
        size_t end = i + 2;
        while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7e)) ++end;
        ASSERT_LT(end, bytes.size());
        Csi(bytes.substr(i + 2, end - i - 2), bytes[end]);
        i = end;
      } else if (c == '\a') {
        ++bells;
      } else if (c >= 0xC0) {
        // Two UTF-8 bytes are folded back to the single byte the model holds, so that cells can be
        // compared directly: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
        Put(static_cast<char>((c & 0x1F) << 6 | (static_cast<unsigned char>(bytes[++i]) & 0x3F)));
      } else {
        ASSERT_GE(c, 0x20) << "a control byte reached the terminal";
        Put(static_cast<char>(c));
      }
    }
  }

  // Trailing blanks are cut. For a blank row the search gives npos, and npos + 1 wraps to 0, so
  // the whole text is erased.
  std::string Row(int row) const {
    std::string text = cells_[row];
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  // Counted from 0 like the model's cursor, while the sequences count from 1.
  int x = 0, y = 0, bells = 0;

 private:
  // The cursor stays in the last column and does not wrap, so filling a row to its end cannot move
  // the terminal to the next one.
  void Put(char c) {
    ASSERT_LT(x, columns_);
    cells_[y][x] = c;
    if (x < columns_ - 1) ++x;
  }
  // Starts with one 0, so n[0] exists even for empty parameters. Characters other than digits and
  // semicolons are skipped.
  std::vector<int> Numbers(const std::string& text) {
    std::vector<int> numbers{0};
    for (char c : text) {
      if (c == ';') {
        numbers.push_back(0);
      } else if (c >= '0' && c <= '9') {
        numbers.back() = numbers.back() * 10 + (c - '0');
      }
    }
    return numbers;
  }
  void Csi(const std::string& parameters, char final) {
    const std::vector<int> n = Numbers(parameters);
    switch (final) {
      case 'H':
        y = std::max(n[0], 1) - 1;
        x = n.size() > 1 ? std::max(n[1], 1) - 1 : 0;
        break;
      case 'J':
        ASSERT_EQ(n[0], 2);
        for (auto& row : cells_) row.assign(columns_, ' ');
        break;
      // Setting the region also moves the cursor to the top left corner, as terminals do, so the
      // painter has to place it again afterwards.
      case 'r':
        top_ = parameters.empty() ? 0 : n[0] - 1;
        bottom_ = parameters.empty() ? rows_ - 1 : n[1] - 1;
        x = y = 0;
        break;
      // The row taken out at the top shifts the others up by one, so inserting at bottom_ restores
      // the rows below the region. With rows 0 to 24 of 40, row 25 and those after it do not move.
      case 'S':
        for (int k = 0; k < std::max(n[0], 1); ++k) {
          cells_.erase(cells_.begin() + top_);
          cells_.insert(cells_.begin() + bottom_, std::string(columns_, ' '));
        }
        break;
      // Accepted without effect, as this terminal keeps characters only.
      case 'm':
      case 'h':
      case 'l':
        break;
      default:
        FAIL() << "unexpected final " << final;
    }
  }

  int columns_, rows_;
  int top_ = 0, bottom_;
  std::vector<std::string> cells_;
};

// Gives the model's row as the terminal should show it: 0 as a blank, control values from 0x01 to
// 0x1F and 0x7F to 0x9F as '?'. It is trimmed in the same way as FakeTerminal::Row.
std::string Shown(const ConsoleScreen& screen, int row) {
  std::string text;
  for (int column = 0; column < screen.columns(); ++column) {
    const uint8_t c = screen.Cell(column, row).character;
    text += c == 0 ? ' ' : (c < 0x20 || (c >= 0x7F && c < 0xA0)) ? '?' : static_cast<char>(c);
  }
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Painter and terminal live through all 400 steps, so a wrong partial update stays visible to
// later comparisons. The fixed seed lets a failing step be repeated.
TEST(TerminalPainterTest, TerminalShowsTheModelThroughWritesAndScrolls) {
  std::mt19937 random(20240611);
  for (const auto& size : {std::pair{80, 25}, std::pair{100, 30}}) {
    ConsoleScreen screen;
    TerminalPainter painter;
    FakeTerminal terminal(size.first, size.second);
    for (int step = 0; step < 400; ++step) {
      const int what = static_cast<int>(random() % 6);
      if (what == 0) screen.WriteNewLine();
      if (what == 1) screen.WriteString(std::string(random() % 120, static_cast<char>('a' + random() % 26)));
      if (what == 2) screen.WriteString("\x1b[" + std::to_string(random() % 25 + 1) + ";" + std::to_string(random() % 80 + 1) + "H");
      if (what == 3) screen.WriteString("\x1b[2L\x1b[1M\xe9\x01");
      if (what == 4) screen.WriteString("\x1b[3" + std::to_string(random() % 8) + "mcolour\x1b[0m\a");
      if (what == 5) {
        for (int k = 0; k < 30; ++k) screen.WriteNewLine();  // more than a screen
      }
      const int bells = terminal.bells;
      // Only step kind 4 writes a bell, and it must be sent exactly once.
      const bool rang = what == 4;
      terminal.Run(painter.Paint(&screen, size.first, size.second));
      EXPECT_EQ(terminal.bells - bells, rang ? 1 : 0);
      // The model has 25 rows; on the larger terminal the five below are not compared.
      for (int row = 0; row < 25; ++row) ASSERT_EQ(terminal.Row(row), Shown(screen, row)) << "step " << step << " row " << row;
      ASSERT_EQ(terminal.x, screen.x());
      ASSERT_EQ(terminal.y, screen.y());
    }
  }
}

// The first Paint only lets the painter learn what is shown. Five letters leave the cursor at
// column 5, which is 6 when counted from 1.
TEST(TerminalPainterTest, UnchangedScreenSendsOnlyTheCursor) {
  ConsoleScreen screen;
  TerminalPainter painter;
  screen.WriteString("hello");
  painter.Paint(&screen, 80, 25);
  EXPECT_EQ(painter.Paint(&screen, 80, 25), "\x1b[1;6H");
}

// Row 24 is the model's last, so the new line scrolls it. The terminal has 40 rows, so the scroll
// must be limited to rows 1 to 25.
TEST(TerminalPainterTest, ScrollIsOneTerminalScroll) {
  ConsoleScreen screen;
  TerminalPainter painter;
  screen.SetY(24);
  screen.WriteString("last");
  painter.Paint(&screen, 80, 40);
  screen.WriteNewLine();
  const std::string out = painter.Paint(&screen, 80, 40);
  EXPECT_NE(out.find("\x1b[1;25r"), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[1S"), std::string::npos) << out;
  EXPECT_EQ(out.find("last"), std::string::npos) << "the row was redrawn instead of scrolled";
}

// The cursor ends in row 24, so the ten visible rows are 15 to 24. CursorTerminalRow counts from 1
// and gives 10 for the terminal's row 9.
TEST(TerminalPainterTest, SmallTerminalFollowsTheCursor) {
  ConsoleScreen screen;
  TerminalPainter painter;
  FakeTerminal terminal(80, 10);
  for (int row = 0; row < 25; ++row) {
    screen.SetY(row);
    screen.SetX(0);
    screen.WriteString("row" + std::to_string(row));
  }
  terminal.Run(painter.Paint(&screen, 80, 10));
  EXPECT_EQ(terminal.Row(9), "row24");
  EXPECT_EQ(terminal.Row(0), "row15");
  EXPECT_EQ(terminal.y, 9);
  EXPECT_EQ(painter.CursorTerminalRow(screen), 10);
}

// The low half is the foreground, the high half the background, and bit 3 of each selects the
// bright colour. Red and blue swap places against the terminal's numbers: in 0x9E, E becomes 93
// and 9 becomes 104. Foreground 7 and background 0 become the terminal's defaults, 39 and 49.
TEST(TerminalPainterTest, Attributes) {
  struct Case {
    uint8_t attribute;
    const char* sequence;
  };
  for (const Case& c : {Case{0x07, "\x1b[0;39;49m"}, Case{0x0C, "\x1b[0;91;49m"}, Case{0x17, "\x1b[0;39;44m"},
                        Case{0x00, "\x1b[0;30;49m"}, Case{0x9E, "\x1b[0;93;104m"}, Case{0x42, "\x1b[0;32;41m"}}) {
    EXPECT_EQ(TerminalPainter::AttributeSequence(c.attribute), c.sequence) << int{c.attribute};
  }
}

// Control values become '?' so that no cell can send a control byte, such as an ESC that would
// start a sequence.
TEST(TerminalPainterTest, Glyphs) {
  EXPECT_EQ(TerminalPainter::Glyph('A'), "A");
  EXPECT_EQ(TerminalPainter::Glyph(0), " ");
  EXPECT_EQ(TerminalPainter::Glyph(0xE9), "\xc3\xa9");
  EXPECT_EQ(TerminalPainter::Glyph(0x1B), "?");
  EXPECT_EQ(TerminalPainter::Glyph(0x85), "?");
}

}  // namespace
}  // namespace orx::shell
