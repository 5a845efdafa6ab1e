// tree_test_support.h - a datafile with its database table, buffer cache,
// extension worker and (when asked) write daemon, and small helpers that
// drive a global's B-tree the way the global access layer does: encode the
// key, take the database lock, find the root, call in.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../platform/test_tmp.h"
#include "core/rt_job.h"
#include "core/rt_log.h"
#include "core/rt_spinlock.h"
#include "db/db_alloc.h"
#include "db/db_buf_mgr.h"
#include "db/db_config_local.h"
#include "db/db_ed.h"
#include "db/db_gbl_tree.h"
#include "db/db_gds.h"
#include "db/db_struct.h"
#include "db/db_wd.h"
#include "db/rt_gbl_key.h"
#include "interp/rt_linear.h"
#include "orvexlet.h"
#include "rt_error.h"
#include "rt_error_places.h"
#include "rt_var.h"

namespace orx::tree_testing {

inline constexpr int32_t kDatabaseLock = 7;  // mutex_cache

// One subscript or value as a test writes it: an integer, a double or a string.
struct Sub {
  enum Kind { Int, Dbl, Str } kind;
  int64_t i = 0;
  double d = 0;
  std::string s;
  Sub(int v) : kind(Int), i(v) {}                // NOLINT: implicit on purpose
  Sub(int64_t v) : kind(Int), i(v) {}            // NOLINT
  Sub(double v) : kind(Dbl), d(v) {}             // NOLINT
  Sub(const char* v) : kind(Str), s(v) {}        // NOLINT
  Sub(std::string v) : kind(Str), s(std::move(v)) {}  // NOLINT
};

// The value pushed on the string stack.
inline const ORXValue* PushSub(const Sub& sub) {
  switch (sub.kind) {
    case Sub::Int:
      return PushInteger(sub.i);
    case Sub::Dbl:
      return MakeDoubleValue(sub.d);
    case Sub::Str:
      return MakeStringValue(sub.s.data(), static_cast<uint32_t>(sub.s.size()));
  }
  return nullptr;
}

// A key: its encoded bytes and subscript count.
struct Key {
  std::vector<uint8_t> bytes;
  int32_t count = 0;
  uint16_t hash() const { return KeyHash(bytes.data(), static_cast<uint32_t>(bytes.size())); }
  bool operator==(const Key& o) const { return count == o.count && bytes == o.bytes; }
  bool operator<(const Key& o) const {
    return CompareKeys(bytes.data(), count, o.bytes.data(), o.count) < 0;
  }
};

inline Key EncodeKey(const std::vector<Sub>& subs) {
  StringStackGuard stack;
  Key k;
  uint8_t out[kKeyBufferSize];
  int32_t length = 0;
  for (const Sub& s : subs) length += EncodeSubscript(PushSub(s), out + length);
  k.bytes.assign(out, out + length);
  k.count = static_cast<int32_t>(subs.size());
  return k;
}
inline Key KeyFrom(const uint8_t* bytes, int32_t count) {
  Key k;
  k.bytes.assign(bytes, bytes + KeyLength(bytes, count));
  k.count = count;
  return k;
}

// A value's text: strings as they are, numbers in canonic form.
inline std::string ValueString(const ORXValue* v) {
  char buf[64];
  const TextView t = ValueText(v, buf);
  return std::string(reinterpret_cast<const char*>(t.bytes), static_cast<size_t>(t.length));
}

// A global ReferenceValue of name and subscripts, pushed (with its parts).
inline ORXValue* PushGlobalReference(const std::string& name, const std::vector<Sub>& subs) {
  const ORXValue* parts[kMaxSubscripts];
  for (size_t i = 0; i < subs.size(); ++i) parts[i] = PushSub(subs[i]);
  const ORXValue* nameValue = MakeStringValue(name.data(), static_cast<uint32_t>(name.size()));
  ORXValue* ref = PushEmptyReference();
  uint8_t* image = ValueBytes(ref);
  const int32_t kind = 2;
  const int32_t count = static_cast<int32_t>(subs.size());
  std::memcpy(image + reference::kKind, &kind, 4);
  std::memcpy(image + reference::kName, &nameValue, sizeof nameValue);
  std::memcpy(image + reference::kSubscriptCount, &count, 4);
  std::memcpy(image + reference::kSubscripts, parts, sizeof(const ORXValue*) * subs.size());
  return ref;
}

inline std::string PlaceText(ErrorPlace where) {
  return std::string(where.file) + "*" + std::to_string(where.line);
}

// Runs f and expects it to raise `code` at `where` (number and place, so an
// unfinished body can never pass for the real error).
template <typename F>
void ExpectRaise(F f, ZErrorCode code, ErrorPlace where) {
  try {
    f();
    ADD_FAILURE() << "no error raised; expected " << PlaceText(where);
  } catch (const mexception&) {
    EXPECT_EQ(GetErrorState().code, static_cast<int32_t>(code));
    EXPECT_EQ(std::string(GetErrorState().place), PlaceText(where));
  }
}

// The datafile fixture. Options are read by SetUp: set them in the derived
// fixture's constructor.
class TreeTest : public ::testing::Test {
 protected:
  int32_t megabytes_ = 2;
  int64_t cacheBuffers_ = 4096;
  bool runWriteDaemon_ = false;

