// The console shell's screen model and terminal emulation: what M output
// does to the cells, the cursor ($X, $Y), the attributes and pending wrap.
#include <gtest/gtest.h>

#include <string>

#include "con_screen.h"

namespace orx::shell {
namespace {

// Feeds text and escape sequences to a ConsoleScreen and checks the state they leave. Each test
// builds its own screen, places the cursor with SetX, SetY or a position sequence, writes, then
// reads back rows, cells, cursor and attributes, so no state passes between tests. Calls count
// columns and rows from 0, while position sequences count from 1 and put the row first. Esc keeps
// the ESC byte in a literal of its own, because C++ would read the E in "\x1bE" as another hex
// digit.
std::string Esc(const std::string& rest) {
  return "\x1b" + rest;
}

// One table row: the cursor before the output, the output itself, and the cursor wanted
// afterwards, all counted from 0.
struct CursorCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // characters googletest accepts there.
  const char* name;
  int startX, startY;
  std::string output;
  int x, y;
};

class CursorMoveTest : public ::testing::TestWithParam<CursorCase> {};

TEST_P(CursorMoveTest, MovesAsTheTableSays) {
  const CursorCase& c = GetParam();
  ConsoleScreen screen;
  screen.SetY(c.startY);
  screen.SetX(c.startX);
  screen.WriteString(c.output);
  EXPECT_EQ(screen.x(), c.x);
  EXPECT_EQ(screen.y(), c.y);
  EXPECT_FALSE(screen.pendingWrap());
}

// Up, down and forward moves that would leave the screen are dropped whole: up 3 from row 2 stays
// on row 2. Back is the exception and stops at column 0. A missing or zero count means one. Tabs
// go to the last column of a group of eight, so 9 leads to 15, and 7 is already such a column and
// stays.
INSTANTIATE_TEST_SUITE_P(
    Escapes, CursorMoveTest,
    ::testing::Values(CursorCase{"UpThree", 5, 10, Esc("[3A"), 5, 7}, CursorCase{"UpNoParameterIsOne", 5, 10, Esc("[A"), 5, 9},
                      CursorCase{"UpZeroIsOne", 5, 10, Esc("[0A"), 5, 9},
                      CursorCase{"UpOutOfScreenDoesNothing", 5, 2, Esc("[3A"), 5, 2},
                      CursorCase{"DownTwo", 5, 10, Esc("[2B"), 5, 12},
                      CursorCase{"DownOnLastRowDoesNothing", 5, 24, Esc("[3B"), 5, 24},
                      CursorCase{"ForwardFour", 5, 10, Esc("[4C"), 9, 10},
                      CursorCase{"ForwardPastEdgeDoesNothing", 75, 10, Esc("[10C"), 75, 10},
                      CursorCase{"BackStopsAtZero", 3, 10, Esc("[10D"), 0, 10},
                      CursorCase{"PositionRowColumn", 0, 0, Esc("[5;20H"), 19, 4},
                      CursorCase{"PositionWithF", 0, 0, Esc("[2;3f"), 2, 1},
                      CursorCase{"PositionWithoutParametersIsHome", 30, 12, Esc("[H"), 0, 0},
                      CursorCase{"PositionZeroMeansOne", 30, 12, Esc("[0;0H"), 0, 0},
                      CursorCase{"PositionOutsideIgnored", 30, 12, Esc("[26;1H"), 30, 12},
                      CursorCase{"NextLine", 30, 12, Esc("E"), 0, 13},
                      CursorCase{"SaveAndRestore", 7, 3, Esc("[s") + Esc("[20;40H") + Esc("[u"), 7, 3},
                      CursorCase{"CarriageReturn", 30, 12, "\r", 0, 12},
                      CursorCase{"BackspaceMovesLeft", 30, 12, "\b\b", 28, 12},
                      CursorCase{"TabFromZeroToSeven", 0, 0, "\t", 7, 0},
                      CursorCase{"TabAtSevenStays", 7, 0, "\t", 7, 0},
                      CursorCase{"TabFromNineToFifteen", 9, 0, "\t", 15, 0},
                      CursorCase{"LineFeedGoesToColumnZero", 30, 12, "\n", 0, 13}),
    [](const ::testing::TestParamInfo<CursorCase>& info) { return info.param.name; });

TEST(ConsoleScreenTest, EraseInDisplayKeepsTheCursor) {
  ConsoleScreen screen;
  for (int row = 0; row < 25; ++row) {
    screen.SetY(row);
    screen.SetX(0);
    // 79 characters leave the last column free. A full 80 would wrap, and on row 24 that would
    // scroll the rows the checks below rely on.
    screen.WriteString(std::string(79, 'x'));
  }
  // The position is column 10 of row 2, so the erase to the end of the screen keeps columns 0 to 9
  // of that row and everything above it.
  screen.WriteString(Esc("[3;11H") + Esc("[J"));
  EXPECT_EQ(screen.RowText(1), std::string(79, 'x'));
  EXPECT_EQ(screen.RowText(2), std::string(10, 'x'));
  EXPECT_EQ(screen.RowText(24), "");
  EXPECT_EQ(screen.x(), 10);
  EXPECT_EQ(screen.y(), 2);

  // The cursor is on column 5 and the erase includes its cell: 6 blanks, then 79 - 6 = 73
  // characters left. RowText keeps leading blanks but drops those at the end, which is why erased
  // rows read as "".
  screen.WriteString(Esc("[1;6H") + Esc("[1J"));
  EXPECT_EQ(screen.RowText(0), std::string(6, ' ') + std::string(73, 'x'));

  screen.WriteString(Esc("[2J"));
  for (int row = 0; row < 25; ++row) EXPECT_EQ(screen.RowText(row), "") << row;
  EXPECT_EQ(screen.x(), 5);
  EXPECT_EQ(screen.y(), 0);
}

// The cursor stands on the "e" in column 4. Erasing to the left includes that cell, giving five
// blanks. [3X blanks "efg" without pulling "hij" left, and a count of 99 ends with the row. Unlike
// in the cursor moves, a count of 0 here means none.
TEST(ConsoleScreenTest, EraseInLineAndCharacters) {
  struct Case {
    std::string sequence;
    std::string left;
  };
  for (const Case& c : {Case{"[K", "abcd"}, Case{"[0K", "abcd"}, Case{"[1K", "     fghij"}, Case{"[2K", ""},
                        Case{"[3X", "abcd   hij"}, Case{"[0X", "abcdefghij"}, Case{"[99X", "abcd"}}) {
    ConsoleScreen screen;
    screen.WriteString("abcdefghij");
    screen.SetX(4);
    screen.WriteString(Esc(c.sequence));
    EXPECT_EQ(screen.RowText(0), c.left) << c.sequence;
    EXPECT_EQ(screen.x(), 4) << c.sequence;
  }
}

TEST(ConsoleScreenTest, InsertAndDeleteLines) {
  ConsoleScreen screen;
  for (int row = 0; row < 25; ++row) {
    screen.SetY(row);
    screen.SetX(0);
    screen.WriteString("row" + std::to_string(row));
  }
  // Inserting two lines at row 2 moves old row 2 to 4 and old row 22 to 24; old rows 23 and 24
  // fall off the bottom. The cursor keeps column 4.
  screen.WriteString(Esc("[3;5H") + Esc("[2L"));
  EXPECT_EQ(screen.RowText(1), "row1");
  EXPECT_EQ(screen.RowText(2), "");
  EXPECT_EQ(screen.RowText(3), "");
  EXPECT_EQ(screen.RowText(4), "row2");
  EXPECT_EQ(screen.RowText(24), "row22");
  // Cell takes the column first, then the row. Inserted lines get attribute 0, not the 7 of
  // ordinary text.
  EXPECT_EQ(screen.Cell(0, 2).attribute, 0);
  EXPECT_EQ(screen.x(), 4);
  EXPECT_EQ(screen.y(), 2);

  // Deleting two lines takes out the blank ones just inserted, so the rows below move back up. The
  // two rows lost earlier do not return, and rows 23 and 24 are blank.
  screen.WriteString(Esc("[2M"));
  EXPECT_EQ(screen.RowText(2), "row2");
  EXPECT_EQ(screen.RowText(22), "row22");
  EXPECT_EQ(screen.RowText(23), "");
  EXPECT_EQ(screen.RowText(24), "");

  screen.WriteString(Esc("[L") + Esc("[0M"));  // no parameter: nothing
  EXPECT_EQ(screen.RowText(2), "row2");
}

// The low hex digit of the attribute is the foreground, with 8 added for bold, and the high digit
// is the background. Red and blue trade values against the sequence numbers: 31 gives 4 and 34
// gives 1, so [36;41m is 0x43. Bold survives a colour change in either order, [1;31m or [31;1m
// both giving 4 + 8 = 0x0C.
TEST(ConsoleScreenTest, GraphicRenditionChangesTheAttribute) {
  // Each case starts from white on black (7); the cell written after the
  // renditions carries the attribute.
  struct Case {
    std::string renditions;
    uint8_t attribute;
  };
  for (const Case& c : {Case{"[1;31m", 0x0C}, Case{"[31;1m", 0x0C}, Case{"[1;34;46m[0m", 0x07},
                        Case{"[1m[2m", 0x07}, Case{"[44m", 0x17}, Case{"[34;44m[37;40m", 0x07},
                        Case{"[33m", 0x06}, Case{"[47m", 0x77}, Case{"[5m", 0x07}, Case{"[;32m", 0x02},
                        Case{"[35m[1m", 0x0D}, Case{"[36;41m", 0x43}}) {
    ConsoleScreen screen;
    std::string output;
    size_t start = 0;
    // Cuts the text after each "m" and puts an ESC before each piece, so "[1m[2m" becomes two
    // sequences. Every entry must end in "m": without one, find gives npos, adding 1 wraps end to
    // 0, and the loop never finishes.
    while (start < c.renditions.size()) {
      const size_t end = c.renditions.find('m', start) + 1;
      output += Esc(c.renditions.substr(start, end - start));
      start = end;
    }
    screen.WriteString(output + "A");
    EXPECT_EQ(screen.attribute(), c.attribute) << c.renditions;
    EXPECT_EQ(screen.Cell(0, 0).attribute, c.attribute) << c.renditions;
    EXPECT_EQ(screen.RowText(0), "A") << c.renditions;
  }
}

TEST(ConsoleScreenTest, RestoreBringsBackTheSavedAttribute) {
  ConsoleScreen screen;
  // The reset between save and restore returns the attribute to 7, so 0x0C in the cell can only
  // come from the restore.
  screen.WriteString(Esc("[1;31m") + Esc("[s") + Esc("[0m") + Esc("[u") + "x");
  EXPECT_EQ(screen.Cell(0, 0).attribute, 0x0C);
}

TEST(ConsoleScreenTest, LongStringWrapsAndFillsTheLine) {
  ConsoleScreen screen;
  screen.WriteString(std::string(100, 'a'));
  EXPECT_EQ(screen.RowText(0), std::string(80, 'a'));
  EXPECT_EQ(screen.RowText(1), std::string(20, 'a'));
  EXPECT_EQ(screen.x(), 20);
  EXPECT_EQ(screen.y(), 1);
}

TEST(ConsoleScreenTest, LineFeedOnLastRowScrolls) {
  ConsoleScreen screen;
  // Taking the first value here leaves the count below to show just the one scroll.
  EXPECT_EQ(screen.TakeScrolls(), -1);  // a new screen is drawn whole
  screen.WriteString("top");
  screen.SetY(24);
  screen.SetX(0);
  screen.WriteString("bottom");
  screen.WriteNewLine();
  EXPECT_EQ(screen.y(), 24);
  EXPECT_EQ(screen.x(), 0);
  EXPECT_EQ(screen.RowText(23), "bottom");
  EXPECT_EQ(screen.RowText(24), "");
  EXPECT_EQ(screen.RowText(0), "");
  EXPECT_EQ(screen.Cell(0, 24).attribute, 0);
  // Reading the count also clears it, so the second call gives 0.
  EXPECT_EQ(screen.TakeScrolls(), 1);
  EXPECT_EQ(screen.TakeScrolls(), 0);
}

TEST(ConsoleScreenTest, StringFillingTheLastRowScrolls) {
  ConsoleScreen screen;
  screen.SetY(24);
  // The 80 characters fill row 24 and the "y" needs a new row, so the full row moves up to 23 and
  // the cursor stays on row 24.
  screen.WriteString(std::string(80, 'z') + "y");
  EXPECT_EQ(screen.RowText(23), std::string(80, 'z'));
  EXPECT_EQ(screen.RowText(24), "y");
  EXPECT_EQ(screen.y(), 24);
  EXPECT_EQ(screen.x(), 1);
}

// After the 80th character the cursor stays on column 79 and the wrap is only noted. The next
// character carries it out, landing in column 0 of row 1 and leaving the cursor at 1.
TEST(ConsoleScreenTest, SingleCharactersFillAllColumnsWithPendingWrap) {
  ConsoleScreen screen;
  for (int i = 0; i < 80; ++i) screen.WriteChar('a' + i % 26);
  EXPECT_EQ(screen.y(), 0);
  EXPECT_EQ(screen.x(), 79);
  EXPECT_TRUE(screen.pendingWrap());
  EXPECT_EQ(screen.RowText(0).size(), 80u);
  screen.WriteChar('!');
  EXPECT_EQ(screen.y(), 1);
  EXPECT_EQ(screen.x(), 1);
  EXPECT_EQ(screen.RowText(1), "!");
}

// The low eight bits choose the character: 256 stores a 0 and still takes a cell, and 66 + 512
// gives "B". A negative code writes nothing, so four calls move the cursor by three. Code 7 is
// counted as a bell.
TEST(ConsoleScreenTest, WriteCharCodes) {
  ConsoleScreen screen;
  screen.WriteChar(65);
  screen.WriteChar(256);
  screen.WriteChar(-1);
  screen.WriteChar(66 + 512);
  EXPECT_EQ(screen.Cell(0, 0).character, 'A');
  EXPECT_EQ(screen.Cell(1, 0).character, 0);
  EXPECT_EQ(screen.Cell(2, 0).character, 'B');
  EXPECT_EQ(screen.x(), 3);
  screen.WriteChar(7);
  EXPECT_EQ(screen.TakeBells(), 1);
}

TEST(ConsoleScreenTest, TabColumnLeavesXThere) {
  ConsoleScreen screen;
  screen.WriteString("hi");
  // From column 2 the tab leaves eight blanks, so "10" lands in columns 10 and 11 and the cursor
  // ends at 12.
  screen.WriteTab(10);
  EXPECT_EQ(screen.x(), 10);
  screen.WriteString("10");
  EXPECT_EQ(screen.RowText(0), "hi        10");
  screen.WriteTab(3);  // already beyond: nothing
  EXPECT_EQ(screen.x(), 12);
  EXPECT_EQ(screen.RowText(0), "hi        10");
}

TEST(ConsoleScreenTest, SetXAndSetY) {
  ConsoleScreen screen;
  screen.SetX(5);
  EXPECT_EQ(screen.x(), 5);
  // Values out of range leave the cursor where it was; they are not cut to the nearest edge.
  screen.SetX(80);  // the buffer's width: refused
  screen.SetX(-1);
  EXPECT_EQ(screen.x(), 5);
  screen.SetY(24);
  screen.SetY(25);
  EXPECT_EQ(screen.y(), 24);
}

TEST(ConsoleScreenTest, FormFeedClearsAndHomes) {
  ConsoleScreen screen;
  screen.WriteString("abc\ndef");
  screen.WriteFormFeed();
  EXPECT_EQ(screen.RowText(0), "");
  EXPECT_EQ(screen.RowText(1), "");
  EXPECT_EQ(screen.x(), 0);
  EXPECT_EQ(screen.y(), 0);
}

TEST(ConsoleScreenTest, ScreenModeFortyColumnsWrapsThere) {
  ConsoleScreen screen;
  screen.WriteString(Esc("[=1h"));
  EXPECT_EQ(screen.columns(), 40);
  EXPECT_EQ(screen.lines(), 25);
  screen.WriteString(std::string(50, 'q'));
  EXPECT_EQ(screen.RowText(0), std::string(40, 'q'));
  EXPECT_EQ(screen.RowText(1), std::string(10, 'q'));
  screen.WriteString(Esc("[3h"));
  EXPECT_EQ(screen.columns(), 80);
  screen.WriteString(Esc("[7h"));  // other modes: nothing
  EXPECT_EQ(screen.columns(), 80);
}

TEST(ConsoleScreenTest, CursorVisibility) {
  ConsoleScreen screen;
  screen.WriteString(Esc("[?25l"));
  EXPECT_FALSE(screen.cursorVisible());
  screen.WriteString(Esc("[?25h"));
  EXPECT_TRUE(screen.cursorVisible());
}

TEST(ConsoleScreenTest, OverlongEscapeWritesTheNextCharacterPlainly) {
  ConsoleScreen screen;
  // ESC and 127 digits, 128 bytes in all, are still held as an unfinished sequence. The next
  // character ends it: the "2" is written as text and the held digits never reach the screen.
  screen.WriteString("\x1b" + std::string(127, '1'));
  EXPECT_TRUE(screen.escaping());
  screen.WriteString("2A");
  EXPECT_FALSE(screen.escaping());
  EXPECT_EQ(screen.RowText(0), "2A");
}

TEST(ConsoleScreenTest, EscapeSplitOverWritesAndNewLineEndsIt) {
  ConsoleScreen screen;
  // An unfinished sequence is kept between writes, so the second string completes it and nothing
  // of it is shown.
  screen.WriteString("ab\x1b[");
  screen.WriteString("1;1H");
  EXPECT_EQ(screen.x(), 0);
  screen.WriteString("\x1b[3");
  // The line feed itself still happens, which is why "C" lands on row 1.
  screen.WriteNewLine();  // ends the sequence with no function
  EXPECT_FALSE(screen.escaping());
  screen.WriteString("C");
  EXPECT_EQ(screen.RowText(1), "C");
}

TEST(ConsoleScreenTest, UseResizeKeepsWhatFits) {
  ConsoleScreen screen;
  screen.WriteString("keep");
  screen.SetSize(100, 40);
  EXPECT_EQ(screen.columns(), 100);
  EXPECT_EQ(screen.lines(), 40);
  EXPECT_EQ(screen.RowText(0), "keep");
  // A width of 0 keeps the current 100 columns while the line count changes.
  screen.SetSize(0, 30);
  EXPECT_EQ(screen.columns(), 100);
  EXPECT_EQ(screen.lines(), 30);
  EXPECT_EQ(screen.TakeScrolls(), -1);  // the painter redraws
}

TEST(ConsoleScreenTest, DrawFieldShowsTextWithoutMovingRows) {
  ConsoleScreen screen;
  screen.TakeScrolls();
  screen.SetY(24);
  screen.WriteString("%SYS>");
  // The text starts at column 5 and its 75 characters reach column 79 of the last row, where
  // WriteString could scroll. The last argument is the column the cursor is left on.
  screen.DrawField(5, std::string(75, 'w'), 79);
  EXPECT_EQ(screen.y(), 24);
  EXPECT_EQ(screen.x(), 79);
  EXPECT_EQ(screen.RowText(24), "%SYS>" + std::string(75, 'w'));
  EXPECT_EQ(screen.TakeScrolls(), 0);
}

}  // namespace
}  // namespace orx::shell
