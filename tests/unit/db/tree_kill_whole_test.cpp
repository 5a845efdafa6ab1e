// KILL of whole globals and of nodes reached through SET and the walks: the
// tree and its maps after large kills, long-string chains, the journal
// records of kills inside a transaction, Ctrl-Break and the database lock
// during long kills, and random kills checked against a model, the tree's
// structure and the block maps. The fixture is in tree_kill_test_support.h.
#include "tree_kill_test_support.h"

namespace orx::tree_testing {
namespace {

// ---------------------------------------------------------------------------
// Through SET and the walks.

TEST_F(KillTest, KillOfAWholeGlobalRemovesItAndItCanBeSetAgain) {
  Set("W", EncodeKey({}), "top");
  for (int i = 1; i <= 600; ++i) {
    Set("W", EncodeKey({i}), std::string(100, 'v'));
    if (i % 7 == 0) Set("W", EncodeKey({i, "sub"}), i);
  }
  Set("W", EncodeKey({3}), std::string(5000, 'L'));
  const uint64_t root = Root("W", false);
  const TreeScan before = CheckGlobals({"W"});
  ASSERT_TRUE(before.problems.empty()) << before.problems.front();
  ASSERT_GT(before.claims.size(), 5u);

  Kill("W", {});
  EXPECT_EQ(Root("W", false), 0u);
  EXPECT_EQ(Data("W", {}), 0);
  EXPECT_TRUE(Walk("W").empty());
  for (const BlockClaim& c : before.claims) EXPECT_EQ(MapEntryType(c.block), 0) << c.block;
  EXPECT_TRUE(MapFindings().empty());
  EXPECT_EQ(MapEntryType(root), 0);

  Set("W", EncodeKey({1}), 1);
  EXPECT_EQ(Get("W", EncodeKey({1})), "1");
  EXPECT_EQ(Data("W", {}), 10);
  const TreeScan after = CheckGlobals({"W"});
  EXPECT_TRUE(after.problems.empty()) << after.problems.front();
  ExpectNothingHeld();
}

TEST_F(KillTest, KillOfANodeTakesItsDescendantsOnly) {
  Set("X", EncodeKey({0}), "zero");
  Set("X", EncodeKey({1}), "one");
  Set("X", EncodeKey({1, 2}), "one-two");
  Set("X", EncodeKey({1, 2, 3}), "deep");
  Set("X", EncodeKey({1.5}), "half");
  Set("X", EncodeKey({10}), "ten");
  Set("X", EncodeKey({"a"}), "str");
  Kill("X", {1});
  EXPECT_EQ(Walk("X"), (std::vector<Key>{EncodeKey({0}), EncodeKey({1.5}), EncodeKey({10}), EncodeKey({"a"})}));
  EXPECT_EQ(Get("X", EncodeKey({10})), "ten");
  EXPECT_EQ(Data("X", {1}), 0);

  // A node without a value of its own but with descendants.
  Set("X", EncodeKey({2, 1}), "a");
  Set("X", EncodeKey({2, 2}), "b");
  Kill("X", {2});
  EXPECT_EQ(Data("X", {2}), 0);
  EXPECT_EQ(Walk("X").size(), 4u);
  EXPECT_TRUE(CheckGlobals({"X"}).problems.empty());
}

TEST_F(KillTest, KillValueAndKillSubscripts) {
  struct Case {
    const char* what;
    bool subscripts;  // KSUBSCRIPTS, else KVALUE
    int32_t data;     // $DATA(^K(1)) afterwards
    std::optional<std::string> value;
  } cases[] = {
      {"KVALUE keeps the descendants", false, 10, std::nullopt},
      {"KSUBSCRIPTS keeps the value", true, 1, "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Set("K", EncodeKey({1}), 5);
    Set("K", EncodeKey({1, 2}), 6);
    Set("K", EncodeKey({1, 2, 3}), 7);
    Set("K", EncodeKey({2}), 8);
    if (c.subscripts) {
      KillSubscripts("K", {1});
    } else {
      KillValue("K", {1});
    }
    EXPECT_EQ(Data("K", {1}), c.data);
    EXPECT_EQ(Get("K", EncodeKey({1})), c.value);
    EXPECT_EQ(Get("K", EncodeKey({2})), "8");
    EXPECT_TRUE(CheckGlobals({"K"}).problems.empty());
    Kill("K", {});
    EXPECT_EQ(Root("K", false), 0u);
  }
  // KSUBSCRIPTS of a node with neither value nor siblings removes the global.
  Set("K", EncodeKey({1, 1}), 1);
  KillSubscripts("K", {1});
  EXPECT_EQ(Root("K", false), 0u);
  // KSUBSCRIPTS of a leaf, and of a global without subscripts: no change to the value.
  Set("K", EncodeKey({}), "top");
  Set("K", EncodeKey({4}), "four");
  KillSubscripts("K", {4});
  EXPECT_EQ(Get("K", EncodeKey({4})), "four");
  KillSubscripts("K", {});
  EXPECT_EQ(Walk("K").size(), 0u);
  EXPECT_EQ(Get("K", EncodeKey({})), "top");
  ExpectNothingHeld();
}

TEST_F(KillTest, FirstRecordWithCompressedSuccessorThroughSet) {
  Set("F", EncodeKey({1, 1}), "a");
  Set("F", EncodeKey({1, 2}), "b");
  const uint64_t root = Root("F", false);
  ASSERT_EQ(ReadData(root).prefixes, (std::vector<int>{0, 1}));
  KillValue("F", {1, 1});
  const SeenData seen = ReadData(root);
  EXPECT_EQ(seen.recs, (std::vector<DataRec>{{EncodeKey({1, 2}), "b"}}));
  EXPECT_EQ(seen.prefixes, (std::vector<int>{0}));
  EXPECT_EQ(Get("F", EncodeKey({1, 2})), "b");
}

TEST_F(KillTest, TwoLevelTreeCollapsesIntoItsRoot) {
  // Grow the root by one split: an index root over two data blocks.
  const uint64_t root = Root("G", true);
  int n = 0;
  while (BlockTypeWord(ReadBlock(root).data()) != 4) {
    ++n;
    Set("G", EncodeKey({n}), std::string(200, 'g'));
    ASSERT_LT(n, 200);
  }
  uint64_t trailing = 0;
  const std::vector<IndexRec> separators = ReadIndex(root, &trailing);
  ASSERT_EQ(separators.size(), 1u);
  const uint64_t left = separators[0].child;
  // Every node below the separator lies in the left child.
  std::vector<Key> below;
  for (const Key& k : Walk("G")) {
    if (k < separators[0].key) below.push_back(k);
  }
  ASSERT_FALSE(below.empty());
  for (const Key& k : below) {
    StringStackGuard stack;
    KillValue("G", {static_cast<int>(Int32Of(DecodeSubscript(k.bytes.data())))});
  }
  EXPECT_EQ(Root("G", false), root);
  EXPECT_EQ(BlockTypeWord(ReadBlock(root).data()), 5);
  EXPECT_EQ(MapEntryType(left), 0);
  EXPECT_EQ(MapEntryType(trailing), 0);
  EXPECT_EQ(Walk("G").size(), static_cast<size_t>(n) - below.size());
  const TreeScan scan = CheckGlobals({"G"});
  EXPECT_TRUE(scan.problems.empty()) << scan.problems.front();
  // It grows again from there, with the same root.
  for (int i = 1; i <= 100; ++i) Set("G", EncodeKey({1000 + i}), std::string(200, 'h'));
  EXPECT_EQ(Root("G", false), root);
  EXPECT_TRUE(CheckGlobals({"G"}).problems.empty());
}

TEST_F(KillTest, LongStringChainsGoBackToTheMaps) {
  Set("LS", EncodeKey({1}), std::string(20000, 's'));
  Set("LS", EncodeKey({2}), 2);
  const uint64_t root = Root("LS", false);
  const SeenData seen = ReadData(root);
  ASSERT_EQ(seen.recs.size(), 2u);
  ASSERT_EQ(seen.recs[0].value.rfind("LONG:", 0), 0u);
  std::vector<uint64_t> chain;
  for (uint64_t b = std::stoull(seen.recs[0].value.substr(5)); b != 0;
       b = LoadU64(ReadBlock(b).data() + tl::kLongNextOffset)) {
    chain.push_back(b);
    ASSERT_LE(chain.size(), 5u);
  }
  ASSERT_EQ(chain.size(), 3u);
  for (uint64_t b : chain) EXPECT_EQ(MapEntryType(b), 6);

  Kill("LS", {1});
  for (uint64_t b : chain) EXPECT_EQ(MapEntryType(b), 0) << b;
  EXPECT_EQ(Get("LS", EncodeKey({2})), "2");
  EXPECT_EQ(Get("LS", EncodeKey({1})), std::nullopt);
  EXPECT_TRUE(MapFindings().empty());
  const TreeScan scan = CheckGlobals({"LS"});
  EXPECT_TRUE(scan.problems.empty()) << scan.problems.front();
}

// Kills of subtrees that span many blocks of a deep tree take the blocks
// wholly inside the subtree out at once: what is left must be exactly the
// nodes outside it, in a sound tree whose every block is claimed once.
TEST_F(KillTest, SubtreesSpanningManyBlocksGoWholeAndTheirBlocksGoBack) {
  std::map<Key, std::string> model;
  const auto set = [&](const std::vector<Sub>& subs, const std::string& value) {
    Set("T", EncodeKey(subs), value);
    model[EncodeKey(subs)] = value;
  };
  const auto drop = [&](const std::vector<Sub>& subs, bool keepNode) {
    const Key k = EncodeKey(subs);
    for (auto it = model.begin(); it != model.end();) {
      const bool under = it->first.count > k.count &&
                         KeyLength(it->first.bytes.data(), k.count) == static_cast<int32_t>(k.bytes.size()) &&
                         std::memcmp(it->first.bytes.data(), k.bytes.data(), k.bytes.size()) == 0;
      it = under || (!keepNode && it->first == k) ? model.erase(it) : std::next(it);
    }
  };
  const auto check = [&](const char* after) {
    SCOPED_TRACE(after);
    std::vector<Key> expected;
    for (const auto& [key, value] : model) expected.push_back(key);
    ASSERT_EQ(Walk("T"), expected);
    for (const auto& [key, value] : model) ASSERT_EQ(Get("T", key), value) << KeyText(key);
    const TreeScan scan = CheckGlobals({"T"});
    ASSERT_TRUE(scan.problems.empty()) << scan.problems.front();
    TreeCheckOptions options;
    options.exactPrefixes = false;
    options.uniformDepth = false;
    const TreeReport report = InspectTree(Root("T", false), options, "T");
    ASSERT_TRUE(report.findings.empty()) << report.findings.front();
    ExpectNothingHeld();
  };

  // Long second subscripts make long separators, and so a deeper tree.
  const auto wide = [](int i) {
    std::string s = std::to_string(10000 + i);
    return std::string(120, 'k') + s;
  };

  for (int a = 1; a <= 6; ++a) {
    set({a}, "node " + std::to_string(a));
    for (int i = 1; i <= 1200; ++i) {
      set({a, wide(i)}, std::string(60 + i % 50, static_cast<char>('a' + a)));
      if (i % 97 == 0) set({a, wide(i), "deep"}, std::to_string(i));
      if (i % 400 == 0) set({a, wide(i), "long"}, std::string(9000 + i, 'L'));  // a chain of two blocks
    }
  }
  const TreeScan grown = CheckGlobals({"T"});
  ASSERT_TRUE(grown.problems.empty()) << grown.problems.front();
  ASSERT_GE(grown.depth, 3);
  const uint64_t root = Root("T", false);

  Kill("T", {2});
  drop({2}, false);
  check("KILL of a first-level subtree");
  KillSubscripts("T", {4});
  drop({4}, true);
  check("KSUBSCRIPTS keeps the node itself");
  Kill("T", {5, wide(300)});
  drop({5, wide(300)}, false);
  check("KILL of a node without descendants in a deep tree");
  Kill("T", {6});
  drop({6}, false);
  check("KILL of the last subtree, which ends at the trailing children");
  Kill("T", {1});
  drop({1}, false);
  check("KILL of the first subtree, which starts at the first children");
  EXPECT_EQ(Root("T", false), root) << "the root keeps its number";
  const TreeScan left = CheckGlobals({"T"});
  EXPECT_LT(left.claims.size(), grown.claims.size() / 2) << "two subtrees of six are left";

  Kill("T", {});
  EXPECT_EQ(Root("T", false), 0u);
  EXPECT_TRUE(CheckGlobals({"T"}).problems.empty());
  EXPECT_TRUE(MapFindings().empty());
  ExpectNothingHeld();
}

// A damaged block among those a kill takes out whole stops the kill with
// DATABASE; the nodes outside the subtree stay as they were.
TEST_F(KillTest, ADamagedBlockInsideAKilledSubtreeRaisesDatabase) {
  for (int a = 1; a <= 3; ++a) {
    for (int i = 1; i <= 1500; ++i) Set("DM", EncodeKey({a, i}), std::string(80, 'd'));
  }
  // A data block wholly inside ^DM(2): its first and last keys lie there.
  const TreeScan scan = CheckGlobals({"DM"});
  ASSERT_TRUE(scan.problems.empty()) << scan.problems.front();
  uint64_t inside = 0;
  for (const BlockClaim& c : scan.claims) {
    if (c.type != BlockType::DataBlock) continue;
    const SeenData seen = ReadData(c.block);
    if (!seen.recs.empty() && EncodeKey({2, 1}) < seen.recs.front().key &&
        seen.recs.back().key < EncodeKey({2, 1500})) {
      inside = c.block;
      break;
    }
  }
  ASSERT_NE(inside, 0u);
  ChangeBlock(inside, [](uint8_t* b) { SetBlockTypeWord(b, BlockType::LongStringBlock); });
  ExpectRaise([&] { Kill("DM", {2}); }, ZErrorCode::Database, place::KillSubtreeBadBlock);
  ExpectNothingHeld();
  for (int a : {1, 3}) {
    for (int i = 1; i <= 1500; i += 37) EXPECT_EQ(Get("DM", EncodeKey({a, i})), std::string(80, 'd'));
  }
  EXPECT_EQ(Data("DM", {2}), 0) << "the subtree is out of the tree";
}

TEST_F(KillTest, JournalRecordsOfKillsInsideATransaction) {
  const auto fill = [&] {
    Set("J", EncodeKey({1, 2}), 6);
    Set("J", EncodeKey({1, 3}), "s");
    Set("J", EncodeKey({2}), std::string(20000, 'z'));
    Set("J", EncodeKey({3}), 3);
    Set("J", EncodeKey({9}), 9);  // keeps the global alive throughout
  };
  // The reference part of a record: namespace, name, count, key.
  const auto referenceOf = [](const std::vector<Sub>& subs) {
    Bytes b = {4, 0, '%', 'S', 'Y', 'S', 1, 0, 'J', static_cast<uint8_t>(subs.size())};
    const Key k = EncodeKey(subs);
    b.insert(b.end(), k.bytes.begin(), k.bytes.end());
    return b;
  };
  const auto payload = [](const Appended& a) {
    return Bytes(a.bytes.begin() + journal_layout::kHeaderSize, a.bytes.end());
  };
  const auto withValue = [](Bytes b, const Bytes& image) {
    b.insert(b.end(), image.begin(), image.end());
    return b;
  };
  const Bytes six = {0xFF, 0xFF, 6, 0, 0, 0};
  const Bytes s = {1, 0, 's'};

  fill();
  // Outside a transaction nothing is journaled.
  Database().journaled = 1;
  Kill("J", {3});
  EXPECT_TRUE(journal_.empty());

  Job().tlevel = 1;
  Job().transactionStamp = 77;
  Kill("J", {1});
  ASSERT_EQ(journal_.size(), 3u);
  // ^J(1) has no value of its own: a type-10 record; then each descendant.
  EXPECT_EQ(journal_[0].type, 10u);
  EXPECT_EQ(payload(journal_[0]), referenceOf({1}));
  EXPECT_EQ(journal_[1].type, 7u);
  EXPECT_EQ(payload(journal_[1]), withValue(referenceOf({1, 2}), six));
  EXPECT_EQ(journal_[2].type, 7u);
  EXPECT_EQ(payload(journal_[2]), withValue(referenceOf({1, 3}), s));
  for (const Appended& a : journal_) EXPECT_EQ(LoadU64(a.bytes.data() + journal_layout::kStampOffset), 77u);

  // KVALUE with and without a value; the long string's old value whole.
  journal_.clear();
  KillValue("J", {2});
  KillValue("J", {2});
  ASSERT_EQ(journal_.size(), 2u);
  EXPECT_EQ(journal_[0].type, 7u);
  Bytes longImage = {0x20, 0x4E};
  longImage.insert(longImage.end(), 20000, 'z');
  EXPECT_EQ(payload(journal_[0]), withValue(referenceOf({2}), longImage));
  EXPECT_EQ(journal_[1].type, 10u);

  // KSUBSCRIPTS: one record per deleted descendant, never the node itself.
  journal_.clear();
  Set("J", EncodeKey({4}), "keep");
  Set("J", EncodeKey({4, 1}), 6);
  KillSubscripts("J", {4});
  ASSERT_EQ(journal_.size(), 1u);
  EXPECT_EQ(payload(journal_[0]), withValue(referenceOf({4, 1}), six));

  // The switch off, or a database that is not journaled: nothing.
  journal_.clear();
  fill();
  Job().journalSwitch = 0;
  Kill("J", {1});
  Job().journalSwitch = 1;
  Database().journaled = 0;
  KillValue("J", {2});
  KillSubscripts("J", {});
  EXPECT_TRUE(journal_.empty());
  Job().tlevel = 0;
}

TEST_F(KillTest, CtrlBreakInterruptsALargeKillWithin256Nodes) {
  for (int i = 1; i <= 1000; ++i) Set("B", EncodeKey({1, i}), i);
  Set("B", EncodeKey({2}), "after");
  CurrentThreadContext()->interruptible = 1;

  // Outside a journaled transaction whole blocks go first: a break already
  // waiting stops the kill before it takes anything out.
  SetBreakFlag(1);
  ExpectRaise([&] { Kill("B", {1}); }, ZErrorCode::Interrupt, place::InterruptByBreak);
  ExpectNothingHeld();
  EXPECT_EQ(Walk("B").size(), 1001u);
  EXPECT_TRUE(MapFindings().empty());

  // Node by node (inside a journaled transaction) the break is polled
  // before every 256th node.
  Database().journaled = 1;
  Job().tlevel = 1;
  SetBreakFlag(1);
  ExpectRaise([&] { Kill("B", {1}); }, ZErrorCode::Interrupt, place::InterruptByBreak);
  EXPECT_EQ(BreakFlagValue(), 0u);  // the break was taken
  ExpectNothingHeld();
  const size_t left = Walk("B").size();
  EXPECT_LT(left, 1001u);        // some nodes were deleted ...
  EXPECT_GE(left, 1001u - 256u);  // ... and at most 256 of them
  const TreeScan scan = CheckGlobals({"B"});
  EXPECT_TRUE(scan.problems.empty()) << scan.problems.front();

  // KSUBSCRIPTS polls the same way; the kill then finishes.
  SetBreakFlag(1);
  ExpectRaise([&] { KillSubscripts("B", {1}); }, ZErrorCode::Interrupt, place::InterruptByBreak);
  EXPECT_LT(Walk("B").size(), left);
  Job().tlevel = 0;
  Database().journaled = 0;
  Kill("B", {1});
  EXPECT_EQ(Walk("B"), std::vector<Key>{EncodeKey({2})});
  EXPECT_TRUE(MapFindings().empty());

  // While the VM is being released the place differs.
  for (int i = 1; i <= 300; ++i) Set("B", EncodeKey({1, i}), i);
  SetShuttingDown(true);
  SetBreakFlag(1);
  ExpectRaise([&] { Kill("B", {1}); }, ZErrorCode::Interrupt, place::InterruptWhileReleasing);
  SetShuttingDown(false);

  // A thread that may not be interrupted leaves the flag alone.
  CurrentThreadContext()->interruptible = 0;
  SetBreakFlag(1);
  Kill("B", {1});
  EXPECT_EQ(BreakFlagValue(), 1u);
  SetBreakFlag(0);
  EXPECT_EQ(Walk("B").size(), 1u);
}

TEST_F(KillTest, ALongKillLetsOtherThreadsTakeTheLock) {
  for (int i = 1; i <= 20000; ++i) Set("LK", EncodeKey({i}), i);
  std::atomic<bool> killing{false}, stop{false};
  std::atomic<int> takenDuringKill{0};
  std::thread other([&] {
    while (!stop.load()) {
      if (!killing.load()) {
        std::this_thread::yield();
        continue;
      }
      SpinLock& lock = *SpinLockAt(kDatabaseLock);
      SpinLockAcquire(lock);
      if (killing.load()) ++takenDuringKill;
      SpinLockRelease(lock);
    }
  });
  // Node by node (inside a journaled transaction) the lock is given up
  // after every few nodes; a kill by whole blocks gives it up between the
  // blocks it frees, but is over too soon to be caught at it.
  Database().journaled = 1;
  Job().tlevel = 1;
  killing = true;
  Kill("LK", {});
  killing = false;
  stop = true;
  other.join();
  Job().tlevel = 0;
  Database().journaled = 0;
  EXPECT_GT(takenDuringKill.load(), 0);
  EXPECT_EQ(Root("LK", false), 0u);

  // A caller that holds the lock already keeps it throughout: the kill takes
  // it recursively and gives back only its own turns.
  for (int i = 1; i <= 2000; ++i) Set("LK", EncodeKey({i}), i);
  {
    SpinLockGuard held(kDatabaseLock);
    Kill("LK", {});
    EXPECT_EQ(SpinLockAt(kDatabaseLock)->owner.load(), CurrentLockOwnerId());
    EXPECT_EQ(SpinLockAt(kDatabaseLock)->count.load(), 1);
  }
  EXPECT_EQ(Root("LK", false), 0u);
  ExpectNothingHeld();
}

// Random kills of subtrees against a model, with the tree, the maps and the
// root's number checked as they go.
struct RandomKillParams {
  uint32_t seed;
  int nodes;
  int intRange;               // integer subscripts 1 .. intRange
  int stringShare;            // of 4 subscripts, this many are strings
  int stringSubscriptLength;  // long subscripts make a deeper tree
  int minDepth;               // the tree grown reaches at least this depth
};

void PrintTo(const RandomKillParams& p, std::ostream* os) {
  *os << "seed " << p.seed << ", " << p.nodes << " nodes, subscripts of " << p.stringSubscriptLength << " bytes";
}

class KillRandomTest : public KillTest, public ::testing::WithParamInterface<RandomKillParams> {};

TEST_P(KillRandomTest, MatchesTheModel) {
  const RandomKillParams& p = GetParam();
  SCOPED_TRACE(std::string("seed ") + std::to_string(p.seed));
  std::mt19937 rng(p.seed);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  const auto randomSub = [&]() -> Sub {
    if (pick(4) < p.stringShare) {
      return std::string(static_cast<size_t>(p.stringSubscriptLength), static_cast<char>('a' + pick(5)));
    }
    return pick(p.intRange) + 1;
  };
  const auto randomSubs = [&] {
    std::vector<Sub> subs;
    const int n = 1 + pick(3);
    for (int i = 0; i < n; ++i) subs.push_back(randomSub());
    return subs;
  };
  const auto randomValue = [&]() -> std::string {
    const int r = pick(100);
    if (r < 2) return std::string(static_cast<size_t>(2049 + pick(20000)), static_cast<char>('A' + pick(26)));
    if (r < 30) return std::string(static_cast<size_t>(100 + pick(400)), 'm');
    return std::to_string(rng());
  };

  std::map<Key, std::string> model;
  std::map<Key, std::vector<Sub>> subsOf;
  const std::string name = "R";
  const auto set = [&](const std::vector<Sub>& subs) {
    const Key k = EncodeKey(subs);
    const std::string v = randomValue();
    Set(name, k, v);
    model[k] = v;
    subsOf[k] = subs;
  };
  const auto under = [](const Key& k, const Key& prefix) {
    return k.count > prefix.count && KeyLength(k.bytes.data(), prefix.count) == static_cast<int32_t>(prefix.bytes.size()) &&
           std::memcmp(k.bytes.data(), prefix.bytes.data(), prefix.bytes.size()) == 0;
  };
  // A random existing node, or a prefix of one, or an absent node.
  const auto target = [&]() -> std::vector<Sub> {
    if (model.empty() || pick(5) == 0) return randomSubs();
    auto it = model.begin();
    std::advance(it, pick(static_cast<int>(model.size())));
    std::vector<Sub> subs = subsOf[it->first];
    subs.erase(subs.begin() + 1 + pick(static_cast<int>(subs.size())), subs.end());
    return subs;
  };

  for (int i = 0; i < p.nodes; ++i) set(randomSubs());
  uint64_t root = Root(name, false);
  ASSERT_NE(root, 0u);
  const TreeScan grown = CheckGlobals({name});
  ASSERT_TRUE(grown.problems.empty()) << grown.problems.front();
  ASSERT_GE(grown.depth, p.minDepth);

  for (int step = 0; step < 300; ++step) {
    const int op = pick(10);
    const std::vector<Sub> subs = target();
    const Key k = EncodeKey(subs);
    if (op < 3) {
      Kill(name, subs);
      for (auto it = model.begin(); it != model.end();) it = (it->first == k || under(it->first, k)) ? model.erase(it) : std::next(it);
    } else if (op < 5) {
      KillValue(name, subs);
      model.erase(k);
    } else if (op < 7) {
      KillSubscripts(name, subs);
      for (auto it = model.begin(); it != model.end();) it = under(it->first, k) ? model.erase(it) : std::next(it);
    } else {
      for (int j = 0; j < 1 + pick(60); ++j) set(randomSubs());
    }
    const uint64_t now = Root(name, false);
    if (model.empty()) {
      EXPECT_EQ(now, 0u) << "step " << step;
      root = 0;
    } else if (root == 0) {
      root = now;  // created again
    } else {
      ASSERT_EQ(now, root) << "root moved at step " << step;
    }
    if (step % 5 == 0 || step == 299) {
      std::vector<Key> expected;
      for (const auto& [key, value] : model) expected.push_back(key);
      ASSERT_EQ(Walk(name), expected) << "step " << step;
      for (const auto& [key, value] : model) ASSERT_EQ(Get(name, key), value) << KeyText(key);
      const TreeScan scan = CheckGlobals({name});
      ASSERT_TRUE(scan.problems.empty()) << "step " << step << ": " << scan.problems.front();
      EXPECT_EQ(scan.keys, expected);
      if (root != 0) {
        // The shared checker too. A kill may leave a follower compressed on
        // fewer subscripts than it shares with a new full key, and bypassing
        // an index block shortens one path of the tree.
        TreeCheckOptions options;
        options.exactPrefixes = false;
        options.uniformDepth = false;
        const TreeReport report = InspectTree(root, options, name);
        ASSERT_TRUE(report.findings.empty()) << "step " << step << ": " << report.findings.front();
        EXPECT_EQ(report.keys, expected);
      }
    }
  }
  Kill(name, {});
  EXPECT_EQ(Root(name, false), 0u);
  EXPECT_TRUE(CheckGlobals({name}).problems.empty());
  EXPECT_TRUE(MapFindings().empty());
  ExpectNothingHeld();
}

INSTANTIATE_TEST_SUITE_P(Seeds, KillRandomTest,
                         ::testing::Values(RandomKillParams{11, 3000, 40, 1, 3, 2},
                                           RandomKillParams{12345, 2000, 12, 1, 5, 2},
                                           RandomKillParams{7, 3000, 30, 3, 200, 3},
                                           RandomKillParams{99, 2500, 20, 3, 240, 3}),
                         [](const ::testing::TestParamInfo<RandomKillParams>& info) {
                           return std::string(info.param.stringSubscriptLength > 100 ? "LongKeys" : "ShortKeys") +
                                  std::to_string(info.param.seed);
                         });

// A large kill that gives the database lock up as it goes, while the write
// daemon writes the changes out of a small cache.
class KillWithWriteDaemonTest : public KillTest {
 protected:
  KillWithWriteDaemonTest() {
    runWriteDaemon_ = true;
    cacheBuffers_ = 96;
  }
};

TEST_F(KillWithWriteDaemonTest, LargeKillThroughASmallCache) {
  for (int i = 1; i <= 3000; ++i) Set("WD", EncodeKey({i, "node"}), std::string(150, 'w'));
  Set("KEEP", EncodeKey({1}), "kept");
  Kill("WD", {});
  EXPECT_EQ(Root("WD", false), 0u);
  ExpectNothingHeld();
  Reopen();
  EXPECT_EQ(Root("WD", false), 0u);
  EXPECT_EQ(Get("KEEP", EncodeKey({1})), "kept");
  const TreeScan scan = CheckGlobals({"KEEP"});
  EXPECT_TRUE(scan.problems.empty()) << scan.problems.front();
}

}  // namespace
}  // namespace orx::tree_testing
