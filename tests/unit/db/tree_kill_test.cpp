// KILL, KVALUE and KSUBSCRIPTS of global nodes, on hand-built trees: the
// common prologue (subscript checks, the database of "%SYS", naked
// indicator, mounted and read-only checks), the repair of data and index
// blocks as records go (byte for byte where the result is fixed), the root
// collapse that keeps the root's number, the removal of an emptied global
// and damaged blocks. Kills through SET and the walks, journal records,
// Ctrl-Break and random kills are in tree_kill_whole_test.cpp; the fixture
// is in tree_kill_test_support.h.
#include "tree_kill_test_support.h"

namespace orx::tree_testing {
namespace {

// ---------------------------------------------------------------------------
// The prologue.

TEST_F(KillTest, SubscriptChecksComeFirst) {
  struct Case {
    const char* what;
    std::vector<Sub> subs;
    uint32_t nullSubscripts;
    std::optional<ErrorPlace> error;
  } cases[] = {
      {"empty subscript", {1, ""}, 0, place::NullSubscriptNotAllowed},
      {"empty subscript allowed", {1, ""}, 1, std::nullopt},
      {"257-byte subscript", {std::string(257, 'a')}, 0, place::SubscriptStringTooLong},
      {"256-byte subscript", {std::string(256, 'a')}, 0, std::nullopt},
      {"key estimate 1,025", {std::string(250, 'a'), std::string(250, 'b'), std::string(250, 'c'),
                              std::string(250, 'd'), std::string(20, 'e')},
       0, place::SubscriptKeyTooLong},
      {"key estimate 1,024", {std::string(250, 'a'), std::string(250, 'b'), std::string(250, 'c'),
                              std::string(250, 'd'), std::string(19, 'e')},
       0, std::nullopt},
  };
  // No journal record is built here (it would encode the subscripts).
  Job().journalSwitch = 0;
  for (const Case& c : cases) {
    for (void (*kill)(const ORXValue*) : {GlobalKill, GlobalKillValue, GlobalKillSubscripts}) {
      SCOPED_TRACE(c.what);
      Job().nullSubscripts = c.nullSubscripts;
      StringStackGuard stack;
      const ORXValue* ref = PushGlobalReference("NOSUCH", c.subs);
      if (c.error) {
        ExpectRaise([&] { kill(ref); }, ZErrorCode::Subscript, *c.error);
      } else {
        kill(ref);
      }
      ExpectNothingHeld();
    }
  }
  EXPECT_EQ(Root("NOSUCH", false), 0u);
}

TEST_F(KillTest, KillOfAnAbsentGlobalChangesNothingAndJournalsOneRecord) {
  PerfCounters counters{};
  PerfCounters* saved = gPerfCounters.exchange(&counters);
  const std::vector<std::string> before = MapFindings();
  Kill("ABSENT", {1, "x"});
  ASSERT_EQ(journal_.size(), 1u);
  EXPECT_EQ(journal_[0].type, 10u);
  // The reference: the job's namespace, the name, the count and the key.
  Bytes reference = {4, 0, '%', 'S', 'Y', 'S', 6, 0, 'A', 'B', 'S', 'E', 'N', 'T', 2};
  const Key k = EncodeKey({1, "x"});
  reference.insert(reference.end(), k.bytes.begin(), k.bytes.end());
  EXPECT_EQ(Bytes(journal_[0].bytes.begin() + journal_layout::kHeaderSize, journal_[0].bytes.end()), reference);
  EXPECT_EQ(counters.running[kPerfGlobalsKill].load(), 1u);

  // Not even a database that is journaled, nor a transaction, is needed;
  // KVALUE and KSUBSCRIPTS of an absent global journal nothing.
  journal_.clear();
  Database().journaled = 1;
  Job().tlevel = 1;
  KillValue("ABSENT", {1});
  KillSubscripts("ABSENT", {1});
  EXPECT_TRUE(journal_.empty());
  Database().journaled = 0;
  Job().tlevel = 0;

  // The job's journaling switch off: nothing.
  Job().journalSwitch = 0;
  Kill("ABSENT", {1});
  EXPECT_TRUE(journal_.empty());
  Job().journalSwitch = 1;

  // The journal daemon neither counts nor journals.
  CurrentThreadContext()->isJournalDaemon = 1;
  Kill("ABSENT", {1});
  CurrentThreadContext()->isJournalDaemon = 0;
  EXPECT_TRUE(journal_.empty());
  EXPECT_EQ(counters.running[kPerfGlobalsKill].load(), 2u);
  gPerfCounters.store(saved);

  EXPECT_EQ(Root("ABSENT", false), 0u);
  EXPECT_EQ(MapFindings(), before);
  ExpectNothingHeld();
}

TEST_F(KillTest, AbsentGlobalWithAnUnencodableSubscriptFailsOnlyWhenJournaled) {
  // 251 to 256 bytes pass the checks; the journal record encodes them.
  const std::vector<Sub> subs = {std::string(251, 'q')};
  ExpectRaise([&] { Kill("ABSENT", subs); }, ZErrorCode::Subscript, place::SubscriptNotEncodable);
  ExpectNothingHeld();
  Job().journalSwitch = 0;
  Kill("ABSENT", subs);
  EXPECT_TRUE(journal_.empty());
}

TEST_F(KillTest, MountedAndReadOnlyChecksNeedTheGlobal) {
  const uint64_t root = Root("RO", true);
  ASSERT_NE(root, 0u);
  struct Case {
    void (*kill)(const ORXValue*);
    ErrorPlace notMounted;
    ErrorPlace readOnly;
  } cases[] = {
      {GlobalKill, place::GlobalKillNotMounted, place::GlobalKillReadOnly},
      {GlobalKillValue, place::GlobalKillValueNotMounted, place::GlobalKillValueReadOnly},
      {GlobalKillSubscripts, place::GlobalKillSubscriptsNotMounted, place::GlobalKillSubscriptsReadOnly},
  };
  for (const Case& c : cases) {
    StringStackGuard stack;
    const ORXValue* ro = PushGlobalReference("RO", {1});
    Database().mounted = 0;
    ExpectRaise([&] { c.kill(ro); }, ZErrorCode::Database, c.notMounted);
    // Not mounted is tested first.
    Database().readOnly = 1;
    ExpectRaise([&] { c.kill(ro); }, ZErrorCode::Database, c.notMounted);
    Database().mounted = 1;
    ExpectRaise([&] { c.kill(ro); }, ZErrorCode::DbReadOnly, c.readOnly);
    // A global that does not exist is no error on a read-only database.
    c.kill(PushGlobalReference("NOSUCH", {1}));
    Database().readOnly = 0;
    ExpectNothingHeld();
  }
  EXPECT_EQ(Root("RO", false), root);
  EXPECT_TRUE(journal_.size() == 1 && journal_[0].type == 10);  // the KILL of ^NOSUCH(1)
}

TEST_F(KillTest, KillsMoveTheNakedIndicatorWhileItIsValid) {
  gNakedValid = 1;
  KillValue("NAKED", {7, "s"});
  const ORXValue* indicator = AsValue(NakedIndicatorArea());
  const ORXValue* name;
  std::memcpy(&name, NakedIndicatorArea() + reference::kName, sizeof name);
  EXPECT_EQ(ValueString(name), "NAKED");
  ASSERT_EQ(ReferenceSubscriptCount(indicator), 2);
  EXPECT_EQ(ValueString(ReferenceSubscript(indicator, 0)), "7");
  EXPECT_EQ(ValueString(ReferenceSubscript(indicator, 1)), "s");
  ASSERT_NE(Job().frames[0].nakedCopy, nullptr);
  uint16_t n;
  std::memcpy(&n, Job().frames[0].nakedCopy, 2);
  EXPECT_EQ(std::memcmp(Job().frames[0].nakedCopy + 2, NakedIndicatorArea(), n), 0);

  // While it is not valid it stays where it is.
  gNakedValid = 0;
  KillSubscripts("OTHER", {1});
  std::memcpy(&name, NakedIndicatorArea() + reference::kName, sizeof name);
  EXPECT_EQ(ValueString(name), "NAKED");

  // A subscript check that fails comes before the indicator moves.
  gNakedValid = 1;
  ExpectRaise([&] { Kill("BAD", {""}); }, ZErrorCode::Subscript, place::NullSubscriptNotAllowed);
  std::memcpy(&name, NakedIndicatorArea() + reference::kName, sizeof name);
  EXPECT_EQ(ValueString(name), "NAKED");
}

TEST_F(KillTest, RoutineObjectNodeWithNoCacheAndNoSlots) {
  // ^rOBJ(name): with no routine cache and no routine in a slot there is
  // nothing to drop, and the kill goes on as for any global.
  Kill("rOBJ", {"ROU"});
  KillValue("rOBJ", {"ROU"});
  ASSERT_EQ(journal_.size(), 1u);
  EXPECT_EQ(journal_[0].type, 10u);
}

// No database table: the database of "%SYS" cannot be found.
class KillWithoutDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitStringStack();
    CreateJobRecord();
    saved_ = gNakedValid;
  }
  void TearDown() override {
    gNakedValid = saved_;
    ReleaseJobRecord();
    ReleaseStringStack();
  }
  uint32_t saved_ = 0;
};

