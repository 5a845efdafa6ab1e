// $VIEW("DB"), the database administration, driven through M lines of a VM
// on a datafile of its own: argument counts, names and sizes, growing and
// making datafiles, raw block reads and writes that reach the datafile,
// allocation and freeing through the maps, CRC tests that see damage on disk,
// and the read-only flag (also in a read-only VM). Error paths are checked
// by number and place.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "../embed/vm_test_support.h"
#include "db/db_config_local.h"
#include "db/db_datafile_check.h"
#include "db/db_struct.h"
#include "db/db_wd.h"
#include "platform/files.h"
#include "rt_error.h"
#include "rt_error_places.h"

namespace orx::test {
namespace {

std::string PlaceText(ErrorPlace where) { return std::string(where.file) + "*" + std::to_string(where.line); }

// An M string literal of a path (the scratch paths hold no quote).
std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

class ViewDbTest : public VMTest {
 protected:
  ViewDbTest() : VMTest("viewdb.dat") {}

  // The value of an expression that must evaluate.
  std::string V(const std::string& expr) {
    std::string out;
    EXPECT_EQ(EvalText(expr, &out), VMStatusSuccess) << expr << ": " << Error();
    return out;
  }

  // The line must fail with `code` at `where`; $ECODE is cleared afterwards.
  void ExpectRaise(const std::string& line, ZErrorCode code, ErrorPlace where) {
    EXPECT_NE(Exec(line), VMStatusSuccess) << line;
    EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(code)) << line << ": " << Error();
    EXPECT_EQ(std::string(GetErrorState().place), PlaceText(where)) << line << ": " << Error();
    Clear();
  }
  void Clear() { ASSERT_EQ(Exec("S $ECODE=\"\""), VMStatusSuccess); }

  // The place of the error a line raised, "" when it ran.
  std::string PlaceOf(const std::string& line) {
    if (Exec(line) == VMStatusSuccess) return "";
    std::string place = GetErrorState().place;
    Clear();
    return place;
  }

  DatabaseDescriptor& Db() { return GetDatabaseTable()->databases[0]; }
  int64_t Blocks() { return static_cast<int64_t>(DatabaseCurrentSize(Db()) / kBlockSize); }

