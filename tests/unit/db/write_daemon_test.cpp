// write_daemon_test.cpp - the before-image file and the write daemon: the
// file's byte layout, a pass from dirty buffers to the datafile, start-up
// replay of finished, unfinished and damaged files, the daemon's thread body,
// and a crash test that kills a writing process at random moments and at
// the moment its images are complete but not yet copied.
//
// Each test makes a datafile in a scratch directory and builds the database
// table, the event table and a small buffer cache. The daemon's functions
// keep per-thread state, so every daemon step runs on a short-lived thread
// that the test joins; the test's own thread plays the job.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../platform/test_tmp.h"
#include "core/rt_log.h"
#include "core/rt_spinlock.h"
#include "db/db_alloc.h"
#include "db/db_buf_mgr.h"
#include "db/db_config_local.h"
#include "db/db_ed.h"
#include "db/db_struct.h"
#include "db/db_wd.h"
#include "orvexlet.h"
#include "platform/files.h"

namespace orx {
namespace {

using platform::testing::TempDir;
namespace bij = bij_layout;
namespace bl = block_layout;

// Drives the before-image file and the write daemon through whole cycles and judges them by the
// bytes left on disk. The fixture builds a datafile, the tables and the cache; tests dirty blocks
// through the cache, run a pass, a replay or the daemon loop on another thread, then reread both
// files. BuildBij makes the files that a replay is fed, while hooks and a file observer show the
// order of steps inside a pass. The hooks reach their data through globals, which must be set
// before a pass starts. The crash test forks a child, kills it and replays what it leaves.
constexpr int32_t kDatabaseLock = 7;  // mutex_cache

uint32_t U32At(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t v;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// A file that cannot be opened and an empty one both give an empty vector, so callers cannot tell
// the two apart by the result.
std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  platform::File f;
  if (!f.Open(path, platform::OpenMode::kRead)) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(f.Size()));
  if (!bytes.empty()) f.ReadAt(0, bytes.data(), bytes.size());
  return bytes;
}

// Old contents are truncated, so a shorter file leaves no tail of the one before. ASSERT returns
// from this helper only; the calling test goes on after a failure here.
void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  platform::File f;
  ASSERT_TRUE(f.Open(path, platform::OpenMode::kCreateOrTruncate));
  if (!bytes.empty()) {
    ASSERT_EQ(f.WriteAt(0, bytes.data(), bytes.size()), static_cast<int64_t>(bytes.size()));
  }
}

// Goes to the file and not through the buffer cache, so it shows what a pass has really copied. A
// failed read is a test failure, yet the answer is still a block-sized image that callers may
// index.
std::vector<uint8_t> ReadBlockFromFile(const std::string& path, uint64_t block) {
  std::vector<uint8_t> image(kBlockSize);
  platform::File f;
  EXPECT_TRUE(f.Open(path, platform::OpenMode::kRead));
  EXPECT_EQ(f.ReadAt(static_cast<int64_t>(block * kBlockSize), image.data(), kBlockSize),
            static_cast<int64_t>(kBlockSize));
  return image;
}

// Runs `fn` on a fresh thread (the daemon's role) and joins it.
void OnDaemonThread(const std::function<void()>& fn) {
  // The file table belongs to the thread that filled it, so it has to be freed here, before the
  // thread ends; after the join the test's thread would free its own table instead.
  std::thread t([&fn] {
    fn();
    FreeThreadFileTable();
  });
  t.join();
}

// A before-image file image: header, then the records.
struct BijRecordSpec {
  uint32_t database;
  uint64_t block;
  // Fills the whole image before the type word and the checksum are stamped over its front.
  uint8_t fill;
};
// A countOverride of 0 or more replaces the header's record count, and -1 keeps the real one. Two
// records with an override of 3 give a header that promises more than the bytes hold.
std::vector<uint8_t> BuildBij(uint32_t state, const std::vector<BijRecordSpec>& records,
                              int64_t countOverride = -1) {
  std::vector<uint8_t> bytes(bij::kHeaderSize + records.size() * bij::kRecordSize);
  EncodeBijHeader(bytes.data(), state,
                  countOverride >= 0 ? static_cast<uint32_t>(countOverride)
                                     : static_cast<uint32_t>(records.size()));
  std::vector<uint8_t> image(kBlockSize);
  for (size_t i = 0; i < records.size(); ++i) {
    // The fill overwrites the whole shared image, the last record's checksum included, so each
    // record has to be stamped anew, and after the fill that its checksum covers.
    std::memset(image.data(), records[i].fill, kBlockSize);
    SetBlockTypeWord(image.data(), BlockType::DataBlock);
    SetBlockCrc(image.data(), records[i].block);  // a pass stamps every image it writes
    EncodeBijRecord(bytes.data() + bij::kRecordsOffset + i * bij::kRecordSize,
                    records[i].database, records[i].block, image.data());
  }
  return bytes;
}

// ---------------------------------------------------------------------------
// Golden bytes.

TEST(BijLayout, HeaderGoldenBytes) {
  // The 0xEE fill exposes any byte the encoder leaves unset, since the expected header is zero
  // outside its named fields.
  std::vector<uint8_t> header(bij::kHeaderSize, 0xEE);
  EncodeBijHeader(header.data(), 3, 5);
  std::vector<uint8_t> expected(bij::kHeaderSize, 0);
  const uint8_t head[] = {1, 0, 0, 0, 'O', 'r', 'v', 'e', 'x', ' ', 'B', 'I', 'J',
                          ' ', 'F', 'i', 'l', 'e', 0};
  std::memcpy(expected.data(), head, sizeof head);
  // The offsets are literals and not the layout's constants, so a field that moves in the layout
  // fails the test instead of moving the expectation with it.
  expected[260] = 3;
  expected[264] = 5;
  EXPECT_EQ(header, expected);
}

