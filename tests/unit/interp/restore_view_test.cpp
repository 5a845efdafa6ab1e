// $VIEW("DB",19): restoring a backup file into the running VM's database,
// driven through M lines of a VM on a datafile of its own. Damaged and
// foreign files are made here from real backups: bytes changed, the file cut,
// or the block stream rebuilt with the CRC made right again, so that only
// the checks behind the CRC can refuse them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../embed/vm_test_support.h"
#include "backup_test_support.h"
#include "db/db_backup_format.h"
#include "db/db_config_local.h"
#include "db/db_restore.h"
#include "db/db_wd.h"
#include "db/db_struct.h"
#include "platform/file_size_limit.h"
#include "platform/files.h"

namespace orx::test {
namespace {

constexpr size_t kHeader = 188;
constexpr size_t kEntry = 38;
constexpr size_t kRecord = 8204;

using Bytes = std::vector<uint8_t>;

Bytes ReadBytes(const std::string& path) {
  const std::string text = platform::testing::ReadTextFile(path);
  return Bytes(text.begin(), text.end());
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  platform::File file;
  ASSERT_TRUE(file.Open(path, platform::OpenMode::kCreateOrTruncate));
  ASSERT_EQ(file.WriteAt(0, bytes.data(), bytes.size()), static_cast<int64_t>(bytes.size()));
}

uint32_t U32(const Bytes& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// A record's block number and its image's type word.
constexpr size_t kRecordBlock = 4;
constexpr size_t kRecordImage = 12;
uint64_t RecordBlock(const Bytes& r) {
  uint64_t v;
  std::memcpy(&v, r.data() + kRecordBlock, 8);
  return v;
}
void SetRecordBlock(Bytes& r, uint64_t block) { std::memcpy(r.data() + kRecordBlock, &block, 8); }
uint16_t RecordType(const Bytes& r) {
  return static_cast<uint16_t>(r[kRecordImage + 4] | r[kRecordImage + 5] << 8);
}

// A backup file taken apart into its header and entries, its records (the
// end record included, last) and its sizes; Build puts one together again
// with a CRC that matches, whatever the parts now say.
struct BackupParts {
  Bytes head;  // header and entries
  std::vector<Bytes> records;
  Bytes sizes;

  static BackupParts Of(const Bytes& b) {
    BackupParts p;
    const uint32_t count = U32(b, 56);
    const size_t streamAt = kHeader + count * kEntry;
    p.head.assign(b.begin(), b.begin() + static_cast<long>(streamAt));
    int rc = Z_OK;
    size_t used = 0;
    const Bytes plain = InflateStream(b.data() + streamAt, b.size() - streamAt, &rc, &used);
    const size_t streamEnd = streamAt + used;
    EXPECT_EQ(rc, Z_STREAM_END);
    for (size_t at = 0; at + kRecord <= plain.size(); at += kRecord) {
      p.records.emplace_back(plain.begin() + static_cast<long>(at), plain.begin() + static_cast<long>(at + kRecord));
    }
    p.sizes.assign(b.begin() + static_cast<long>(streamEnd), b.end() - 4);
    return p;
  }

  Bytes Build() const {
    Bytes plain;
    for (const Bytes& r : records) plain.insert(plain.end(), r.begin(), r.end());
    uLongf room = compressBound(static_cast<uLong>(plain.size()));
    Bytes packed(room);
    EXPECT_EQ(compress2(packed.data(), &room, plain.data(), static_cast<uLong>(plain.size()), 6), Z_OK);
    packed.resize(room);
    Bytes b = head;
    b.insert(b.end(), packed.begin(), packed.end());
    b.insert(b.end(), sizes.begin(), sizes.end());
    const uint32_t crc = BackupCrcUpdate(0, b.data(), b.size());
    const auto* c = reinterpret_cast<const uint8_t*>(&crc);
    b.insert(b.end(), c, c + 4);
    return b;
  }
};

std::atomic<uint64_t> gBreakAt{0};
void BreakAtBlock(uint64_t written, void*) {
  if (written == gBreakAt.load()) CtrlBreakVM(1);
}

class RestoreViewTest : public VMTest {
 protected:
  RestoreViewTest() : VMTest("restore.dat") {}
  void TearDown() override {
    restore_testing::SetBlockHook(nullptr, nullptr);
    VMTest::TearDown();
  }

  std::string V(const std::string& expr) {
    std::string out;
    EXPECT_EQ(EvalText(expr, &out), VMStatusSuccess) << expr << ": " << Error();
    return out;
  }
  void Run(const std::string& line) { ASSERT_EQ(Exec(line), VMStatusSuccess) << line << ": " << Error(); }
  static std::string Q(const std::string& s) {
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
  }
  std::string File(const std::string& name) { return dir_.File(name); }
  std::string Backup(const std::string& options, const std::string& file) {
    return V("$V(\"DB\",16," + Q(options) + "," + Q(file) + ")");
  }
  std::string Restore(const std::string& file, const std::string& options) {
    return V("$V(\"DB\",19," + Q(file) + "," + Q(options) + ")");
  }
  // The global's nodes and values as one text.
  std::string Dump(const std::string& global) {
    return V("$$DUMP^RSTT(" + Q(global) + ")");
  }
  void DefineDump() {
    DefineRoutine("RSTT", {"RSTT ;", "DUMP(G) N R,X S R=\"\",X=\"^\"_G", " F  S X=$Q(@X) Q:X=\"\"  S R=R_X_\"=\"_@X_\";\"",
                           " Q R"});
  }
  std::string Mark() { return path_ + ".rst"; }
  // A copy of the backup file `good` whose recorded size is `size` bytes,
  // its CRC made right again.
  std::string WithRecordedSize(const std::string& good, uint64_t size, const std::string& name) {
    BackupParts p = BackupParts::Of(ReadBytes(good));
    std::memcpy(p.sizes.data(), &size, 8);
    const std::string copy = File(name);
    WriteBytes(copy, p.Build());
    return copy;
  }
  uint64_t FileBytes() {
    platform::File f;
    EXPECT_TRUE(f.Open(path_, platform::OpenMode::kRead));
    return static_cast<uint64_t>(f.Size());
  }
  uint64_t DatabaseBytes() { return DatabaseCurrentSize(GetDatabaseTable()->databases[0]); }
};

TEST_F(RestoreViewTest, FullBackupComesBackAndStaysAfterARestart) {
  Run("F I=1:1:2000 S ^A(I)=$J(I,60)");
  Run("S ^A=1");
  const std::string file = File("full.bak");
  ASSERT_EQ(Backup("F", file), "");
  Run("K ^A F I=1:1:500 S ^B(I)=I");
  EXPECT_EQ(V("$V(\"DB\",19," + Q(file) + ",\"\")_$D(^A)_$D(^B)"), "110");
  EXPECT_EQ(V("^A(1999)"), "                                                        1999");
  EXPECT_FALSE(platform::FileExists(Mark()));
  // The restored database takes changes, and they and the restore survive.
  Run("S ^C=3");
  Restart(false);
  EXPECT_EQ(V("$D(^A)_$D(^B)_^C_^A(2000)"), "1103" + std::string(56, ' ') + "2000");
}

TEST_F(RestoreViewTest, FullThenDiffGivesTheStateOfTheDiff) {
  DefineDump();
  Run("F I=1:1:300 S ^A(I)=$J(I,80)");
  ASSERT_EQ(Backup("F", File("f.bak")), "");
  Run("F I=1:2:300 S ^A(I)=\"d\"_I");
  Run("K ^A(2)");
  const std::string atDiff = Dump("A");
  ASSERT_EQ(Backup("D", File("d.bak")), "");
  Run("K ^A S ^A(7)=\"later\"");
  EXPECT_EQ(Restore(File("f.bak"), "FS"), "");
  EXPECT_EQ(V("^A(1)_^A(2)"), std::string(79, ' ') + "1" + std::string(79, ' ') + "2");
  EXPECT_EQ(Restore(File("d.bak"), "DS"), "");
  EXPECT_EQ(Dump("A"), atDiff);
}

TEST_F(RestoreViewTest, OptionsAndNamesAreCheckedFirst) {
  const std::string file = File("o.bak");
  ASSERT_EQ(Backup("F", file), "");
  struct Case {
    std::string file, options, status, output;
  };
  const std::string longName(256, 'n');
  const std::string name255 = dir_.path() + "/" + std::string(254 - dir_.path().size(), 'x');
  const Case cases[] = {
      {file, "FD", "1", ""},
      {file, "df", "1", ""},
      {file, "JS", "1", ""},
      {file, "sj", "1", ""},
      {file, "X", "2", ""},
      {file, "XR", "2", ""},
      {file, "RX", "2", "Database restore failed, error code: 2\n"},
      {"", "R", "3", "Invalid file name \nDatabase restore failed, error code: 3\n"},
      {longName, "", "3", ""},
      {file + "*", "", "3", ""},
      {name255, "R", "4", "Checking backup file " + name255 + "\nFailed to open file " + name255 +
                              "\nDatabase restore failed, error code: 4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.substr(0, 40) + " / " + c.options);
    gOutput.clear();
    EXPECT_EQ(Restore(c.file, c.options), c.status);
    EXPECT_EQ(gOutput, c.output);
  }
  // Kinds: a FULL file is no DIFF file and the other way round.
  ASSERT_EQ(Backup("D", File("d.bak")), "");
  gOutput.clear();
  EXPECT_EQ(Restore(File("d.bak"), "FR").substr(0, 1), "8");
  EXPECT_NE(gOutput.find("Backup file " + File("d.bak") + " is not full backup.\n"), std::string::npos);
  EXPECT_EQ(Restore(file, "D"), "9");
  EXPECT_EQ(Restore(File("d.bak"), ""), "");
  // The argument count is exact.
  EXPECT_NE(Exec("S X=$V(\"DB\",19," + Q(file) + ")"), VMStatusSuccess);
  EXPECT_NE(Exec("S X=$V(\"DB\",19," + Q(file) + ",\"\",1)"), VMStatusSuccess);
}

TEST_F(RestoreViewTest, TheReportTellsEachStep) {
  Run("S ^A=1");
  const std::string file = File("r.bak");
  ASSERT_EQ(Backup("F", file), "");
  gOutput.clear();
  EXPECT_EQ(Restore(file, "RS"), "");
  const char* const lines[] = {
      "Checking backup file ", "Disabling job starting and freezing active jobs...",
      "Checking job transaction states.", "Database to restore from backup: %SYS",
      "Start restoring from backup file ", "Start journal phase.", "Journal phase skipped.",
      "Enabling job starting and unfreezing active jobs.", "Database restore completed successfully.",
  };
  size_t at = 0;
  for (const char* line : lines) {
    const size_t found = gOutput.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " in\n" << gOutput;
    at = found;
  }
}

// Every damaged file is refused with its status and leaves the data as it
// was, writable, without a restore mark.
TEST_F(RestoreViewTest, DamagedFilesAreRefusedAndChangeNothing) {
  DefineDump();
  Run("F I=1:1:400 S ^A(I)=$J(I,50)");
  const std::string good = File("good.bak");
  ASSERT_EQ(Backup("F", good), "");
  Run("K ^A S ^A(1)=\"now\",^B=2");
  const std::string now = Dump("A") + Dump("B");
  const Bytes bytes = ReadBytes(good);
  const BackupParts parts = BackupParts::Of(bytes);
  ASSERT_GE(parts.records.size(), 3u);

  std::vector<std::pair<std::string, std::function<Bytes()>>> cases;
  const auto changed = [&](size_t at) {
    return [&bytes, at] {
      Bytes b = bytes;
      b[at] ^= 0x40;
      return b;
    };
  };
  cases.emplace_back("7", changed(40));                    // header date
  cases.emplace_back("7", changed(kHeader + 10));          // entry name
  cases.emplace_back("7", changed(bytes.size() / 2));      // stream
  cases.emplace_back("7", changed(bytes.size() - 6));      // sizes
  cases.emplace_back("7", changed(bytes.size() - 1));      // the CRC itself
  cases.emplace_back("5", changed(3));                     // the signature
  cases.emplace_back("7", [&] { return Bytes(bytes.begin(), bytes.end() - 1000); });
  cases.emplace_back("5", [&] { return Bytes(bytes.begin(), bytes.begin() + 187); });
  cases.emplace_back("6", [&] { return Bytes(bytes.begin(), bytes.begin() + 190); });
  // Behind a CRC that matches: each made by the rebuilt stream.
  cases.emplace_back("6", [&] {  // no end record
    BackupParts p = parts;
    p.records.pop_back();
    return p.Build();
  });
  cases.emplace_back("6", [&] {  // a record after the end record
    BackupParts p = parts;
    p.records.push_back(p.records.front());
    return p.Build();
  });
  cases.emplace_back("6", [&] {  // a database the entries do not hold
    BackupParts p = parts;
    p.records[1][0] = 7;
    return p.Build();
  });
  cases.emplace_back("6", [&] {  // a block beyond the backed-up size
    BackupParts p = parts;
    const uint64_t beyond = U32(p.sizes, 0) / 8192 + 5;
    std::memcpy(p.records[1].data() + 4, &beyond, 8);
    return p.Build();
  });
  cases.emplace_back("6", [&] {  // a size that is no whole megabyte
    BackupParts p = parts;
    p.sizes[0] = 1;
    return p.Build();
  });
  cases.emplace_back("6", [&] {  // more entries than the file can hold
    BackupParts p = parts;
    const uint32_t count = 4000000;
    std::memcpy(p.head.data() + 56, &count, 4);
    return p.Build();
  });
  // Images behind a CRC that matches, each refused by the pre-pass, which
  // holds every image against the block its record names.
  const auto recordWhere = [](const BackupParts& p, const std::function<bool(const Bytes&)>& wanted) {
    for (size_t i = 0; i + 1 < p.records.size(); ++i) {
      if (wanted(p.records[i])) return i;
    }
    ADD_FAILURE() << "no such record";
    return size_t{0};
  };
  const auto dataRecord = [&](const BackupParts& p) {
    return recordWhere(p, [](const Bytes& r) { return RecordType(r) == 5; });
  };
  cases.emplace_back("6", [&] {  // a byte of a data block's image changed
    BackupParts p = parts;
    p.records[dataRecord(p)][kRecordImage + 3000] ^= 0x20;
    return p.Build();
  });
  cases.emplace_back("6", [&] {  // the same with the image's check word zeroed
    BackupParts p = parts;
    Bytes& r = p.records[dataRecord(p)];
    r[kRecordImage + 3000] ^= 0x20;
    std::memset(r.data() + kRecordImage, 0, 4);
    return p.Build();
  });
  cases.emplace_back("6", [&] {  // the directory head's image filed under another block
    BackupParts p = parts;
    for (Bytes& r : p.records) {
      if (RecordBlock(r) == 2) SetRecordBlock(r, 77);
    }
    return p.Build();
  });
  cases.emplace_back("6", [&] {  // a data block's image filed under its neighbour
    BackupParts p = parts;
    Bytes& r = p.records[dataRecord(p)];
    SetRecordBlock(r, RecordBlock(r) + 1);
    return p.Build();
  });
  cases.emplace_back("6", [&] {  // block 0 without the block-check mark, stamped again
    BackupParts p = parts;
    Bytes& r = p.records[recordWhere(p, [](const Bytes& r) { return RecordBlock(r) == 0; })];
    std::memset(r.data() + kRecordImage + 8184, 0, 8);
    SetBlockCrc(r.data() + kRecordImage, 0);
    return p.Build();
  });
  cases.emplace_back("6", [&] {  // the stream cut short, the CRC made right
    Bytes b(bytes.begin(), bytes.end() - 4 - 8 - 100);
    b.insert(b.end(), bytes.end() - 12, bytes.end() - 4);
    const uint32_t crc = BackupCrcUpdate(0, b.data(), b.size());
    const auto* c = reinterpret_cast<const uint8_t*>(&crc);
    b.insert(b.end(), c, c + 4);
    return b;
  });
  const uint64_t size = FileBytes();
  int n = 0;
  for (const auto& [status, make] : cases) {
    SCOPED_TRACE("case " + std::to_string(n));
    const std::string file = File("bad" + std::to_string(n++) + ".bak");
    WriteBytes(file, make());
    EXPECT_EQ(Restore(file, ""), status);
    EXPECT_EQ(Dump("A") + Dump("B"), now);
    EXPECT_FALSE(platform::FileExists(Mark()));
    EXPECT_EQ(FileBytes(), size);
  }
  Run("S ^C=1");
  // The good file still restores.
  EXPECT_EQ(Restore(good, ""), "");
  EXPECT_EQ(V("$D(^B)_^A(400)"), "0" + std::string(47, ' ') + "400");
}

// The report names the image that fails and what it claims to be.
TEST_F(RestoreViewTest, AnImageThatFailsItsCheckIsNamed) {
  Run("F I=1:1:200 S ^A(I)=$J(I,50)");
  const std::string good = File("named.bak");
  ASSERT_EQ(Backup("F", good), "");
  Run("S ^A(1)=\"after\"");
  BackupParts p = BackupParts::Of(ReadBytes(good));
  uint64_t block = 0;
  for (size_t i = 0; i + 1 < p.records.size(); ++i) {
    if (RecordType(p.records[i]) != 5) continue;
    p.records[i][kRecordImage + 100] ^= 1;
    block = RecordBlock(p.records[i]);
    break;
  }
  ASSERT_NE(block, 0u);
  const std::string bad = File("named-bad.bak");
  WriteBytes(bad, p.Build());
  gOutput.clear();
  EXPECT_EQ(Restore(bad, "R"), "6");
  EXPECT_NE(gOutput.find("Failed to read from file " + bad + "\nBlock stream: the image of block " +
                         std::to_string(block) + " of database %SYS fails its check.\n"),
            std::string::npos)
      << gOutput;
  EXPECT_EQ(gOutput.find("Start restoring"), std::string::npos) << gOutput;
  EXPECT_EQ(V("^A(1)"), "after");
}

// A backed-up size beyond what the file system holds is refused before the
// datafile grows at all, instead of filling the file system.
TEST_F(RestoreViewTest, ASizeBeyondTheFreeSpaceIsRefusedBeforeAnyGrowth) {
  Run("S ^A=1");
  const std::string good = File("size.bak");
  ASSERT_EQ(Backup("F", good), "");
  Run("S ^A=2");
  const uint64_t size = FileBytes();
  // Whole megabytes, beyond any test machine's disk.
  const std::string bad = WithRecordedSize(good, uint64_t{1} << 50, "petabyte.bak");
  gOutput.clear();
  EXPECT_EQ(Restore(bad, "R"), "20");
  EXPECT_NE(gOutput.find("Failed to extend database %SYS\nDatabase %SYS: growing it by "), std::string::npos)
      << gOutput;
  EXPECT_NE(gOutput.find(" MB free beside " + path_ + ".\n"), std::string::npos) << gOutput;
  EXPECT_EQ(FileBytes(), size);
  EXPECT_EQ(DatabaseBytes(), size);
  EXPECT_FALSE(platform::FileExists(Mark()));
  EXPECT_EQ(V("^A"), "2");
  Run("S ^A=3");
  EXPECT_EQ(Restore(good, ""), "");
  EXPECT_EQ(V("^A"), "1");
}

// A growth that fails part way (here the file size limit) leaves the
// datafile at the size it had, not at what it had grown to.
TEST_F(RestoreViewTest, AGrowthThatFailsLeavesTheDatafileAtItsOldSize) {
  Run("S ^A=1");
  const std::string good = File("grow.bak");
  ASSERT_EQ(Backup("F", good), "");
  Run("S ^A=2");
  ASSERT_TRUE(WriteCheckpointAndWait(60000));
  const uint64_t size = FileBytes();
  const std::string bad = WithRecordedSize(good, size + 16 * 1048576, "larger.bak");
  {
    platform::testing::FileSizeLimit limit(static_cast<int64_t>(size) + 2 * 1048576);
    if (!limit.active()) GTEST_SKIP() << "RLIMIT_FSIZE cannot be set";
    gOutput.clear();
    EXPECT_EQ(Restore(bad, "R"), "20");
  }
  EXPECT_NE(gOutput.find("Failed to extend database %SYS\nEnabling job starting and unfreezing active jobs.\n"
                         "Database restore failed, error code: 20\n"),
            std::string::npos)
      << gOutput;
  EXPECT_EQ(FileBytes(), size);
  EXPECT_EQ(DatabaseBytes(), size);
  EXPECT_FALSE(platform::FileExists(Mark()));
  EXPECT_EQ(V("^A"), "2");
  Run("S ^A=3");
  EXPECT_EQ(V("^A"), "3");
}

TEST_F(RestoreViewTest, InsideATransactionNothingIsRestored) {
  Run("S ^A=1");
  const std::string file = File("t.bak");
  ASSERT_EQ(Backup("F", file), "");
  Run("S ^A=2");
  Run("TSTART  S X=$V(\"DB\",19," + Q(file) + ",\"\") TCOMMIT");
  EXPECT_EQ(V("X_^A"), "102");
}

TEST_F(RestoreViewTest, TheDatabaseTakesItsBackedUpSize) {
  const std::string file = File("s.bak");
  ASSERT_EQ(Backup("F", file), "");
  const uint64_t backedUp = DatabaseBytes();
  // Grown: the restore cuts it back, file and all.
  Run("S X=$V(\"DB\",2,\"%SYS\",3)");
  Run("F I=1:1:3000 S ^G(I)=$J(I,200)");
  ASSERT_GT(DatabaseBytes(), backedUp);
  EXPECT_EQ(Restore(file, ""), "");
  EXPECT_EQ(DatabaseBytes(), backedUp);
  platform::File f;
  ASSERT_TRUE(f.Open(path_, platform::OpenMode::kRead));
  EXPECT_EQ(static_cast<uint64_t>(f.Size()), backedUp);
  EXPECT_EQ(V("$D(^G)"), "0");
  // What was written past the cut before it is never written back.
  ASSERT_TRUE(WriteCheckpointAndWait(60000));
  EXPECT_EQ(static_cast<uint64_t>(f.Size()), backedUp);
  Run("F I=1:1:3000 S ^H(I)=$J(I,200)");
  EXPECT_EQ(V("^H(3000)"), std::string(196, ' ') + "3000");
  // Smaller: a backup of the large database restored after a cut grows it.
  const uint64_t large = DatabaseBytes();
  const std::string big = File("big.bak");
  ASSERT_EQ(Backup("F", big), "");
  EXPECT_EQ(Restore(file, ""), "");
  EXPECT_EQ(DatabaseBytes(), backedUp);
  EXPECT_EQ(Restore(big, ""), "");
  EXPECT_EQ(DatabaseBytes(), large);
  EXPECT_EQ(V("^H(2999)"), std::string(196, ' ') + "2999");
}

TEST_F(RestoreViewTest, NoStaleRoutineRunsAfterARestore) {
  DefineRoutine("RSTR", {"RSTR ;", "V() Q \"old\""});
  EXPECT_EQ(V("$$V^RSTR()"), "old");
  const std::string file = File("rou.bak");
  ASSERT_EQ(Backup("F", file), "");
  DefineRoutine("RSTR", {"RSTR ;", "V() Q \"new\""});
  EXPECT_EQ(V("$$V^RSTR()"), "new");
  EXPECT_EQ(Restore(file, ""), "");
  EXPECT_EQ(V("$$V^RSTR()"), "old");
}

// Ctrl-Break in the middle of the blocks: INTERRUPT reaches the M code, the
// database refuses changes while it holds a mixture, and a second restore
// (or a restart) makes it whole.
TEST_F(RestoreViewTest, ABreakAmongTheBlocksLeavesTheDatabaseReadOnlyUntilRestored) {
  Run("F I=1:1:2000 S ^A(I)=$J(I,100)");
  const std::string file = File("b.bak");
  ASSERT_EQ(Backup("F", file), "");
  Run("K ^A S ^B=1");
  gBreakAt = 20;
  restore_testing::SetBlockHook(&BreakAtBlock, nullptr);
  gOutput.clear();
  EXPECT_NE(Exec("S X=$V(\"DB\",19," + Q(file) + ",\"R\")"), VMStatusSuccess);
  restore_testing::SetBlockHook(nullptr, nullptr);
  EXPECT_NE(Error().find("INTERRUPT"), std::string::npos) << Error();
  EXPECT_NE(gOutput.find("Database restore interrupted.\n"), std::string::npos) << gOutput;
  EXPECT_NE(gOutput.find("Database %SYS is read-only until a restore completes.\n"), std::string::npos);
  EXPECT_TRUE(platform::FileExists(Mark()));
  EXPECT_NE(Exec("S ^C=1"), VMStatusSuccess);
  EXPECT_NE(Error().find("DBREADONLY"), std::string::npos) << Error();
  // A restart writes the blocks again from the file the mark names.
  Restart(false);
  EXPECT_FALSE(platform::FileExists(Mark()));
  EXPECT_EQ(V("$D(^B)_^A(2000)"), "0" + std::string(96, ' ') + "2000");
  Run("S ^C=1");
  // In the same VM, a second restore does it.
  Run("K ^A");
  restore_testing::SetBlockHook(&BreakAtBlock, nullptr);
  EXPECT_NE(Exec("S X=$V(\"DB\",19," + Q(file) + ",\"\")"), VMStatusSuccess);
  restore_testing::SetBlockHook(nullptr, nullptr);
  // The restart emptied the journal, so it holds no mark of this backup:
  // the journal is discarded, and the answer says so.
  EXPECT_EQ(Restore(file, ""), ",Journal discarded: it does not hold the backup's mark.");
  EXPECT_FALSE(platform::FileExists(Mark()));
  Run("S ^C=2");
  EXPECT_EQ(V("^A(1)_^C"), std::string(99, ' ') + "12");
}

TEST_F(RestoreViewTest, AMarkWhoseBackupIsGoneLeavesTheDatabaseReadOnly) {
  Run("F I=1:1:500 S ^A(I)=I");
  const std::string file = File("g.bak");
  ASSERT_EQ(Backup("F", file), "");
  gBreakAt = 3;
  restore_testing::SetBlockHook(&BreakAtBlock, nullptr);
  EXPECT_NE(Exec("S X=$V(\"DB\",19," + Q(file) + ",\"\")"), VMStatusSuccess);
  restore_testing::SetBlockHook(nullptr, nullptr);
  ASSERT_TRUE(platform::FileExists(Mark()));
  ASSERT_TRUE(platform::RemoveFile(file));
  Restart(false);
  EXPECT_TRUE(platform::FileExists(Mark()));
  EXPECT_NE(Exec("S ^C=1"), VMStatusSuccess);
  EXPECT_NE(Error().find("DBREADONLY"), std::string::npos) << Error();
  // A damaged mark is no mark to trust either.
  WriteBytes(Mark(), Bytes{'o', 'r', 'x'});
  Restart(false);
  EXPECT_NE(Exec("S ^C=1"), VMStatusSuccess);
}

// The journal phase after the blocks: J sets again what committed after
// the backup, S and the default leave it out.
TEST_F(RestoreViewTest, TheJournalPhaseBringsBackWhatCommittedAfterTheBackup) {
  Run("S ^A=1");
  const std::string file = File("j.bak");
  ASSERT_EQ(Backup("F", file), "");
  Run("TSTART  S ^T=5 TCOMMIT");
  Run("K ^A");
  EXPECT_EQ(V("$V(\"DB\",19," + Q(file) + ",\"S\")_$D(^A)_$D(^T)"), "10");
  Run("K ^A");
  EXPECT_EQ(V("$V(\"DB\",19," + Q(file) + ",\"\")_$D(^A)_$D(^T)"), "10");
  Run("K ^A");
  EXPECT_EQ(V("$V(\"DB\",19," + Q(file) + ",\"J\")_$D(^A)_$D(^T)_^T"), "115");
}

// kill -9 while the blocks are written: the next start finishes the restore.
TEST(RestoreCrashTest, AKillDuringTheBlocksIsFinishedAtTheNextStart) {
  for (uint64_t killAt : {uint64_t{0}, uint64_t{2}, uint64_t{60}}) {
    SCOPED_TRACE("killed before block " + std::to_string(killAt));
    platform::testing::TempDir dir;
    const std::string path = dir.File("crash.dat");
    const std::string file = dir.File("crash.bak");
    CreateDatabaseFile(path, 2);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      VMSettings s = CaptureSettings(path);
      if (CreateOrvexletVM(&s) != 0) _exit(10);
      const auto run = [&](const std::string& line) {
        const Val v = Val::Str(line);
        if (s.Interface->Execute(v.v()) != VMStatusSuccess) _exit(11);
      };
      run("F I=1:1:3000 S ^A(I)=$J(I,100)");
      run("S X=$V(\"DB\",16,\"F\",\"" + file + "\") I X'=\"\" HALT");
      run("K ^A F I=1:1:3000 S ^B(I)=$J(I,100)");
      if (!WriteCheckpointAndWait(20000)) _exit(12);
      static uint64_t target;
      target = killAt;
      restore_testing::SetBlockHook([](uint64_t written, void*) {
        if (written == target) raise(SIGKILL);
      }, nullptr);
      run("S X=$V(\"DB\",19,\"" + file + "\",\"\")");
      _exit(13);  // the restore ran to its end: the kill never came
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    ASSERT_TRUE(platform::FileExists(path + ".rst"));

    VMSettings s = CaptureSettings(path);
    ASSERT_EQ(CreateOrvexletVM(&s), 0u);
    const auto eval = [&](const std::string& expr) {
      const Val v = Val::Str(expr);
      ValueBuffer out;
      EXPECT_EQ(s.Interface->Eval(v.v(), out.v()), VMStatusSuccess) << expr;
      return TextOf(out.v());
    };
    EXPECT_FALSE(platform::FileExists(path + ".rst"));
    EXPECT_EQ(eval("$D(^B)"), "0");
    EXPECT_EQ(eval("$O(^A(\"\"),-1)"), "3000");
    EXPECT_EQ(eval("^A(1234)"), std::string(96, ' ') + "1234");
    // The tree holds together: a walk meets every node, and every block's
    // CRC is right.
    const Val walk = Val::Str("S N=0,X=\"\" F  S X=$O(^A(X)) Q:X=\"\"  S N=N+1");
    EXPECT_EQ(s.Interface->Execute(walk.v()), VMStatusSuccess);
    EXPECT_EQ(eval("N"), "3000");
    EXPECT_EQ(eval("$V(\"DB\",21,\"%SYS\")"), "1");
    const Val change = Val::Str("S ^C=1");
    EXPECT_EQ(s.Interface->Execute(change.v()), VMStatusSuccess);
    FreeOrvexletVM();
  }
}

}  // namespace
}  // namespace orx::test