  void SetUp() override { Open(); }
  void TearDown() override { Close(); }

  void Open() {
    if (path_.empty()) {
      path_ = dir_.File("data/tree" + std::to_string(++datafiles_) + ".dat");
      CreateDatabaseFile(path_, megabytes_);
    }
    oldLogPath_ = LogFilePath();
    logPath_ = dir_.File("tree.log");
    SetLogFilePath(logPath_.c_str(), static_cast<int>(logPath_.size()));
    InitSpinLockTable();
    ASSERT_TRUE(InitEventTable(1));
    std::memset(&settings_, 0, sizeof settings_);
    settings_.DataFile = path_.c_str();
    ASSERT_NE(GetDatabaseTable(&settings_), nullptr);
    ASSERT_NE(db_buf_mgr_testing::BuildBufferCache(cacheBuffers_), nullptr);
    InitStringStack();
    InitGlobalRootCache();
    CreateJobRecord();
    worker_ = std::thread([] { ExtensionWorkerLoop(); });
    if (runWriteDaemon_) StartWriteDaemon();
  }
  void Close() {
    if (daemon_.joinable()) StopWriteDaemon();
    if (worker_.joinable()) {
      SetEventSlot(EventTable::ExtensionStop);
      worker_.join();
    }
    ReleaseJobRecord();
    ReleaseGlobalRootCache();
    ReleaseStringStack();
    FreeThreadFileTable();
    ReleaseBufferCache();
    ReleaseEventTable();
    ReleaseDatabaseTable();
    ReleaseSpinLockTable();
    SetLogFilePath(oldLogPath_.c_str(), static_cast<int>(oldLogPath_.size()));
  }
  // Closes and opens the same datafile again (everything cached is gone;
  // with the write daemon running everything changed was written first).
  void Reopen() {
    Close();
    Open();
  }