TEST_F(KillWithoutDatabaseTest, NamespaceErrorAfterTheNakedIndicatorMoved) {
  ASSERT_EQ(GetDatabaseTable(), nullptr);
  gNakedValid = 1;
  struct Case {
    void (*kill)(const ORXValue*);
    ErrorPlace where;
    const char* name;
  } cases[] = {
      {GlobalKill, place::GlobalKillUnknownNamespace, "K"},
      {GlobalKillValue, place::GlobalKillValueUnknownNamespace, "KV"},
      {GlobalKillSubscripts, place::GlobalKillSubscriptsUnknownNamespace, "KS"},
  };
  for (const Case& c : cases) {
    StringStackGuard stack;
    ExpectRaise([&] { c.kill(PushGlobalReference(c.name, {3})); }, ZErrorCode::Namespace, c.where);
    const ORXValue* name;
    std::memcpy(&name, NakedIndicatorArea() + reference::kName, sizeof name);
    EXPECT_EQ(ValueString(name), c.name);
    EXPECT_EQ(SpinLockAt(kDatabaseLock) == nullptr || SpinLockAt(kDatabaseLock)->owner.load() == 0, true);
  }
  // The subscript checks still come first.
  StringStackGuard stack;
  ExpectRaise([&] { GlobalKill(PushGlobalReference("K", {""})); }, ZErrorCode::Subscript,
              place::NullSubscriptNotAllowed);
}

