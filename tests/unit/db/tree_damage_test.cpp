// tree_damage_test.cpp - damaged datafile blocks met by every kind of read:
// a global's lookup, $DATA, $QUERY and $ORDER both ways, the walk over the
// global names, a long string, KILL, and a SET that allocates.
//
// One datafile is built once per test: ^D, a tree of three levels (keys of
// three long string subscripts, so that a block holds a dozen of them) with
// one 20,000-byte value, ^E of one data block, and 150 small globals that
// spread the directory over two blocks. Each case then writes the pristine
// file back, damages it on disk - a byte turned over, a block zeroed, two
// blocks swapped, a pointer that names its own block or one above it - and
// opens it again, so that every damaged block is read from the file. Each
// damage runs twice: with the checksum word left as it was (the cache's
// check must catch it) and with the checksum stamped again over the damage
// (the structural checks must).
//
// Every operation runs in a child process with a generous limit, so that a
// regression that loops or crashes fails the case instead of hanging or
// ending the test run; the walks also count their steps. The answer must be
// the right one or DATABASE naming one of the damaged blocks; the case's
// probe, an operation that cannot avoid the damage, must raise DATABASE at
// the place the case names.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "tree_test_support.h"

namespace orx::tree_testing {
namespace {

namespace tl = tree_layout;
namespace dl = directory_layout;

// --- running one operation in a child process -------------------------------

// What one operation did.
struct Outcome {
  enum Kind { Answer, Error, Hang, Crash } kind = Crash;
  std::string text;   // the answer
  int32_t code = 0;   // the error's number
  std::string place;  // the error's place
  std::string detail; // the error's detail (after '*' in $ZERROR)
};

std::string Describe(const Outcome& o) {
  switch (o.kind) {
    case Outcome::Answer:
      return "answer " + (o.text.size() > 200 ? o.text.substr(0, 200) + "..." : o.text);
    case Outcome::Error:
      return "error " + std::to_string(o.code) + " at " + o.place + " *" + o.detail;
    case Outcome::Hang:
      return "no end within the limit (a loop?)";
    case Outcome::Crash:
      return "crashed: " + o.text;
  }
  return "?";
}

// The limit for one operation: far beyond what any of them needs, so that
// only a loop reaches it.
constexpr int kChildLimitMs = 120000;

// Runs op in a child process and reports what it did. The child writes its
// report to a pipe and ends with _exit, so that nothing of the parent's state
// (the datafile, the cache) is touched by it.
Outcome RunInChild(const std::function<std::string()>& op) {
  int fds[2];
  if (pipe(fds) != 0) return {Outcome::Crash, "no pipe"};
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) return {Outcome::Crash, "no fork"};
  if (pid == 0) {
    close(fds[0]);
    std::string report;
    try {
      report = "A" + op();
    } catch (const mexception&) {
      const ErrorState& e = GetErrorState();
      uint16_t length = 0;
      std::memcpy(&length, e.zerror, 2);
      report = "E" + std::to_string(e.code) + "\n" + e.place + "\n" +
               std::string(reinterpret_cast<const char*>(e.zerror + 2), length);
    } catch (...) {
      report = "Xanother exception";
    }
    size_t done = 0;
    while (done < report.size()) {
      const ssize_t n = write(fds[1], report.data() + done, report.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string report;
  bool ended = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kChildLimitMs);
  char buffer[65536];
  while (!ended) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) {
      ended = true;
    } else {
      report.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fds[0]);
  int status = 0;
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return {Outcome::Hang, ""};
  }
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || report.empty()) {
    return {Outcome::Crash, WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status)) : "no report"};
  }
  Outcome o;
  if (report[0] == 'A') {
    o.kind = Outcome::Answer;
    o.text = report.substr(1);
  } else if (report[0] == 'E') {
    o.kind = Outcome::Error;
    const size_t a = report.find('\n');
    const size_t b = report.find('\n', a + 1);
    o.code = std::atoi(report.substr(1, a - 1).c_str());
    o.place = report.substr(a + 1, b - a - 1);
    const std::string zerror = report.substr(b + 1);
    const size_t star = zerror.rfind('*');
    if (star != std::string::npos) o.detail = zerror.substr(star + 1);
  } else {
    o.text = report.substr(1);
  }
  return o;
}

// --- the datafile ---------------------------------------------------------------

constexpr int kNodes = 250;
constexpr int kLongNode = 37;  // the node with a 20,000-byte value
constexpr int kSmallGlobals = 150;

