// Model test of local variables, end to end: random SET, KILL, $DATA, $GET,
// plain reads, $ORDER and $QUERY (both directions) written as M lines and
// expressions, compiled and run through RunCode, checked against a std::map
// kept in M collation order (numbers by value first, then strings by bytes).
//
// Subscripts mix integers, negative numbers, decimals, numbers written
// several ways (1.50, +2, 00012), strings that are the canonic text of a
// number (which name the same node as the number), strings that look
// numeric but are not canonic ("012", "1.0", "-0"), and plain strings. The
// empty string appears only as the last subscript of $ORDER and $QUERY,
// where it means "before the first" (forward) or "after the last"
// (backward); anywhere else it is a SUBSCRIPT error with null subscripts off.
//
// The run is replayable: the seed is printed with every failure (default
// 20261217; the environment variable ORX_MODEL_SEED chooses another).
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "run_code_test_support.h"

namespace orx::test {
namespace {

// One subscript as the model orders it. The two empty kinds exist only in
// the model's search keys: the empty last subscript of a forward search
// (before every real subscript) and of a backward one (after every one).
struct Sub {
  enum Kind : int { kBeforeAll = 0, kNumber = 1, kString = 2, kAfterAll = 3 };
  Kind kind = kNumber;
  double number = 0;  // every number used is exact in a double
  std::string text;   // canonic text of a number, bytes of a string