// ---------------------------------------------------------------------------
// Data blocks, on hand-built roots (KVALUE needs no walk).

TEST_F(KillTest, DataBlockRecordsGoAndTheFollowerTakesAWholeKey) {
  const Key k1 = EncodeKey({1}), k2 = EncodeKey({2}), k3 = EncodeKey({3}), k5 = EncodeKey({5});
  const Key k11 = EncodeKey({1, 1}), k12 = EncodeKey({1, 2}), k13 = EncodeKey({1, 3}),
            k125 = EncodeKey({1, 2, 5}), k111 = EncodeKey({1, 1, 1}), none = EncodeKey({});
  struct Case {
    const char* what;
    std::vector<DataRec> before;
    std::vector<Sub> kill;
    std::vector<DataRec> after;
    bool sameAsFresh;  // the block equals a freshly laid-out one
  } cases[] = {
      {"first record, compressed follower", {{k11, "a"}, {k12, "b"}, {k2, "c"}}, {1, 1}, {{k12, "b"}, {k2, "c"}}, true},
      {"compressed record in the middle", {{k11, "a"}, {k12, "b"}, {k13, "c"}}, {1, 2}, {{k11, "a"}, {k13, "c"}}, true},
      {"whole key, whole-key follower", {{k1, "a"}, {k2, "b"}, {k3, "c"}}, {2}, {{k1, "a"}, {k3, "c"}}, true},
      {"last record", {{k1, "a"}, {k2, "b"}, {k3, "c"}}, {3}, {{k1, "a"}, {k2, "b"}}, true},
      {"absent key after all", {{k1, "a"}, {k2, "b"}}, {5}, {{k1, "a"}, {k2, "b"}}, true},
      {"absent descendant", {{k11, "a"}, {k12, "b"}}, {1, 1, 1}, {{k11, "a"}, {k12, "b"}}, true},
      {"absent ancestor", {{k11, "a"}, {k12, "b"}}, {1}, {{k11, "a"}, {k12, "b"}}, true},
      {"node without subscripts", {{none, "top"}, {k1, "a"}}, {}, {{k1, "a"}}, true},
      // (1,2,5) stays compressed against (1,1)'s first subscript: decoded
      // the same, though a fresh layout would share two subscripts.
      {"follower with compressed followers",
       {{k11, "a"}, {k12, "b"}, {k125, "c"}, {k13, "d"}}, {1, 1}, {{k12, "b"}, {k125, "c"}, {k13, "d"}}, false},
      {"long values around", {{k1, std::string(2000, 'x')}, {k11, std::string(2048, 'y')}, {k12, "z"}}, {1, 1},
       {{k1, std::string(2000, 'x')}, {k12, "z"}}, true},
  };
  (void)k5;
  (void)k111;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t root = Root("D", true);
    WriteData(root, "D", c.before);
    KillValue("D", c.kill);
    const SeenData seen = ReadData(root);
    EXPECT_EQ(seen.recs, c.after);
    ASSERT_FALSE(seen.prefixes.empty());
    EXPECT_EQ(seen.prefixes[0], 0);
    for (size_t i = 0; i < seen.recs.size(); ++i) EXPECT_EQ(seen.hashes[i], seen.recs[i].key.hash()) << i;
    if (c.sameAsFresh) ExpectBlockBytes(root, ExpectedData("D", c.after), c.what);
    EXPECT_EQ(Root("D", false), root);
    ExpectNothingHeld();
  }
  EXPECT_TRUE(MapFindings().empty());
}