// The subscripts of node i of ^D: long strings, so that a block holds few
// records and the tree gets three levels; the first differs from node to
// node, so no record is compressed.
std::vector<Sub> NodeSubs(int i) {
  char number[8];
  std::snprintf(number, sizeof number, "%04d", i);
  return {std::string(190, 'k') + number, std::string(200, 'm'), std::string(200, 't')};
}
std::string NodeValue(int i) { return i == kLongNode ? Pattern(20000, 7) : "v" + std::to_string(i); }
std::string SmallGlobalName(int i) {
  char name[8];
  std::snprintf(name, sizeof name, "G%03d", i);
  return name;
}

// The blocks the cases damage, found in the pristine file.
struct Layout {
  uint64_t dirHead = kDirectoryHeadBlock;
  uint64_t dirNext = 0;
  uint64_t root = 0;     // ^D's root, an index block over index blocks
  uint64_t mid = 0;      // the root's second child, an index block
  uint64_t leaf = 0;     // mid's second child
  uint64_t sibling = 0;  // mid's third child
  uint64_t farLeaf = 0;  // a leaf under the root's first child
  int target = 0;        // the node of leaf's fourth record
  uint64_t longLeaf = 0; // the leaf holding the long value
  uint32_t longValueAt = 0;  // offset of its stored value in longLeaf
  std::vector<uint64_t> chain;  // the long value's blocks
  uint64_t eRoot = 0;
  uint64_t chainMap = 0;  // the BlockMap of the chain's first block
};

using Image = std::vector<uint8_t>;

uint8_t* BlockIn(Image& file, uint64_t block) { return file.data() + block * kBlockSize; }
std::vector<uint8_t> BlockOf(const Image& file, uint64_t block) {
  return std::vector<uint8_t>(file.begin() + static_cast<long>(block * kBlockSize),
                              file.begin() + static_cast<long>((block + 1) * kBlockSize));
}

// --- the damage -------------------------------------------------------------------

// A damage to the file image; answers the blocks it changed.
using Damage = std::function<std::vector<uint64_t>(Image& file, const Layout& l)>;

Damage Flip(uint64_t Layout::*block, std::function<uint32_t(const Image&, const Layout&)> offset) {
  return [block, offset](Image& file, const Layout& l) {
    BlockIn(file, l.*block)[offset(file, l)] ^= 0xFF;
    return std::vector<uint64_t>{l.*block};
  };
}
Damage FlipAt(uint64_t Layout::*block, uint32_t offset) {
  return Flip(block, [offset](const Image&, const Layout&) { return offset; });
}
Damage Zero(uint64_t Layout::*block) {
  return [block](Image& file, const Layout& l) {
    // Everything but the checksum word: the stamp decides what it says.
    std::memset(BlockIn(file, l.*block) + 4, 0, kBlockSize - 4);
    return std::vector<uint64_t>{l.*block};
  };
}
Damage Swap(uint64_t Layout::*a, uint64_t Layout::*b) {
  return [a, b](Image& file, const Layout& l) {
    std::swap_ranges(BlockIn(file, l.*a), BlockIn(file, l.*a) + kBlockSize, BlockIn(file, l.*b));
    return std::vector<uint64_t>{l.*a, l.*b};
  };
}
Damage SwapChain(size_t i, size_t j) {
  return [i, j](Image& file, const Layout& l) {
    std::swap_ranges(BlockIn(file, l.chain[i]), BlockIn(file, l.chain[i]) + kBlockSize, BlockIn(file, l.chain[j]));
    return std::vector<uint64_t>{l.chain[i], l.chain[j]};
  };
}
// Stores the number of block `to` as a u64 at `offset` of block `block`.
Damage Point(uint64_t Layout::*block, std::function<uint32_t(const Image&, const Layout&)> offset,
             uint64_t Layout::*to) {
  return [block, offset, to](Image& file, const Layout& l) {
    StoreU64(BlockIn(file, l.*block) + offset(file, l), l.*to);
    return std::vector<uint64_t>{l.*block};
  };
}

// Offsets of records in a block of the pristine file.
std::function<uint32_t(const Image&, const Layout&)> RecordField(uint64_t Layout::*block, int record,
                                                                 uint32_t field) {
  return [block, record, field](const Image& file, const Layout& l) {
    return ParseBlock(BlockOf(file, l.*block))[static_cast<size_t>(record)].offset + field;
  };
}

// --- the operations -----------------------------------------------------------------

enum class Op { Get, Data, Next, Previous, Order, OrderBack, Names, GetLong, GetFar, Kill, KillLong, NewGlobal };
const Op kAllOps[] = {Op::Get,     Op::Data,    Op::Next,   Op::Previous, Op::Order, Op::OrderBack,
                      Op::Names,   Op::GetLong, Op::GetFar, Op::Kill,     Op::KillLong, Op::NewGlobal};

