// $VIEW("DB",16..18): the online backup and the readers of a backup file,
// driven through M lines of a VM on a datafile of its own. Backup files are
// taken apart here from the outside (header, entries, the zlib stream
// inflated into whole records, sizes and a CRC computed bit by bit), so the
// writer is checked against the file format and not against itself.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "../embed/vm_test_support.h"
#include "backup_test_support.h"
#include "db/db_backup_format.h"
#include "db/db_backup_writer.h"
#include "db/db_block_admin.h"
#include "db/db_config_local.h"
#include "db/db_journal.h"
#include "db/db_struct.h"
#include "db/db_wd.h"
#include "platform/files.h"

namespace orx::test {
namespace {

constexpr size_t kHeader = 188;
constexpr size_t kEntry = 38;
constexpr size_t kRecord = 8204;

// The file's CRC as the format defines it, one bit at a time.
uint32_t BitwiseCrc(const uint8_t* p, size_t n) {
  uint32_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

template <typename T>
T At(const std::vector<uint8_t>& b, size_t offset) {
  T v;
  std::memcpy(&v, b.data() + offset, sizeof v);
  return v;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  const std::string text = platform::testing::ReadTextFile(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

struct Record {
  uint32_t database;
  uint64_t block;
  std::vector<uint8_t> image;
};

// A backup file taken apart; `ok` only when every check of the layout passed.
struct Parsed {
  bool ok = false;
  uint32_t kind = 0;
  std::string date;
  uint64_t stamp = 0;
  std::vector<std::pair<uint32_t, std::string>> entries;
  std::vector<Record> records;  // without the end record
  std::vector<uint64_t> sizes;
  size_t fileSize = 0;
};

Parsed Parse(const std::string& path) {
  Parsed p;
  const std::vector<uint8_t> b = ReadBytes(path);
  p.fileSize = b.size();
  if (b.size() < kHeader + 4) { ADD_FAILURE() << "short file"; return p; }
  EXPECT_EQ(std::memcmp(b.data(), "Orvex backup file\0", 18), 0);
  for (size_t i = 18; i < 32; ++i) EXPECT_EQ(b[i], 0) << i;
  for (size_t i = 60; i < kHeader; ++i) EXPECT_EQ(b[i], 0) << i;
  p.kind = At<uint32_t>(b, 32);
  p.date.assign(reinterpret_cast<const char*>(b.data() + 36), 10);
  EXPECT_TRUE(std::regex_match(p.date, std::regex("[0-3][0-9]\\.[01][0-9]\\.[0-9]{4}"))) << p.date;
  EXPECT_EQ(b[46], 0);
  EXPECT_EQ(b[47], 0);
  p.stamp = At<uint64_t>(b, 48);
  const uint32_t count = At<uint32_t>(b, 56);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t e = kHeader + i * kEntry;
    const uint16_t length = At<uint16_t>(b, e + 4);
    p.entries.emplace_back(At<uint32_t>(b, e), std::string(reinterpret_cast<const char*>(b.data() + e + 6), length));
    EXPECT_EQ(b[e + 6 + length], 0);
  }
  // The stream: inflated until it ends; whole records, the end record last.
  const size_t streamStart = kHeader + count * kEntry;
  int rc = Z_OK;
  size_t used = 0;
  const std::vector<uint8_t> plain = InflateStream(b.data() + streamStart, b.size() - streamStart, &rc, &used);
  const size_t streamEnd = streamStart + used;
  if (rc != Z_STREAM_END) { ADD_FAILURE() << "stream " << rc; return p; }
  if (plain.size() % kRecord != 0 || plain.empty()) { ADD_FAILURE() << "records " << plain.size(); return p; }
  for (size_t at = 0; at < plain.size(); at += kRecord) {
    Record r;
    std::memcpy(&r.database, plain.data() + at, 4);
    std::memcpy(&r.block, plain.data() + at + 4, 8);
    r.image.assign(plain.begin() + static_cast<long>(at + 12), plain.begin() + static_cast<long>(at + kRecord));
    const bool last = at + kRecord == plain.size();
    const bool end = r.database == 0xFFFFFFFFu && r.block == ~uint64_t{0};
    EXPECT_EQ(end, last) << "record at " << at;
    if (end) {
      for (uint8_t byte : r.image) EXPECT_EQ(byte, 0);
    } else {
      p.records.push_back(std::move(r));
    }
  }
  // Sizes and the CRC fill the rest exactly.
  EXPECT_EQ(b.size() - streamEnd, count * 8u + 4u);
  if (b.size() - streamEnd != count * 8u + 4u) return p;
  for (uint32_t i = 0; i < count; ++i) p.sizes.push_back(At<uint64_t>(b, streamEnd + i * 8));
  EXPECT_EQ(At<uint32_t>(b, b.size() - 4), BitwiseCrc(b.data(), b.size() - 4));
  p.ok = !::testing::Test::HasFailure();
  return p;
}

// The DIFF must hold every block whose bytes changed; besides them only the
// maps' own blocks (the GroupMap, which allocation rewrites as it stands) may
// appear, since the write daemon wrote them.
void ExpectDiffBlocks(const std::set<uint64_t>& got, const std::set<uint64_t>& changed) {
  for (uint64_t b : changed) EXPECT_TRUE(got.count(b)) << "missing block " << b;
  for (uint64_t b : got) EXPECT_TRUE(changed.count(b) || IsPermanentBlock(b)) << "extra block " << b;
}

// The blocks of records, ignoring BlockMaps.
std::set<uint64_t> DataBlocks(const Parsed& p) {
  std::set<uint64_t> s;
  for (const Record& r : p.records)
    if (r.block % kBlocksPerMegabyte != 0) s.insert(r.block);
  return s;
}

// A write fault for the backup's unfinished file once `gFailArmed` is set.
std::atomic<bool> gFailArmed{false};
std::atomic<uint64_t> gFailAfterBlocks{0};
int FailPartWrites(const platform::file_faults::Event& event, void*) {
  if (event.operation != platform::file_faults::Operation::kWrite || !gFailArmed.load()) return 0;
  const std::string path = platform::file_faults::DescriptorPath(event.descriptor);
  return path.size() > 5 && path.compare(path.size() - 5, 5, ".part") == 0 ? 28 /* ENOSPC */ : 0;
}
void ArmAfterBlocks(uint64_t copied, void*) {
  if (copied >= gFailAfterBlocks.load()) gFailArmed = true;
}
void BreakAfterBlocks(uint64_t copied, void*) {
  if (copied == gFailAfterBlocks.load()) CtrlBreakVM(1);
}

class BackupViewTest : public VMTest {
 protected:
  BackupViewTest() : VMTest("backup.dat") {}
  void TearDown() override {
    backup_testing::SetBlockHook(nullptr, nullptr);
    platform::file_faults::SetObserver(nullptr, nullptr);
    gFailArmed = false;
    VMTest::TearDown();
  }

  std::string V(const std::string& expr) {
    std::string out;
    EXPECT_EQ(EvalText(expr, &out), VMStatusSuccess) << expr << ": " << Error();
    return out;
  }
  void Run(const std::string& line) { ASSERT_EQ(Exec(line), VMStatusSuccess) << line << ": " << Error(); }
  std::string Q(const std::string& s) { return "\"" + s + "\""; }
  std::string Bak(const std::string& name) { return dir_.File(name); }
  std::string Backup(const std::string& options, const std::string& file, const std::string& dbs = "") {
    return V("$V(\"DB\",16," + Q(options) + "," + Q(file) + (dbs.empty() ? "" : "," + Q(dbs)) + ")");
  }
  // Every changed block written by the write daemon (setting its flag).
  void Flush() { ASSERT_TRUE(WriteCheckpointAndWait(60000)); }
  // Every block of the database as the cache holds it, CRC word aside.
  std::map<uint64_t, std::vector<uint8_t>> Snapshot() {
    std::map<uint64_t, std::vector<uint8_t>> s;
    const uint64_t n = DatabaseBlockCount(GetDatabaseTable()->databases[0]);
    for (uint64_t b = 0; b < n; ++b) {
      std::vector<uint8_t> image(kBlockSize);
      CopyBlockOut(0, b, image.data());
      image.erase(image.begin(), image.begin() + 4);
      s[b] = std::move(image);
    }
    return s;
  }
  static std::set<uint64_t> Changed(const std::map<uint64_t, std::vector<uint8_t>>& before,
                                    const std::map<uint64_t, std::vector<uint8_t>>& after) {
    std::set<uint64_t> s;
    for (const auto& [b, image] : after) {
      if (b % kBlocksPerMegabyte == 0) continue;
      auto it = before.find(b);
      if (it == before.end() || it->second != image) s.insert(b);
    }
    return s;
  }
  void Populate(const std::string& global, int n, int width) {
    Run("F I=1:1:" + std::to_string(n) + " S ^" + global + "(I)=$J(I," + std::to_string(width) + ")");
  }
};

TEST_F(BackupViewTest, CrcOfTheFormatStartsAtZeroWithoutInversion) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(BackupCrcUpdate(0, abc, 3), 0xCA6598D0u);
  EXPECT_EQ(BitwiseCrc(abc, 3), 0xCA6598D0u);
}

TEST_F(BackupViewTest, FullBackupHoldsEveryBlockAsTheCacheHoldsIt) {
  Populate("A", 3000, 40);
  struct Mark { std::vector<uint8_t> bytes; };
  std::vector<std::vector<uint8_t>> marks;
  db_journal_testing::SetAppendHook(
      [](const uint8_t* r, uint32_t n, void* c) {
        uint32_t type;
        std::memcpy(&type, r + 4, 4);
        if (type == kJournalBackupMark) static_cast<std::vector<std::vector<uint8_t>>*>(c)->emplace_back(r, r + n);
      },
      &marks);
  const std::string file = Bak("full.bak");
  EXPECT_EQ(Backup("F", file), "");
  db_journal_testing::SetAppendHook(nullptr, nullptr);
  EXPECT_FALSE(platform::FileExists(file + ".part"));
  const Parsed p = Parse(file);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.kind, 1u);
  ASSERT_EQ(p.entries.size(), 1u);
  EXPECT_EQ(p.entries[0], std::make_pair(0u, std::string("%SYS")));
  ASSERT_EQ(p.sizes.size(), 1u);
  EXPECT_EQ(p.sizes[0], DatabaseCurrentSize(GetDatabaseTable()->databases[0]));
  // Every block, maps included, and the newest image of each is the cache's.
  const auto now = Snapshot();
  std::map<uint64_t, const Record*> newest;
  for (const Record& r : p.records) {
    EXPECT_EQ(r.database, 0u);
    // Every image carries the check of the block it is filed under, so a
    // restore can test each one before it writes any.
    EXPECT_TRUE(BlockCrcHolds(r.image.data(), r.block)) << "block " << r.block;
    newest[r.block] = &r;
  }
  ASSERT_EQ(newest.size(), now.size());
  for (const auto& [b, image] : now) {
    ASSERT_TRUE(newest.count(b)) << b;
    const std::vector<uint8_t> got(newest[b]->image.begin() + 4, newest[b]->image.end());
    if (b % kBlocksPerMegabyte == 0) {
      // A map's copy has its own flag and those of the blocks copied cleared.
      EXPECT_EQ(got[6 - 4 + 1], 0) << b;
    } else {
      EXPECT_EQ(got, image) << "block " << b;
    }
  }
  // The journal's mark carries the header's kind, stamp and date.
  ASSERT_EQ(marks.size(), 1u);
  ASSERT_EQ(marks[0].size(), 41u);
  EXPECT_EQ(marks[0][20], 1);
  EXPECT_EQ(At<uint64_t>(marks[0], 21), p.stamp);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(marks[0].data() + 29)), p.date);