TEST_F(KillTest, EmptiedRootRemovesTheGlobal) {
  const uint64_t root = Root("E", true);
  WriteData(root, "E", {{EncodeKey({1}), "only"}});
  ASSERT_EQ(MapEntryType(root), 5);
  KillValue("E", {2});  // not there: the global stays
  EXPECT_EQ(Root("E", false), root);
  KillValue("E", {1});
  EXPECT_EQ(Root("E", false), 0u);
  EXPECT_EQ(MapEntryType(root), 0);
  EXPECT_TRUE(MapFindings().empty());
  EXPECT_TRUE(CheckGlobals({"E"}).problems.empty());
  // The name can be used again.
  EXPECT_NE(Root("E", true), 0u);
  ExpectNothingHeld();
}

// ---------------------------------------------------------------------------
// Index blocks, on hand-built two- and three-level trees.

class KillIndexTest : public KillTest {
 protected:
  // Turns the global's root into an index block as root growth does (its map
  // entry becomes 4) and makes the data children.
  uint64_t IndexRoot(const std::string& name) {
    const uint64_t root = Root(name, true);
    SetMapEntryType(root, BlockType::IndexBlock);
    return root;
  }
  uint64_t DataChild(const std::string& name, const std::vector<DataRec>& recs) {
    const uint64_t b = NewBlock(BlockType::DataBlock);
    WriteData(b, name, recs);
    return b;
  }
};