const char* OpName(Op op) {
  switch (op) {
    case Op::Get: return "get";
    case Op::Data: return "$DATA";
    case Op::Next: return "$QUERY forward";
    case Op::Previous: return "$QUERY backward";
    case Op::Order: return "$ORDER forward";
    case Op::OrderBack: return "$ORDER backward";
    case Op::Names: return "global names";
    case Op::GetLong: return "get long string";
    case Op::GetFar: return "get ^G150";
    case Op::Kill: return "KVALUE";
    case Op::KillLong: return "KVALUE of the long string";
    case Op::NewGlobal: return "SET of a new global";
  }
  return "?";
}

// What a case expects of its probe.
struct Expect {
  ErrorPlace where;
  uint64_t Layout::*blame;  // the block the error names
  int chainBlame = -1;      // or this block of the chain
};

struct Case {
  const char* what;
  Damage damage;
  Op probe;
  Expect stale;      // with the checksum word left as it was
  Expect restamped;  // with the checksum stamped again
};

// Whole blocks moved into another block's place: each keeps its own bytes
// and word, which the check sees because it covers the block's number;
// stamped again for the new places, only the structural checks can. The
// probe meets the same block first either way.
Case Moved(const char* what, Damage d, Op probe, Expect e) {
  return {what, std::move(d), probe, {place::BlockChecksumMismatch, e.blame, e.chainBlame}, e};
}
// A damage the checksum sees when it is not stamped again.
Case Stamped(const char* what, Damage d, Op probe, uint64_t Layout::*block, Expect restamped) {
  return {what, std::move(d), probe, {place::BlockChecksumMismatch, block}, restamped};
}
Case StampedChain(const char* what, Damage d, Op probe, int chainBlock, Expect restamped) {
  return {what, std::move(d), probe, {place::BlockChecksumMismatch, nullptr, chainBlock}, restamped};
}

class TreeDamageTest : public TreeTest {
 protected:
  TreeDamageTest() {
    megabytes_ = 4;
    cacheBuffers_ = 512;
    runWriteDaemon_ = true;  // while the datafile is built
  }

  void SetUp() override {
    TreeTest::SetUp();
    for (int i = 1; i <= kNodes; ++i) {
      nodes_.push_back(EncodeKey(NodeSubs(i)));
      Set("D", nodes_.back(), NodeValue(i));
    }
    Set("E", EncodeKey({1}), "e1");
    Set("E", EncodeKey({2}), "e2");
    for (int i = 1; i <= kSmallGlobals; ++i) Set(SmallGlobalName(i), EncodeKey({1}), i);
    {
      const TreeReport r = InspectTree(Root("D", false));
      ASSERT_TRUE(r.findings.empty()) << r.findings.front();
      ASSERT_EQ(r.height, 3) << "^D must have an index level between its root and its data blocks";
    }
    Close();  // the write daemon writes everything out as it stops
    runWriteDaemon_ = false;  // the damaged file is only read (a kill changes the cache only)
    pristine_ = ReadFile();
    FindLayout();
  }

  Image ReadFile() {
    std::ifstream in(path_, std::ios::binary);
    return Image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  void WriteFile(const Image& file) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }

  uint64_t DirectoryRoot(const std::string& name) {
    for (uint64_t b = kDirectoryHeadBlock; b != 0;) {
      const std::vector<uint8_t> dir = BlockOf(pristine_, b);
      for (uint32_t i = 0; i < LoadU16(&dir[dl::kCountOffset]); ++i) {
        const uint8_t* e = &dir[dl::EntryOffset(i)];
        if (LoadU16(e) == name.size() && std::memcmp(e + dl::kNameOffset, name.data(), name.size()) == 0) {
          return LoadU64(e + dl::kRootOffset);
        }
      }
      b = LoadU64(&dir[dl::kNextOffset]);
    }
    return 0;
  }