  // The readers describe it.
  EXPECT_EQ(V("$V(\"DB\",17," + Q(file) + ")"),
            "0,Orvex backup file,FULL," + std::to_string(p.stamp) + ",1," + p.date);
  EXPECT_EQ(V("$V(\"DB\",18," + Q(file) + ")"), "%SYS");
}

TEST_F(BackupViewTest, DiffHoldsExactlyTheBlocksChangedSinceTheLastBackup) {
  Populate("A", 2000, 30);
  const std::string full = Bak("f.bak");
  ASSERT_EQ(Backup("", full), "");
  // Nothing changed: the stream holds the end record only.
  const std::string empty = Bak("d0.bak");
  ASSERT_EQ(Backup("D", empty), "");
  const Parsed p0 = Parse(empty);
  ASSERT_TRUE(p0.ok);
  EXPECT_EQ(p0.kind, 2u);
  EXPECT_TRUE(p0.records.empty());

  Flush();
  const auto before = Snapshot();
  Run("S ^A(1000)=\"changed\",^B(1)=1 K ^A(1500)");
  Flush();
  const auto after = Snapshot();
  const std::set<uint64_t> expected = Changed(before, after);
  ASSERT_FALSE(expected.empty());
  const std::string diff = Bak("d1.bak");
  ASSERT_EQ(Backup("d", diff), "");
  const Parsed p1 = Parse(diff);
  ASSERT_TRUE(p1.ok);
  ExpectDiffBlocks(DataBlocks(p1), expected);
  for (const Record& r : p1.records) {
    if (r.block % kBlocksPerMegabyte == 0) continue;
    EXPECT_EQ(std::vector<uint8_t>(r.image.begin() + 4, r.image.end()), after.at(r.block)) << r.block;
  }
  EXPECT_LT(p1.fileSize, Parse(full).fileSize);
  EXPECT_EQ(V("$P($V(\"DB\",17," + Q(diff) + "),\",\",3)"), "DIFF");
}

