// SET $BIT, $BIT, $BITCOUNT, $BITFIND and $BITLOGIC on globals of a
// journaled datafile: the stored bytes, the naked indicator, a failing SET
// $BIT that leaves the node alone, and the type-13 journal record with the
// old and the new bit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/db_journal.h"
#include "global_run_test_support.h"
#include "rt_error_places.h"

namespace orx {
namespace {

std::string At(const ErrorPlace& p) { return std::string(p.file) + "*" + std::to_string(p.line); }

class BitGlobalTest : public test::GlobalRunTest {
 protected:
  DatabaseDescriptor& Database() { return GetDatabaseTable()->databases[0]; }
  // The bytes of an expression's value as hex ("0A 00 00 00 00 02").
  std::string HexOf(const std::string& expression) {
    const std::string bytes = Eval(expression);
    std::string out;
    char buf[4];
    for (unsigned char c : bytes) {
      std::snprintf(buf, sizeof buf, out.empty() ? "%02X" : " %02X", c);
      out += buf;
    }
    return out;
  }
};

TEST_F(BitGlobalTest, SetBitOnAGlobalThenReadIt) {
  Run("S $BIT(^B,10)=1");
  EXPECT_EQ(Eval("$BITCOUNT(^B)_\",\"_$BIT(^B,10)"), "10,1");
  EXPECT_EQ(HexOf("^B"), "0A 00 00 00 00 02");
  EXPECT_EQ(Eval("$BITFIND(^B,1)_\",\"_$BITFIND(^B,1,11)_\",\"_$BITFIND(^B,1,10,-1)_\",\"_$BITFIND(^B,0,10,-1)"),
            "10,0,10,9");
  // A new long string of zeros is stored packed; a change makes it plain.
  Run("S $BIT(^B(1),1000)=0");
  EXPECT_EQ(HexOf("^B(1)"), "18 FC FF FF 84 00");
  Run("S $BIT(^B(1),1)=1");
  EXPECT_EQ(Eval("$L(^B(1))_\",\"_$BITCOUNT(^B(1),1)_\",\"_$BITCOUNT(^B(1))"), "129,1,1000");
  // Undefined globals hold no bits.
  EXPECT_EQ(Eval("$BIT(^NONE,3)_$BITCOUNT(^NONE(1))_$BITFIND(^NONE,0)_$L($BITLOGIC(^NONE))"), "0000");
  EXPECT_EQ(Eval("$D(^NONE)"), "0");
}

TEST_F(BitGlobalTest, SetBitMovesTheNakedIndicator) {
  Run("S $BIT(^N(1,2),3)=1");
  EXPECT_EQ(Eval("$R"), "^N(1,2)");
  Run("S $BIT(^(5),4)=1");
  EXPECT_EQ(Eval("$R"), "^N(1,5)");
  EXPECT_EQ(Eval("$BITCOUNT(^N(1,5))_$BIT(^(2),3)"), "41");
  // The left operand is read first: the naked ^(5) follows ^N(1,2), not
  // the ^Q(9,9) read before.
  Run("S %=$G(^Q(9,9))");
  EXPECT_EQ(HexOf("$BITLOGIC(^N(1,2)|^(5))"), "04 00 00 00 0C");
  EXPECT_EQ(Eval("$R"), "^N(1,5)");
}

TEST_F(BitGlobalTest, BitLogicMixesGlobalsAndLocals) {
  Run("K A S $BIT(^G,1)=1,$BIT(^G,9)=1,$BIT(A,2)=1,$BIT(A,9)=1");
  EXPECT_EQ(HexOf("$BITLOGIC(^G&A|~^G)"), "09 00 00 00 FE 01");
  EXPECT_EQ(HexOf("$BITLOGIC(^G&~A)"), "09 00 00 00 01 00");
}

TEST_F(BitGlobalTest, AFailingSetBitLeavesTheNodeAlone) {
  Run("S ^X=\"abc\",^Y=12");
  EXPECT_TRUE(RunRaises("S $BIT(^X,1)=1", ZErrorCode::InvalidBitString, At(place::BitStringTooShort).c_str()));
  EXPECT_EQ(Eval("^X"), "abc");
  EXPECT_TRUE(RunRaises("S $BIT(^Y,1)=1", ZErrorCode::InvalidBitString, At(place::BitStringNotString).c_str()));
  EXPECT_EQ(Eval("^Y"), "12");
  EXPECT_TRUE(RunRaises("S $BIT(^Z,0)=1", ZErrorCode::Range, "orx_runtime_util*4026"));
  EXPECT_EQ(Eval("$D(^Z)"), "0");
}

class BitJournalTest : public BitGlobalTest {
 protected:
  void SetUp() override {
    BitGlobalTest::SetUp();
    if (HasFatalFailure()) return;
    db_journal_testing::SetAppendHook(
        [](const uint8_t* record, uint32_t length, void* context) {
          static_cast<std::vector<std::vector<uint8_t>>*>(context)->emplace_back(record, record + length);
        },
        &records_);
  }
  void TearDown() override {
    db_journal_testing::SetAppendHook(nullptr, nullptr);
    BitGlobalTest::TearDown();
  }
  // The SET $BIT records the line appends, each as "position old new".
  std::vector<std::string> BitRecordsOf(const std::string& line) {
    records_.clear();
    Run(line);
    std::vector<std::string> out;
    for (const std::vector<uint8_t>& r : records_) {
      if (r.size() < journal_layout::kHeaderSize + 6) continue;
      uint32_t type;
      std::memcpy(&type, r.data() + journal_layout::kTypeOffset, 4);
      if (type != kJournalSetBit) continue;
      uint32_t position;
      std::memcpy(&position, r.data() + journal_layout::kHeaderSize, 4);
      out.push_back(std::to_string(position) + " " + std::to_string(r[journal_layout::kHeaderSize + 4]) + " " +
                    std::to_string(r[journal_layout::kHeaderSize + 5]));
    }
    return out;
  }

  std::vector<std::vector<uint8_t>> records_;
};

using Records = std::vector<std::string>;

TEST_F(BitJournalTest, SetBitIsJournaledOutsideTransactionsWithTheBitsAsStored) {
  EXPECT_EQ(BitRecordsOf("S $BIT(^J,10)=1"), Records{"10 0 1"});
  EXPECT_EQ(BitRecordsOf("S $BIT(^J,10)=0"), Records{"10 1 0"});
  EXPECT_EQ(BitRecordsOf("S $BIT(^J,3)=\"2abc\""), Records{"3 0 1"});
  // .5 is stored as 0 (int32 of the value), and journaled as that.
  EXPECT_EQ(BitRecordsOf("S $BIT(^J,3)=.5"), Records{"3 1 0"});
  EXPECT_EQ(Eval("$BIT(^J,3)"), "0");
  // A failing SET $BIT writes no record.
  Run("S ^K=\"abc\"");
  records_.clear();
  EXPECT_TRUE(RunRaises("S $BIT(^K,1)=1", ZErrorCode::InvalidBitString, At(place::BitStringTooShort).c_str()));
  EXPECT_EQ(records_.size(), 0u);
  // Off with the job's switch or the database's flag.
  job_->journalSwitch = 0;
  EXPECT_EQ(BitRecordsOf("S $BIT(^J,4)=1"), Records{});
  job_->journalSwitch = 1;
  Database().journaled = 0;
  EXPECT_EQ(BitRecordsOf("S $BIT(^J,5)=1"), Records{});
  Database().journaled = 1;
  EXPECT_EQ(Eval("$BITCOUNT(^J,1)"), "2");
}

}  // namespace
}  // namespace orx