  void FindLayout() {
    Layout& l = layout_;
    l.dirNext = LoadU64(&pristine_[kDirectoryHeadBlock * kBlockSize + dl::kNextOffset]);
    ASSERT_NE(l.dirNext, 0u) << "the directory must take two blocks";
    l.root = DirectoryRoot("D");
    l.eRoot = DirectoryRoot("E");
    const std::vector<BlockRecord> top = ParseBlock(BlockOf(pristine_, l.root));
    ASSERT_GE(top.size(), 2u);
    l.mid = top[1].child;
    l.farLeaf = ParseBlock(BlockOf(pristine_, top[0].child))[0].child;
    const std::vector<BlockRecord> mids = ParseBlock(BlockOf(pristine_, l.mid));
    ASSERT_GE(mids.size(), 3u);
    l.leaf = mids[1].child;
    l.sibling = mids[2].child;
    const std::vector<BlockRecord> leafRecords = ParseBlock(BlockOf(pristine_, l.leaf));
    ASSERT_GE(leafRecords.size(), 5u);
    l.target = NodeOf(leafRecords[3].key);
    ASSERT_NE(l.target, 0);
    ASSERT_NE(l.target, kLongNode);
    // The long value: its leaf, its stored value, its chain.
    std::vector<uint64_t> leaves;
    for (uint64_t m : Children(l.root)) {
      for (uint64_t d : Children(m)) leaves.push_back(d);
    }
    for (uint64_t leaf : leaves) {
      for (const BlockRecord& r : ParseBlock(BlockOf(pristine_, leaf))) {
        if (NodeOf(r.key) == kLongNode) {
          l.longLeaf = leaf;
          l.longValueAt = r.offset + r.size - static_cast<uint32_t>(r.value.size());
          for (uint64_t b = LoadU64(&r.value[2]); b != 0; b = LoadU64(&pristine_[b * kBlockSize + 14]))
            l.chain.push_back(b);
        }
      }
    }
    ASSERT_NE(l.longLeaf, 0u);
    ASSERT_EQ(l.chain.size(), 3u);
    l.chainMap = l.chain[0] / kBlocksPerMegabyte * kBlocksPerMegabyte;
  }

  // Every child of an index block of the pristine file, the trailing one last.
  std::vector<uint64_t> Children(uint64_t block) const {
    const std::vector<uint8_t> b = BlockOf(pristine_, block);
    std::vector<uint64_t> children;
    for (const BlockRecord& r : ParseBlock(b)) children.push_back(r.child);
    children.push_back(LoadU64(&b[tl::kRecordsOffset + LoadU16(&b[tl::kUsedOffset]) - tl::kTrailingChildSize]));
    return children;
  }

  // The node number of a key of ^D (0: none).
  int NodeOf(const Key& k) const {
    for (size_t i = 0; i < nodes_.size(); ++i) {
      if (nodes_[i] == k) return static_cast<int>(i) + 1;
    }
    return 0;
  }
  std::string ShowNode(const Key& k) const {
    const int i = NodeOf(k);
    return i != 0 ? std::to_string(i) : "?" + Hex(k.bytes).substr(0, 30);
  }

  // A walk of at most twice as many steps as there are nodes: a walk that
  // goes on longer is going round.
  template <typename Step>
  std::string Walk(Step step) {
    std::string out;
    int steps = 0;
    for (std::optional<std::string> s = step(std::nullopt); s; s = step(s)) {
      if (++steps > 2 * kNodes + 10) return out + "LOOP";
      out += *s + ",";
    }
    return out;
  }
  std::string QueryWalk(bool forward) {
    Key at = forward ? Key{} : EncodeKey({""});
    std::string out;
    int steps = 0;
    for (std::optional<Key> k = QueryStep("D", at, forward); k; k = QueryStep("D", *k, forward)) {
      if (++steps > 2 * kNodes + 10) return out + "LOOP";
      out += ShowNode(*k) + ",";
    }
    return out;
  }
  std::string OrderWalk(bool forward) {
    std::vector<uint8_t> at = {0};  // the empty subscript
    std::string out;
    int steps = 0;
    for (;;) {
      Key k;
      k.bytes = at;
      k.count = 1;
      const std::optional<std::vector<uint8_t>> s = OrderStep("D", k, forward);
      if (!s) return out;
      if (++steps > 2 * kNodes + 10) return out + "LOOP";
      // The subscript names its node: the node whose first subscript it is.
      Key first;
      for (int i = 0; i < kNodes; ++i) {
        if (std::equal(s->begin(), s->end(), nodes_[static_cast<size_t>(i)].bytes.begin())) {
          out += std::to_string(i + 1);
          break;
        }
      }
      out += ",";
      at = *s;
    }
  }
  std::string NamesWalk() {
    std::string out;
    std::string at;
    for (int steps = 0;; ++steps) {
      if (steps > kSmallGlobals + 10) return out + "LOOP";
      StringStackGuard stack;
      SpinLockGuard lock(kDatabaseLock);
      const ORXValue* next = NextGlobalNameInDatabase(MakeStringValue(at.data(), static_cast<uint32_t>(at.size())), 0);
      at = ValueString(next);
      if (at.empty()) return out;
      out += at + ",";
    }
  }
  std::string ValueOr(const std::optional<std::string>& v) { return v ? *v : "<undefined>"; }

