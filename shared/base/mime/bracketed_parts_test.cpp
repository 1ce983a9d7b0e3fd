// Tests of ExtractBracketedParts and ListEncodedPartVariants: parts, repeats, restarts,
// the unbracketed fall-back, the cut base64 variants and the bound on long parts.
#include "shared/base/mime/bracketed_parts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/base/lists/sz_list.h"

namespace {

std::vector<std::string> Texts(const CSZList& list) {
  std::vector<std::string> texts;
  for (int32_t index = 0; index < list.GetCount(); index++) {
    const char* text = list.GetAt(index);
    texts.emplace_back(text != nullptr ? text : "(empty slot)");
  }
  return texts;
}

TEST(BracketedPartsTest, ExtractsTrimmedPartsOnceAndCountsRepeats) {
  struct Case {
    const char* text;
    int32_t found;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"<a@b> <c@d>\r\n\t<a@b>", 3, {"a@b", "c@d"}},
      {"< \t spaced@x \r\n>", 1, {"spaced@x"}},
      {"<lost <kept@x>", 1, {"kept@x"}},         // a later '<' restarts the part
      {"a > b <c>", 1, {"c"}},                   // a '>' before any '<' is text
      {"<> <x>", 2, {"x"}},                      // an empty part adds nothing
      {"<A@b> <a@b>", 2, {"A@b", "a@b"}},        // byte comparison
      {"no brackets here", 0, {"no brackets here"}},
      {"prefix <unterminated-id", 0, {"unterminated-id"}},
      {"<short", 0, {}},                         // 5 bytes: not longer than 6
      {"<sixsix", 0, {}},
      {"<seven77", 0, {"seven77"}},
      {"", 0, {}},
  };
  for (const Case& c : cases) {
    CSZList list;
    EXPECT_EQ(ExtractBracketedParts(c.text, list), c.found) << c.text;
    EXPECT_EQ(Texts(list), c.parts) << c.text;
  }
  CSZList list;
  EXPECT_EQ(ExtractBracketedParts(nullptr, list), 0);
  EXPECT_EQ(list.GetCount(), 0);
}

TEST(BracketedPartsTest, FallBackOnlyWhenTheListIsStillEmpty) {
  CSZList list;
  list.Add("earlier");
  EXPECT_EQ(ExtractBracketedParts("no brackets here", list), 0);
  EXPECT_EQ(Texts(list), std::vector<std::string>{"earlier"});
}

TEST(BracketedPartsTest, VariantsAreTheCutDecodingsLastMadeFirst) {
  CSZList list;
  list.Add("kept");
  // 30 decoded bytes: cut to 25 and to 20, then no more (20 is not longer than 22).
  const int32_t handed =
      ListEncodedPartVariants("<QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVoxMjM0> <short>", list);
  const std::vector<std::string> expected = {
      "kept",
      "QUJDREVGR0hJSktMTU5PUFFSU1Q=",
      "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWQ==",
      "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVoxMjM0",
      "short",
  };
  EXPECT_EQ(handed, 4);
  EXPECT_EQ(Texts(list), expected);
}

TEST(BracketedPartsTest, TwentyThreeDecodedBytesGiveOneCut) {
  CSZList list;
  EXPECT_EQ(ListEncodedPartVariants("<MDEyMzQ1Njc4OWFiY2RlZmdoaWprbG0=>", list), 2);
  const std::vector<std::string> expected = {"MDEyMzQ1Njc4OWFiY2RlZmdo",
                                             "MDEyMzQ1Njc4OWFiY2RlZmdoaWprbG0="};
  EXPECT_EQ(Texts(list), expected);
}

TEST(BracketedPartsTest, RepeatedPartsAreListedOnceAndNothingComesOfNothing) {
  CSZList list;
  EXPECT_EQ(ListEncodedPartVariants("<abc> <abc>", list), 1);
  EXPECT_EQ(ListEncodedPartVariants(nullptr, list), 0);
  EXPECT_EQ(ListEncodedPartVariants("", list), 0);
  EXPECT_EQ(Texts(list), std::vector<std::string>{"abc"});
}

// A long part would give variants whose total size grows with the square of its length;
// such parts contribute only themselves.
TEST(BracketedPartsTest, LongPartsGiveNoCutVariants) {
  const std::string atLimit(kMaxVariantSourceBytes / 3 * 4, 'A');  // decodes to the limit
  const std::string overLimit(4 * 1024 * 1024, 'A');
  CSZList list;
  EXPECT_EQ(ListEncodedPartVariants(("<" + atLimit + ">").c_str(), list),
            1 + (kMaxVariantSourceBytes / 3 * 3 - 18) / 5);
  CSZList longList;
  EXPECT_EQ(ListEncodedPartVariants(("<" + overLimit + ">").c_str(), longList), 1);
  EXPECT_EQ(Texts(longList), std::vector<std::string>{overLimit});
}

}  // namespace
