// CTermWeightTable: the text form read and written, repeats and weights below 1.
#include "archiveindex/fulltext/term_weight_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TermWeightTable, ReadsPairsOnceAndWritesWhatItReads) {
  CTermWeightTable table;
  table.ParseText("alpha:12,beta:3,alpha:7,");
  ASSERT_NE(table.Find("alpha"), nullptr);
  EXPECT_EQ(table.Find("ALPHA")->weight, 12);  // the repeat is ignored; lookups ignore case
  EXPECT_EQ(table.Find("beta")->weight, 3);
  table.Add("small", 0.4);
  EXPECT_DOUBLE_EQ(table.SumWeights(), 15.4);

  CStr dumped;
  EXPECT_EQ(table.Dump(dumped), 2);  // 0.4 truncates to 0 and is left out
  const std::string text = dumped.GetTextOrEmpty();
  EXPECT_TRUE(text == "alpha:12,beta:3," || text == "beta:3,alpha:12,") << text;
  CTermWeightTable again;
  again.ParseText(text.c_str());
  EXPECT_EQ(again.Find("alpha")->weight, 12);
  EXPECT_EQ(again.Find("beta")->weight, 3);

  CTermWeightTable partial;
  partial.ParseText("gamma\r\ndelta:5");
  EXPECT_EQ(partial.Find("gamma")->weight, 0);  // gamma's weight part is "delta"
  EXPECT_EQ(partial.Find("delta"), nullptr);
}

}  // namespace