  // The operation as the child runs it.
  std::string Run(Op op) {
    const Key& target = nodes_[static_cast<size_t>(layout_.target - 1)];
    switch (op) {
      case Op::Get: return ValueOr(Get("D", target));
      case Op::Data: return std::to_string(Data("D", {NodeSubs(layout_.target)[0]}));
      case Op::Next: return QueryWalk(true);
      case Op::Previous: return QueryWalk(false);
      case Op::Order: return OrderWalk(true);
      case Op::OrderBack: return OrderWalk(false);
      case Op::Names: return NamesWalk();
      case Op::GetLong: return ValueOr(Get("D", nodes_[kLongNode - 1]));
      case Op::GetFar: return ValueOr(Get(SmallGlobalName(kSmallGlobals), EncodeKey({1})));
      case Op::Kill:
        KillValue("D", NodeSubs(layout_.target));
        return ValueOr(Get("D", target)) + "|" + QueryWalk(true);
      case Op::KillLong:
        KillValue("D", NodeSubs(kLongNode));
        return QueryWalk(true);
      case Op::NewGlobal:
        Set("NEW", EncodeKey({1}), 5);
        return ValueOr(Get("NEW", EncodeKey({1})));
    }
    return "";
  }

  // The right answer of each operation, from the way the datafile was built.
  std::string Right(Op op) const {
    auto walk = [](bool forward, int skip) {
      std::string out;
      for (int k = 1; k <= kNodes; ++k) {
        const int i = forward ? k : kNodes + 1 - k;
        if (i != skip) out += std::to_string(i) + ",";
      }
      return out;
    };
    switch (op) {
      case Op::Get: return NodeValue(layout_.target);
      case Op::Data: return "10";
      case Op::Next:
      case Op::Order: return walk(true, 0);
      case Op::Previous:
      case Op::OrderBack: return walk(false, 0);
      case Op::Names: {
        std::string out = "D,E,";
        for (int i = 1; i <= kSmallGlobals; ++i) out += SmallGlobalName(i) + ",";
        return out;
      }
      case Op::GetLong: return NodeValue(kLongNode);
      case Op::GetFar: return std::to_string(kSmallGlobals);
      case Op::Kill: return "<undefined>|" + walk(true, layout_.target);
      case Op::KillLong: return walk(true, kLongNode);
      case Op::NewGlobal: return "5";
    }
    return "";
  }

  uint64_t Blamed(const Expect& e) const {
    return e.blame != nullptr ? layout_.*e.blame : layout_.chain[static_cast<size_t>(e.chainBlame)];
  }

  // Writes the damaged file, opens it and runs every operation.
  void RunCase(const Case& c, bool restamp) {
    SCOPED_TRACE(std::string(c.what) + (restamp ? " (checksum stamped again)" : " (stale checksum)"));
    Image file = pristine_;
    const std::vector<uint64_t> changed = c.damage(file, layout_);
    if (restamp) {
      for (uint64_t b : changed) SetBlockCrc(BlockIn(file, b), b);
    }
    WriteFile(file);
    Open();
    const Expect& e = restamp ? c.restamped : c.stale;
    const std::string blamed = std::to_string(Blamed(e));
    for (Op op : kAllOps) {
      SCOPED_TRACE(OpName(op));
      const Outcome o = RunInChild([&] { return Run(op); });
      if (op == c.probe) {
        EXPECT_EQ(o.kind, Outcome::Error) << Describe(o);
        EXPECT_EQ(o.code, static_cast<int32_t>(ZErrorCode::Database)) << Describe(o);
        EXPECT_EQ(o.place, PlaceText(e.where)) << Describe(o);
        EXPECT_EQ(o.detail, blamed) << Describe(o);
        continue;
      }
      if (o.kind == Outcome::Answer) {
        EXPECT_EQ(o.text, Right(op)) << "a wrong answer";
        continue;
      }
      // Any other operation may meet the damage too, and must then say so.
      EXPECT_EQ(o.kind, Outcome::Error) << Describe(o);
      EXPECT_EQ(o.code, static_cast<int32_t>(ZErrorCode::Database)) << Describe(o);
      const bool named = std::any_of(changed.begin(), changed.end(),
                                     [&](uint64_t b) { return o.detail == std::to_string(b); }) ||
                         o.detail == blamed;
      EXPECT_TRUE(named) << "the error names none of the damaged blocks: " << Describe(o);
    }
    Close();
  }

  void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      RunCase(c, false);
      RunCase(c, true);
    }
  }

  std::vector<Key> nodes_;
  Image pristine_;
  Layout layout_;
};

