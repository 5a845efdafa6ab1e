// What an M line cannot do yet, as the user sees it: every operation that is
// not built raises UNIMPLEMENTED from a place of its own with the M name of
// what the line asked for ("$VIEW(\"DB\",19)") as the error detail; and the
// README's list of what an M line cannot do yet names exactly these
// operations, so that it cannot fall behind the code.
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "rt_error_places.h"
#include "run_code_test_support.h"

#ifndef ORX_SOURCE_DIR
#error "the unit tests are built with ORX_SOURCE_DIR, the project's source directory"
#endif

namespace orx::test {
namespace {

// The names of a place's row: one or more M names apart by ", ".
std::vector<std::string> SplitNames(std::string_view names) {
  std::vector<std::string> out;
  while (!names.empty()) {
    const size_t comma = names.find(", ");
    out.emplace_back(names.substr(0, comma));
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 2);
  }
  return out;
}

// Every M name of the unimplemented places.
std::set<std::string> TableNames() {
  std::set<std::string> names;
#define ORX_COLLECT_NAME(id, stem, line, what) \
  for (const std::string& name : SplitNames(what)) names.insert(name);
  ORX_UNIMPLEMENTED_PLACES(ORX_COLLECT_NAME)
#undef ORX_COLLECT_NAME
  return names;
}

class UnimplementedNamesTest : public RunCodeTest {};

// Every opcode is built: lines that once stopped at an operation not built
// yet now run without UNIMPLEMENTED.
TEST_F(UnimplementedNamesTest, LinesOfOperationsOnceMissingRun) {
  const char* const lines[] = {
      R"(S X=$P("a^b","^",2))",     R"(S X=$PIECE("a^b","^"))", R"(S X=$L("abc"))",
      R"(S X=$E("abc",2,3))",       R"(S X=$C(65,66))",         R"(S X=$FN(1234.5,","))",
      R"(S X="",$P(X,"^",2)=1)",    R"(S X="abc",$E(X,1)="z")", R"(S B=1 M A=B)",
      R"(S X="a"?1A)",              R"(S X="a"'?1N)",           R"(S X=$ZD(1))",
      R"(S X=$ZPI)",                R"(S X=$LB(1,2))",          R"(S X=$ZBITLEN("a"))",
      R"(S X=$VIEW("LOG",1))",      R"(S X=$VIEW("lock",1))",   R"(S X=$VIEW("ERR",2,6))",
      R"(S X=$VIEW("PERF",1))",     R"(S X=$VIEW("DB",15))",    R"(S X=$VIEW("FILE",12))",
      R"(S X=$VIEW("DB",19,"","b.bak"))",
  };
  for (const char* line : lines) {
    EXPECT_NE(Outcome(line), "threw " + std::to_string(static_cast<int32_t>(ZErrorCode::Unimplemented)))
        << line << " raised " << ZError();
  }
}

TEST(UnimplementedPlaceNames, EveryPlaceHasAName) {
#define ORX_CHECK_NAME(id, stem, line, what)                                            \
  EXPECT_STRNE(what, "") << #id;                                                       \
  for (const std::string& name : SplitNames(what)) EXPECT_FALSE(name.empty()) << #id;
  ORX_UNIMPLEMENTED_PLACES(ORX_CHECK_NAME)
#undef ORX_CHECK_NAME
}

// The README section "What an M line cannot do yet": every `code span` in it
// is the M name of something unimplemented, and every such name is there.
std::string ReadmeSection(const std::string& heading) {
  std::ifstream in(std::string(ORX_SOURCE_DIR) + "/README.md");
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  const size_t start = all.find("\n" + heading + "\n");
  if (start == std::string::npos) return "";
  const size_t body = start + heading.size() + 2;
  const size_t end = all.find("\n#", body);
  return all.substr(body, end == std::string::npos ? std::string::npos : end - body);
}

std::set<std::string> CodeSpans(const std::string& text) {
  std::set<std::string> spans;
  for (size_t open = text.find('`'); open != std::string::npos; open = text.find('`', open)) {
    const size_t close = text.find('`', open + 1);
    if (close == std::string::npos) break;
    spans.insert(text.substr(open + 1, close - open - 1));
    open = close + 1;
  }
  return spans;
}

TEST(UnimplementedReadme, TheReadmeListsExactlyWhatIsNotBuilt) {
  const std::string section = ReadmeSection("### What an M line cannot do yet");
  ASSERT_FALSE(section.empty()) << "README.md has no section \"### What an M line cannot do yet\"";
  const std::set<std::string> listed = CodeSpans(section);
  const std::set<std::string> names = TableNames();
  for (const std::string& name : names) {
    EXPECT_TRUE(listed.count(name)) << "README.md does not list `" << name << "`";
  }
  for (const std::string& span : listed) {
    EXPECT_TRUE(names.count(span)) << "README.md lists `" << span << "`, which is no unimplemented operation";
  }
}

}  // namespace
}  // namespace orx::test