TEST(BijLayout, RecordGoldenBytes) {
  std::vector<uint8_t> image(kBlockSize);
  // Because 7 is odd, i * 7 modulo 256 takes all 256 values before it repeats, so an image copied
  // from a slightly wrong offset does not compare equal.
  for (size_t i = 0; i < kBlockSize; ++i) image[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> record(bij::kRecordSize, 0xEE);
  // The bytes of the two numbers all differ, so a wrong byte order or field width cannot pass:
  // four bytes of database index, eight of block number, both low byte first, then the image from
  // offset 12.
  EncodeBijRecord(record.data(), 0x01020304u, 0x1112131415161718ull, image.data());
  const uint8_t head[] = {0x04, 0x03, 0x02, 0x01, 0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11};
  EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.begin() + 12),
            std::vector<uint8_t>(head, head + 12));
  EXPECT_EQ(std::vector<uint8_t>(record.begin() + 12, record.end()), image);
}

// ---------------------------------------------------------------------------
// Fixture over a real datafile.

class WriteDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override { Build(3); }
  void TearDown() override { Teardown(); }

  void Build(int32_t megabytes) {
    // The counter is static and grows with each Build, so fixtures in one process do not share a
    // datafile or log name.
    path_ = dir_.File("data/wd" + std::to_string(++datafiles_) + ".dat");
    CreateDatabaseFile(path_, megabytes);
    bijPath_ = path_ + ".bij";
    // The path in force is kept so that Teardown can put it back; the log is set for the process
    // and not for this object.
    oldLogPath_ = LogFilePath();
    logPath_ = dir_.File("wd" + std::to_string(datafiles_) + ".log");
    SetLogFilePath(logPath_.c_str(), static_cast<int>(logPath_.size()));
    InitSpinLockTable();
    ASSERT_TRUE(InitEventTable(1));
    std::memset(&settings_, 0, sizeof settings_);
    // DataFile points into path_, so path_ must not be reassigned while the settings are in use.
    settings_.DataFile = path_.c_str();
    table_ = GetDatabaseTable(&settings_);
    ASSERT_NE(table_, nullptr);
    ASSERT_NE(db_buf_mgr_testing::BuildBufferCache(64), nullptr);
    // The failure flag and the pass hook live outside the fixture, so values left by an earlier
    // test would carry over into this one.
    SetWriteDaemonFailed(false);
    db_wd_testing::SetPassHook(nullptr);
  }
  void Teardown() {
    db_wd_testing::SetPassHook(nullptr);
    SetWriteDaemonFailed(false);
    FreeThreadFileTable();
    // The releases run in the reverse order of Build: cache, events, database table, and the spin
    // locks last.
    ReleaseBufferCache();
    ReleaseEventTable();
    ReleaseDatabaseTable();
    ReleaseSpinLockTable();
    SetLogFilePath(oldLogPath_.c_str(), static_cast<int>(oldLogPath_.size()));
  }

  // Fixes the block, fills its body from offset 6 with `fill`, releases it changed.
  void Dirty(uint64_t block, uint8_t fill) {
    SpinLockGuard lock(kDatabaseLock);
    BlockHandle h;
    h.databaseIndex = 0;
    h.blockNumber = block;
    FixBlockHandle(h);
    // Only bytes 64 to 191 of the buffer change, which is why the tests look for the fill at byte
    // 64 of the block on disk.
    std::memset(h.buffer + 64, fill, 128);
    ReleaseBlocks(&h, 1, ReleaseMode::Changed);
  }

  uint64_t Allocate() {
    SpinLockGuard lock(kDatabaseLock);
    BlockHandle h;
    h.databaseIndex = 0;
    EXPECT_EQ(AllocateBlock(&h, BlockType::DataBlock), 1);
    return h.blockNumber;
  }

  // The count is read under the database lock because a daemon thread may be changing it.
  int64_t DirtyCount() {
    SpinLockGuard lock(kDatabaseLock);
    return GetBufferCache()->dirtyCount;
  }

  std::string Log() { return platform::testing::ReadTextFile(logPath_); }

  int32_t ReplayOnDaemonThread() {
    // Stays -100 if the replay never delivers an answer, a value that none of the tests expects.
    // The state must be set up on the same thread as the replay that uses it.
    int32_t answer = -100;
    OnDaemonThread([&] {
      InitWriteDaemonState(1);
      answer = ReplayBij(1);
    });
    return answer;
  }

  TempDir dir_;
  static inline int datafiles_ = 0;
  std::string path_, bijPath_, logPath_, oldLogPath_;
  VMSettings settings_;
  DatabaseTable* table_ = nullptr;
};

// The state the hook saw and what the files held at that moment.
struct HookView {
  std::string bijPath, dataPath;
  std::vector<uint32_t> states;
  // Gets one copy of the file for each complete header the hook sees, so its size also tells how
  // many there were.
  std::vector<std::vector<uint8_t>> bijAtComplete;
  std::vector<uint8_t> blockAtComplete;
  uint64_t watchedBlock = 0;
};
// The hook is a plain function without a context argument, so it finds its view here. The pointer
// has to be set before the hook is installed and cleared after it is removed.
HookView* gView = nullptr;
// Reads both files while the pass waits for the hook to return, so the copies show the disk
// exactly between the complete header and the first copied block.
void RecordingHook(uint32_t state) {
  gView->states.push_back(state);
  if (state == kBijComplete) {
    gView->bijAtComplete.push_back(ReadWholeFile(gView->bijPath));
    gView->blockAtComplete = ReadBlockFromFile(gView->dataPath, gView->watchedBlock);
  }
}