  void StartWriteDaemon() {
    SetWriteDaemonFailed(false);
    daemon_ = std::thread([] { WriteDaemonLoop(); });
    const int32_t replayed[] = {EventTable::BijReplayed};
    ASSERT_EQ(WaitAnyEvent(1, replayed, 10000), EventTable::BijReplayed);
    ASSERT_EQ(WriteDaemonStartResult(), 0);
    for (int i = 0; i < 10000 && GetBufferCache()->writeDaemonRunning.load() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void StopWriteDaemon() {
    SetEventSlot(EventTable::WriteStop);
    daemon_.join();
  }

  // The global's root, created when asked; 0 when it does not exist.
  uint64_t Root(const std::string& name, bool create) {
    StringStackGuard stack;
    EnsureCleanBuffers(kTreeChangeBlocks);
    SpinLockGuard lock(kDatabaseLock);
    BlockHandle h;
    h.databaseIndex = 0;
    const ORXValue* n = MakeStringValue(name.data(), static_cast<uint32_t>(name.size()));
    return FindGlobalRoot(n, h, create ? 1 : 0) == 1 ? h.blockNumber : 0;
  }

  // SET name(key)=value; answers the old value's text when asked and there was one.
  std::optional<std::string> Set(const std::string& name, const Key& key, const Sub& value,
                                 bool wantOld = false) {
    StringStackGuard stack;
    const uint64_t root = Root(name, true);
    EnsureCleanBuffers(kTreeChangeBlocks);
    SpinLockGuard lock(kDatabaseLock);
    const ORXValue* n = MakeStringValue(name.data(), static_cast<uint32_t>(name.size()));
    const ORXValue* old =
        SetNode(0, root, key.bytes.data(), key.count, n, PushSub(value), key.hash(), wantOld);
    if (old == nullptr) return std::nullopt;
    return ValueString(old);
  }
  // The node's value text, or nothing.
  std::optional<std::string> Get(const std::string& name, const Key& key) {
    StringStackGuard stack;
    const uint64_t root = Root(name, false);
    if (root == 0) return std::nullopt;
    EnsureCleanBuffers(kTreeChangeBlocks);
    SpinLockGuard lock(kDatabaseLock);
    BlockHandle h;
    h.databaseIndex = 0;
    h.blockNumber = root;
    FixBlockHandle(h);
    const ORXValue* v;
    try {
      v = FindNode(0, h, key.bytes.data(), key.count, key.hash());
    } catch (...) {
      UnfixBlocks(&h, 1);
      throw;
    }
    UnfixBlocks(&h, 1);
    if (v == nullptr) return std::nullopt;
    return ValueString(v);
  }
  // KILL, KVALUE, KSUBSCRIPTS through the kill entry points.
  void Kill(const std::string& name, const std::vector<Sub>& subs) {
    StringStackGuard stack;
    GlobalKill(PushGlobalReference(name, subs));
  }
  void KillValue(const std::string& name, const std::vector<Sub>& subs) {
    StringStackGuard stack;
    GlobalKillValue(PushGlobalReference(name, subs));
  }
  void KillSubscripts(const std::string& name, const std::vector<Sub>& subs) {
    StringStackGuard stack;
    GlobalKillSubscripts(PushGlobalReference(name, subs));
  }
  // $DATA through NodeData.
  int32_t Data(const std::string& name, const std::vector<Sub>& subs) {
    StringStackGuard stack;
    const uint64_t root = Root(name, false);
    if (root == 0) return 0;
    EnsureCleanBuffers(kTreeChangeBlocks);
    SpinLockGuard lock(kDatabaseLock);
    return Int32Of(NodeData(0, root, PushGlobalReference(name, subs), nullptr));
  }
  // The next (forward) or previous node after key, or nothing.
  std::optional<Key> QueryStep(const std::string& name, const Key& key, bool forward) {
    StringStackGuard stack;
    const uint64_t root = Root(name, false);
    if (root == 0) return std::nullopt;
    EnsureCleanBuffers(kTreeChangeBlocks);
    SpinLockGuard lock(kDatabaseLock);
    uint8_t out[kKeyBufferSize];
    int32_t count = 0;
    const int32_t found = forward ? FindNextNode(0, root, key.bytes.data(), key.count, out, &count)
                                  : FindPreviousNode(0, root, key.bytes.data(), key.count, out, &count);
    if (found == 0) return std::nullopt;
    return KeyFrom(out, count);
  }
  // $ORDER's step at the last level of key: the subscript found (encoded), or nothing.
  std::optional<std::vector<uint8_t>> OrderStep(const std::string& name, const Key& key, bool forward) {
    StringStackGuard stack;
    const uint64_t root = Root(name, false);
    if (root == 0) return std::nullopt;
    EnsureCleanBuffers(kTreeChangeBlocks);
    SpinLockGuard lock(kDatabaseLock);
    uint8_t out[kMaxEncodedSubscript];
    const int32_t found = forward ? FindNextSubscript(0, root, key.bytes.data(), key.count, out)
                                  : FindPreviousSubscript(0, root, key.bytes.data(), key.count, out);
    if (found == 0) return std::nullopt;
    return std::vector<uint8_t>(out, out + out[0] + 1);
  }

  // Every node of the global in order, walked with FindNextNode from the empty key.
  std::vector<Key> Walk(const std::string& name) {
    std::vector<Key> keys;
    Key at;
    for (std::optional<Key> next = QueryStep(name, at, true); next; next = QueryStep(name, *next, true))
      keys.push_back(*next);
    return keys;
  }

  // The map check of the whole datafile with no claims (maps only).
  std::vector<std::string> MapFindings() {
    SpinLockGuard lock(kDatabaseLock);
    return CheckDatafileMaps(0, {}, false);
  }

  // A copy of a block as the cache holds it.
  std::vector<uint8_t> ReadBlock(uint64_t block) {
    SpinLockGuard lock(kDatabaseLock);
    BlockHandle h;
    h.blockNumber = block;
    const uint8_t* p = FixBlock(h);
    std::vector<uint8_t> copy(p, p + kBlockSize);
    UnfixBlocks(&h, 1);
    return copy;
  }
  // Changes a cached block in place and releases it changed.
  template <typename F>
  void ChangeBlock(uint64_t block, F change) {
    SpinLockGuard lock(kDatabaseLock);
    BlockHandle h;
    h.blockNumber = block;
    FixBlockHandle(h);
    change(h.buffer);
    ReleaseBlocks(&h, 1, ReleaseMode::Changed);
  }

  platform::testing::TempDir dir_;
  static inline int datafiles_ = 0;
  std::string path_, logPath_, oldLogPath_;
  VMSettings settings_;
  std::thread worker_, daemon_;
};

}  // namespace orx::tree_testing