  // Byte i (from 1) of block b as the cache holds it, as a code.
  int ByteOf(int64_t block, int i) {
    return std::stoi(V("$A($V(\"DB\",5,\"%SYS\"," + std::to_string(block) + ")," + std::to_string(i) + ")"));
  }
};

TEST_F(ViewDbTest, ArgumentCountsFollowTheTable) {
  // The counts each sub-function takes (group and number included); 1 and 3
  // take any count from 4 on.
  const std::vector<std::set<int>> counts = {
      {},        {4, 5, 6, 7}, {3, 4}, {4, 5, 6, 7}, {3}, {4}, {5}, {4}, {4}, {4}, {4},  // 0-10
      {5},       {4},          {4},    {2},          {2, 3}, {4, 5}, {3}, {3}, {4}, {4},  // 11-20
      {3},       {3},          {3},    {3, 4},       {4}, {5}, {4}, {5}, {4},              // 21-29
  };
  const std::string countPlace = PlaceText(place::ViewDbArgumentCount);
  for (int n = 1; n <= 29; ++n) {
    for (int argc = 2; argc <= 7; ++argc) {
      // Arguments no sub-function can act on: an unknown database, a path
      // with a megabyte count of 0, a false flag.
      std::string line = "S X=$V(\"DB\"," + std::to_string(n);
      for (int i = 3; i <= argc; ++i) line += ",\"nosuch\"";
      line += ")";
      const bool taken = counts[n].count(argc) != 0;
      const std::string place = PlaceOf(line);
      if (taken) {
        EXPECT_NE(place, countPlace) << line;
      } else {
        EXPECT_EQ(place, countPlace) << line;
      }
    }
  }
  ExpectRaise("S X=$V(\"DB\")", ZErrorCode::Function, place::ViewDbTooFewArguments);
  for (const char* n : {"0", "30", "-1", "\"abc\"", "\"\""}) {
    ExpectRaise(std::string("S X=$V(\"DB\",") + n + ")", ZErrorCode::Function, place::ViewDbNoSuchFunction);
  }
  // The number is read by numeric interpretation; the group name in any case.
  EXPECT_EQ(V("$V(\"db\",\"15abc\")"), "%SYS");
  EXPECT_EQ(V("$V(\"Db\",14.9)"), "");
}

TEST_F(ViewDbTest, DatabaseNamesAndSizes) {
  struct Case {
    const char* expr;
    const char* result;
  } cases[] = {
      {"$V(\"DB\",15)", "%SYS"},
      {"$V(\"DB\",15,\"%sys\")", "1"},
      {"$V(\"DB\",15,\"SYS\")", "0"},
      {"$V(\"DB\",15,\"%SYS \")", "0"},
      {"$V(\"DB\",15,12)", "0"},
      {"$V(\"DB\",15,\"\")", "0"},
      {"$V(\"DB\",15,$J(\"\",40))", "0"},
      // The fixture's datafile has 2 MB and no maximum.
      {"$V(\"DB\",22,\"%Sys\")", "2,"},
      {"$V(\"DB\",14)", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(V(c.expr), c.result) << c.expr;
  EXPECT_EQ(V("$V(\"DB\",4," + Quoted(path_) + ")"), "2");
  for (const char* line : {"S X=$V(\"DB\",2,\"NOSUCH\")", "S X=$V(\"DB\",5,\"NOSUCH\",1)",
                           "S X=$V(\"DB\",6,\"NOSUCH\",1,1)", "S X=$V(\"DB\",7,\"NOSUCH\",1)",
                           "S X=$V(\"DB\",12,\"NOSUCH\",5)", "S X=$V(\"DB\",13,\"NOSUCH\",3)",
                           "S X=$V(\"DB\",20,\"NOSUCH\",1)", "S X=$V(\"DB\",21,\"NOSUCH\")",
                           "S X=$V(\"DB\",22,\"NOSUCH\")", "S X=$V(\"DB\",24,\"NOSUCH\",1)",
                           "S X=$V(\"DB\",22,$J(\"%SYS\",32))"}) {
    ExpectRaise(line, ZErrorCode::Function, place::ViewDbNoSuchDatabase);
  }
}

TEST_F(ViewDbTest, GrowingTheDatabaseInUse) {
  ASSERT_EQ(Exec("S X=$V(\"DB\",2,\"%SYS\")"), VMStatusSuccess) << Error();
  EXPECT_EQ(V("$V(\"DB\",22,\"%SYS\")"), "3,");
  ASSERT_EQ(Exec("S X=$V(\"DB\",2,\"%SYS\",2)"), VMStatusSuccess) << Error();
  EXPECT_EQ(V("$V(\"DB\",22,\"%SYS\")"), "5,");
  EXPECT_EQ(Blocks(), 5 * 128);
  // The new megabytes are formatted: their maps pass the CRC walk.
  EXPECT_EQ(V("$V(\"DB\",21,\"%SYS\")"), "1");
  for (const char* count : {"0", "-1", "131073", "\"x\""}) {
    ExpectRaise(std::string("S X=$V(\"DB\",2,\"%SYS\",") + count + ")", ZErrorCode::Function,
                place::ViewDbGrowBadCount);
  }
  ASSERT_EQ(Exec("S X=$V(\"DB\",24,\"%SYS\",1)"), VMStatusSuccess);
  ExpectRaise("S X=$V(\"DB\",2,\"%SYS\")", ZErrorCode::Function, place::ViewDbGrowNotWritable);
  ASSERT_EQ(Exec("S X=$V(\"DB\",24,\"%SYS\",0)"), VMStatusSuccess);
  EXPECT_EQ(V("$V(\"DB\",22,\"%SYS\")"), "5,");
}

TEST_F(ViewDbTest, GrowingStopsAtTheMaximumSize) {
  Extent& extent = Db().extents[0];
  // Room for two whole megabytes and a part of one.
  extent.maxSize = extent.currentSize.load() + 2 * kMegabyteBytes + 4096;
  ASSERT_EQ(Exec("S X=$V(\"DB\",2,\"%SYS\",5)"), VMStatusSuccess) << Error();
  EXPECT_EQ(V("$V(\"DB\",22,\"%SYS\")"), "4,4");
  // At the limit the worker is not asked: nothing turns read-only.
  ExpectRaise("S X=$V(\"DB\",2,\"%SYS\")", ZErrorCode::DbLimit, place::ViewDbGrowAtLimit);
  EXPECT_EQ(V("$V(\"DB\",24,\"%SYS\")"), "0");
  EXPECT_EQ(Exec("S ^A=1"), VMStatusSuccess) << Error();
  extent.maxSize = 0;
}

TEST_F(ViewDbTest, ABlockWrittenBackReachesTheDatafile) {
  // The directory head, read and written back unchanged: same bytes, and a
  // CRC word that is the block's CRC.
  ASSERT_EQ(Exec("S ^G(1)=\"x\",B=$V(\"DB\",5,\"%SYS\",2),X=$V(\"DB\",6,\"%SYS\",2,B)"), VMStatusSuccess)
      << Error();
  EXPECT_EQ(V("$L(B)"), "8192");
  EXPECT_EQ(V("$E($V(\"DB\",5,\"%SYS\",2),5,8192)=$E(B,5,8192)"), "1");
  const std::string block = V("$V(\"DB\",5,\"%SYS\",2)");
  ASSERT_EQ(block.size(), kBlockSize);
  const auto* bytes = reinterpret_cast<const uint8_t*>(block.data());
  EXPECT_EQ(BlockCrcWord(bytes), ComputeBlockCrc(bytes, 2));
  EXPECT_EQ(V("$V(\"DB\",20,\"%SYS\",2)"), "1");
  EXPECT_EQ(V("^G(1)"), "x");

  // A free block overwritten with data shorter and longer than a block. It
  // is read first, so the cache holds it: the write must reach the cached
  // copy, not go around it.
  const int64_t b = Blocks() - 1;
  const std::string bs = std::to_string(b);
  ASSERT_EQ(Exec("S P=$V(\"DB\",5,\"%SYS\"," + bs + ")"), VMStatusSuccess) << Error();
  ASSERT_EQ(Exec("S X=$V(\"DB\",6,\"%SYS\"," + bs + ",\"abcdefgh\")"), VMStatusSuccess) << Error();
  EXPECT_EQ(V("$E($V(\"DB\",5,\"%SYS\"," + bs + "),5,9)"), std::string("efgh") + '\0');
  EXPECT_EQ(V("$TR($E($V(\"DB\",5,\"%SYS\"," + bs + "),9,8192),$C(0))"), "");
  ASSERT_EQ(Exec("S Y=$TR($J(\"\",9000),\" \",\"y\"),X=$V(\"DB\",6,\"%SYS\"," + bs + ",Y)"), VMStatusSuccess);
  EXPECT_EQ(V("$E($V(\"DB\",5,\"%SYS\"," + bs + "),5,8192)=$E(Y,5,8192)"), "1");
  EXPECT_EQ(V("$V(\"DB\",20,\"%SYS\"," + bs + ")"), "1");
  // A number is written as its text.
  ASSERT_EQ(Exec("S X=$V(\"DB\",6,\"%SYS\"," + bs + ",123456)"), VMStatusSuccess);
  EXPECT_EQ(V("$E($V(\"DB\",5,\"%SYS\"," + bs + "),5,7)"), std::string("56") + '\0');

  // The write went through the write daemon: after the VM has ended (and
  // written everything) the datafile holds it.
  Restart(false);
  EXPECT_EQ(V("$E($V(\"DB\",5,\"%SYS\"," + bs + "),5,6)"), "56");
  EXPECT_EQ(V("$V(\"DB\",21,\"%SYS\")"), "1");
  EXPECT_EQ(V("^G(1)"), "x");
  std::string error;
  platform::File file;
  ASSERT_TRUE(file.Open(path_, platform::OpenMode::kRead));
  uint8_t image[kBlockSize];
  ASSERT_EQ(file.ReadAt(b * static_cast<int64_t>(kBlockSize), image, kBlockSize), static_cast<int64_t>(kBlockSize));
  EXPECT_EQ(image[4], '5');
  EXPECT_EQ(image[5], '6');
  EXPECT_EQ(BlockCrcWord(image), ComputeBlockCrc(image, static_cast<uint64_t>(b)));
}

// What the write daemon's pass held for one block when its before-image
// records were complete and the datafile not yet touched.
struct PassCapture {
  std::string bijPath;
  std::string datafilePath;
  uint64_t block = 0;
  bool inBij = false;
  std::vector<uint8_t> bijImage;
  std::vector<uint8_t> datafileImage;
};
PassCapture gCapture;

void CaptureCompletePass(uint32_t state) {
  if (state != kBijComplete || gCapture.inBij) return;
  platform::File bij;
  if (!bij.Open(gCapture.bijPath, platform::OpenMode::kRead)) return;
  uint8_t count[4];
  if (bij.ReadAt(264, count, 4) != 4) return;
  std::vector<uint8_t> record(bij_layout::kRecordSize);
  for (uint32_t i = 0; i < LoadU32(count); ++i) {
    const int64_t at = static_cast<int64_t>(bij_layout::kRecordsOffset + i * bij_layout::kRecordSize);
    if (bij.ReadAt(at, record.data(), record.size()) != static_cast<int64_t>(record.size())) return;
    if (LoadU64(record.data() + bij_layout::kRecordBlockOffset) != gCapture.block) continue;
    gCapture.inBij = true;
    gCapture.bijImage.assign(record.begin() + bij_layout::kRecordImageOffset, record.end());
    platform::File datafile;
    gCapture.datafileImage.assign(kBlockSize, 0);
    if (datafile.Open(gCapture.datafilePath, platform::OpenMode::kRead)) {
      datafile.ReadAt(static_cast<int64_t>(gCapture.block * kBlockSize), gCapture.datafileImage.data(), kBlockSize);
    }
    return;
  }
}

TEST_F(ViewDbTest, AWrittenBlockGoesThroughTheBeforeImageFile) {
  gCapture = PassCapture();
  gCapture.bijPath = BijFilePath();
  gCapture.datafilePath = path_;
  gCapture.block = static_cast<uint64_t>(Blocks() - 2);
  db_wd_testing::SetPassHook(&CaptureCompletePass);
  const std::string line = "S X=$V(\"DB\",6,\"%SYS\"," + std::to_string(gCapture.block) + ",\"....marked\")";
  ASSERT_EQ(Exec(line), VMStatusSuccess) << Error();
  FreeOrvexletVM();  // the last pass writes every changed block
  db_wd_testing::SetPassHook(nullptr);
  Start(false);
  ASSERT_TRUE(gCapture.inBij) << "no pass held the block's image";
  EXPECT_EQ(std::string(gCapture.bijImage.begin() + 4, gCapture.bijImage.begin() + 10), "marked");
  // The datafile still held the old bytes while the images were complete.
  EXPECT_NE(std::string(gCapture.datafileImage.begin() + 4, gCapture.datafileImage.begin() + 10), "marked");
  EXPECT_EQ(V("$E($V(\"DB\",5,\"%SYS\"," + std::to_string(gCapture.block) + "),5,10)"), "marked");
}

TEST_F(ViewDbTest, BlockNumbersOutsideTheDatabaseAreRefused) {
  const std::string end = std::to_string(Blocks());
  for (const std::string& block : {std::string("-1"), std::string("-1E20")}) {
    for (const char* line : {"S X=$V(\"DB\",5,\"%SYS\",%B)", "S X=$V(\"DB\",6,\"%SYS\",%B,\"x\")",
                             "S X=$V(\"DB\",13,\"%SYS\",%B)", "S X=$V(\"DB\",20,\"%SYS\",%B)",
                             "S X=$V(\"DB\",7,\"%SYS\",%B)", "S X=$V(\"DB\",10,\"%SYS\",%B)",
                             "S X=$V(\"DB\",11,\"%SYS\",%B,1)"}) {
      std::string text = line;
      text.replace(text.find("%B"), 2, block);
      ExpectRaise(text, ZErrorCode::Function, place::ViewDbNegativeBlock);
    }
  }
  for (const std::string& block : {end, std::string("4294967296"), std::string("1E30")}) {
    for (const char* line : {"S X=$V(\"DB\",5,\"%SYS\",%B)", "S X=$V(\"DB\",6,\"%SYS\",%B,\"x\")",
                             "S X=$V(\"DB\",13,\"%SYS\",%B)", "S X=$V(\"DB\",20,\"%SYS\",%B)"}) {
      std::string text = line;
      text.replace(text.find("%B"), 2, block);
      ExpectRaise(text, ZErrorCode::Function, place::ViewDbBlockBeyondEnd);
    }
    // 7 to 10 only check the sign.
    EXPECT_EQ(V("$V(\"DB\",8,\"%SYS\"," + block + ")"), "");
  }
  EXPECT_EQ(Blocks(), 256) << "a refused block must not grow the datafile";
  EXPECT_EQ(V("$V(\"DB\",7,\"%SYS\",1)"), "");
  EXPECT_EQ(V("$V(\"DB\",9,\"%SYS\",\"\")"), "");
  ExpectRaise("S X=$V(\"DB\",11,\"%SYS\",1,2)", ZErrorCode::Function, place::ViewDbNotSupported);
  ExpectRaise("S X=$V(\"DB\",11,\"NOSUCH\",1,2)", ZErrorCode::Function, place::ViewDbNoSuchDatabase);
}

TEST_F(ViewDbTest, AllocateAndFreeThroughTheMaps) {
  const std::string b = V("$V(\"DB\",12,\"%SYS\",5)");
  const int64_t block = std::stoll(b);
  ASSERT_GT(block, 2);
  ASSERT_LT(block, Blocks());
  // Its BlockMap entry (byte 7 + 60 e, counted from 1) holds the type.
  const int64_t map = block / 128 * 128;
  const int entry = static_cast<int>(block % 128);
  EXPECT_EQ(ByteOf(map, 7 + 60 * entry), 5);
  // The next allocation takes the next free block; a new global can no
  // longer take these.
  const int64_t next = std::stoll(V("$V(\"DB\",12,\"%SYS\",6)"));
  EXPECT_NE(next, block);
  EXPECT_EQ(ByteOf(map, 7 + 60 * static_cast<int>(next % 128)), 6);
  ASSERT_EQ(Exec("S X=$V(\"DB\",13,\"%SYS\"," + b + ")"), VMStatusSuccess) << Error();
  EXPECT_EQ(ByteOf(map, 7 + 60 * entry), 0);
  // The lowest free block is taken first: the one just given back.
  EXPECT_EQ(V("$V(\"DB\",12,\"%SYS\",3)"), b);
  EXPECT_EQ(V("$V(\"DB\",21,\"%SYS\")"), "1");

  for (const char* type : {"0", "1", "2", "7", "-1", "\"x\"", "65541"}) {
    ExpectRaise(std::string("S X=$V(\"DB\",12,\"%SYS\",") + type + ")", ZErrorCode::Function,
                place::ViewDbBadBlockType);
  }
  // The maps and the directory head are never given back.
  for (const char* permanent : {"0", "1", "2", "128"}) {
    ExpectRaise(std::string("S X=$V(\"DB\",13,\"%SYS\",") + permanent + ")", ZErrorCode::Function,
                place::ViewDbPermanentBlock);
  }
  EXPECT_EQ(ByteOf(0, 7), 1);
  EXPECT_EQ(ByteOf(0, 7 + 120), 3);
  // Globals still work around the blocks taken by hand.
  ASSERT_EQ(Exec("F I=1:1:2000 S ^H(I)=$J(I,100)"), VMStatusSuccess) << Error();
  EXPECT_EQ(V("^H(1999)"), std::string(96, ' ') + "1999");
}

TEST_F(ViewDbTest, CrcTestsSeeDamageOnDiskAndAWriteMendsIt) {
  EXPECT_EQ(V("$V(\"DB\",21,\"%SYS\")"), "1");
  // A changed block carries CRC word 0 in the cache until it is written:
  // "not yet computed" passes.
  ASSERT_EQ(Exec("S ^C(1)=1"), VMStatusSuccess);
  EXPECT_EQ(V("$V(\"DB\",21,\"%SYS\")"), "1");

  // One byte of a free block changed on disk behind the VM's back.
  FreeOrvexletVM();
  {
    platform::File file;
    ASSERT_TRUE(file.Open(path_, platform::OpenMode::kReadWrite));
    const uint8_t bad = 0x5A;
    ASSERT_EQ(file.WriteAt(200 * static_cast<int64_t>(kBlockSize) + 100, &bad, 1), 1);
  }
  Start(false);
  EXPECT_EQ(V("$V(\"DB\",20,\"%SYS\",199)"), "1");
  EXPECT_EQ(V("$V(\"DB\",20,\"%SYS\",200)"), "0");
  EXPECT_EQ(V("$V(\"DB\",21,\"%SYS\")"), "0");
  // A read refuses it as every read of the engine does.
  ExpectRaise("S X=$V(\"DB\",5,\"%SYS\",200)", ZErrorCode::Database, place::BlockChecksumMismatch);
  // Overwriting needs none of its old bytes.
  ASSERT_EQ(Exec("S X=$V(\"DB\",6,\"%SYS\",200,\"\")"), VMStatusSuccess) << Error();
  EXPECT_EQ(V("$V(\"DB\",20,\"%SYS\",200)"), "1");
  EXPECT_EQ(V("$V(\"DB\",21,\"%SYS\")"), "1");
  EXPECT_EQ(V("$TR($E($V(\"DB\",5,\"%SYS\",200),5,8192),$C(0))"), "");
  EXPECT_EQ(V("^C(1)"), "1");
}

TEST_F(ViewDbTest, TheReadOnlyFlag) {
  EXPECT_EQ(V("$V(\"DB\",24,\"%SYS\")"), "0");
  EXPECT_EQ(V("$V(\"DB\",24,\"%SYS\",1)"), "0");
  EXPECT_EQ(V("$V(\"DB\",24,\"%SYS\")"), "1");
  ExpectRaise("S ^R=1", ZErrorCode::DbReadOnly, place::GlobalSetReadOnly);
  ExpectRaise("S X=$V(\"DB\",6,\"%SYS\",200,\"x\")", ZErrorCode::DbReadOnly, place::ViewDbWriteReadOnly);
  ExpectRaise("S X=$V(\"DB\",12,\"%SYS\",5)", ZErrorCode::DbReadOnly, place::ViewDbAllocateReadOnly);
  ExpectRaise("S X=$V(\"DB\",13,\"%SYS\",200)", ZErrorCode::DbReadOnly, place::ViewDbFreeReadOnly);
  // Reads go on.
  EXPECT_EQ(V("$L($V(\"DB\",5,\"%SYS\",200))"), "8192");
  EXPECT_EQ(V("$V(\"DB\",24,\"%SYS\",0)"), "1");
  ASSERT_EQ(Exec("S ^R=1"), VMStatusSuccess) << Error();
  // 23 sets every mounted database; the flag is the argument's truth.
  ASSERT_EQ(Exec("S X=$V(\"DB\",23,\"1abc\")"), VMStatusSuccess);
  EXPECT_EQ(V("$V(\"DB\",24,\"%SYS\",\"0.5\")"), "1");
  EXPECT_EQ(V("$V(\"DB\",24,\"%SYS\")"), "1");
  ASSERT_EQ(Exec("S X=$V(\"DB\",23,0)"), VMStatusSuccess);
  EXPECT_EQ(V("$V(\"DB\",24,\"%SYS\")"), "0");
  ASSERT_EQ(Exec("S ^R=2"), VMStatusSuccess) << Error();
}

TEST_F(ViewDbTest, AReadOnlyVMStaysReadOnly) {
  ASSERT_EQ(Exec("S ^K=1"), VMStatusSuccess);
  Restart(true);
  EXPECT_EQ(V("$V(\"DB\",24,\"%SYS\")"), "1");
  ExpectRaise("S X=$V(\"DB\",6,\"%SYS\",200,\"x\")", ZErrorCode::DbReadOnly, place::ViewDbWriteReadOnly);
  ExpectRaise("S X=$V(\"DB\",12,\"%SYS\",5)", ZErrorCode::DbReadOnly, place::ViewDbAllocateReadOnly);
  ExpectRaise("S X=$V(\"DB\",13,\"%SYS\",200)", ZErrorCode::DbReadOnly, place::ViewDbFreeReadOnly);
  ExpectRaise("S X=$V(\"DB\",2,\"%SYS\")", ZErrorCode::Function, place::ViewDbGrowNotWritable);
  // No write daemon could ever write what a cleared flag would let in.
  ExpectRaise("S X=$V(\"DB\",24,\"%SYS\",0)", ZErrorCode::DbReadOnly, place::ViewDbReadOnlyVm);
  ExpectRaise("S X=$V(\"DB\",23,0)", ZErrorCode::DbReadOnly, place::ViewDbReadOnlyVm);
  EXPECT_EQ(V("$V(\"DB\",24,\"%SYS\",1)"), "1");
  ASSERT_EQ(Exec("S X=$V(\"DB\",23,1)"), VMStatusSuccess);
  ExpectRaise("S ^K=2", ZErrorCode::DbReadOnly, place::GlobalSetReadOnly);
  // Reading and testing go on.
  EXPECT_EQ(V("$L($V(\"DB\",5,\"%SYS\",2))"), "8192");
  EXPECT_EQ(V("$V(\"DB\",20,\"%SYS\",2)"), "1");
  EXPECT_EQ(V("$V(\"DB\",21,\"%SYS\")"), "1");
  EXPECT_EQ(V("$V(\"DB\",22,\"%SYS\")"), "2,");
  EXPECT_EQ(V("^K"), "1");
}

TEST_F(ViewDbTest, MakingAndExtendingDatafiles) {
  const std::string made = dir_.File("a/b/new.dat");
  ASSERT_EQ(Exec("S X=$V(\"DB\",1," + Quoted(made) + ",3,\"extra\")"), VMStatusSuccess) << Error();
  EXPECT_EQ(V("$V(\"DB\",4," + Quoted(made) + ")"), "3");
  {
    platform::File file;
    ASSERT_TRUE(file.Open(made, platform::OpenMode::kRead));
    EXPECT_EQ(DatafileFormatProblem(file), "");
  }
  ASSERT_EQ(Exec("S X=$V(\"DB\",3," + Quoted(made) + ",2)"), VMStatusSuccess) << Error();
  EXPECT_EQ(V("$V(\"DB\",4," + Quoted(made) + ")"), "5");

  // Whatever the path names already is refused: a file, a directory.
  ExpectRaise("S X=$V(\"DB\",1," + Quoted(made) + ",1)", ZErrorCode::Database, place::ViewDbCreatePathExists);
  ExpectRaise("S X=$V(\"DB\",1," + Quoted(dir_.File("a")) + ",1)", ZErrorCode::Database,
              place::ViewDbCreatePathExists);
  ExpectRaise("S X=$V(\"DB\",1," + Quoted(path_) + ",1)", ZErrorCode::Database, place::ViewDbCreatePathExists);
  EXPECT_EQ(V("$V(\"DB\",4," + Quoted(made) + ")"), "5");
  // A NUL byte would cut the path short: the file before it is never made.
  const std::string cut = dir_.File("cut.dat");
  ExpectRaise("S X=$V(\"DB\",1," + Quoted(cut) + "_$C(0)_\"x\",1)", ZErrorCode::Function, place::ViewDbBadPath);
  ExpectRaise("S X=$V(\"DB\",3," + Quoted(made) + "_$C(0),1)", ZErrorCode::Function, place::ViewDbBadPath);
  ExpectRaise("S X=$V(\"DB\",4," + Quoted(made) + "_$C(0))", ZErrorCode::Function, place::ViewDbBadPath);
  EXPECT_FALSE(platform::FileExists(cut));
  ExpectRaise("S X=$V(\"DB\",1,\"\",1)", ZErrorCode::Function, place::ViewDbBadPath);
  ExpectRaise("S X=$V(\"DB\",1,$TR($J(\"\",260),\" \",\"p\"),1)", ZErrorCode::Function, place::ViewDbBadPath);
  const std::string other = dir_.File("other.dat");
  for (const char* megabytes : {"0", "131073", "-5", "\"\""}) {
    ExpectRaise("S X=$V(\"DB\",1," + Quoted(other) + "," + megabytes + ")", ZErrorCode::Function,
                place::ViewDbBadMegabytes);
    ExpectRaise("S X=$V(\"DB\",3," + Quoted(made) + "," + megabytes + ")", ZErrorCode::Function,
                place::ViewDbBadMegabytes);
  }
  EXPECT_FALSE(platform::FileExists(other));

  // 3 grows no datafile a VM holds (this one's own: 2 grows that), no file
  // that is no datafile, nothing that is no file.
  ExpectRaise("S X=$V(\"DB\",3," + Quoted(path_) + ",1)", ZErrorCode::Database, place::ViewDbExtendInUse);
  EXPECT_EQ(V("$V(\"DB\",4," + Quoted(path_) + ")"), "2");
  EXPECT_EQ(V("$V(\"DB\",22,\"%SYS\")"), "2,");
  const std::string text = dir_.File("text.txt");
  platform::testing::WriteTextFile(text, "not a datafile");
  ExpectRaise("S X=$V(\"DB\",3," + Quoted(text) + ",1)", ZErrorCode::Database, place::ViewDbExtendNotDatafile);
  EXPECT_EQ(V("$V(\"DB\",4," + Quoted(text) + ")"), "0");
  ExpectRaise("S X=$V(\"DB\",3," + Quoted(dir_.File("missing.dat")) + ",1)", ZErrorCode::Database,
              place::ExtendDatafileNoSuchFile);
  ExpectRaise("S X=$V(\"DB\",3," + Quoted(dir_.File("a")) + ",1)", ZErrorCode::Database,
              place::ExtendDatafileNoSuchFile);
  ExpectRaise("S X=$V(\"DB\",4," + Quoted(dir_.File("missing.dat")) + ")", ZErrorCode::Database,
              place::DatafileSizeNoSuchFile);
}

// Restore takes the file, then the options, and nothing else.
TEST_F(ViewDbTest, RestoreTakesAFileAndItsOptions) {
  EXPECT_EQ(V("$V(\"DB\",19,\"\",\"\")"), "3");
  EXPECT_EQ(V("$V(\"DB\",19,\"b.bak\",\"Q\")"), "2");
  for (const char* line : {"S X=$V(\"DB\",19,\"b.bak\")", "S X=$V(\"DB\",19,\"b.bak\",\"\",1)"}) {
    EXPECT_NE(Exec(line), VMStatusSuccess) << line;
    EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(ZErrorCode::Function)) << line;
    Clear();
  }
}

}  // namespace
}  // namespace orx::test