TEST_F(WriteDaemonTest, PassWritesThroughTheBeforeImageFileInOrder) {
  // Blocks 5, 300 and 7 of megabytes 0 and 2.
  Dirty(5, 0xA5);
  // Changed before block 7, so that ascending records cannot come from simply following the order
  // of the changes.
  Dirty(300, 0x30);
  Dirty(7, 0x77);
  ASSERT_EQ(DirtyCount(), 3);
  HookView view{bijPath_, path_, {}, {}, {}, 300};
  gView = &view;
  db_wd_testing::SetPassHook(&RecordingHook);
  int32_t answer = -1;
  OnDaemonThread([&] {
    InitWriteDaemonState(1);
    answer = WriteDaemonPass();
  });
  db_wd_testing::SetPassHook(nullptr);
  gView = nullptr;
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(view.states, (std::vector<uint32_t>{kBijWriting, kBijComplete}));

  // At the complete header: the records in (database, block) order, with
  // each megabyte's map after its blocks, and the datafile not yet touched.
  ASSERT_EQ(view.bijAtComplete.size(), 1u);
  const std::vector<uint8_t>& b = view.bijAtComplete[0];
  ASSERT_GE(b.size(), bij::kHeaderSize + 5 * bij::kRecordSize);
  EXPECT_EQ(U32At(b, bij::kStateOffset), kBijComplete);
  EXPECT_EQ(U32At(b, bij::kCountOffset), 5u);
  // A megabyte holds 128 blocks and its map is the first of them. Block 300 is in megabyte 300 /
  // 128 = 2, whose map is block 256, and is entry 300 - 256 = 44 there. Two maps on top of three
  // changed blocks make the five records.
  const uint64_t order[] = {5, 7, 0, 300, 256};
  for (size_t i = 0; i < 5; ++i) {
    const size_t at = bij::kRecordsOffset + i * bij::kRecordSize;
    uint64_t block;
    std::memcpy(&block, b.data() + at + bij::kRecordBlockOffset, 8);
    EXPECT_EQ(block, order[i]) << "record " << i;
    EXPECT_EQ(U32At(b, at + bij::kRecordDatabaseOffset), 0u);
  }
  EXPECT_NE(view.blockAtComplete[64], 0x30);

  // After the pass: the datafile holds the images with valid CRC words, the
  // maps flag the written blocks, the file is clean and the cache too.
  for (uint64_t block : {5ull, 7ull, 300ull, 0ull, 256ull}) {
    const std::vector<uint8_t> image = ReadBlockFromFile(path_, block);
    EXPECT_TRUE(BlockCrcHolds(image.data(), block)) << "block " << block;
  }
  EXPECT_EQ(ReadBlockFromFile(path_, 5)[64], 0xA5);
  EXPECT_EQ(ReadBlockFromFile(path_, 7)[64], 0x77);
  EXPECT_EQ(ReadBlockFromFile(path_, 300)[64], 0x30);
  const std::vector<uint8_t> map0 = ReadBlockFromFile(path_, 0);
  const std::vector<uint8_t> map2 = ReadBlockFromFile(path_, 256);
  // Entry 0 stands for the map block itself, which the pass writes too. Block 6 was not changed,
  // so its entry must stay 0.
  for (uint32_t e : {0u, 5u, 7u}) EXPECT_EQ(BlockMapEntryModified(map0.data(), e), 255) << e;
  EXPECT_EQ(BlockMapEntryModified(map0.data(), 6), 0);
  for (uint32_t e : {0u, 44u}) EXPECT_EQ(BlockMapEntryModified(map2.data(), e), 255) << e;
  const std::vector<uint8_t> after = ReadWholeFile(bijPath_);
  ASSERT_GE(after.size(), bij::kHeaderSize);
  EXPECT_EQ(U32At(after, bij::kStateOffset), kBijClean);
  EXPECT_EQ(U32At(after, bij::kCountOffset), 0u);
  EXPECT_EQ(DirtyCount(), 0);
  {
    SpinLockGuard lock(kDatabaseLock);
    BufferCache* cache = GetBufferCache();
    for (uint64_t block : {5ull, 7ull, 300ull}) {
      BlockHandle h;
      h.blockNumber = block;
      // The lock has to be held from the lookup to the last use of the index, or the buffer could
      // be given to another block in between.
      const int64_t i = FindBuffer(cache, h);
      ASSERT_NE(i, kNoBuffer);
      EXPECT_EQ(cache->descriptors[i].changeMark, kBufferClean);
    }
    EXPECT_STREQ(CheckBufferCache(cache), "");
  }
  {
    SpinLockGuard lock(kDatabaseLock);
    const std::vector<std::string> findings = CheckDatafileMaps(0, {}, false);
    // gtest evaluates the streamed part only when the expectation fails, so front() is not called
    // on an empty vector.
    EXPECT_TRUE(findings.empty()) << findings.front();
  }
}