// A backup that fails or is interrupted after it cleared flags puts them
// back and leaves no file: the next DIFF holds every changed block.
TEST_F(BackupViewTest, FailedOrInterruptedBackupKeepsEveryBlockForTheNextDiff) {
  Populate("A", 500, 30);
  ASSERT_EQ(Backup("F", Bak("f.bak")), "");
  Flush();
  const auto before = Snapshot();
  Populate("C", 1500, 200);
  Flush();
  const std::set<uint64_t> expected = Changed(before, Snapshot());
  ASSERT_GT(expected.size(), 20u);

  // A write failure after 10 blocks: status 13, the line, no file.
  gOutput.clear();
  platform::file_faults::SetObserver(&FailPartWrites, nullptr);
  gFailAfterBlocks = 10;
  backup_testing::SetBlockHook(&ArmAfterBlocks, nullptr);
  const std::string failed = Bak("failed.bak");
  EXPECT_EQ(Backup("DR", failed), "13");
  EXPECT_NE(gOutput.find("Failed to write backup file."), std::string::npos) << gOutput;
  platform::file_faults::SetObserver(nullptr, nullptr);
  gFailArmed = false;
  EXPECT_FALSE(platform::FileExists(failed));
  EXPECT_FALSE(platform::FileExists(failed + ".part"));

  // Ctrl-Break after 5 blocks: INTERRUPT reaches M, no file.
  gOutput.clear();
  gFailAfterBlocks = 5;
  backup_testing::SetBlockHook(&BreakAfterBlocks, nullptr);
  const std::string broken = Bak("broken.bak");
  EXPECT_NE(Exec("S X=$V(\"DB\",16,\"DR\"," + Q(broken) + ")"), VMStatusSuccess);
  EXPECT_NE(V("$ZE").find("INTERRUPT"), std::string::npos) << V("$ZE");
  EXPECT_NE(gOutput.find("Backup interrupted."), std::string::npos) << gOutput;
  Run("S $EC=\"\"");
  backup_testing::SetBlockHook(nullptr, nullptr);
  EXPECT_FALSE(platform::FileExists(broken));
  EXPECT_FALSE(platform::FileExists(broken + ".part"));

  const std::string diff = Bak("d.bak");
  ASSERT_EQ(Backup("D", diff), "");
  const Parsed p = Parse(diff);
  ASSERT_TRUE(p.ok);
  ExpectDiffBlocks(DataBlocks(p), expected);
}

