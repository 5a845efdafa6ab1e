// tree_model_test.cpp - the B-tree against a model: random SET, KILL (node,
// value, subtree), $ORDER both ways, $QUERY both ways, $DATA and $INCREMENT
// over a few globals, with values from empty to 32,767 bytes and keys up to
// the limits, checked against a std::map after every batch (full traversal,
// values, root block numbers, and the datafile checker: the directory, every
// tree and the maps, every block owned once or free).
//
// The cache is small and the write daemon runs, so blocks go to the
// datafile and come back while the test runs; an operation that waited for
// ever would hang the test (ctest's time-out ends it).
//
// The seed is printed; ORX_TREE_MODEL_SEED=n replays a run and
// ORX_TREE_MODEL_OPS=n changes its length.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tree_test_support.h"

namespace orx {
namespace {

using namespace tree_testing;

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

// Keys that share prefixes often (so kills and walks meet real subtrees) and
// sometimes reach the limits: 63 subscripts, strings of 250 bytes, keys near
// the 1,024-byte estimate the access layer allows.
class KeyMaker {
 public:
  explicit KeyMaker(std::mt19937_64& rng) : rng_(rng) {}

  std::vector<Sub> Make() {
    const uint32_t shape = Pick(100);
    std::vector<Sub> subs;
    if (shape < 2) {  // deep: up to 63 small subscripts
      const uint32_t depth = 20 + Pick(44);
      for (uint32_t i = 0; i < depth; ++i) subs.push_back(static_cast<int>(Pick(3)));
      return subs;
    }
    if (shape < 4) {  // long strings, within the key estimate of 1,024
      subs.push_back(static_cast<int>(Pick(5)));
      for (int i = 0; i < 3; ++i) subs.push_back(std::string(240 + Pick(11), static_cast<char>('a' + Pick(3))));
      return subs;
    }
    const uint32_t depth = 1 + Pick(4);
    for (uint32_t i = 0; i < depth; ++i) subs.push_back(Subscript(i));
    return subs;
  }

  Sub Subscript(uint32_t level) {
    switch (Pick(6)) {
      case 0:
        return static_cast<int>(Pick(level == 0 ? 40 : 12)) - 3;
      case 1:
        return static_cast<int64_t>(Pick(4)) * 1000000000000LL + 7;  // past int32, past 12 digits
      case 2:
        return static_cast<double>(Pick(20)) / 8.0 - 1.0;
      case 3:
        return std::string(1, static_cast<char>('A' + Pick(6)));
      case 4:
        return "k" + std::to_string(Pick(30));
      default:
        return static_cast<int>(Pick(8));
    }
  }

  uint32_t Pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

 private:
  std::mt19937_64& rng_;
};

class TreeModelTest : public TreeTest {
 protected:
  std::string current_;  // the operation running now, for reports

  TreeModelTest() {
    cacheBuffers_ = 128;
    runWriteDaemon_ = true;
    megabytes_ = 1;
  }

  using Model = std::map<Key, std::string>;

  // A value: integers, doubles and strings of every size class (inline,
  // up to the 2,048-byte inline limit and beyond, up to 32,767 bytes).
  static Sub MakeValue(KeyMaker& km) {
    const uint32_t kind = km.Pick(100);
    if (kind < 12) return Sub(static_cast<int64_t>(km.Pick(2000000)) - 1000000);
    if (kind < 16) return Sub(static_cast<double>(km.Pick(1000)) / 4.0 + 0.25);
    uint32_t length;
    if (kind < 60) {
      length = km.Pick(21);
    } else if (kind < 88) {
      length = 20 + km.Pick(2100);
    } else {
      length = 2049 + km.Pick(32767 - 2049 + 1);
    }
    std::string s(length, '\0');
    const uint32_t seed = km.Pick(1u << 30);
    for (uint32_t i = 0; i < length; ++i) s[i] = static_cast<char>((seed + i * 131u + (i >> 7)) & 0xFF);
    return Sub(s);
  }

  static bool HasPrefix(const Key& k, const Key& prefix) {
    return k.count >= prefix.count && k.bytes.size() >= prefix.bytes.size() &&
           std::equal(prefix.bytes.begin(), prefix.bytes.end(), k.bytes.begin());
  }
  // The first model entry past every key that has `prefix` as a prefix.
  static Model::const_iterator SubtreeEnd(const Model& m, const Key& prefix) {
    auto it = m.lower_bound(prefix);
    while (it != m.end() && HasPrefix(it->first, prefix)) ++it;
    return it;
  }
  static Key Parent(const Key& k) { return KeyFrom(k.bytes.data(), k.count - 1); }
  static std::vector<uint8_t> LastSubscript(const Key& k, int32_t level) {
    const int32_t at = KeyLength(k.bytes.data(), level - 1);
    return std::vector<uint8_t>(k.bytes.begin() + at, k.bytes.begin() + at + k.bytes[at] + 1);
  }
  static Key WithEmptyLast(const Key& parent) {
    Key k = parent;
    k.bytes.push_back(0);
    ++k.count;
    return k;
  }

