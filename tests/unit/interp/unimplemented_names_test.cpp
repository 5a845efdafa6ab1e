// What an M line cannot do yet, as the user sees it: every operation that is
// not built raises UNIMPLEMENTED with the M name of what the line asked for
// ("$PIECE", "SET $EXTRACT", "MERGE") as the error detail, never an opcode's
// name; and the README's list of what an M line cannot do yet names exactly
// these operations, so that it cannot fall behind the code.
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "interp/orx_interp_pending.h"
#include "rt_error_places.h"
#include "run_code_test_support.h"

#ifndef ORX_SOURCE_DIR
#error "the unit tests are built with ORX_SOURCE_DIR, the project's source directory"
#endif

namespace orx::test {
namespace {

std::string PlaceText(ErrorPlace where) { return std::string(where.file) + "*" + std::to_string(where.line); }

// $ZERROR of a direct-mode line that stopped at an unimplemented operation.
std::string UnimplementedText(const std::string& what) { return "<UNIMPLEMENTED> *" + what; }

const PendingOperation* FindPending(std::string_view opcodeName) {
  for (const PendingOperation& op : PendingOperations()) {
    if (opcodeName == op.opcodeName) return &op;
  }
  return nullptr;
}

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

// Every M name of both tables: the pending opcodes and the unimplemented places.
std::set<std::string> TableNames() {
  std::set<std::string> names;
  for (const PendingOperation& op : PendingOperations()) names.insert(op.mName);
#define ORX_COLLECT_NAME(id, stem, line, what) \
  for (const std::string& name : SplitNames(what)) names.insert(name);
  ORX_UNIMPLEMENTED_PLACES(ORX_COLLECT_NAME)
#undef ORX_COLLECT_NAME
  return names;
}

class UnimplementedNamesTest : public RunCodeTest {};

TEST_F(UnimplementedNamesTest, EveryPendingOpcodeRaisesWithItsMName) {
  ASSERT_FALSE(PendingOperations().empty());
  for (const PendingOperation& op : PendingOperations()) {
    SCOPED_TRACE(op.opcodeName);
    ASSERT_NE(op.mName, nullptr);
    EXPECT_NE(std::string_view(op.mName), "");
    EXPECT_NE(std::string_view(op.mName), op.opcodeName) << "an opcode's name is no M name";
    std::vector<uint8_t> bytes;
    if (op.secondLevel) bytes.push_back(0xFE);
    bytes.push_back(op.code);
    EXPECT_TRUE(RaisesAt([&] { RunBytes(bytes); }, ZErrorCode::Unimplemented,
                         PlaceText(place::UnimplOpcode).c_str()));
    EXPECT_EQ(ZError(), UnimplementedText(op.mName));
  }
}

TEST_F(UnimplementedNamesTest, TheTableHoldsEachOpcodeOnce) {
  std::set<std::pair<bool, uint8_t>> codes;
  std::set<std::string> names;
  for (const PendingOperation& op : PendingOperations()) {
    EXPECT_TRUE(codes.emplace(op.secondLevel, op.code).second) << op.opcodeName;
    const std::string name = std::string(op.secondLevel ? "FE " : "") + op.opcodeName;
    EXPECT_TRUE(names.insert(name).second) << name;
  }
}

// Lines that use a pending operation raise UNIMPLEMENTED naming it as the
// line wrote it. Once the operation is built (its row gone from the table),
// the same line must no longer raise UNIMPLEMENTED at all.
TEST_F(UnimplementedNamesTest, LinesNameTheFunctionOrCommandTheyUse) {
  struct Case {
    const char* line;
    const char* opcodeName;  // the operation the line reaches first
    const char* mName;
  };
  const Case cases[] = {
      {R"(S X=$P("a^b","^",2))", "Piece3", "$PIECE"},
      {R"(S X=$PIECE("a^b","^"))", "Piece2", "$PIECE"},
      {R"(S X=$L("abc"))", "Length1", "$LENGTH"},
      {R"(S X=$E("abc",2,3))", "Extract3", "$EXTRACT"},
      {R"(S X=$C(65,66))", "Char", "$CHAR"},
      {R"(S X=$FN(1234.5,","))", "FNumber2", "$FNUMBER"},
      {R"(S X="",$P(X,"^",2)=1)", "TargetPiece3", "SET $PIECE"},
      {R"(S X="abc",$E(X,1)="z")", "TargetExtract2", "SET $EXTRACT"},
      {R"(S B=1 M A=B)", "Merge", "MERGE"},
      {R"(S X="a"?1A)", "PatternMatch", "?"},
      {R"(S X="a"'?1N)", "NotPatternMatch", "'?"},
      {R"(S X=$ZD(1))", "ZDate1", "$ZDATE"},
      {R"(S X=$ZPI)", "PushZPi", "$ZPI"},
      {R"(S X=$LB(1,2))", "ListBuild", "$LISTBUILD"},
      {R"(S X=$ZBITLEN("a"))", "ZBitLen", "$ZBITLEN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const PendingOperation* op = FindPending(c.opcodeName);
    const std::string outcome = Outcome(c.line);
    if (op == nullptr) {
      EXPECT_NE(outcome, "threw " + std::to_string(static_cast<int32_t>(ZErrorCode::Unimplemented)))
          << c.opcodeName << " is built, yet the line raised " << ZError();
      continue;
    }
    EXPECT_STREQ(op->mName, c.mName);
    EXPECT_EQ(outcome, "threw " + std::to_string(static_cast<int32_t>(ZErrorCode::Unimplemented)));
    EXPECT_EQ(ZError(), UnimplementedText(c.mName));
  }
}

// The functions that raise from a place of their own name what they leave
// undone too.
TEST_F(UnimplementedNamesTest, UnimplementedPlacesNameWhatTheyLeaveUndone) {
  struct Case {
    const char* line;
    ErrorPlace where;
    const char* mName;
  };
  const Case cases[] = {
      {R"(S X=$VIEW("LOG",1))", place::UnimplViewLog, unimplemented_name::UnimplViewLog},
      {R"(S X=$VIEW("lock",1))", place::UnimplViewLock, unimplemented_name::UnimplViewLock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_TRUE(RunRaises(c.line, ZErrorCode::Unimplemented, PlaceText(c.where).c_str()));
    EXPECT_EQ(ZError(), UnimplementedText(c.mName));
  }
  EXPECT_STREQ(unimplemented_name::UnimplViewLog, "$VIEW(\"LOG\")");
}

TEST(UnimplementedPlaceNames, EveryPlaceButTheOpcodesOwnHasAName) {
#define ORX_CHECK_NAME(id, stem, line, what)                                              \
  if (std::string_view(#id) == "UnimplOpcode") {                                       \
    EXPECT_STREQ(what, "") << "its raisers name their own operation";                  \
  } else {                                                                             \
    EXPECT_STRNE(what, "") << #id;                                                     \
    for (const std::string& name : SplitNames(what)) EXPECT_FALSE(name.empty()) << #id; \
  }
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