TEST_F(BackupViewTest, RefusalsGiveTheirStatusAndLeaveNothing) {
  const std::string file = Bak("x.bak");
  struct Case {
    std::string options, file, dbs;
    std::string result, line;
  };
  const std::string long256 = dir_.File(std::string(256 - dir_.File("").size(), 'a'));
  const std::string long261 = std::string(261, 'a');
  const Case cases[] = {
      {"DF", file, "", "1", ""},
      {"fd", file, "", "1", ""},
      {"F,", file, "", "2", ""},
      {" F", file, "", "2", ""},
      {"R", long261, "", "3", "Invalid file name " + long261},
      {"R", "", "", "4", "Invalid file name "},
      {"R", long256, "", "5", "Invalid file name " + long256},
      {"R", file + "\t", "", "5", ""},
      {"R", dir_.File("a*b"), "", "5", "Invalid file name " + dir_.File("a*b")},
      {"R", file, ",,", "9", "Nothing to backup."},
      {"R", file, "%SYS,NOSUCH", "8", "Database NOSUCH does not exist."},
      {"R", file, "%SYS,%SYS2", "8", "Database %SYS2 does not exist."},
      {"R", file, "%SY", "8", "Database %SY does not exist."},
      {"R", dir_.File(""), "", "11", "Failed to create file " + dir_.File("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options + " " + c.file + " " + c.dbs);
    gOutput.clear();
    std::string expr = "$V(\"DB\",16," + Q(c.options) + ",";
    expr += c.file.find('\t') != std::string::npos ? Q(file) + "_$C(9)" : Q(c.file);
    if (!c.dbs.empty()) expr += "," + Q(c.dbs);
    EXPECT_EQ(V(expr + ")"), c.result);
    if (!c.line.empty()) {
      EXPECT_EQ(gOutput, c.line + "\n");
    }
    EXPECT_FALSE(platform::FileExists(file));
  }
}

TEST_F(BackupViewTest, SelectionNamesIgnoringCaseAndReportsItsProgress) {
  const std::string file = Bak("sub/dir/s.bak");
  gOutput.clear();
  EXPECT_EQ(Backup("fr", file, ",%sys,,%Sys"), "");
  EXPECT_EQ(gOutput,
            "Start full backup.\nFull backup database %SYS\nFull backup database %SYS\n"
            "Start backup modified databases.\nStart backup modified database %SYS\n"
            "Start backup modified database %SYS\nStart finish backup phase.\nFinish backup %SYS\n"
            "Finish backup %SYS\nBackup done successfully.\n");
  const Parsed p = Parse(file);
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.entries.size(), 2u);
  EXPECT_EQ(p.entries[1].second, "%SYS");
  EXPECT_EQ(p.sizes.size(), 2u);
  EXPECT_EQ(V("$V(\"DB\",18," + Q(file) + ")"), "%SYS,%SYS");
  // Trim without a transaction: done; inside one: the file is complete and
  // the trim refused.
  EXPECT_EQ(Backup("T", Bak("t1.bak")), "");
  Run("TSTART");
  EXPECT_EQ(Backup("T", Bak("t2.bak")), ",Journal truncate ignored, 1 processes in transaction.");
  Run("TCOMMIT");
  EXPECT_TRUE(Parse(Bak("t2.bak")).ok);
}

// A read-only VM backs up its datafile without changing a byte of it.
TEST_F(BackupViewTest, ReadOnlyDatabaseIsBackedUpUntouched) {
  Populate("A", 1000, 30);
  Restart(true);
  const std::string before = platform::testing::ReadTextFile(path_);
  const std::string file = Bak("ro.bak");
  ASSERT_EQ(Backup("F", file), "");
  ASSERT_EQ(Backup("D", Bak("ro2.bak")), "");
  const Parsed p = Parse(file);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(DataBlocks(p).size(), DatabaseBlockCount(GetDatabaseTable()->databases[0]) -
                                      DatabaseBlockCount(GetDatabaseTable()->databases[0]) / kBlocksPerMegabyte);
  Restart(false);
  EXPECT_EQ(platform::testing::ReadTextFile(path_), before);
}

// The readers check the head against the file before they use it.
TEST_F(BackupViewTest, ReadersAnswerGoodDamagedAndTruncatedFiles) {
  Run("S ^A(1)=1");
  const std::string good = Bak("g.bak");
  ASSERT_EQ(Backup("F", good), "");
  const std::vector<uint8_t> bytes = ReadBytes(good);
  const auto write = [&](const std::string& name, std::vector<uint8_t> b) {
    platform::testing::WriteTextFile(Bak(name), std::string(b.begin(), b.end()));
    return Bak(name);
  };
  const auto cut = [&](size_t n) { return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(n)); };
  const auto flip = [&](size_t at, uint8_t mask) {
    std::vector<uint8_t> b = bytes;
    b[at] ^= mask;
    return b;
  };
  std::vector<uint8_t> zeroCount = cut(188);
  std::memset(zeroCount.data() + 56, 0, 4);
  std::vector<uint8_t> kind7 = bytes;
  kind7[32] = 7;
  std::vector<uint8_t> longName = bytes;
  longName[188 + 4] = 200;
  const std::string info = V("$V(\"DB\",17," + Q(good) + ")");
  const std::string diffInfo = std::regex_replace(info, std::regex(",FULL,"), ",DIFF,");
  const std::string zeroInfo = std::regex_replace(info, std::regex(",1,([^,]*)$"), ",0,$1");
  struct Case {
    std::string file, info, names;
  };
  const Case cases[] = {
      {good, info, "%SYS"},
      {Bak("missing.bak"), "1,Failed to open file.", "1,Failed to open file."},
      {std::string(260, 'x'), "1,Failed to open file.", "1,Failed to open file."},
      {write("empty.bak", {}), "2,Failed to read file.", "2,Failed to read file."},
      {write("187.bak", cut(187)), "2,Failed to read file.", "2,Failed to read file."},
      {write("200.bak", cut(200)), "2,Failed to read file.", "2,Failed to read file."},
      {write("zero.bak", zeroCount), zeroInfo, ""},
      {write("sig.bak", flip(17, 0x01)), "3,Invalid backup file signature.", "3,Invalid backup file signature."},
      {write("sig0.bak", flip(0, 0x20)), "3,Invalid backup file signature.", "3,Invalid backup file signature."},
      {write("count.bak", flip(59, 0x40)), "2,Failed to read file.", "2,Failed to read file."},
      {write("kind.bak", kind7), diffInfo, "%SYS"},
      {write("name.bak", longName), info, "%SYS"},
      {write("stream.bak", flip(bytes.size() / 2, 0xFF)), info, "%SYS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(V("$V(\"DB\",17," + Q(c.file) + ")"), c.info);
    EXPECT_EQ(V("$V(\"DB\",18," + Q(c.file) + ")"), c.names);
  }
}

}  // namespace
}  // namespace orx::test