TEST_F(WriteDaemonTest, ReplayByState) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    bool replays;
  };
  // Blocks 10, 11 and 12 lie in megabyte 0, 130 and 200 in megabyte 1. Block 12 after 200 shows
  // that a replay does not depend on sorted records.
  const std::vector<BijRecordSpec> five = {
      {0, 10, 0x11}, {0, 11, 0x22}, {0, 130, 0x33}, {0, 200, 0x44}, {0, 12, 0x55}};
  const std::vector<Case> cases = {
      {"empty file", {}, false},
      {"clean", BuildBij(kBijClean, five), false},
      {"images being written", BuildBij(kBijWriting, five), false},
      {"complete", BuildBij(kBijComplete, five), true},
      {"replay under way", BuildBij(kBijReplaying, five), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Serves twice: as the yardstick for the states that must not replay, and as the contents put
    // back after those that do.
    const std::vector<uint8_t> before = ReadWholeFile(path_);
    WriteWholeFile(bijPath_, c.file);
    EXPECT_EQ(ReplayOnDaemonThread(), 0);
    EXPECT_FALSE(IsWriteDaemonFailed());
    const std::vector<uint8_t> bijAfter = ReadWholeFile(bijPath_);
    // An empty file must stay empty: a start without images writes no header into it.
    if (c.file.empty()) {
      EXPECT_TRUE(bijAfter.empty());
    } else {
      ASSERT_GE(bijAfter.size(), bij::kHeaderSize);
      EXPECT_EQ(U32At(bijAfter, bij::kStateOffset), kBijClean);
      EXPECT_EQ(U32At(bijAfter, bij::kCountOffset), 0u);
    }
    if (!c.replays) {
      EXPECT_EQ(ReadWholeFile(path_), before);
      continue;
    }
    for (const BijRecordSpec& r : five) {
      const std::vector<uint8_t> image = ReadBlockFromFile(path_, r.block);
      EXPECT_EQ(image[100], r.fill) << "block " << r.block;
      EXPECT_TRUE(BlockCrcHolds(image.data(), r.block)) << "block " << r.block;
    }
    // Restore the datafile for the next case.
    WriteWholeFile(path_, before);
  }
}

