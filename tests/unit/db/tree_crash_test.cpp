// tree_crash_test.cpp - globals survive a writer killed with SIGKILL at any
// moment: after the restart replays the before-image file, the map check
// passes and every global equals the model as it stood at the last or the
// next-to-last write pass that the writer began (a kill between a pass's
// before-image header and its end may land on either side).
//
// Each round forks a writer that runs random SETs and KILLs over a few
// globals and a write pass every few operations, announcing through a pipe,
// before each pass, how many operations the pass will carry. The parent kills
// it after a random number of announcements, opens the datafile again (the
// write daemon replays at its start), and compares every global with the
// model replayed to either announced count. The next round starts from the
// state found. Seed printed; ORX_TREE_CRASH_SEED=n replays a run.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tree_test_support.h"

namespace orx {
namespace {

using namespace tree_testing;

// One operation, a pure function of the round's seed and its index.
struct CrashOp {
  enum Kind { Set, Kill, KillValue } kind;
  std::string name;
  std::vector<Sub> subs;
  Sub value = 0;
};

class CrashOps {
 public:
  explicit CrashOps(uint64_t seed) : rng_(seed) {}

  CrashOp Next() {
    CrashOp op{CrashOp::Set, kNames[Pick(3)], {}, 0};
    const uint32_t depth = 1 + Pick(3);
    for (uint32_t i = 0; i < depth; ++i) {
      if (Pick(3) == 0) {
        op.subs.emplace_back("s" + std::to_string(Pick(40)));
      } else {
        op.subs.emplace_back(static_cast<int>(Pick(i == 0 ? 300 : 20)));
      }
    }
    const uint32_t what = Pick(100);
    if (what < 12) {
      op.kind = CrashOp::Kill;
      op.subs.resize(1 + Pick(static_cast<uint32_t>(op.subs.size())));
    } else if (what < 20) {
      op.kind = CrashOp::KillValue;
    } else {
      const uint32_t size = Pick(100) < 95 ? Pick(60) : 2049 + Pick(20000);
      std::string s(size, static_cast<char>('a' + Pick(26)));
      if (Pick(4) == 0) {
        op.value = static_cast<int64_t>(Pick(1000000));
      } else {
        op.value = s;
      }
    }
    return op;
  }

 private:
  uint32_t Pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  static inline const char* kNames[3] = {"Crash", "Cx", "Q"};
  std::mt19937_64 rng_;
};

using Model = std::map<std::string, std::map<Key, std::string>>;

void ApplyOp(Model& model, const CrashOp& op) {
  const Key key = EncodeKey(op.subs);
  auto& m = model[op.name];
  switch (op.kind) {
    case CrashOp::Set: {
      StringStackGuard stack;
      m[key] = ValueString(PushSub(op.value));
      break;
    }
    case CrashOp::Kill:
      for (auto it = m.lower_bound(key); it != m.end();) {
        const bool below = it->first.count >= key.count && it->first.bytes.size() >= key.bytes.size() &&
                           std::equal(key.bytes.begin(), key.bytes.end(), it->first.bytes.begin());
        if (!below) break;
        it = m.erase(it);
      }
      break;
    case CrashOp::KillValue:
      m.erase(key);
      break;
  }
}

// Globals without nodes do not exist: drop their empty maps.
Model Normalized(Model m) {
  for (auto it = m.begin(); it != m.end();) it = it->second.empty() ? m.erase(it) : std::next(it);
  return m;
}

class TreeCrashTest : public TreeTest {
 protected:
  TreeCrashTest() {
    megabytes_ = 1;
    runWriteDaemon_ = true;  // the parent's opens replay and write through the daemon
  }