// The operations answer right on the undamaged file (the oracle itself).
TEST_F(TreeDamageTest, TheUndamagedFileAnswersRight) {
  Open();
  for (Op op : kAllOps) {
    SCOPED_TRACE(OpName(op));
    const Outcome o = RunInChild([&] { return Run(op); });
    ASSERT_EQ(o.kind, Outcome::Answer) << Describe(o);
    EXPECT_EQ(o.text, Right(op));
  }
}

TEST_F(TreeDamageTest, DirectoryBlocks) {
  const uint32_t entry5 = static_cast<uint32_t>(dl::EntryOffset(5));
  RunCases({
      Stamped("count turned over", FlipAt(&Layout::dirHead, dl::kCountOffset), Op::Get, &Layout::dirHead,
              {place::FindGlobalRootBadBlock, &Layout::dirHead}),
      Stamped("a name out of order", FlipAt(&Layout::dirHead, entry5 + dl::kNameOffset), Op::Names,
              &Layout::dirHead, {place::NextGlobalNameBadBlock, &Layout::dirHead}),
      Stamped("a name of length 0", FlipAt(&Layout::dirHead, entry5 + dl::kNameLengthOffset), Op::Names,
              &Layout::dirHead, {place::NextGlobalNameBadBlock, &Layout::dirHead}),
      Stamped("zeroed head", Zero(&Layout::dirHead), Op::Get, &Layout::dirHead,
              {place::FindGlobalRootBadBlock, &Layout::dirHead}),
      Stamped("the head's next link names the head", Point(&Layout::dirHead, [](const Image&, const Layout&) {
                return static_cast<uint32_t>(dl::kNextOffset);
              }, &Layout::dirHead), Op::GetFar, &Layout::dirHead,
              {place::FindGlobalRootBadBlock, &Layout::dirHead}),
      Stamped("the second block's next link names the head", Point(&Layout::dirNext, [](const Image&, const Layout&) {
                return static_cast<uint32_t>(dl::kNextOffset);
              }, &Layout::dirHead), Op::Names, &Layout::dirNext,
              {place::NextGlobalNameBadBlock, &Layout::dirHead}),
      Stamped("the second block's first name before the head's last",
              FlipAt(&Layout::dirNext, static_cast<uint32_t>(dl::EntryOffset(0) + dl::kNameOffset + 1)), Op::GetFar,
              &Layout::dirNext, {place::FindGlobalRootBadBlock, &Layout::dirNext}),
      Stamped("^D's root names ^E's root",
              Point(&Layout::dirHead, [](const Image&, const Layout&) {
                return static_cast<uint32_t>(dl::EntryOffset(0) + dl::kRootOffset);
              }, &Layout::eRoot),
              Op::Get, &Layout::dirHead, {place::FindGlobalRootBadBlock, &Layout::eRoot}),
      Stamped("^D's root past the end of the file",
              FlipAt(&Layout::dirHead, static_cast<uint32_t>(dl::EntryOffset(0) + dl::kRootOffset + 3)), Op::Get,
              &Layout::dirHead, {place::FindGlobalRootBadBlock, &Layout::dirHead}),
      Moved("the two directory blocks swapped", Swap(&Layout::dirHead, &Layout::dirNext), Op::Get,
           {place::FindGlobalRootBadBlock, &Layout::dirHead}),
  });
}

TEST_F(TreeDamageTest, IndexBlocks) {
  RunCases({
      Stamped("root: used beyond the block", FlipAt(&Layout::root, tl::kUsedOffset + 1), Op::Get, &Layout::root,
              {place::TreeBlockDamaged, &Layout::root}),
      Stamped("root: a child past the end of the file",
              Flip(&Layout::root, RecordField(&Layout::root, 1, tl::kIndexChildOffset + 3)), Op::Next,
              &Layout::root, {place::TreeBlockDamaged, &Layout::root}),
      Stamped("root: a child that is the root",
              Point(&Layout::root, RecordField(&Layout::root, 1, tl::kIndexChildOffset), &Layout::root), Op::Get,
              &Layout::root, {place::TreeBlockDamaged, &Layout::root}),
      Stamped("mid: a child that is the root",
              Point(&Layout::mid, RecordField(&Layout::mid, 1, tl::kIndexChildOffset), &Layout::root), Op::Get,
              &Layout::mid, {place::TreeBlockDamaged, &Layout::mid}),
      Stamped("mid: a child that is itself",
              Point(&Layout::mid, RecordField(&Layout::mid, 1, tl::kIndexChildOffset), &Layout::mid), Op::Get,
              &Layout::mid, {place::TreeBlockDamaged, &Layout::mid}),
      Stamped("mid: a child that is a leaf of another index block",
              Point(&Layout::mid, RecordField(&Layout::mid, 1, tl::kIndexChildOffset), &Layout::farLeaf), Op::Get,
              &Layout::mid, {place::TreeBlockDamaged, &Layout::farLeaf}),
      Stamped("mid: a prefix count past its full key",
              Flip(&Layout::mid, RecordField(&Layout::mid, 2, tl::kIndexPrefixOffset)), Op::Next, &Layout::mid,
              {place::TreeBlockDamaged, &Layout::mid}),
      Stamped("mid: a key length past the used area",
              Flip(&Layout::mid, RecordField(&Layout::mid, 0, tl::kIndexKeyLengthOffset + 1)), Op::Order,
              &Layout::mid, {place::TreeBlockDamaged, &Layout::mid}),
      Stamped("mid zeroed", Zero(&Layout::mid), Op::Get, &Layout::mid, {place::FindNodeBadBlock, &Layout::mid}),
      Moved("mid swapped with a leaf", Swap(&Layout::mid, &Layout::farLeaf), Op::Get,
           {place::TreeBlockDamaged, &Layout::mid}),
  });
}