TEST_F(KillIndexTest, EmptiedChildOfAWholeKeySeparatorGivesTheFollowerItsWholeKey) {
  const uint64_t root = IndexRoot("I");
  const uint64_t a = DataChild("I", {{EncodeKey({1, 1}), "a"}});
  const uint64_t b = DataChild("I", {{EncodeKey({1, 6}), "b"}});
  const uint64_t c = DataChild("I", {{EncodeKey({1, 9}), "c"}, {EncodeKey({2}), "d"}});
  WriteIndex(root, "I", {{EncodeKey({1, 5}), a}, {EncodeKey({1, 9}), b}}, c);
  // The second separator is compressed against the first.
  ASSERT_EQ(ReadBlock(root)[tl::kRecordsOffset + 12 + 8 + tl::kIndexPrefixOffset], 1);

  KillValue("I", {1, 1});
  ExpectBlockBytes(root, ExpectedIndex("I", {{EncodeKey({1, 9}), b}}, c), "rewritten separator");
  EXPECT_EQ(MapEntryType(a), 0);
  EXPECT_EQ(ReadData(b).recs, (std::vector<DataRec>{{EncodeKey({1, 6}), "b"}}));
  const TreeScan scan = CheckGlobals({"I"});
  EXPECT_TRUE(scan.problems.empty()) << scan.problems.front();
  EXPECT_EQ(scan.keys.size(), 3u);
  ExpectNothingHeld();
}

TEST_F(KillIndexTest, EmptiedChildOfACompressedSeparatorCutsIt) {
  const uint64_t root = IndexRoot("J");
  const uint64_t a = DataChild("J", {{EncodeKey({1, 1}), "a"}});
  const uint64_t b = DataChild("J", {{EncodeKey({1, 6}), "b"}});
  const uint64_t c = DataChild("J", {{EncodeKey({2}), "d"}});
  WriteIndex(root, "J", {{EncodeKey({1, 5}), a}, {EncodeKey({1, 9}), b}}, c);
  KillValue("J", {1, 6});
  ExpectBlockBytes(root, ExpectedIndex("J", {{EncodeKey({1, 5}), a}}, c), "separator cut");
  EXPECT_EQ(MapEntryType(b), 0);
  EXPECT_TRUE(CheckGlobals({"J"}).problems.empty());
}

TEST_F(KillIndexTest, EmptiedTrailingChildPassesToTheLastSeparatorsChild) {
  const uint64_t root = IndexRoot("T");
  const uint64_t a = DataChild("T", {{EncodeKey({1}), "a"}});
  const uint64_t b = DataChild("T", {{EncodeKey({5}), "b"}});
  const uint64_t c = DataChild("T", {{EncodeKey({10}), "c"}});
  WriteIndex(root, "T", {{EncodeKey({5}), a}, {EncodeKey({9}), b}}, c);
  KillValue("T", {10});
  ExpectBlockBytes(root, ExpectedIndex("T", {{EncodeKey({5}), a}}, b), "trailing child replaced");
  EXPECT_EQ(MapEntryType(c), 0);
  EXPECT_TRUE(CheckGlobals({"T"}).problems.empty());
}