  // $ORDER expected from the model at the last level of key.
  static std::optional<std::vector<uint8_t>> ModelOrder(const Model& m, const Key& key, bool forward) {
    const int32_t n = key.count;
    const Key parent = Parent(key);
    const bool emptyLast = key.bytes.back() == 0 && KeyLength(key.bytes.data(), n - 1) + 1 ==
                                                       static_cast<int32_t>(key.bytes.size());
    Model::const_iterator it;
    if (forward) {
      it = SubtreeEnd(m, key);
      if (emptyLast) it = m.upper_bound(parent);
      if (it == m.end() || !HasPrefix(it->first, parent) || it->first.count < n) return std::nullopt;
    } else {
      it = emptyLast ? SubtreeEnd(m, parent) : m.lower_bound(key);
      if (it == m.begin()) return std::nullopt;
      --it;
      if (!HasPrefix(it->first, parent) || it->first.count < n) return std::nullopt;
    }
    return LastSubscript(it->first, n);
  }

  // $QUERY expected from the model.
  static std::optional<Key> ModelQuery(const Model& m, const Key& key, bool forward) {
    if (forward) {
      auto it = m.upper_bound(key);
      if (it == m.end()) return std::nullopt;
      return it->first;
    }
    const bool emptyLast = key.count > 0 && key.bytes.back() == 0 &&
                           KeyLength(key.bytes.data(), key.count - 1) + 1 ==
                               static_cast<int32_t>(key.bytes.size());
    auto it = emptyLast ? SubtreeEnd(m, Parent(key)) : m.lower_bound(key);
    if (it == m.begin()) return std::nullopt;
    return (--it)->first;
  }

  static int32_t ModelData(const Model& m, const Key& key) {
    const auto it = m.find(key);
    int32_t d = it != m.end() ? 1 : 0;
    auto next = m.upper_bound(key);
    if (next != m.end() && HasPrefix(next->first, key)) d += 10;
    return d;
  }