TEST_F(TreeDamageTest, DataBlocks) {
  RunCases({
      Stamped("used beyond the block", FlipAt(&Layout::leaf, tl::kUsedOffset + 1), Op::Get, &Layout::leaf,
              {place::TreeBlockDamaged, &Layout::leaf}),
      Stamped("a record length turned over", Flip(&Layout::leaf, RecordField(&Layout::leaf, 1, tl::kDataLengthOffset)),
              Op::Get, &Layout::leaf, {place::TreeBlockDamaged, &Layout::leaf}),
      Stamped("a subscript count turned over",
              Flip(&Layout::leaf, RecordField(&Layout::leaf, 3, tl::kDataOwnCountOffset)), Op::Get, &Layout::leaf,
              {place::TreeBlockDamaged, &Layout::leaf}),
      Stamped("a key out of order", Flip(&Layout::leaf, RecordField(&Layout::leaf, 3, tl::kDataHeaderSize + 1)),
              Op::Get, &Layout::leaf, {place::TreeBlockDamaged, &Layout::leaf}),
      // The last two records of the block change places: a walk that took
      // the next record of the block unchecked went from the one to the
      // other and back for ever.
      Stamped("the last two records swapped",
              [](Image& file, const Layout& l) {
                const std::vector<BlockRecord> r = ParseBlock(BlockOf(file, l.leaf));
                const BlockRecord& a = r[r.size() - 2];
                const BlockRecord& b = r.back();
                EXPECT_EQ(a.size, b.size);  // values of the same length: the records swap whole
                std::swap_ranges(BlockIn(file, l.leaf) + a.offset, BlockIn(file, l.leaf) + a.offset + a.size,
                                 BlockIn(file, l.leaf) + b.offset);
                return std::vector<uint64_t>{l.leaf};
              },
              Op::Next, &Layout::leaf, {place::TreeBlockDamaged, &Layout::leaf}),
      Stamped("the long value's first block is its own leaf",
              Point(&Layout::longLeaf, [](const Image&, const Layout& l) { return l.longValueAt + 2; },
                    &Layout::longLeaf),
              Op::GetLong, &Layout::longLeaf, {place::LongStringBadBlock, &Layout::longLeaf}),
      Stamped("zeroed", Zero(&Layout::leaf), Op::Get, &Layout::leaf, {place::FindNodeBadBlock, &Layout::leaf}),
      Moved("two neighbours swapped", Swap(&Layout::leaf, &Layout::sibling), Op::Get,
           {place::TreeBlockDamaged, &Layout::leaf}),
      Moved("swapped with a leaf of another index block", Swap(&Layout::leaf, &Layout::farLeaf), Op::Get,
           {place::TreeBlockDamaged, &Layout::leaf}),
      Moved("swapped with another global's root", Swap(&Layout::leaf, &Layout::eRoot), Op::Get,
           {place::TreeBlockDamaged, &Layout::leaf}),
  });
}

// A KeyHash that no longer fits its key makes the quick walk of a data block
// step over the record; the search does not stop at that.
TEST_F(TreeDamageTest, ADamagedKeyHashStillFindsTheNode) {
  Image file = pristine_;
  const uint32_t at = ParseBlock(BlockOf(file, layout_.leaf))[3].offset + tl::kDataHashOffset;
  BlockIn(file, layout_.leaf)[at] ^= 0xFF;
  SetBlockCrc(BlockIn(file, layout_.leaf), layout_.leaf);
  WriteFile(file);
  Open();
  for (Op op : {Op::Get, Op::Data, Op::Next, Op::Previous, Op::Kill}) {
    SCOPED_TRACE(OpName(op));
    const Outcome o = RunInChild([&] { return Run(op); });
    ASSERT_EQ(o.kind, Outcome::Answer) << Describe(o);
    EXPECT_EQ(o.text, Right(op));
  }
}