TEST_F(KillIndexTest, RootCollapsesIntoItsLastChildAndKeepsItsNumber) {
  struct Case {
    const char* what;
    std::vector<std::vector<Sub>> kills;
    bool leftSurvives;  // the left child is the one copied into the root
  } cases[] = {
      {"left child emptied", {{1}, {2}}, false},
      {"trailing child emptied", {{5}, {6}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t root = IndexRoot("C");
    const std::vector<DataRec> left = {{EncodeKey({1}), "a"}, {EncodeKey({2}), "b"}};
    const std::vector<DataRec> right = {{EncodeKey({5}), "c"}, {EncodeKey({6}), "d"}};
    const uint64_t a = DataChild("C", left);
    const uint64_t t = DataChild("C", right);
    WriteIndex(root, "C", {{EncodeKey({5}), a}}, t);
    KillValue("C", c.kills[0]);
    EXPECT_EQ(BlockTypeWord(ReadBlock(root).data()), 4);
    KillValue("C", c.kills[1]);
    EXPECT_EQ(Root("C", false), root);
    EXPECT_EQ(BlockTypeWord(ReadBlock(root).data()), 5);
    EXPECT_EQ(ReadData(root).recs, c.leftSurvives ? left : right);
    // Both children went back to the maps; the root's entry was not changed.
    EXPECT_EQ(MapEntryType(a), 0);
    EXPECT_EQ(MapEntryType(t), 0);
    EXPECT_EQ(MapEntryType(root), 4);
    const TreeScan scan = CheckGlobals({"C"});
    EXPECT_TRUE(scan.problems.empty()) << scan.problems.front();
    ExpectNothingHeld();
    // Empty the global for the next case.
    KillValue("C", c.leftSurvives ? std::vector<Sub>{1} : std::vector<Sub>{5});
    KillValue("C", c.leftSurvives ? std::vector<Sub>{2} : std::vector<Sub>{6});
    EXPECT_EQ(Root("C", false), 0u);
    EXPECT_EQ(MapEntryType(root), 0);
  }
  EXPECT_TRUE(MapFindings().empty());
}

TEST_F(KillIndexTest, InnerIndexLeftWithOneChildIsBypassed) {
  const uint64_t root = IndexRoot("L");
  const uint64_t d1 = DataChild("L", {{EncodeKey({1}), "1"}});
  const uint64_t d2 = DataChild("L", {{EncodeKey({20}), "20"}});
  const uint64_t d3 = DataChild("L", {{EncodeKey({60}), "60"}});
  const uint64_t d4 = DataChild("L", {{EncodeKey({80}), "80"}});
  const uint64_t i1 = NewBlock(BlockType::IndexBlock);
  const uint64_t i2 = NewBlock(BlockType::IndexBlock);
  WriteIndex(i1, "L", {{EncodeKey({10}), d1}}, d2);
  WriteIndex(i2, "L", {{EncodeKey({70}), d3}}, d4);
  WriteIndex(root, "L", {{EncodeKey({50}), i1}}, i2);
  EXPECT_TRUE(CheckGlobals({"L"}).problems.empty());

  KillValue("L", {1});
  // I1 kept only D2: the root points at D2 directly; D1 and I1 are free.
  ExpectBlockBytes(root, ExpectedIndex("L", {{EncodeKey({50}), d2}}, i2), "bypassed inner index");
  EXPECT_EQ(MapEntryType(d1), 0);
  EXPECT_EQ(MapEntryType(i1), 0);

  // The same on the trailing side, then the root collapses onto D2.
  KillValue("L", {80});
  ExpectBlockBytes(root, ExpectedIndex("L", {{EncodeKey({50}), d2}}, d3), "bypassed trailing index");
  EXPECT_EQ(MapEntryType(i2), 0);
  KillValue("L", {60});
  EXPECT_EQ(BlockTypeWord(ReadBlock(root).data()), 5);
  EXPECT_EQ(ReadData(root).recs, (std::vector<DataRec>{{EncodeKey({20}), "20"}}));
  const TreeScan scan = CheckGlobals({"L"});
  EXPECT_TRUE(scan.problems.empty()) << scan.problems.front();
  ExpectNothingHeld();
}

TEST_F(KillIndexTest, SkipSearchFindsTheChildAmongManySeparators) {
  // 40 children under one root; every key sits in the child its separators
  // name, including keys equal to a separator (they belong to the right).
  const uint64_t root = IndexRoot("S");
  std::vector<IndexRec> separators;
  std::vector<uint64_t> children;
  for (int i = 0; i <= 40; ++i) {
    children.push_back(DataChild("S", {{EncodeKey({10 * i}), "v"}, {EncodeKey({10 * i + 5}), "w"}}));
  }
  for (int i = 1; i <= 40; ++i) separators.push_back({EncodeKey({10 * i}), children[static_cast<size_t>(i - 1)]});
  WriteIndex(root, "S", separators, children.back());
  for (int i = 0; i <= 40; ++i) {
    KillValue("S", {10 * i});
    EXPECT_EQ(ReadData(children[static_cast<size_t>(i)]).recs, (std::vector<DataRec>{{EncodeKey({10 * i + 5}), "w"}}))
        << i;
  }
  EXPECT_TRUE(CheckGlobals({"S"}).problems.empty());
}

TEST_F(KillIndexTest, ChildZeroIsAnEmptySubtree) {
  const uint64_t root = IndexRoot("Z");
  const uint64_t t = DataChild("Z", {{EncodeKey({9}), "x"}});
  WriteIndex(root, "Z", {{EncodeKey({5}), 0}}, t);
  const Bytes before = ReadBlock(root);
  KillValue("Z", {1});
  EXPECT_EQ(ReadBlock(root), before);
  ExpectNothingHeld();
}

TEST_F(KillIndexTest, DamagedBlocksRaiseDatabase) {
  // A root of a type no tree block has.
  const uint64_t root = Root("BAD", true);
  ChangeBlock(root, [](uint8_t* b) { SetBlockTypeWord(b, BlockType::LongStringBlock); });
  ExpectRaise([&] { KillValue("BAD", {1}); }, ZErrorCode::Database, place::KillSubtreeBadBlock);
  EXPECT_EQ(std::string(GetErrorState().place), "db_gbl_tree_del*614");
  ExpectNothingHeld();

  // A child that is a free block.
  const uint64_t free = NewBlock(BlockType::DataBlock);
  ChangeBlock(free, [](uint8_t* b) { std::memset(b, 0, kBlockSize); });
  WriteIndex(root, "BAD", {}, free);
  ExpectRaise([&] { KillValue("BAD", {1}); }, ZErrorCode::Database, place::KillSubtreeBadBlock);
  ExpectNothingHeld();

  // A cycle of child pointers ends as damage, not as a crash.
  WriteIndex(root, "BAD", {}, root);
  ExpectRaise([&] { KillValue("BAD", {1}); }, ZErrorCode::Database, place::TreeBlockDamaged);
  ExpectNothingHeld();

  // A record longer than the used area.
  WriteData(root, "BAD", {{EncodeKey({1}), "abc"}});
  ChangeBlock(root, [](uint8_t* b) { StoreU16(b + tl::kRecordsOffset + tl::kDataLengthOffset, 400); });
  ExpectRaise([&] { KillValue("BAD", {1}); }, ZErrorCode::Database, place::TreeBlockDamaged);
  ExpectNothingHeld();

  // A used count beyond the record area.
  WriteData(root, "BAD", {{EncodeKey({1}), "abc"}});
  ChangeBlock(root, [](uint8_t* b) { SetTreeBlockUsed(b, 9000); });
  ExpectRaise([&] { KillValue("BAD", {1}); }, ZErrorCode::Database, place::TreeBlockDamaged);
  ExpectNothingHeld();

  // A compressed first record in an index block.
  WriteIndex(root, "BAD", {{EncodeKey({5}), free}}, free);
  ChangeBlock(root, [](uint8_t* b) { b[tl::kRecordsOffset + tl::kIndexPrefixOffset] = 1; });
  ExpectRaise([&] { KillValue("BAD", {1}); }, ZErrorCode::Database, place::TreeBlockDamaged);
  ExpectNothingHeld();
}

}  // namespace
}  // namespace orx::tree_testing
