// Integrity of the error-place table (include/rt_error_places.h): every row
// names a distinct (file stem, line) pair, stems are plain lower-case file
// stems, lines are positive, rows are grouped by stem and ordered by line,
// and the well-known places carry the file and line that users match on.
// Pure table checks: no VM, no string stack, any thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "rt_error_places.h"

namespace orx::test {
namespace {

struct PlaceRow {
  const char* name;
  const char* file;
  int32_t line;
};

#define ORX_PLACE_ROW(id, stem, line, ...) PlaceRow{#id, stem, line},
const std::vector<PlaceRow> kErrorPlaces = {ORX_ERROR_PLACES(ORX_PLACE_ROW)};
const std::vector<PlaceRow> kUnimplementedPlaces = {ORX_UNIMPLEMENTED_PLACES(ORX_PLACE_ROW)};
#undef ORX_PLACE_ROW

// The named constants are usable in constant expressions.
static_assert(place::StringStackFull.line == 263);
static_assert(place::InterruptWhileReleasing.line == 199);

// A stem is a file name without directory or extension: a lower-case letter,
// then lower-case letters, digits and underscores.
bool IsPlainStem(const char* stem) {
  if (stem == nullptr || stem[0] < 'a' || stem[0] > 'z') return false;
  for (const char* p = stem; *p != '\0'; ++p) {
    const char c = *p;
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

void ExpectWellFormed(const std::vector<PlaceRow>& rows) {
  for (const PlaceRow& row : rows) {
    EXPECT_TRUE(IsPlainStem(row.file)) << row.name << ": stem \"" << row.file << "\"";
    EXPECT_GT(row.line, 0) << row.name;
  }
}

void ExpectDistinct(const std::vector<PlaceRow>& rows) {
  std::map<std::pair<std::string, int32_t>, const char*> seen_places;
  std::set<std::string> seen_names;
  for (const PlaceRow& row : rows) {
    const auto [it, inserted] = seen_places.emplace(std::make_pair(row.file, row.line), row.name);
    EXPECT_TRUE(inserted) << row.name << " and " << it->second << " both name " << row.file
                          << " line " << row.line;
    EXPECT_TRUE(seen_names.insert(row.name).second) << "identifier " << row.name << " twice";
  }
}

TEST(ErrorPlacesTest, TableIsNotEmpty) {
  // Hundreds of raises name a place; a table that lost its rows must fail here.
  EXPECT_GT(kErrorPlaces.size(), 600u);
}

TEST(ErrorPlacesTest, EveryRowHasAPlainStemAndAPositiveLine) {
  ExpectWellFormed(kErrorPlaces);
  ExpectWellFormed(kUnimplementedPlaces);
}

TEST(ErrorPlacesTest, NoTwoRowsShareAPlaceOrAnIdentifier) {
  ExpectDistinct(kErrorPlaces);
  ExpectDistinct(kUnimplementedPlaces);
}

TEST(ErrorPlacesTest, RowsAreGroupedByStemAndOrderedByLine) {
  std::set<std::string> closed_stems;  // stems whose run of rows has ended
  for (size_t i = 1; i < kErrorPlaces.size(); ++i) {
    const PlaceRow& prev = kErrorPlaces[i - 1];
    const PlaceRow& row = kErrorPlaces[i];
    if (std::strcmp(prev.file, row.file) == 0) {
      EXPECT_LT(prev.line, row.line) << prev.name << " then " << row.name;
    } else {
      closed_stems.insert(prev.file);
      EXPECT_EQ(closed_stems.count(row.file), 0u)
          << row.name << ": rows of " << row.file << " are split into two groups";
    }
  }
}

struct KnownPlace {
  const char* what;
  ErrorPlace place;
  const char* file;
  int32_t line;
};

TEST(ErrorPlacesTest, WellKnownPlaces) {
  const KnownPlace cases[] = {
      {"string stack full", place::StringStackFull, "rt_var", 263},
      {"number below the exponent range", place::NumberExponentTooSmall, "rt_var", 1076},
      {"0**0 of two int32", place::PowerZeroInt32Int32, "rt_binary_oper", 54},
      {"0**0 of two doubles", place::PowerZeroDoubleDouble, "rt_binary_oper", 237},
      {"division by zero", place::MathFaultDivide, "rt_math", 376},
      {"operand stack underflow", place::OperandStackUnderflow, "rt_stack", 36},
      {"subscript over 256 bytes", place::SubscriptStringTooLong, "rt_name_utils", 133},
      {"Ctrl-Break", place::InterruptByBreak, "rt_dev_con", 196},
      {"Ctrl-Break while the VM is freed", place::InterruptWhileReleasing, "rt_dev_con", 199},
      {"datafile exists", place::CreateDatafileExists, "db_struct", 51},
      {"negative database index", place::DatabaseIndexNegative, "db_config_local", 72},
      {"subscript not encodable", place::SubscriptNotEncodable, "rt_gbl_key_encode", 653},
      {"key of 64 subscripts", place::KeyTooManySubscripts, "rt_gbl_key", 1716},
      {"split without free blocks", place::SplitNoFreeBlocks, "db_gbl_tree_write", 1692},
      {"line tape append", place::TapeFullAppend, "rt_op_lenta", 161},
      {"NOT SPACE", place::SyntaxNotSpace, "orx_parser_utils", 243},
      {"READ argument", place::SyntaxReadNotVariable, "orx_parser", 2034},
      {"math function call", place::SyntaxFunctionMath, "orx_parser", 8910},
      {"65th BREAK value", place::BreakTooManyExpressions, "orx_parser_break", 70},
      {"65th VIEW value", place::ViewTooManyExpressions, "orx_parser_view", 70},
      {"missing label", place::LabelNotFound, "orx_runtime_util", 1178},
      {"undefined local", place::LocalUndefined, "orx_local", 1254},
      {"TSTART beyond the level limit", place::TStartLevelLimit, "rt_transact", 91},
      {"USE of a closed device", place::UseNotOpen, "rt_dev", 572},
      {"Eval syntax error", place::EvalExpressionSyntax, "rt_zdll", 850},
  };
  for (const KnownPlace& c : cases) {
    EXPECT_STREQ(c.place.file, c.file) << c.what;
    EXPECT_EQ(c.place.line, c.line) << c.what;
  }
}

}  // namespace
}  // namespace orx::test