TEST_F(TreeDamageTest, LongStringBlocks) {
  RunCases({
      StampedChain("a payload shorter than a full block",
                   [](Image& file, const Layout& l) {
                     BlockIn(file, l.chain[0])[tl::kLongPayloadLengthOffset] ^= 0xFF;
                     return std::vector<uint64_t>{l.chain[0]};
                   },
                   Op::GetLong, 0, {place::TreeBlockDamaged, nullptr, 0}),
      StampedChain("a payload longer than a block",
                   [](Image& file, const Layout& l) {
                     BlockIn(file, l.chain[2])[tl::kLongPayloadLengthOffset + 1] ^= 0xFF;
                     return std::vector<uint64_t>{l.chain[2]};
                   },
                   Op::GetLong, 2, {place::TreeBlockDamaged, nullptr, 2}),
      StampedChain("the next link names the block itself",
                   [](Image& file, const Layout& l) {
                     StoreU64(BlockIn(file, l.chain[1]) + tl::kLongNextOffset, l.chain[1]);
                     return std::vector<uint64_t>{l.chain[1]};
                   },
                   Op::GetLong, 1, {place::LongStringTooLong, nullptr, 1}),
      StampedChain("the next link names the first block",
                   [](Image& file, const Layout& l) {
                     StoreU64(BlockIn(file, l.chain[2]) + tl::kLongNextOffset, l.chain[0]);
                     return std::vector<uint64_t>{l.chain[2]};
                   },
                   Op::KillLong, 2, {place::LongStringTooLong, nullptr, 2}),
      StampedChain("a block zeroed",
                   [](Image& file, const Layout& l) {
                     std::memset(BlockIn(file, l.chain[1]) + 4, 0, kBlockSize - 4);
                     return std::vector<uint64_t>{l.chain[1]};
                   },
                   Op::GetLong, 1, {place::LongStringBadBlock, nullptr, 1}),
      Moved("two blocks of the chain swapped", SwapChain(1, 2), Op::GetLong, {place::TreeBlockDamaged, nullptr, 1}),
      Moved("a block of the chain swapped with a data block",
           [](Image& file, const Layout& l) {
             std::swap_ranges(BlockIn(file, l.chain[1]), BlockIn(file, l.chain[1]) + kBlockSize,
                              BlockIn(file, l.farLeaf));
             return std::vector<uint64_t>{l.chain[1], l.farLeaf};
           },
           Op::GetLong, {place::LongStringBadBlock, nullptr, 1}),
  });
}

// The maps are read only by allocation and by giving blocks back: a map that
// fails its checksum stops them (its structural damage is the allocator's
// own business, which takes such a map as full).
TEST_F(TreeDamageTest, BlockMaps) {
  struct MapCase {
    const char* what;
    uint64_t block;
    uint32_t offset;
    Op probe;
  };
  const MapCase mapCases[] = {
      {"the GroupMap", kGroupMapIndex, 6 + 3, Op::NewGlobal},
      {"the BlockMap of the long value's chain", layout_.chainMap, 6 + 60 * 100 + 30, Op::KillLong},
  };
  for (const MapCase& m : mapCases) {
    SCOPED_TRACE(m.what);
    Image file = pristine_;
    BlockIn(file, m.block)[m.offset] ^= 0xFF;
    WriteFile(file);
    Open();
    for (Op op : kAllOps) {
      SCOPED_TRACE(OpName(op));
      const Outcome o = RunInChild([&] { return Run(op); });
      if (op == m.probe) {
        EXPECT_EQ(o.kind, Outcome::Error) << Describe(o);
        EXPECT_EQ(o.code, static_cast<int32_t>(ZErrorCode::Database)) << Describe(o);
        EXPECT_EQ(o.place, PlaceText(place::BlockChecksumMismatch)) << Describe(o);
        EXPECT_EQ(o.detail, std::to_string(m.block)) << Describe(o);
      } else if (o.kind == Outcome::Answer) {
        EXPECT_EQ(o.text, Right(op));
      } else {
        EXPECT_EQ(o.kind, Outcome::Error) << Describe(o);
        EXPECT_EQ(o.detail, std::to_string(m.block)) << Describe(o);
      }
    }
    Close();
  }
}

}  // namespace
}  // namespace orx::tree_testing
