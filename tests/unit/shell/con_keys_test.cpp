// The console shell's key decoder: terminal bytes to the keys READ and the
// line editor see.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "con_keys.h"

namespace orx::shell {
namespace {

// Decodes bytes fed at once; a partial rest is expired as after the escape
// time.
std::vector<KeyPress> Decode(const std::string& bytes) {
  KeyDecoder decoder;
  decoder.Feed(bytes);
  std::vector<KeyPress> keys;
  KeyPress key;
  // The bound turns a decoder that keeps reporting a partial key into a failed comparison instead
  // of a test that hangs.
  for (int guard = 0; guard < 100; ++guard) {
    const KeyDecoder::Status status = decoder.Next(&key);
    if (status == KeyDecoder::Status::kKey) {
      keys.push_back(key);
    } else if (status == KeyDecoder::Status::kPartial) {
      // Nothing more will be fed, so the held bytes must be taken as they are on the next turn of
      // the loop. A lone ESC comes out as byte 27 this way.
      decoder.Expire();
    } else {
      break;
    }
  }
  return keys;
}

// A key in its one-byte form has an empty sequence. This is the form expected for characters,
// Enter, Backspace and a lone ESC.
KeyPress Plain(uint8_t byte) {
  return KeyPress{byte, {}};
}
// A key in its sequence form has byte 0, so a test that compares whole KeyPress values also checks
// that no character was delivered with it.
KeyPress Queued(std::string sequence) {
  return KeyPress{0, std::move(sequence)};
}

struct KeyCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  // A std::string made from a plain literal ends at the first NUL, which is why the CtrlSpace case
  // builds its byte with a count.
  std::string bytes;
  std::vector<KeyPress> keys;
};

class KeyDecoderTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyDecoderTest, Decodes) {
  EXPECT_EQ(Decode(GetParam().bytes), GetParam().keys);
}