TEST_F(WriteDaemonTest, DamagedFileIsRefusedLoggedAndKept) {
  struct Case {
    const char* what;
    std::function<std::vector<uint8_t>()> make;
    int32_t wde;
    const char* logText;
  };
  const std::vector<BijRecordSpec> two = {{0, 10, 0x11}, {0, 11, 0x22}};
  // Each case breaks one thing in an otherwise good file. The datafile has 3 megabytes of 128
  // blocks, so block 3 * 128 = 384 is the first one outside it. Where the second record is the bad
  // one, the first is good and still must not be copied, so all records have to be checked before
  // the first write.
  const std::vector<Case> cases = {
      {"version 2",
       [&] {
         std::vector<uint8_t> f = BuildBij(kBijComplete, two);
         f[bij::kVersionOffset] = 2;
         return f;
       },
       kWdeVersion, "Error in write daemon, reason: Unsupported BIJ version."},
      {"bad signature",
       [&] {
         std::vector<uint8_t> f = BuildBij(kBijComplete, two);
         // Byte 6 of the signature is the B of BIJ; changing only its case shows that the
         // comparison is exact.
         f[bij::kSignatureOffset + 6] = 'b';
         return f;
       },
       kWdeSignature, "Error in write daemon, reason: Unsupported BIJ signature."},
      {"state 0", [&] { return BuildBij(0, two); }, kWdeState,
       "Error in write daemon, reason: Unsupported BIJ state."},
      {"state 5", [&] { return BuildBij(5, two); }, kWdeState,
       "Error in write daemon, reason: Unsupported BIJ state."},
      {"record count beyond the file", [&] { return BuildBij(kBijComplete, two, 3); },
       kWdeReadRecord, "BIJ record count beyond the end of the file."},
      {"block beyond the datafile",
       [&] { return BuildBij(kBijComplete, {{0, 10, 0x11}, {0, 3 * 128, 0x22}}); },
       kWdeNoDatafile, "BIJ record names a block outside the datafile."},
      {"database index beyond the table",
       [&] { return BuildBij(kBijComplete, {{0, 10, 0x11}, {7, 11, 0x22}}); }, kWdeNoDatabase,
       "BIJ record names no database."},
      {"an image that fails its checksum",
       [&] {
         std::vector<uint8_t> f = BuildBij(kBijComplete, two);
         // Flips a single bit in the body of the second record, which the log counts as record 1,
         // while record 0 still holds.
         f[bij::kRecordsOffset + bij::kRecordSize + bij::kRecordImageOffset + 500] ^= 0x01;
         return f;
       },
       kWdeReadRecord, "BIJ record 1 fails its checksum."},
      {"an image with its check word zeroed",
       [&] {
         std::vector<uint8_t> f = BuildBij(kBijComplete, two);
         // The check word is the first four bytes of the image. A zero there must be refused like
         // any other wrong value and not be taken to mean that no checksum was stored.
         std::memset(f.data() + bij::kRecordsOffset + bij::kRecordSize + bij::kRecordImageOffset, 0, 4);
         return f;
       },
       kWdeReadRecord, "BIJ record 1 fails its checksum."},
      {"a record naming another block than its image's",
       [&] {
         std::vector<uint8_t> f = BuildBij(kBijComplete, two);
         // The image was stamped for block 11. Naming block 12 leaves its bytes intact, so only
         // the block number that goes into the checksum can give the mismatch away.
         const uint64_t other = 12;
         std::memcpy(f.data() + bij::kRecordsOffset + bij::kRecordSize + bij::kRecordBlockOffset, &other, 8);
         return f;
       },
       kWdeReadRecord, "BIJ record 1 fails its checksum."},
      {"short header",
       [&] {
         std::vector<uint8_t> f = BuildBij(kBijComplete, two);
         // Cuts the file inside the header: 100 bytes end before the state at offset 260.
         f.resize(100);
         return f;
       },
       kWdeReadHeader, "Error in write daemon WDE-003"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing the flag starts a new failure period. Without it the first case's failure would
    // keep the later cases out of the log.
    SetWriteDaemonFailed(false);
    const std::vector<uint8_t> datafile = ReadWholeFile(path_);
    const std::vector<uint8_t> file = c.make();
    WriteWholeFile(bijPath_, file);
    // All cases write to one log, so only the text added after this length may be searched; an
    // earlier case can have logged the same words.
    const size_t logBefore = Log().size();
    EXPECT_EQ(ReplayOnDaemonThread(), c.wde);
    EXPECT_TRUE(IsWriteDaemonFailed());
    const std::string added = Log().substr(logBefore);
    EXPECT_NE(added.find(c.logText), std::string::npos) << added;
    EXPECT_EQ(ReadWholeFile(bijPath_), file);   // kept as it was
    EXPECT_EQ(ReadWholeFile(path_), datafile);  // nothing written
    // A second failure in the same failure period logs nothing more.
    const size_t logSecond = Log().size();
    EXPECT_EQ(ReplayOnDaemonThread(), c.wde);
    EXPECT_EQ(Log().size(), logSecond);
  }
}

TEST_F(WriteDaemonTest, DaemonThreadReplaysServesAndStops) {
  WriteWholeFile(bijPath_, BuildBij(kBijComplete, {{0, 20, 0x66}}));
  std::thread daemon([] { WriteDaemonLoop(); });
  const int32_t replayed[] = {EventTable::BijReplayed};
  // The start result and block 20 mean something only once this event says that the start-up
  // replay is over.
  EXPECT_EQ(WaitAnyEvent(1, replayed, 10000), EventTable::BijReplayed);
  EXPECT_EQ(WriteDaemonStartResult(), 0);
  EXPECT_EQ(ReadBlockFromFile(path_, 20)[100], 0x66);
  // The event can arrive before the running flag is set, so the flag is polled, 10000 times with 1
  // ms between, instead of being tested once.
  for (int i = 0; i < 10000 && GetBufferCache()->writeDaemonRunning.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(GetBufferCache()->writeDaemonRunning.load(), 1u);
  Dirty(40, 0x40);
  // Block 40 is dirty before the stop is signalled, so a daemon that ended without another pass
  // would lose the change.
  SetEventSlot(EventTable::WriteStop);
  daemon.join();
  EXPECT_EQ(GetBufferCache()->writeDaemonRunning.load(), 0u);
  EXPECT_EQ(ReadBlockFromFile(path_, 40)[64], 0x40);  // the last pass wrote it
  EXPECT_TRUE(ReadWholeFile(bijPath_).empty());       // closed empty: clean at the next start
  EXPECT_EQ(DirtyCount(), 0);
}

TEST_F(WriteDaemonTest, DaemonStartFailuresSignalAndKeepTheFile) {
  // A damaged file: the daemon signals, ends, and leaves the file alone.
  const std::vector<uint8_t> damaged = BuildBij(7, {{0, 20, 0x66}});
  WriteWholeFile(bijPath_, damaged);
  std::thread daemon([] { WriteDaemonLoop(); });
  daemon.join();  // it ends by itself
  const int32_t replayed[] = {EventTable::BijReplayed};
  // No waiting time is needed: the thread has been joined, so the event must already be set. A
  // failed start has to signal as well, or whoever waits for the replay would wait in vain.
  EXPECT_EQ(WaitAnyEvent(1, replayed, 0), EventTable::BijReplayed);
  EXPECT_EQ(WriteDaemonStartResult(), kWdeState);
  EXPECT_EQ(ReadWholeFile(bijPath_), damaged);
  EXPECT_EQ(GetBufferCache()->writeDaemonRunning.load(), 0u);

  // A before-image path that cannot be opened (a directory stands there).
  ASSERT_TRUE(platform::RemoveFile(bijPath_));
  ASSERT_TRUE(platform::CreateDirectory(bijPath_));
  std::thread second([] { WriteDaemonLoop(); });
  second.join();
  EXPECT_EQ(WaitAnyEvent(1, replayed, 0), EventTable::BijReplayed);
  EXPECT_EQ(WriteDaemonStartResult(), -1);
  // With no usable before-image file the database is turned read-only.
  EXPECT_NE(table_->databases[0].readOnly.load(), 0u);
  EXPECT_NE(Log().find("Failed to use BIJ file"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Order of writes and syncs, and failures, seen through the platform layer.

// One write, truncation or sync, named by the file it touched.
struct FileEvent {
  char file;  // 'b' before-image file, 'd' datafile, '?' another
  platform::file_faults::Operation operation;
  int64_t offset;
};
struct FileEventLog {
  std::string bijPath, dataPath;
  std::vector<FileEvent> events;
  // Fail with this errno the n-th write to the before-image file at or past
  // the first record (1 = the first); 0 fails nothing.
  int failRecordWrite = 0;
  int error = ENOSPC;
  // Runs on across passes, so a test that arms a new failure must set it back to 0 first.
  int recordWrites = 0;
};
// The answer is the errno to inject, or 0 to let the operation go ahead. The event is logged
// before that choice, so a write made to fail is in the log too.
int RecordFileEvents(const platform::file_faults::Event& event, void* context) {
  auto* log = static_cast<FileEventLog*>(context);
  const std::string path = platform::file_faults::DescriptorPath(event.descriptor);
  const char file = path == log->bijPath ? 'b' : path == log->dataPath ? 'd' : '?';
  log->events.push_back({file, event.operation, event.offset});
  // The tests run from left to right, so the count rises for record writes only and header writes
  // at offset 0 leave it alone. Just the n-th write fails and later ones succeed; failRecordWrite
  // 0 matches nothing, as the count is at least 1 when compared.
  if (file == 'b' && event.operation == platform::file_faults::Operation::kWrite &&
      event.offset >= static_cast<int64_t>(bij::kRecordsOffset) &&
      ++log->recordWrites == log->failRecordWrite)
    return log->error;
  return 0;
}

class WriteDaemonFaultTest : public WriteDaemonTest {
 protected:
  void SetUp() override {
    WriteDaemonTest::SetUp();
    // The observer compares the full path of a descriptor, so these names must be full as well, or
    // events would be filed under '?'.
    log_.bijPath = platform::FullPath(bijPath_);
    log_.dataPath = platform::FullPath(path_);
  }
  void TearDown() override {
    // The observer holds a pointer to log_, so it has to go before the fixture does, also when a
    // test ends early.
    platform::file_faults::SetObserver(nullptr, nullptr);
    WriteDaemonTest::TearDown();
  }
  int32_t PassObserved() {
    int32_t answer = -100;
    OnDaemonThread([&] {
      InitWriteDaemonState(1);
      // Installed after the state is set up, so that the log holds the operations of the pass
      // alone.
      platform::file_faults::SetObserver(&RecordFileEvents, &log_);
      answer = WriteDaemonPass();
      platform::file_faults::SetObserver(nullptr, nullptr);
    });
    return answer;
  }
  FileEventLog log_;
};

using Op = platform::file_faults::Operation;

TEST_F(WriteDaemonFaultTest, SyncsOrderEveryPassSoThatTheFilesHoldOneWholeState) {
  Dirty(5, 0xA5);
  Dirty(300, 0x30);
  ASSERT_EQ(PassObserved(), 0);
  // Positions in the log of the first event of each kind that matters.
  auto find = [&](size_t from, char file, Op op, int64_t offset) {
    for (size_t i = from; i < log_.events.size(); ++i) {
      const FileEvent& e = log_.events[i];
      // A negative offset matches any. When nothing matches, the lambda reports a failure and
      // answers the log's size, an index behind every event.
      if (e.file == file && e.operation == op && (offset < 0 || e.offset == offset)) return i;
    }
    ADD_FAILURE() << "no event " << file << " " << static_cast<int>(op) << " at " << offset;
    return log_.events.size();
  };
  const size_t writingHeader = find(0, 'b', Op::kWrite, 0);
  const size_t headerSynced = find(writingHeader, 'b', Op::kSync, -1);
  // Searched from the start and not from headerSynced: a record written too early would otherwise
  // be skipped, and the order checked below would hold by construction. The first datafile write
  // is searched from 0 for the same reason.
  const size_t firstRecord = find(0, 'b', Op::kWrite, bij::kRecordsOffset);
  const size_t recordsSynced = find(firstRecord, 'b', Op::kSync, -1);
  // A write at offset 0 is a header. The first one after a record is the header that declares the
  // images complete.
  const size_t completeHeader = find(firstRecord, 'b', Op::kWrite, 0);
  const size_t completeSynced = find(completeHeader, 'b', Op::kSync, -1);
  const size_t firstDatafileWrite = find(0, 'd', Op::kWrite, -1);
  const size_t datafileSynced = find(firstDatafileWrite, 'd', Op::kSync, -1);
  const size_t cleanHeader = find(firstDatafileWrite, 'b', Op::kWrite, 0);
  // The previous pass's header is replaced, and that is on disk, before a
  // record slot is overwritten; the records before the header that counts
  // them; that header before the datafile; the datafile before "clean".
  EXPECT_LT(headerSynced, firstRecord);
  EXPECT_LT(recordsSynced, completeHeader);
  EXPECT_LT(completeSynced, firstDatafileWrite);
  EXPECT_LT(datafileSynced, cleanHeader);
}

TEST_F(WriteDaemonFaultTest, AFailedImageWriteLeavesTheDatafileAndListsEveryBlockAgain) {
  struct Case {
    const char* what;
    int failWrite;
    int error;
  };
  // Records are written in the order 5, 7, map 0, 300, map 256. Write 1 is therefore the first
  // image, write 3 the map of megabyte 0 and write 4 block 300 in megabyte 2.
  const Case cases[] = {
      {"no space for the first image", 1, ENOSPC},
      {"no space for the megabyte's map", 3, ENOSPC},
      {"an I/O error on the second megabyte", 4, EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dirty(5, 0x55);
    Dirty(7, 0x77);
    Dirty(300, 0x30);
    const int64_t dirty = DirtyCount();
    const std::vector<uint8_t> datafile = ReadWholeFile(path_);
    log_.events.clear();
    log_.recordWrites = 0;
    log_.failRecordWrite = c.failWrite;
    log_.error = c.error;
    SetWriteDaemonFailed(false);
    EXPECT_NE(PassObserved(), 0);
    EXPECT_TRUE(IsWriteDaemonFailed());
    EXPECT_EQ(ReadWholeFile(path_), datafile);  // not one block copied
    // Looks at the attempts as well: a write that put the same bytes back would pass the
    // comparison above.
    for (const FileEvent& e : log_.events) EXPECT_NE(e.file, 'd') << "the datafile was touched";
    const std::vector<uint8_t> bijAfter = ReadWholeFile(bijPath_);
    ASSERT_GE(bijAfter.size(), bij::kHeaderSize);
    EXPECT_EQ(U32At(bijAfter, bij::kStateOffset), kBijWriting);  // nothing to replay
    // Blocks whose images were written before the failure must be dirty again too, or the next
    // pass would leave them out.
    EXPECT_EQ(DirtyCount(), dirty);
    // Space is back: the next pass writes all of it and the flag clears.
    log_.failRecordWrite = 0;
    EXPECT_EQ(PassObserved(), 0);
    EXPECT_FALSE(IsWriteDaemonFailed());
    EXPECT_EQ(DirtyCount(), 0);
    EXPECT_EQ(ReadBlockFromFile(path_, 5)[64], 0x55);
    EXPECT_EQ(ReadBlockFromFile(path_, 300)[64], 0x30);
  }
}

TEST_F(WriteDaemonFaultTest, ADamagedBlockMapFailsThePassBeforeTheDatafileIsTouched) {
  Dirty(300, 0x30);
  Dirty(5, 0x55);
  // Megabyte 2's map is read from the datafile by the pass: zero it there.
  const std::vector<uint8_t> zero(kBlockSize, 0);
  {
    platform::File file;
    ASSERT_TRUE(file.Open(path_, platform::OpenMode::kReadWrite));
    ASSERT_EQ(file.WriteAt(256 * static_cast<int64_t>(kBlockSize), zero.data(), zero.size()),
              static_cast<int64_t>(kBlockSize));
  }
  // Taken after the map was zeroed, so a difference can come only from the pass.
  const std::vector<uint8_t> datafile = ReadWholeFile(path_);
  EXPECT_EQ(PassObserved(), kWdeMapRead);
  EXPECT_TRUE(IsWriteDaemonFailed());
  EXPECT_EQ(ReadWholeFile(path_), datafile);
  // Block 5 stays dirty as well, although the map of its own megabyte is intact: a pass succeeds
  // or fails as a whole.
  EXPECT_EQ(DirtyCount(), 2);
  EXPECT_NE(Log().find("WDE-025"), std::string::npos) << Log();
}

TEST_F(WriteDaemonFaultTest, ANewMegabyteIsSyncedBeforeItCanBeUsed) {
  FileEventLog log;
  log.dataPath = platform::FullPath(path_);
  platform::file_faults::SetObserver(&RecordFileEvents, &log);
  OnDaemonThread([&] { ExtendDatabase(0); });
  platform::file_faults::SetObserver(nullptr, nullptr);
  ASSERT_FALSE(log.events.empty());
  // Finds the last datafile write, because a sync that comes before it does not cover it; the sync
  // must be later in the log.
  size_t lastWrite = 0;
  for (size_t i = 0; i < log.events.size(); ++i)
    if (log.events[i].file == 'd' && log.events[i].operation == Op::kWrite) lastWrite = i;
  bool synced = false;
  for (size_t i = lastWrite; i < log.events.size(); ++i)
    synced = synced || (log.events[i].file == 'd' && log.events[i].operation == Op::kSync);
  EXPECT_TRUE(synced) << "the extension's blocks were not synced";
}

// ---------------------------------------------------------------------------
// Crash test.

int gHookPipe = -1;
uint32_t gHookPauseState = 0;
int gHookPausePass = 0;
int gHookSeen = 0;
void PausingHook(uint32_t state) {
  // The count rises only when the state matches: {kBijComplete, 3} pauses at the third complete
  // header and not at the third call of the hook.
  if (state != gHookPauseState || ++gHookSeen != gHookPausePass) return;
  const char c = 'x';
  if (write(gHookPipe, &c, 1) != 1) _exit(5);
  for (int i = 0; i < 10000; ++i) usleep(1000);  // the parent kills well before
  // Reached only if no kill came in about ten seconds. The parent accepts SIGKILL or exit code 0,
  // so 6 shows up as a failure.
  _exit(6);
}

// The child: a job that allocates, changes and frees blocks and runs a pass
// after every step, until it is killed (or its steps run out).
[[noreturn]] void CrashChild(uint32_t seed) {
  // Each way out goes through _exit, so the forked child does not return into gtest and runs none
  // of the parent's exit handlers or fixture destructors.
  try {
    std::mt19937 rng(seed);
    std::vector<uint64_t> blocks;
    InitWriteDaemonState(1);
    if (ReplayBij(1) != 0) _exit(3);
    for (int step = 0; step < 100000; ++step) {
      {
        SpinLockGuard lock(kDatabaseLock);
        // Below 10 blocks the list grows whatever op says, op 0 frees only above 20, and growth
        // stops at 150. With 15 blocks, op 0 changes nothing here and op 1 adds one. The list
        // starts empty, so a child touches only blocks it allocated itself.
        const uint32_t op = rng() % 4;
        if (op == 0 && blocks.size() > 20) {
          const size_t k = rng() % blocks.size();
          BlockHandle h;
          h.blockNumber = blocks[k];
          FreeBlock(&h);
          blocks.erase(blocks.begin() + static_cast<long>(k));
        } else if (op == 1 || blocks.size() < 10) {
          if (blocks.size() < 150) {
            BlockHandle h;
            if (AllocateBlock(&h, BlockType::DataBlock) != 1) _exit(3);
            blocks.push_back(h.blockNumber);
          }
        }
        for (int n = 0; n < 3 && !blocks.empty(); ++n) {
          BlockHandle h;
          h.blockNumber = blocks[rng() % blocks.size()];
          FixBlockHandle(h);
          // The 1000 bytes start somewhere from offset 16 to 4015, and memset uses only the low
          // byte of the random number.
          std::memset(h.buffer + 16 + rng() % 4000, static_cast<int>(rng()), 1000);
          ReleaseBlocks(&h, 1, ReleaseMode::Changed);
        }
      }
      // The inner scope has ended, so the database lock is free when the pass starts.
      if (WriteDaemonPass() != 0) _exit(3);
    }
  } catch (...) {
    _exit(3);
  }
  _exit(0);
}

class WriteDaemonCrashTest : public WriteDaemonTest {
 protected:
  void SetUp() override { Build(2); }
};

TEST_F(WriteDaemonCrashTest, KilledWriterLeavesARepairableDatafile) {
  // The fixed seed repeats the child seeds and delays in each run, but where a timed kill lands
  // still depends on scheduling.
  std::mt19937 rng(20261217);
  struct Round {
    uint32_t pauseState;  // 0: a random moment
    int pausePass;
  };
  const std::vector<Round> rounds = {
      {kBijComplete, 3}, {kBijWriting, 2}, {0, 0}, {0, 0}, {kBijComplete, 7},
      {0, 0},            {0, 0},           {kBijComplete, 1}, {0, 0}, {0, 0}};
  int killedAtComplete = 0;
  std::vector<uint8_t> pending;  // images complete at the kill, not yet copied
  for (size_t r = 0; r < rounds.size(); ++r) {
    SCOPED_TRACE("round " + std::to_string(r));
    pending.clear();
    int pipes[2];
    ASSERT_EQ(pipe(pipes), 0);
    gHookPipe = pipes[1];
    gHookPauseState = rounds[r].pauseState;
    gHookPausePass = rounds[r].pausePass;
    gHookSeen = 0;
    // Installed before fork because the child inherits the hook; the parent itself runs no pass
    // and removes it after the kill.
    db_wd_testing::SetPassHook(rounds[r].pauseState != 0 ? &PausingHook : nullptr);
    // Both numbers are drawn in every round, used or not, so changing one round's kind does not
    // shift the numbers of the later rounds.
    const uint32_t childSeed = static_cast<uint32_t>(rng());
    const int delayMs = 5 + static_cast<int>(rng() % 80);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipes[0]);
      CrashChild(childSeed);
    }
    // With the parent's write end closed, a child that dies early closes the last one. The poll
    // then returns at once and the read gives 0 bytes, instead of the test sitting out the whole
    // timeout.
    close(pipes[1]);
    if (rounds[r].pauseState != 0) {
      pollfd p{pipes[0], POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 20000), 1) << "the child never reached its pause";
      char c;
      ASSERT_EQ(read(pipes[0], &c, 1), 1);
      // Only complete images are owed to the datafile. In a round that stops at kBijWriting,
      // pending stays empty and the replay has nothing to copy.
      if (rounds[r].pauseState == kBijComplete) {
        // The images are complete and synced; the datafile is not written yet.
        const std::vector<uint8_t> b = ReadWholeFile(bijPath_);
        ASSERT_GE(b.size(), bij::kHeaderSize);
        EXPECT_EQ(U32At(b, bij::kStateOffset), kBijComplete);
        EXPECT_GT(U32At(b, bij::kCountOffset), 0u);
        pending = b;
        ++killedAtComplete;
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    }
    kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is gone, so that it cannot still be writing while the parent repairs
    // the files.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(pipes[0]);
    db_wd_testing::SetPassHook(nullptr);
    // Exit code 0 is a child that ran out of steps before the kill; its codes 3, 5 and 6 report
    // trouble and fail here.
    ASSERT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ||
                (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "child status " << status;

    // Repair, then check every block of the datafile from the disk.
    EXPECT_EQ(ReplayOnDaemonThread(), 0);
    const std::vector<uint8_t> bijAfter = ReadWholeFile(bijPath_);
    if (!bijAfter.empty()) {
      EXPECT_EQ(U32At(bijAfter, bij::kStateOffset), kBijClean);
    }
    const std::vector<uint8_t> data = ReadWholeFile(path_);
    ASSERT_EQ(data.size() % kBlockSize, 0u);
    // Taken from the file's size and not from the two megabytes it started with, so blocks added
    // by growth are checked too.
    const uint64_t blockCount = data.size() / kBlockSize;
    for (uint64_t b = 0; b < blockCount; ++b) {
      const uint8_t* image = data.data() + b * kBlockSize;
      ASSERT_TRUE(BlockCrcHolds(image, b)) << "block " << b;
    }
    // Images that were complete at the kill are now in the datafile.
    if (!pending.empty()) {
      const uint32_t count = U32At(pending, bij::kCountOffset);
      // Makes sure that the count in the header fits the saved bytes before the loop steps through
      // the records by pointer.
      ASSERT_GE(pending.size(), bij::kRecordsOffset + count * bij::kRecordSize);
      for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* rec = pending.data() + bij::kRecordsOffset + i * bij::kRecordSize;
        uint64_t block;
        std::memcpy(&block, rec + bij::kRecordBlockOffset, 8);
        ASSERT_LT(block, blockCount);
        // Compares from the body on; the front of the image holds the check word, which the
        // checksum loop above has already tested.
        EXPECT_EQ(std::memcmp(rec + bij::kRecordImageOffset + bl::kBodyOffset,
                              data.data() + block * kBlockSize + bl::kBodyOffset,
                              kBlockSize - bl::kBodyOffset),
                  0)
            << "block " << block;
      }
    }
    // The maps are checked against the copy read from disk and not against the parent's cache,
    // which knows nothing of the child's changes.
    const std::vector<std::string> findings = CheckMapImages(
        blockCount,
        [&](uint64_t b) -> const uint8_t* {
          return b < blockCount ? data.data() + b * kBlockSize : nullptr;
        },
        {}, false);
    EXPECT_TRUE(findings.empty()) << findings.front();
  }
  // Three rounds in the table pause at the complete header. A lower count would mean that the
  // replay of finished images was not tested as often as planned.
  EXPECT_EQ(killedAtComplete, 3);
}

}  // namespace
}  // namespace orx