  // The writer: its own database state, no daemon thread; it runs the passes.
  [[noreturn]] void Writer(uint64_t seed, int pipeFd) {
    try {
      runWriteDaemon_ = false;
      Open();
      InitWriteDaemonState(1);
      if (ReplayBij(1) != 0) _exit(3);
      CrashOps ops(seed);
      std::mt19937 gaps(static_cast<uint32_t>(seed));
      uint64_t done = 0;
      for (int pass = 0; pass < 400; ++pass) {
        const uint32_t n = 1 + gaps() % 30;
        for (uint32_t i = 0; i < n; ++i, ++done) {
          const CrashOp op = ops.Next();
          switch (op.kind) {
            case CrashOp::Set:
              Set(op.name, EncodeKey(op.subs), op.value);
              break;
            case CrashOp::Kill:
              Kill(op.name, op.subs);
              break;
            case CrashOp::KillValue:
              KillValue(op.name, op.subs);
              break;
          }
        }
        if (write(pipeFd, &done, sizeof done) != sizeof done) _exit(4);
        if (WriteDaemonPass() != 0) _exit(5);
      }
    } catch (...) {
      _exit(6);
    }
    _exit(0);
  }

  // The globals as the datafile holds them.
  Model Read() {
    Model found;
    for (const char* name : {"Crash", "Cx", "Q"}) {
      auto& m = found[name];
      for (const Key& k : Walk(name)) {
        const auto v = Get(name, k);
        EXPECT_TRUE(v.has_value());
        m[k] = v.value_or("?");
      }
    }
    return found;
  }
};

TEST_F(TreeCrashTest, KilledWriterLeavesTheLastOrNextToLastPass) {
  const char* env = std::getenv("ORX_TREE_CRASH_SEED");
  const uint64_t seed = env != nullptr && *env != '\0' ? std::strtoull(env, nullptr, 10) : 20261218;
  std::printf("tree crash seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  Model base;  // what the datafile holds at the start of the round
  int landedOnLast = 0;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
    const uint64_t roundSeed = rng();
    const uint32_t waitFor = 1 + static_cast<uint32_t>(rng() % 8);
    const int delayUs = static_cast<int>(rng() % 20000);
    Close();  // no thread may run across fork
    int pipes[2];
    ASSERT_EQ(pipe(pipes), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipes[0]);
      Writer(roundSeed, pipes[1]);
    }
    close(pipes[1]);
    std::vector<uint64_t> announced;
    while (announced.size() < waitFor) {
      pollfd p{pipes[0], POLLIN, 0};
      if (poll(&p, 1, 60000) != 1) break;
      uint64_t count;
      if (read(pipes[0], &count, sizeof count) != sizeof count) break;
      announced.push_back(count);
    }
    usleep(static_cast<useconds_t>(delayUs));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    uint64_t count;
    while (read(pipes[0], &count, sizeof count) == sizeof count) announced.push_back(count);
    close(pipes[0]);
    ASSERT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ||
                (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "writer status " << status;
    ASSERT_FALSE(announced.empty()) << "the writer never reached a pass";

    Open();  // the daemon's start replays the before-image file
    // Every block of the datafile owned once or free (a pass that split
    // blocks or freed them is wholly there or wholly not).
    TreeCheckOptions afterKills;
    afterKills.exactPrefixes = false;
    afterKills.uniformDepth = false;
    const DatafileReport report = CheckDatafile(afterKills);
    ASSERT_TRUE(report.findings.empty()) << report.findings.front();
    const Model found = Read();

    // The model at the last and at the next-to-last announced pass.
    const uint64_t last = announced.back();
    const uint64_t previous = announced.size() >= 2 ? announced[announced.size() - 2] : 0;
    Model atPrevious = base;
    Model atLast;
    CrashOps ops(roundSeed);
    for (uint64_t i = 0; i < last; ++i) {
      if (i == previous) atLast = atPrevious;  // continue from the earlier state
      ApplyOp(i < previous ? atPrevious : atLast, ops.Next());
    }
    if (previous == last) atLast = atPrevious;
    const bool isLast = Normalized(found) == Normalized(atLast);
    const bool isPrevious = Normalized(found) == Normalized(atPrevious);
    ASSERT_TRUE(isLast || isPrevious) << "the datafile matches neither pass " << previous << " nor " << last;
    landedOnLast += isLast ? 1 : 0;
    base = isLast ? atLast : atPrevious;
  }
  std::printf("tree crash: %d of 10 rounds found the last pass\n", landedOnLast);
}

}  // namespace
}  // namespace orx