// Different terminal spellings of one key must give one result: ESC [ H, ESC [ 1 ~ and ESC [ 7 ~
// all become ESC [ 1 ~. A modifier parameter is 1 plus a mask of Shift 1, Alt 2 and Ctrl 4, and is
// turned into letters added at the end in the order a, c, s. So 5 gives "c", and 8 (mask 7) gives
// "acs". UTF-8 up to U+00FF becomes one byte: C3 A9 is (3 << 6) | 0x29 = 0xE9. The three-byte
// character lies above that range and gives '?'.
INSTANTIATE_TEST_SUITE_P(
    Xterm, KeyDecoderTest,
    ::testing::Values(
        KeyCase{"Letters", "aZ1", {Plain('a'), Plain('Z'), Plain('1')}},
        KeyCase{"EnterIsCarriageReturn", "\r", {Plain('\r')}},
        KeyCase{"CtrlLetter", "\x01\x1a", {Plain(1), Plain(26)}},
        KeyCase{"BackspaceDelByte", "\x7f", {Plain(8)}},
        KeyCase{"BackspaceCtrlH", "\b", {Plain(8)}},
        KeyCase{"CtrlSpace", std::string(1, '\0'), {Queued("c")}},
        KeyCase{"Up", "\x1b[A", {Queued("\x1b[A")}},
        KeyCase{"DownApplicationMode", "\x1bOB", {Queued("\x1b[B")}},
        KeyCase{"Right", "\x1b[C", {Queued("\x1b[C")}},
        KeyCase{"Left", "\x1b[D", {Queued("\x1b[D")}},
        KeyCase{"HomeXterm", "\x1b[H", {Queued("\x1b[1~")}},
        KeyCase{"HomeVt", "\x1b[1~", {Queued("\x1b[1~")}},
        KeyCase{"HomeRxvt", "\x1b[7~", {Queued("\x1b[1~")}},
        KeyCase{"EndXterm", "\x1b[F", {Queued("\x1b[4~")}},
        KeyCase{"EndSs3", "\x1bOF", {Queued("\x1b[4~")}},
        KeyCase{"EndVt", "\x1b[4~", {Queued("\x1b[4~")}},
        KeyCase{"Insert", "\x1b[2~", {Queued("\x1b[2~")}},
        KeyCase{"Delete", "\x1b[3~", {Queued("\x1b[3~")}},
        KeyCase{"PageUpDown", "\x1b[5~\x1b[6~", {Queued("\x1b[5~"), Queued("\x1b[6~")}},
        KeyCase{"F1Ss3", "\x1bOP", {Queued("\x1bOP")}},
        KeyCase{"F4Ss3", "\x1bOS", {Queued("\x1bOS")}},
        KeyCase{"F5", "\x1b[15~", {Queued("\x1bOT")}},
        KeyCase{"F10", "\x1b[21~", {Queued("\x1bOY")}},
        KeyCase{"F11", "\x1b[23~", {Queued("\x1bOZ")}},
        KeyCase{"F12", "\x1b[24~", {Queued("\x1bOO")}},
        KeyCase{"F1LinuxConsole", "\x1b[[A", {Queued("\x1bOP")}},
        KeyCase{"CtrlUp", "\x1b[1;5A", {Queued("\x1b[Ac")}},
        KeyCase{"ShiftRight", "\x1b[1;2C", {Queued("\x1b[Cs")}},
        KeyCase{"CtrlAltShiftDelete", "\x1b[3;8~", {Queued("\x1b[3~acs")}},
        KeyCase{"AltHome", "\x1b[1;3H", {Queued("\x1b[1~a")}},
        KeyCase{"CtrlF3", "\x1b[1;5R", {Queued("\x1bORc")}},
        KeyCase{"AltUpWithEscapePrefix", "\x1b\x1b[A", {Queued("\x1b[Aa")}},
        KeyCase{"ShiftTab", "\x1b[Z", {Queued("s")}},
        KeyCase{"KeypadEnter", "\x1bOM", {Plain('\r')}},
        KeyCase{"AltLetterTypesTheLetter", "\x1bx", {Plain('x')}},
        KeyCase{"AltBackspace", "\x1b\x7f", {Queued("a")}},
        KeyCase{"AltEnter", "\x1b\r", {Queued("a")}},
        KeyCase{"LoneEscape", "\x1b", {Plain(27)}},
        KeyCase{"AltEscape", "\x1b\x1b", {Queued("a")}},
        KeyCase{"UnknownSequenceDropped", "\x1b[99~a\x1b[5;5zb", {Plain('a'), Plain('b')}},
        KeyCase{"Latin1FromUtf8", "\xc3\xa9\xc2\xa0", {Plain(0xE9), Plain(0xA0)}},
        KeyCase{"WideCharacterIsQuestionMark", "\xe2\x82\xac", {Plain('?')}},
        KeyCase{"StrayByteAsItIs", "\xe9z", {Plain(0xE9), Plain('z')}},
        KeyCase{"SequenceBetweenText", "a\x1b[Db", {Plain('a'), Queued("\x1b[D"), Plain('b')}}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

// Next must keep the bytes of an unfinished sequence, since only the final B shows which key it
// is. The pieces join to ESC [ 1 ; 5 B, which is Down with Ctrl, and the last call shows that
// nothing is left over.
TEST(KeyDecoderWaitTest, EscapeWaitsForWhatFollows) {
  KeyDecoder decoder;
  KeyPress key;
  decoder.Feed("\x1b");
  EXPECT_EQ(decoder.Next(&key), KeyDecoder::Status::kPartial);
  decoder.Feed("[");
  EXPECT_EQ(decoder.Next(&key), KeyDecoder::Status::kPartial);
  decoder.Feed("1;5");
  EXPECT_EQ(decoder.Next(&key), KeyDecoder::Status::kPartial);
  decoder.Feed("B");
  ASSERT_EQ(decoder.Next(&key), KeyDecoder::Status::kKey);
  EXPECT_EQ(key, Queued("\x1b[Bc"));
  EXPECT_EQ(decoder.Next(&key), KeyDecoder::Status::kEmpty);
}

// A UTF-8 lead byte has to wait just as ESC does. With its second byte, C3 BC becomes (3 << 6) |
// 0x3C = 0xFC.
TEST(KeyDecoderWaitTest, SplitUtf8WaitsThenExpires) {
  KeyDecoder decoder;
  KeyPress key;
  decoder.Feed("\xc3");
  EXPECT_EQ(decoder.Next(&key), KeyDecoder::Status::kPartial);
  decoder.Feed("\xbc");
  ASSERT_EQ(decoder.Next(&key), KeyDecoder::Status::kKey);
  EXPECT_EQ(key, Plain(0xFC));

  decoder.Feed("\xc3");
  EXPECT_EQ(decoder.Next(&key), KeyDecoder::Status::kPartial);
  // With no second byte to come, the lead byte is delivered with its own value, 0xC3, and is not
  // lost.
  decoder.Expire();
  ASSERT_EQ(decoder.Next(&key), KeyDecoder::Status::kKey);
  EXPECT_EQ(key, Plain(0xC3));
  // The expiry is spent: a later escape waits again.
  decoder.Feed("\x1b");
  EXPECT_EQ(decoder.Next(&key), KeyDecoder::Status::kPartial);
}

// One Expire covers both held bytes: ESC comes out alone, and the '[' behind it is then an
// ordinary character that needs no second Expire.
TEST(KeyDecoderWaitTest, ExpiredEscapeThenCharactersAreKeysOfTheirOwn) {
  KeyDecoder decoder;
  KeyPress key;
  decoder.Feed("\x1b[");
  EXPECT_EQ(decoder.Next(&key), KeyDecoder::Status::kPartial);
  decoder.Expire();
  ASSERT_EQ(decoder.Next(&key), KeyDecoder::Status::kKey);
  EXPECT_EQ(key, Plain(27));
  ASSERT_EQ(decoder.Next(&key), KeyDecoder::Status::kKey);
  EXPECT_EQ(key, Plain('['));
}

// Ctrl+C read as a key behind other keys: what was held up to it goes, as
// the terminal throws away what was typed before its interrupt character;
// what came after it stays for the next read.
struct DropCase {
  // Used for the test's name and, through PrintTo, for its parameter in messages.
  const char* name;
  std::string held;
  // What DropThrough must return: true only where the held bytes contain a Ctrl+C.
  bool dropped;
  // The keys still to be read after the drop, in the order they were typed.
  std::vector<KeyPress> left;
};

// GoogleTest finds this overload by the argument's type. Without it the parameter would be printed
// as a dump of the struct's raw bytes.
void PrintTo(const DropCase& c, std::ostream* os) {
  *os << c.name;
}

class KeyDecoderDropTest : public ::testing::TestWithParam<DropCase> {};

TEST_P(KeyDecoderDropTest, DropsThroughTheLastCtrlC) {
  KeyDecoder decoder;
  decoder.Feed(GetParam().held);
  // The drop comes before any call of Next, so it works on bytes that are not yet decoded.
  EXPECT_EQ(decoder.DropThrough('\x03'), GetParam().dropped);
  std::vector<KeyPress> left;
  KeyPress key;
  while (decoder.Next(&key) == KeyDecoder::Status::kKey) left.push_back(key);
  EXPECT_EQ(left, GetParam().left);
}

// In ThroughTheLast the bytes are a, 03, b, 03, c. The second 03 is the one that counts, so only c
// stays. That literal is written in pieces because a hex escape takes in as many hex digits as
// follow it, and b and c are such digits.
INSTANTIATE_TEST_SUITE_P(
    TypedAhead, KeyDecoderDropTest,
    ::testing::Values(DropCase{"NothingHeld", "", false, {}},
                      DropCase{"NoCtrlCKeepsAll", "ab\r", false, {Plain('a'), Plain('b'), Plain('\r')}},
                      DropCase{"CtrlCAlone", "\x03", true, {}},
                      DropCase{"KeysBeforeGo", "W 1\x03", true, {}},
                      DropCase{"KeysAfterStay", "x\x03W 2\r", true, {Plain('W'), Plain(' '), Plain('2'), Plain('\r')}},
                      DropCase{"ThroughTheLast", "a\x03" "b\x03" "c", true, {Plain('c')}},
                      DropCase{"SequenceAfterStaysWhole", "\x03\x1b[A", true, {Queued("\x1b[A")}}),
    [](const ::testing::TestParamInfo<DropCase>& info) { return info.param.name; });

// A plain TEST can share this name with the parameterized suite, because the instances of that one
// are registered under the TypedAhead/ prefix.
TEST(KeyDecoderDropTest, DropEndsAPendingEscapeWait) {
  KeyDecoder decoder;
  KeyPress key;
  decoder.Feed("\x1b");
  EXPECT_EQ(decoder.Next(&key), KeyDecoder::Status::kPartial);
  // The expiry is given for the first ESC but not used by a Next call, so it is still pending when
  // the drop removes that ESC.
  decoder.Expire();
  decoder.Feed("\x03\x1b");
  EXPECT_TRUE(decoder.DropThrough('\x03'));
  // The ESC after Ctrl+C waits for what follows again: the expiry went
  // with the bytes it was for.
  EXPECT_EQ(decoder.Next(&key), KeyDecoder::Status::kPartial);
  // A partial key still counts as held, although Next has delivered nothing.
  EXPECT_TRUE(decoder.Holding());
}

}  // namespace
}  // namespace orx::shell