  // Runs the operations on the globals; checks each answer, and everything
  // after each batch.
  void Run(uint64_t seed, uint64_t operations, uint64_t batch) {
    std::mt19937_64 rng(seed);
    KeyMaker km(rng);
    const std::vector<std::string> names = {"M", "Model", "Zz"};
    std::map<std::string, Model> models;
    std::map<std::string, uint64_t> roots;
    std::vector<Key> known;  // keys ever set, to hit existing nodes often

    auto pickKey = [&]() -> std::pair<std::vector<Sub>, Key> {
      // Half the time a key that was set before (rebuilt from its bytes).
      std::vector<Sub> subs = km.Make();
      Key key = EncodeKey(subs);
      if (!known.empty() && km.Pick(2) == 0) {
        key = known[km.Pick(static_cast<uint32_t>(known.size()))];
        // Cut it to a random ancestor now and then.
        if (key.count > 1 && km.Pick(4) == 0) key = KeyFrom(key.bytes.data(), 1 + static_cast<int32_t>(km.Pick(static_cast<uint32_t>(key.count))));
        subs.clear();
        StringStackGuard stack;
        const uint8_t* at = key.bytes.data();
        for (int32_t i = 0; i < key.count; ++i) {
          const ORXValue* v = DecodeSubscript(at);
          if (IsString(v)) {
            subs.emplace_back(std::string(reinterpret_cast<const char*>(StringData(v)), StringLength(v)));
          } else if (IsInteger(v)) {
            subs.emplace_back(static_cast<int64_t>(IntegerOf(v)));
          } else {
            subs.emplace_back(DoubleOf(v));
          }
          at += at[0] + 1;
        }
      }
      return {subs, key};
    };

    for (uint64_t op = 0; op < operations; ++op) {
      const std::string& name = names[km.Pick(static_cast<uint32_t>(names.size()))];
      Model& m = models[name];
      auto [subs, key] = pickKey();
      const uint32_t what = km.Pick(100);
      current_ = "seed " + std::to_string(seed) + " op " + std::to_string(op) + " kind " +
                 std::to_string(what) + " ^" + name + " with " + std::to_string(key.count) +
                 " subscripts";
      SCOPED_TRACE(current_);
      if (what < 40) {  // SET
        const Sub v = MakeValue(km);
        const bool wantOld = km.Pick(2) == 0;
        const auto old = Set(name, key, v, wantOld);
        const auto it = m.find(key);
        if (wantOld) {
          ASSERT_EQ(old.has_value(), it != m.end());
          if (old) {
            ASSERT_EQ(*old, it->second);
          }
        }
        {
          StringStackGuard stack;
          m[key] = ValueString(PushSub(v));
        }
        known.push_back(key);
        if (roots.count(name) == 0) roots[name] = Root(name, false);
      } else if (what < 46) {  // KILL
        Kill(name, subs);
        for (auto it = m.lower_bound(key); it != m.end() && HasPrefix(it->first, key);) it = m.erase(it);
      } else if (what < 49) {  // KVALUE
        KillValue(name, subs);
        m.erase(key);
      } else if (what < 52) {  // KSUBSCRIPTS
        KillSubscripts(name, subs);
        auto it = m.upper_bound(key);
        while (it != m.end() && HasPrefix(it->first, key)) it = m.erase(it);
      } else if (what < 57) {  // $INCREMENT on a node holding an integer, or none
        const auto it = m.find(key);
        int64_t before = 0;
        bool integral = true;
        if (it != m.end()) {
          char* end = nullptr;
          before = std::strtoll(it->second.c_str(), &end, 10);
          integral = !it->second.empty() && *end == '\0' && it->second.size() <= 12;
        }
        const int64_t by = static_cast<int64_t>(km.Pick(1000)) - 500;
        std::string got;
        if (integral) {
          StringStackGuard stack;
          const uint64_t root = Root(name, true);
          EnsureCleanBuffers(kTreeChangeBlocks);
          SpinLockGuard lock(kDatabaseLock);
          const ORXValue* n = MakeStringValue(name.data(), static_cast<uint32_t>(name.size()));
          got = ValueString(IncrementNode(0, root, PushGlobalReference(name, subs), PushInteger(by), n));
        }
        if (integral) {
          ASSERT_EQ(got, std::to_string(before + by));
          m[key] = got;
          known.push_back(key);
          if (roots.count(name) == 0) roots[name] = Root(name, false);
        }
      } else if (what < 65) {  // GET
        const auto got = Get(name, key);
        const auto it = m.find(key);
        ASSERT_EQ(got.has_value(), it != m.end());
        if (got) {
          ASSERT_EQ(*got, it->second);
        }
      } else if (what < 72) {  // $DATA
        ASSERT_EQ(Data(name, subs), ModelData(m, key));
      } else if (what < 86) {  // $ORDER, sometimes from an empty last subscript
        Key at = key;
        if (km.Pick(4) == 0) at = WithEmptyLast(Parent(key));
        const bool forward = km.Pick(2) == 0;
        const auto got = OrderStep(name, at, forward);
        const auto want = m.empty() ? std::nullopt : ModelOrder(m, at, forward);
        ASSERT_EQ(got.has_value(), want.has_value()) << (forward ? "forward" : "backward");
        if (got) {
          ASSERT_EQ(*got, *want) << (forward ? "forward" : "backward");
        }
      } else {  // $QUERY
        Key at = key;
        if (km.Pick(4) == 0 && key.count < kMaxSubscripts) at = WithEmptyLast(key);
        const bool forward = km.Pick(2) == 0;
        const auto got = QueryStep(name, at, forward);
        const auto want = ModelQuery(m, at, forward);
        ASSERT_EQ(got.has_value(), want.has_value()) << (forward ? "forward" : "backward");
        if (got) {
          ASSERT_TRUE(*got == *want) << (forward ? "forward" : "backward");
        }
      }
      if (m.empty()) roots.erase(name);

      if ((op + 1) % batch == 0 || op + 1 == operations) {
        SCOPED_TRACE("after batch ending at op " + std::to_string(op));
        for (const std::string& global : names) {
          const Model& gm = models[global];
          const std::vector<Key> walked = Walk(global);
          ASSERT_EQ(walked.size(), gm.size()) << "^" << global;
          size_t i = 0;
          for (const auto& [k, v] : gm) {
            ASSERT_TRUE(walked[i] == k) << "^" << global << " node " << i;
            const auto got = Get(global, k);
            ASSERT_TRUE(got.has_value()) << "^" << global << " node " << i;
            ASSERT_EQ(*got, v) << "^" << global << " node " << i;
            ++i;
          }
          const uint64_t root = Root(global, false);
          if (gm.empty()) {
            ASSERT_EQ(root, 0u) << "^" << global << " has no nodes, so no directory entry";
          } else {
            ASSERT_EQ(root, roots[global]) << "^" << global << "'s root moved";
          }
        }
        // Every block of the datafile owned once or free: the directory
        // names exactly the globals with nodes, at their roots.
        TreeCheckOptions afterKills;
        afterKills.exactPrefixes = false;
        afterKills.uniformDepth = false;
        const DatafileReport report = CheckDatafile(afterKills);
        ASSERT_TRUE(report.findings.empty()) << report.findings.front();
        ASSERT_EQ(report.roots, roots);
      }
    }
  }
};

TEST_F(TreeModelTest, RandomOperationsMatchTheModel) {
  const uint64_t seed = EnvNumber("ORX_TREE_MODEL_SEED", 20261217);
  const uint64_t operations = EnvNumber("ORX_TREE_MODEL_OPS", 200000);
  std::printf("tree model seed %llu, %llu operations\n", static_cast<unsigned long long>(seed),
              static_cast<unsigned long long>(operations));
  try {
    Run(seed, operations, 5000);
  } catch (const mexception&) {
    FAIL() << "error " << GetErrorState().code << " at " << GetErrorState().place << " in "
           << current_;
  }
}

}  // namespace
}  // namespace orx
