// journal_walk_test.cpp - the journal header codec, the names a chain walk
// may follow, and the backward walks over the buffer and over one file,
// which must stop at damage instead of reading past a record.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/rt_crc.h"
#include "db/db_journal.h"
#include "db/db_journal_internal.h"
#include "journal_test_support.h"
#include "platform/files.h"

namespace orx {
namespace {

using namespace journal_testing;
using journal_internal::JournalBuffer;
using journal_internal::JournalChain;
using journal_internal::JournalFileWalker;

class JournalWalkTest : public JournalFilesTest {};

TEST_F(JournalWalkTest, JournalLiesBesideTheDatafile) {
  EXPECT_EQ(JournalDirectory(), dir_.path() + "/");
  EXPECT_EQ(JournalPrefix(), "data.dat.");
}

TEST_F(JournalWalkTest, HeaderCodecMatchesTheFileLayout) {
  Bytes header(4096, 0xEE);
  journal_internal::EncodeJournalHeader(header.data(), "data.dat.2024-03-15.001", "data.dat.2024-03-15.003",
                                        0x0102030405060708ull);
  EXPECT_EQ(header, MakeHeader("data.dat.2024-03-15.001", "data.dat.2024-03-15.003", 0x0102030405060708ull));

  const journal_internal::JournalHeaderFields f = journal_internal::DecodeJournalHeader(header.data());
  EXPECT_EQ(f.version, 2u);
  EXPECT_EQ(f.predecessor, "data.dat.2024-03-15.001");
  EXPECT_EQ(f.successor, "data.dat.2024-03-15.003");
  EXPECT_TRUE(f.signed_);
  EXPECT_FALSE(f.otherVersion);
  EXPECT_EQ(f.stamp, 0x0102030405060708ull);

  // A signed header of another version frames its records otherwise: it is
  // no journal of ours, and says why.
  for (const uint32_t version : {1u, 3u, 0u}) {
    const Bytes other = MakeHeader("", "", 5, version);
    const journal_internal::JournalHeaderFields o = journal_internal::DecodeJournalHeader(other.data());
    EXPECT_EQ(o.version, version);
    EXPECT_FALSE(o.signed_) << version;
    EXPECT_TRUE(o.otherVersion) << version;
  }

  // A name field without a NUL is read to the field's end, never beyond.
  std::memset(header.data() + 4, 'x', 256);
  EXPECT_EQ(journal_internal::DecodeJournalHeader(header.data()).predecessor, std::string(256, 'x'));
  header[519] = 'X';
  EXPECT_FALSE(journal_internal::DecodeJournalHeader(header.data()).signed_);
  EXPECT_FALSE(journal_internal::DecodeJournalHeader(header.data()).otherVersion) << "unsigned, of no version";
}

TEST_F(JournalWalkTest, ChainNamesMustBeJournalNamesOfThisDatafile) {
  struct Case {
    const char* name;
    bool ok;
  } const cases[] = {
      {"data.dat.2024-03-15.001", true},
      {"data.dat.2024-03-15.1000", true},
      {"data.dat.2024-03-15.01", false},
      {"data.dat.2024-03-15.001.tr", false},
      {"data.dat.2024-3-15.001", false},
      {"other.dat.2024-03-15.001", false},
      {"../data.dat.2024-03-15.001", false},
      {"data.dat.2024-03-15.001/../../x", false},
      {"/etc/passwd", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsJournalChainName(c.name), c.ok) << c.name;

  JournalChain chain;
  chain.Start("data.dat.2024-03-15.003");
  EXPECT_EQ(chain.Follow("data.dat.2024-03-15.002"), JournalPath("data.dat.2024-03-15.002"));
  EXPECT_EQ(chain.Follow("data.dat.2024-03-15.003"), "") << "a name met before ends the walk";
  EXPECT_EQ(chain.Follow("data.dat.2024-03-15.002"), "");
  EXPECT_EQ(chain.Follow("../../tmp/x.2024-03-15.001"), "");
  EXPECT_EQ(chain.Follow(""), "");
}

TEST_F(JournalWalkTest, SignedJournalFiles) {
  const std::string good = JournalPath("data.dat.2024-03-15.001");
  WriteJournalFileBytes(good, "", "", 5, {});
  EXPECT_TRUE(journal_internal::IsSignedJournalFile(good));

  const std::string shortFile = JournalPath("data.dat.2024-03-15.002");
  Bytes h = MakeHeader("", "", 5);
  h.resize(4095);
  platform::testing::WriteTextFile(shortFile, std::string(h.begin(), h.end()));
  EXPECT_FALSE(journal_internal::IsSignedJournalFile(shortFile));

  const std::string unsignedFile = JournalPath("data.dat.2024-03-15.003");
  h = MakeHeader("", "", 5);
  h[516] = 'O';
  platform::testing::WriteTextFile(unsignedFile, std::string(h.begin(), h.end()));
  EXPECT_FALSE(journal_internal::IsSignedJournalFile(unsignedFile));

  const std::string readOnly = JournalPath("data.dat.2024-03-15.004");
  WriteJournalFileBytes(readOnly, "", "", 5, {});
  ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
  if (::geteuid() != 0) {
    EXPECT_FALSE(journal_internal::IsSignedJournalFile(readOnly));
  }

  EXPECT_FALSE(journal_internal::IsSignedJournalFile(JournalPath("missing")));
  EXPECT_FALSE(journal_internal::IsSignedJournalFile(dir_.path()));
}

TEST_F(JournalWalkTest, BufferWalkGoesNewestFirstAndStopsAtBadFraming) {
  const std::vector<Bytes> records = {MakeRecord(1, 7), MakeRecord(11, 7, Bytes(9, 'a')), MakeRecord(6, 7, {1, 0, 0, 0})};
  Bytes framed = Framed(records);
  JournalBuffer buffer;
  buffer.records = framed.data();
  buffer.used = buffer.capacity = framed.size();

  uint64_t end = buffer.used;
  const uint8_t* record = nullptr;
  uint32_t length = 0;
  for (size_t i = records.size(); i-- > 0;) {
    ASSERT_TRUE(journal_internal::PreviousBufferRecord(buffer, &end, &record, &length));
    EXPECT_EQ(Bytes(record, record + length), records[i]);
  }
  EXPECT_EQ(end, 0u);
  EXPECT_FALSE(journal_internal::PreviousBufferRecord(buffer, &end, &record, &length));

  // A trailing copy that disagrees with the record's own length, one below
  // the header size and one reaching before the buffer's start all stop.
  for (uint32_t bad : {28u, 19u, 4000u}) {
    Bytes damaged = framed;
    const size_t last = damaged.size() - 4;
    for (int i = 0; i < 4; ++i) damaged[last + i] = static_cast<uint8_t>(bad >> (8 * i));
    buffer.records = damaged.data();
    end = buffer.used;
    EXPECT_FALSE(journal_internal::PreviousBufferRecord(buffer, &end, &record, &length)) << bad;
    EXPECT_EQ(end, buffer.used);
  }
}

TEST_F(JournalWalkTest, FileWalkReadsBackToTheHeaderAndRefusesDamagedLengths) {
  const std::string path = JournalPath("data.dat.2024-03-15.001");
  const std::vector<Bytes> records = {MakeRecord(1, 9), MakeRecord(10, 9, Bytes(40, 'k')), MakeRecord(8, 9)};
  WriteJournalFileBytes(path, "data.dat.2024-03-14.007", "", 77, records);

  JournalFileWalker walker;
  ASSERT_TRUE(walker.Open(path, true));
  journal_internal::JournalHeaderFields fields;
  ASSERT_TRUE(walker.ReadHeader(&fields));
  EXPECT_EQ(fields.predecessor, "data.dat.2024-03-14.007");
  EXPECT_EQ(fields.stamp, 77u);
  for (size_t i = records.size(); i-- > 0;) {
    ASSERT_EQ(walker.Previous(), JournalFileWalker::kRecord);
    EXPECT_EQ(Bytes(walker.record(), walker.record() + walker.recordLength()), records[i]);
    EXPECT_EQ(walker.recordType(), RecordType(records[i]));
    EXPECT_EQ(walker.recordStamp(), 9u);
  }
  EXPECT_EQ(walker.position(), 4096);
  EXPECT_EQ(walker.Previous(), JournalFileWalker::kAtStart);

  // A second walk over the same bytes, from the end the first one began at.
  walker.Rewind();
  EXPECT_EQ(walker.position(), walker.size());
  for (size_t i = records.size(); i-- > 0;) {
    ASSERT_EQ(walker.Previous(), JournalFileWalker::kRecord);
    EXPECT_EQ(Bytes(walker.record(), walker.record() + walker.recordLength()), records[i]);
  }
  EXPECT_EQ(walker.Previous(), JournalFileWalker::kAtStart);
  walker.Close();

  // Damage at the end: the last trailing copy replaced. The walker says
  // what it met, for the error that reports it.
  const Bytes good = ReadFileBytes(path);
  const std::string end = std::to_string(good.size());
  struct Case {
    const char* what;
    uint32_t copy;
    std::string problem;
  } const cases[] = {
      {"zero", 0, "the length copy 0 before position " + end + " is no record length"},
      {"below the header size", 12, "the length copy 12 before position " + end + " is no record length"},
      {"above the largest record", kMaxJournalRecord + 1, "is no record length"},
      {"reaching into the header", 200, "the length copy 200 before position " + end + " reaches into the header"},
      {"unequal to the record's own length", 24, "has the length 60, its trailing copy 24"},
      {"past the file's start", 0xFFFFFFF0u,
       "the length copy 4294967280 before position " + end + " is no record length"},
  };
  for (const Case& c : cases) {
    Bytes damaged = good;
    for (int i = 0; i < 4; ++i) damaged[damaged.size() - 4 + i] = static_cast<uint8_t>(c.copy >> (8 * i));
    platform::testing::WriteTextFile(path, std::string(damaged.begin(), damaged.end()));
    ASSERT_TRUE(walker.Open(path, false));
    EXPECT_EQ(walker.Previous(), JournalFileWalker::kDamaged) << c.what;
    EXPECT_EQ(walker.position(), static_cast<int64_t>(damaged.size())) << c.what;
    EXPECT_NE(walker.problem().find(c.problem), std::string::npos) << c.what << ": " << walker.problem();
  }

  // A file cut inside a record's trailer, and one shorter than its header.
  Bytes cut = good;
  cut.resize(4096 + 6);
  platform::testing::WriteTextFile(path, std::string(cut.begin(), cut.end()));
  ASSERT_TRUE(walker.Open(path, false));
  EXPECT_EQ(walker.Previous(), JournalFileWalker::kDamaged);
  EXPECT_EQ(walker.problem(), "the bytes before position 4102 hold no record trailer");
  cut.resize(100);
  platform::testing::WriteTextFile(path, std::string(cut.begin(), cut.end()));
  ASSERT_TRUE(walker.Open(path, false));
  EXPECT_EQ(walker.Previous(), JournalFileWalker::kDamaged);
  EXPECT_EQ(walker.problem(), "100 bytes, shorter than the 4096-byte header");
  EXPECT_FALSE(walker.Open(JournalPath("missing"), false));
}

// Framing catches a changed length; the check catches a changed byte
// anywhere else. One payload byte of the middle record is changed, its
// length, type and trailer left as they were: every file reader refuses it.
TEST_F(JournalWalkTest, FileReadersRefuseARecordWhoseBytesDoNotGiveItsCheck) {
  const std::string path = JournalPath("data.dat.2024-03-15.001");
  const std::vector<Bytes> records = {MakeRecord(1, 9), MakeRecord(10, 9, Bytes(40, 'k')), MakeRecord(8, 9)};
  WriteJournalFileBytes(path, "", "", 77, records);
  Bytes bytes = ReadFileBytes(path);
  const int64_t first = 4096, second = first + 20 + 8, third = second + 60 + 8;
  ASSERT_EQ(bytes.size(), static_cast<size_t>(third + 20 + 8));
  // The trailer as the tests read the format: the CRC-32 of the record, then
  // its length.
  EXPECT_EQ(GetU32(bytes.data() + second + 60), Crc32(records[1].data(), 60));
  EXPECT_EQ(GetU32(bytes.data() + second + 64), 60u);

  // Sound, every reader takes each record.
  {
    platform::File file;
    ASSERT_TRUE(file.Open(path, platform::OpenMode::kRead));
    for (const int64_t at : {first, second, third}) {
      uint32_t n = 0;
      EXPECT_TRUE(journal_internal::RecordLengthAt(file, file.Size(), at, &n)) << at;
      EXPECT_EQ(n, at == second ? 60u : 20u) << at;
    }
  }

  bytes[second + 20 + 13] ^= 0x01;  // a payload byte: 'k' becomes 'j'
  platform::testing::WriteTextFile(path, std::string(bytes.begin(), bytes.end()));

  JournalFileWalker walker;
  ASSERT_TRUE(walker.Open(path, false));
  ASSERT_EQ(walker.Previous(), JournalFileWalker::kRecord) << "the newest record is sound";
  EXPECT_EQ(walker.position(), third);
  EXPECT_EQ(walker.Previous(), JournalFileWalker::kDamaged);
  EXPECT_EQ(walker.position(), third) << "the walk stays behind the damage";
  EXPECT_NE(walker.problem().find("the record at " + std::to_string(second)), std::string::npos) << walker.problem();
  EXPECT_NE(walker.problem().find("check"), std::string::npos) << walker.problem();

  platform::File file;
  ASSERT_TRUE(file.Open(path, platform::OpenMode::kRead));
  const int64_t size = file.Size();
  uint32_t n = 0;
  EXPECT_TRUE(journal_internal::RecordLengthAt(file, size, first, &n));
  EXPECT_EQ(n, 20u);
  n = 0;
  EXPECT_FALSE(journal_internal::RecordLengthAt(file, size, second, &n));
  EXPECT_EQ(n, 0u) << "no length is given for a refused record";
  EXPECT_TRUE(journal_internal::RecordLengthAt(file, size, third, &n));

  journal_internal::JournalForwardReader reader(file, size);
  const uint8_t* record = nullptr;
  ASSERT_TRUE(reader.At(first, &record, &n));
  EXPECT_EQ(Bytes(record, record + n), records[0]);
  EXPECT_FALSE(reader.At(second, &record, &n));
  ASSERT_TRUE(reader.At(third, &record, &n));
  EXPECT_EQ(Bytes(record, record + n), records[2]);
}

// What an undo reads of a data record must lie inside it; sound records of
// every data type pass, and records of other types carry nothing to check.
TEST_F(JournalWalkTest, TheUndoSideOfARecordMustFitIt) {
  // ^A("k") in "%SYS": the subscript's encoded bytes are not looked at here.
  Bytes reference;
  PutU16(reference, 4);
  reference.insert(reference.end(), {'%', 'S', 'Y', 'S'});
  PutU16(reference, 1);
  reference.push_back('A');
  reference.push_back(1);                            // one subscript
  reference.insert(reference.end(), {2, 0x41, 'k'});  // its length byte and two bytes
  const auto with = [&](std::initializer_list<uint8_t> tail) {
    Bytes b = reference;
    b.insert(b.end(), tail);
    return b;
  };
  const Bytes oldString = with({3, 0, 'o', 'l', 'd', 3, 0, 'n', 'e', 'w'});  // old and new images
  const Bytes oldInt32 = with({0xFF, 0xFF, 5, 0, 0, 0});
  const Bytes delta = with({1, 0, 'a', 2, 0, 'b', 'c', 0, 0, 1, 0, 'z'});
  Bytes bit;
  PutU32(bit, 3);
  bit.push_back(0);
  bit.push_back(1);
  bit.insert(bit.end(), reference.begin(), reference.end());
  Bytes oversized = reference;
  oversized[0] = 0x00;  // a namespace of 32,768 bytes: longer than a string
  oversized[1] = 0x80;

  struct Case {
    const char* what;
    Bytes record;
    const char* damage;  // nullptr: it fits
  } const cases[] = {
      {"SET over a string", MakeRecord(kJournalSetReplace, 1, oldString), nullptr},
      {"KILL of an int32 value", MakeRecord(kJournalKillValue, 1, oldInt32), nullptr},
      {"KILL without a value", MakeRecord(kJournalKill, 1, reference), nullptr},
      {"SET of a new node (the new value is not read)", MakeRecord(kJournalSetNew, 1, reference), nullptr},
      {"SET as a delta", MakeRecord(kJournalSetDelta, 1, delta), nullptr},
      {"SET $BIT", MakeRecord(kJournalSetBit, 1, bit), nullptr},
      {"a TSTART", MakeRecord(kJournalTStart, 1), nullptr},
      {"an $INCREMENT of nothing", MakeRecord(kJournalIncrement, 1, {9}), nullptr},
      {"a reference cut in its subscript", MakeRecord(kJournalKill, 1, Bytes(reference.begin(), reference.end() - 1)),
       "its global reference does not fit it"},
      {"a namespace longer than a string", MakeRecord(kJournalKill, 1, oversized),
       "its global reference does not fit it"},
      {"an old value cut short", MakeRecord(kJournalKillValue, 1, with({3, 0, 'o'})), "its old value does not fit it"},
      {"an old value of no known kind", MakeRecord(kJournalSetReplace, 1, with({0x00, 0x90, 1})),
       "its old value does not fit it"},
      {"a delta without its suffix", MakeRecord(kJournalSetDelta, 1, with({1, 0, 'a', 0, 0, 0, 0})),
       "its changed parts do not fit it"},
      {"SET $BIT without room for its bits", MakeRecord(kJournalSetBit, 1, {3, 0, 0, 0, 0}),
       "it is too short for its bit position"},
  };
  for (const Case& c : cases) {
    const char* damage = journal_internal::UndoSideDamage(c.record.data(), static_cast<uint32_t>(c.record.size()));
    if (c.damage == nullptr) {
      EXPECT_EQ(damage, nullptr) << c.what << ": " << damage;
    } else {
      EXPECT_STREQ(damage, c.damage) << c.what;
    }
  }

  // The old value a delta makes must be a string: prefix, old middle and
  // suffix together at most 32,767 bytes.
  Bytes longParts = reference;
  for (const uint16_t length : {20000, 20000, 0, 0}) {
    PutU16(longParts, length);
    longParts.insert(longParts.end(), length, 'x');
  }
  const Bytes longDelta = MakeRecord(kJournalSetDelta, 1, longParts);
  EXPECT_STREQ(journal_internal::UndoSideDamage(longDelta.data(), static_cast<uint32_t>(longDelta.size())),
               "its old value is longer than a string");
}

}  // namespace
}  // namespace orx
