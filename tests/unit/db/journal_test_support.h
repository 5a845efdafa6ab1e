// journal_test_support.h - journals written and read by the tests' own code:
// a system area whose datafile lies in a scratch directory (so the journal
// directory is that directory and the prefix the datafile's name and a dot),
// records and whole journal files built byte by byte, and a forward reader
// of a journal file that trusts nothing the code under test wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../platform/test_tmp.h"
#include "core/rt_crc.h"
#include "core/rt_job.h"
#include "core/rt_spinlock.h"
#include "core/rt_system_area.h"
#include "db/db_config_local.h"
#include "db/db_journal.h"
#include "orvexlet.h"
#include "platform/threads.h"
#include "rt_var.h"
#include "tree_test_support.h"

namespace orx::journal_testing {

using Bytes = std::vector<uint8_t>;

inline void PutU16(Bytes& b, uint16_t x) {
  b.push_back(static_cast<uint8_t>(x));
  b.push_back(static_cast<uint8_t>(x >> 8));
}
inline void PutU32(Bytes& b, uint32_t x) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
inline void PutU64(Bytes& b, uint64_t x) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
inline uint32_t GetU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint64_t GetU64(const uint8_t* p) { return GetU32(p) | uint64_t{GetU32(p + 4)} << 32; }
// Overwrites the u32 at `at` (damaging a length, say).
inline void SetU32(Bytes& b, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// A record: header (length, type, thread, stamp) and payload.
inline Bytes MakeRecord(uint32_t type, uint64_t stamp, const Bytes& payload = {},
                        uint32_t thread = platform::CurrentThreadId()) {
  Bytes b;
  PutU32(b, static_cast<uint32_t>(20 + payload.size()));
  PutU32(b, type);
  PutU32(b, thread);
  PutU64(b, stamp);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// The header version of files whose records carry a check.
inline constexpr uint32_t kJournalVersion = 2;

// A 4096-byte header as the tests expect one: the version (2 unless a test
// wants another), the two names, "orxjrnl" at 516, the stamp at 524, zeros.
inline Bytes MakeHeader(const std::string& predecessor, const std::string& successor, uint64_t stamp,
                        uint32_t version = kJournalVersion) {
  Bytes h(4096, 0);
  for (int i = 0; i < 4; ++i) h[i] = static_cast<uint8_t>(version >> (8 * i));
  std::memcpy(h.data() + 4, predecessor.data(), std::min<size_t>(predecessor.size(), 255));
  std::memcpy(h.data() + 260, successor.data(), std::min<size_t>(successor.size(), 255));
  std::memcpy(h.data() + 516, "orxjrnl", 8);
  for (int i = 0; i < 8; ++i) h[524 + i] = static_cast<uint8_t>(stamp >> (8 * i));
  return h;
}

// What follows every framed record: its check (the CRC-32 of its bytes,
// computed here by core's CRC, not by the journal's code), then a u32 copy of
// its length.
inline constexpr size_t kTrailer = 8;
inline uint32_t RecordCheck(const uint8_t* record, size_t n) {
  return Crc32(record, static_cast<int32_t>(n));
}
inline uint32_t RecordCheck(const Bytes& record) { return RecordCheck(record.data(), record.size()); }

// Appends one record and its trailer.
inline void AppendFramed(Bytes& b, const Bytes& record) {
  b.insert(b.end(), record.begin(), record.end());
  PutU32(b, RecordCheck(record));
  PutU32(b, static_cast<uint32_t>(record.size()));
}

// Each record followed by its trailer.
inline Bytes Framed(const std::vector<Bytes>& records) {
  Bytes b;
  for (const Bytes& r : records) AppendFramed(b, r);
  return b;
}

// A record whose trailer holds its right check but the length copy `copy`
// (a damaged copy, for the readers' framing checks).
inline Bytes FramedWithCopy(const Bytes& record, uint32_t copy) {
  Bytes b = record;
  PutU32(b, RecordCheck(record));
  PutU32(b, copy);
  return b;
}

// Writes into the trailer of the n-byte record at `record` the check of its
// present bytes: a test that changes a length or a type on purpose keeps the
// check right, so that the reader under test meets the damage it is meant to
// find, not a check that fails first.
inline void RefreshCheck(uint8_t* record, uint32_t n) {
  const uint32_t check = RecordCheck(record, n);
  for (int i = 0; i < 4; ++i) record[n + i] = static_cast<uint8_t>(check >> (8 * i));
}
inline void RefreshCheckAt(Bytes& b, size_t at, uint32_t n) { RefreshCheck(b.data() + at, n); }

// Writes a whole journal file: header, then the framed records.
inline void WriteJournalFileBytes(const std::string& path, const std::string& predecessor,
                                  const std::string& successor, uint64_t stamp,
                                  const std::vector<Bytes>& records) {
  Bytes all = MakeHeader(predecessor, successor, stamp);
  const Bytes body = Framed(records);
  all.insert(all.end(), body.begin(), body.end());
  platform::testing::WriteTextFile(path, std::string(all.begin(), all.end()));
}

inline Bytes ReadFileBytes(const std::string& path) {
  const std::string s = platform::testing::ReadTextFile(path);
  return Bytes(s.begin(), s.end());
}

// A journal file read forwards by the tests' own reading of the format.
struct ParsedJournal {
  bool ok = false;  // the header signed and every record framed soundly, checks right
  uint32_t version = 0;
  std::string predecessor, successor;
  uint64_t stamp = 0;
  std::vector<Bytes> records;
};
inline ParsedJournal ParseJournalFile(const std::string& path) {
  ParsedJournal p;
  const Bytes b = ReadFileBytes(path);
  if (b.size() < 4096 || std::memcmp(b.data() + 516, "orxjrnl", 8) != 0) return p;
  p.version = GetU32(b.data());
  p.predecessor = reinterpret_cast<const char*>(b.data() + 4);
  p.successor = reinterpret_cast<const char*>(b.data() + 260);
  p.stamp = GetU64(b.data() + 524);
  size_t at = 4096;
  while (at < b.size()) {
    if (b.size() - at < 20 + kTrailer) return p;
    const uint32_t n = GetU32(b.data() + at);
    if (n < 20 || b.size() - at < size_t{n} + kTrailer || GetU32(b.data() + at + n + 4) != n ||
        GetU32(b.data() + at + n) != RecordCheck(b.data() + at, n))
      return p;
    p.records.emplace_back(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
    at += n + kTrailer;
  }
  p.ok = true;
  return p;
}

inline uint32_t RecordType(const Bytes& r) { return GetU32(r.data() + 4); }
inline uint64_t RecordStamp(const Bytes& r) { return GetU64(r.data() + 12); }

// Settings that GetSystemArea accepts, for a datafile path.
inline VMSettings JournalSettings(const char* datafile, uint32_t journalCacheMB = 4) {
  VMSettings s{};
  s.DataFile = datafile;
  s.JournalingEnabled = 1;
  s.LockAreaSize = 1;
  s.RoutineCacheSize = 1;
  s.DeviceTableSize = 16;
  s.DeviceNameSize = 400;
  s.DBCacheSize = 1;
  s.TransactLevelLimit = 255;
  s.TrapOnEof = 1;
  s.FrameCount = 1024;
  s.JournalCache = journalCacheMB;
  s.ProcessStorage = 16;
  return s;
}

// The journal's surroundings without a database: a scratch directory with a
// datafile path "<dir>/data.dat" (the file itself is not made), the system
// area built from it, the spin-lock and event tables, a thread context, the
// job record and the string stack. The journal directory is dir + "/" and
// the prefix "data.dat.".
class JournalFilesTest : public ::testing::Test {
 protected:
  uint32_t journalCacheMB_ = 4;

  void SetUp() override {
    ASSERT_EQ(GetSystemArea(nullptr), nullptr) << "a system area was left behind";
    datafile_ = dir_.File("data.dat");
    settings_ = JournalSettings(datafile_.c_str(), journalCacheMB_);
    ASSERT_NE(GetSystemArea(&settings_), nullptr);
    context_ = CreateThreadContext();
    InitSpinLockTable();
    ASSERT_TRUE(InitEventTable(1));
    InitStringStack();
    CreateJobRecord();
  }
  void TearDown() override {
    ReleaseJobRecord();
    ReleaseStringStack();
    ReleaseEventTable();
    ReleaseSpinLockTable();
    FreeThreadContext();
    ReleaseSystemArea();
  }

  // dir + "/" + name.
  std::string JournalPath(const std::string& name) const { return dir_.File(name); }

  platform::testing::TempDir dir_;
  std::string datafile_;
  VMSettings settings_{};
  ThreadContext* context_ = nullptr;
};

// A datafile with its tree (tree_testing::TreeTest) and a system area built
// for the same datafile, so that journals lie beside it (prefix
// "treeN.dat.") and rollbacks undo into it.
class JournalTreeTest : public tree_testing::TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    ASSERT_EQ(GetSystemArea(nullptr), nullptr) << "a system area was left behind";
    areaSettings_ = JournalSettings(path_.c_str());
    ASSERT_NE(GetSystemArea(&areaSettings_), nullptr);
    context_ = CreateThreadContext();
    InitSpinLockTable();
  }
  void TearDown() override {
    FreeThreadFileTable();  // held by the context this fixture made
    FreeThreadContext();
    ReleaseSystemArea();
    TreeTest::TearDown();
  }

  // The journal directory's path of a file name.
  std::string JournalPath(const std::string& name) const {
    return std::string(GetSystemArea(nullptr)->journalDirectory) + name;
  }

  VMSettings areaSettings_{};
  ThreadContext* context_ = nullptr;
};

}  // namespace orx::journal_testing