  bool operator<(const Sub& o) const {
    if (kind != o.kind) return kind < o.kind;
    if (kind == kNumber) return number < o.number;
    return text < o.text;  // std::string compares bytes as unsigned char
  }
  bool operator==(const Sub& o) const { return !(*this < o) && !(o < *this); }
};

struct Key {
  std::string name;
  std::vector<Sub> subs;
  bool operator<(const Key& o) const { return name != o.name ? name < o.name : subs < o.subs; }
};

// How a subscript is written in M source and what it is.
struct AtomDef {
  const char* source;
  Sub::Kind kind;
  double number;
  const char* text;
};

const AtomDef kAtoms[] = {
    // Numbers as literals and expressions.
    {"0", Sub::kNumber, 0, "0"},
    {"1", Sub::kNumber, 1, "1"},
    {"2", Sub::kNumber, 2, "2"},
    {"10", Sub::kNumber, 10, "10"},
    {"12", Sub::kNumber, 12, "12"},
    {"-3", Sub::kNumber, -3, "-3"},
    {"-1.5", Sub::kNumber, -1.5, "-1.5"},
    {".5", Sub::kNumber, 0.5, ".5"},
    {"-.25", Sub::kNumber, -0.25, "-.25"},
    {"3.75", Sub::kNumber, 3.75, "3.75"},
    {"123456789012", Sub::kNumber, 123456789012.0, "123456789012"},
    {"-123456789012", Sub::kNumber, -123456789012.0, "-123456789012"},
    {"1.50", Sub::kNumber, 1.5, "1.5"},
    {"+2", Sub::kNumber, 2, "2"},
    {"0.5", Sub::kNumber, 0.5, ".5"},
    {"00012", Sub::kNumber, 12, "12"},
    {"-0", Sub::kNumber, 0, "0"},
    // Strings that are canonic numbers: the same nodes as the numbers.
    {"\"12\"", Sub::kNumber, 12, "12"},
    {"\"-3\"", Sub::kNumber, -3, "-3"},
    {"\".5\"", Sub::kNumber, 0.5, ".5"},
    {"\"-1.5\"", Sub::kNumber, -1.5, "-1.5"},
    {"\"0\"", Sub::kNumber, 0, "0"},
    {"\"123456789012\"", Sub::kNumber, 123456789012.0, "123456789012"},
    // Strings that look numeric but are not canonic.
    {"\"012\"", Sub::kString, 0, "012"},
    {"\"1.0\"", Sub::kString, 0, "1.0"},
    {"\"0.5\"", Sub::kString, 0, "0.5"},
    {"\"-0\"", Sub::kString, 0, "-0"},
    {"\"+1\"", Sub::kString, 0, "+1"},
    {"\"2.50\"", Sub::kString, 0, "2.50"},
    {"\"1E2\"", Sub::kString, 0, "1E2"},
    {"\"-.250\"", Sub::kString, 0, "-.250"},
    // Plain strings.
    {"\"a\"", Sub::kString, 0, "a"},
    {"\"ab\"", Sub::kString, 0, "ab"},
    {"\"B\"", Sub::kString, 0, "B"},
    {"\"x y\"", Sub::kString, 0, "x y"},
    {"\"q\"\"\"", Sub::kString, 0, "q\""},
    {"\" \"", Sub::kString, 0, " "},
    {"\"1a\"", Sub::kString, 0, "1a"},
    {"\"-\"", Sub::kString, 0, "-"},
};
constexpr size_t kAtomCount = sizeof kAtoms / sizeof kAtoms[0];

const char* const kNames[] = {"A", "B", "C"};

Sub SubOf(const AtomDef& a) { return Sub{a.kind, a.number, a.text}; }

// A subscript as $QUERY writes it: numbers canonic, strings quoted with
// quotes doubled.
std::string QuotedText(const Sub& s) {
  if (s.kind == Sub::kNumber) return s.text;
  std::string out = "\"";
  for (char c : s.text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string KeyText(const Key& k) {
  std::string out = k.name;
  for (size_t i = 0; i < k.subs.size(); ++i) out += (i == 0 ? "(" : ",") + QuotedText(k.subs[i]);
  return k.subs.empty() ? out : out + ")";
}

bool HasPrefix(const std::vector<Sub>& s, const std::vector<Sub>& prefix) {
  return prefix.size() <= s.size() && std::equal(prefix.begin(), prefix.end(), s.begin());
}

uint32_t ModelSeed() {
  const char* env = std::getenv("ORX_MODEL_SEED");
  if (env != nullptr && *env != '\0') return static_cast<uint32_t>(std::strtoul(env, nullptr, 10));
  return 20261217;
}

class LocalsModelTest : public RunCodeTest {
 protected:
  using Model = std::map<Key, std::string>;

  // A random reference: its source text and its model key. `emptyLast`
  // writes "" as the last subscript (the key gets the empty kind `empty`).
  struct Reference {
    std::string source;
    Key key;
  };
  Reference RandomReference(size_t minDepth, size_t maxDepth, bool emptyLast = false,
                            Sub::Kind empty = Sub::kBeforeAll) {
    Reference r;
    r.key.name = kNames[Pick(3)];
    r.source = r.key.name;
    const size_t depth = minDepth + Pick(maxDepth - minDepth + 1);
    for (size_t i = 0; i < depth; ++i) {
      r.source += i == 0 ? "(" : ",";
      if (emptyLast && i + 1 == depth) {
        r.source += "\"\"";
        r.key.subs.push_back(Sub{empty, 0, ""});
      } else {
        const AtomDef& a = kAtoms[Pick(kAtomCount)];
        r.source += a.source;
        r.key.subs.push_back(SubOf(a));
      }
    }
    if (depth > 0) r.source += ")";
    return r;
  }

  size_t Pick(size_t n) { return static_cast<size_t>(rng_() % n); }

  // Runs a line that must succeed; ASSERT-friendly.
  ::testing::AssertionResult LineRuns(const std::string& line) {
    try {
      Run(line);
    } catch (const mexception&) {
      return ::testing::AssertionFailure() << "\"" << line << "\" raised " << ZError();
    }
    return ::testing::AssertionSuccess();
  }
  // Evaluates an expression that must succeed.
  ::testing::AssertionResult Evaluates(const std::string& expression, std::string* out) {
    try {
      *out = Eval(expression);
    } catch (const mexception&) {
      return ::testing::AssertionFailure() << expression << " raised " << ZError();
    }
    return ::testing::AssertionSuccess();
  }

  // The model's answers.
  std::string ModelData(const Key& k) const {
    int data = model_.count(k) != 0 ? 1 : 0;
    const auto next = model_.upper_bound(k);
    if (next != model_.end() && next->first.name == k.name && HasPrefix(next->first.subs, k.subs)) data += 10;
    return std::to_string(data);
  }
  std::string ModelOrder(const Key& k, int direction) const {
    const std::vector<Sub> parent(k.subs.begin(), k.subs.end() - 1);
    const Sub& last = k.subs.back();
    const Sub* best = nullptr;
    for (const auto& [mk, value] : model_) {
      if (mk.name != k.name || mk.subs.size() <= parent.size() || !HasPrefix(mk.subs, parent)) continue;
      const Sub& s = mk.subs[parent.size()];
      if (direction > 0 ? !(last < s) : !(s < last)) continue;
      if (best == nullptr || (direction > 0 ? s < *best : *best < s)) best = &s;
    }
    return best == nullptr ? "" : best->text;
  }
  std::string ModelQuery(const Key& k, int direction) const {
    if (direction > 0) {
      const auto it = model_.upper_bound(k);
      return it != model_.end() && it->first.name == k.name ? KeyText(it->first) : "";
    }
    const auto it = model_.lower_bound(k);
    if (it == model_.begin()) return "";
    const auto prev = std::prev(it);
    return prev->first.name == k.name ? KeyText(prev->first) : "";
  }
  // The next name holding any node, after (or before) `name`.
  std::string ModelNextName(const std::string& name, int direction) const {
    std::string best;
    for (const auto& [mk, value] : model_) {
      if (direction > 0 ? mk.name <= name : mk.name >= name) continue;
      if (best.empty() || (direction > 0 ? mk.name < best : mk.name > best)) best = mk.name;
    }
    return best;
  }

  // Walks each name with $QUERY forward from the bare name and backward
  // from the empty last subscript, comparing every step with the model.
  ::testing::AssertionResult WalksMatch() {
    for (const char* name : kNames) {
      std::vector<std::string> expected;
      for (const auto& [mk, value] : model_)
        if (mk.name == name) expected.push_back(KeyText(mk));
      // Forward from the bare name: every subscripted node.
      std::vector<std::string> forward;
      std::string at = name;
      for (;;) {
        std::string next;
        if (auto r = Evaluates("$Q(" + at + ")", &next); !r) return r;
        if (next.empty()) break;
        forward.push_back(next);
        if (forward.size() > model_.size() + 1) return ::testing::AssertionFailure() << "walk does not end";
        at = next;
      }
      std::vector<std::string> wanted = expected;
      if (!wanted.empty() && wanted.front() == name) wanted.erase(wanted.begin());
      if (forward != wanted)
        return ::testing::AssertionFailure() << "forward walk of " << name << ": " << Join(forward) << " wanted "
                                             << Join(wanted);
      // Backward from name(""): every node, the bare name last.
      std::vector<std::string> backward;
      at = std::string(name) + "(\"\")";
      for (;;) {
        std::string next;
        if (auto r = Evaluates("$Q(" + at + ",-1)", &next); !r) return r;
        if (next.empty()) break;
        backward.push_back(next);
        if (backward.size() > model_.size() + 1) return ::testing::AssertionFailure() << "walk does not end";
        at = next;
      }
      wanted.assign(expected.rbegin(), expected.rend());
      if (backward != wanted)
        return ::testing::AssertionFailure() << "backward walk of " << name << ": " << Join(backward) << " wanted "
                                             << Join(wanted);
    }
    return ::testing::AssertionSuccess();
  }

  static std::string Join(const std::vector<std::string>& v) {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) out += (i ? " " : "") + v[i];
    return out + "]";
  }

  std::mt19937 rng_;
  Model model_;
};

TEST_F(LocalsModelTest, RandomOperationsMatchAnOrderedModel) {
  const uint32_t seed = ModelSeed();
  rng_.seed(seed);
  SCOPED_TRACE(::testing::Message() << "seed " << seed << " (replay with ORX_MODEL_SEED=" << seed << ")");
  constexpr int kSteps = 4000;
  constexpr int kWalkEvery = 400;
  size_t largest = 0;
  int ordersFound = 0;
  int queriesFound = 0;
  int kills = 0;

  for (int step = 1; step <= kSteps; ++step) {
    const uint32_t op = static_cast<uint32_t>(Pick(100));
    std::string text;  // the M text of the step, for the failure message
    auto where = [&] { return ::testing::Message() << "step " << step << ": " << text; };
    std::string got;

    if (op < 36) {
      // SET of a node of 0 to 3 subscripts (mostly subscripted).
      const Reference r = RandomReference(Pick(8) == 0 ? 0 : 1, 3);
      std::string value;
      if (Pick(4) == 0) {
        value = "v" + std::to_string(Pick(100));
        text = "S " + r.source + "=\"" + value + "\"";
      } else {
        value = std::to_string(static_cast<int>(Pick(2000)) - 1000);
        text = "S " + r.source + "=" + value;
      }
      ASSERT_TRUE(LineRuns(text)) << where();
      model_[r.key] = value;
      largest = std::max(largest, model_.size());
    } else if (op < 42) {
      // KILL of a subtree; whole variables only now and then.
      const Reference r = RandomReference(Pick(10) == 0 ? 0 : 1, 2);
      text = "K " + r.source;
      ASSERT_TRUE(LineRuns(text)) << where();
      for (auto it = model_.begin(); it != model_.end();) {
        const bool under = it->first.name == r.key.name && HasPrefix(it->first.subs, r.key.subs);
        it = under ? model_.erase(it) : std::next(it);
      }
      ++kills;
    } else if (op < 50) {
      const Reference r = RandomReference(0, 3);
      text = "$D(" + r.source + ")";
      ASSERT_TRUE(Evaluates(text, &got)) << where();
      ASSERT_EQ(got, ModelData(r.key)) << where();
    } else if (op < 56) {
      const Reference r = RandomReference(0, 3);
      text = "$G(" + r.source + ")";
      ASSERT_TRUE(Evaluates(text, &got)) << where();
      const auto it = model_.find(r.key);
      ASSERT_EQ(got, it == model_.end() ? "" : it->second) << where();
    } else if (op < 60) {
      // A plain read: the value, or UNDEFINED.
      const Reference r = RandomReference(0, 3);
      text = r.source;
      const auto it = model_.find(r.key);
      if (it != model_.end()) {
        ASSERT_TRUE(Evaluates(text, &got)) << where();
        ASSERT_EQ(got, it->second) << where();
      } else {
        ASSERT_TRUE(RaisesAt([&] { Eval(text); }, ZErrorCode::Undefined, "orx_local*1254")) << where();
      }
    } else if (op < 76) {
      // $ORDER at the last level, the last subscript sometimes empty.
      const int direction = Pick(3) == 0 ? 0 : (Pick(2) == 0 ? 1 : -1);
      const bool empty = Pick(5) == 0;
      const Reference r = RandomReference(1, 3, empty, direction < 0 ? Sub::kAfterAll : Sub::kBeforeAll);
      text = "$O(" + r.source + (direction == 0 ? "" : direction > 0 ? ",1" : ",-1") + ")";
      ASSERT_TRUE(Evaluates(text, &got)) << where();
      const std::string expected = ModelOrder(r.key, direction < 0 ? -1 : 1);
      ASSERT_EQ(got, expected) << where();
      ordersFound += expected.empty() ? 0 : 1;
    } else if (op < 92) {
      // $QUERY from any node, the last subscript sometimes empty.
      const int direction = Pick(3) == 0 ? 0 : (Pick(2) == 0 ? 1 : -1);
      const bool empty = Pick(5) == 0;
      const Reference r = RandomReference(empty ? 1 : 0, 3, empty, direction < 0 ? Sub::kAfterAll : Sub::kBeforeAll);
      text = "$Q(" + r.source + (direction == 0 ? "" : direction > 0 ? ",1" : ",-1") + ")";
      ASSERT_TRUE(Evaluates(text, &got)) << where();
      const std::string expected = ModelQuery(r.key, direction < 0 ? -1 : 1);
      ASSERT_EQ(got, expected) << where();
      queriesFound += expected.empty() ? 0 : 1;
    } else if (op < 95) {
      // $ORDER over names.
      const std::string name = kNames[Pick(3)];
      const int direction = Pick(2) == 0 ? 1 : -1;
      text = "$O(" + name + (direction > 0 ? ")" : ",-1)");
      ASSERT_TRUE(Evaluates(text, &got)) << where();
      ASSERT_EQ(got, ModelNextName(name, direction)) << where();
    } else {
      // The empty string where it is not allowed: SET, $DATA, $GET, and
      // before the last subscript of $ORDER and $QUERY. Nothing changes.
      const Reference r = RandomReference(1, 2);
      // r.source is N(s1...): insert "" before its first subscript.
      const std::string bad = r.key.name + "(\"\"," + r.source.substr(2);
      const std::string forms[] = {"S " + bad + "=1", "$D(" + bad + ")", "$G(" + bad + ")", "$O(" + bad + ",1)",
                                   "$Q(" + bad + ",-1)"};
      const size_t form = Pick(5);
      text = forms[form];
      if (form == 0) {
        ASSERT_TRUE(RaisesAt([&] { Run(text); }, ZErrorCode::Subscript, "rt_name_utils*109")) << where();
      } else {
        ASSERT_TRUE(RaisesAt([&] { Eval(text); }, ZErrorCode::Subscript, "rt_name_utils*109")) << where();
      }
    }
    if (step % kWalkEvery == 0) {
      ASSERT_TRUE(WalksMatch()) << "after step " << step;
    }
  }
  ASSERT_TRUE(WalksMatch()) << "at the end";
  RecordProperty("largest", static_cast<int>(largest));
  RecordProperty("ordersFound", ordersFound);
  RecordProperty("queriesFound", queriesFound);
  // The operations met real data, not only empty variables.
  EXPECT_GT(largest, 150u);
  EXPECT_GT(ordersFound, 200);
  EXPECT_GT(queriesFound, 200);
  EXPECT_GT(kills, 100);
}

}  // namespace
}  // namespace orx::test
