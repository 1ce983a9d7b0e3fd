// The split of template texts into pieces and tokens: the edge cases as one table, and
// random texts that must come back from their pieces and tokens.
#include "shared/web/templates/template.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "shared/app/config/testing/capturing_log.h"

namespace {

std::vector<std::string> Pieces(const CTemplate& parsed) {
  std::vector<std::string> pieces;
  CTemplate& walker = const_cast<CTemplate&>(parsed);
  for (int32_t index = 0; index < parsed.GetPieceCount(); index++) {
    CStr out;
    walker.WriteLiteralPart(index, out);
    pieces.emplace_back(out.GetTextOrEmpty(), out.GetLength());
  }
  return pieces;
}

std::vector<std::string> Tokens(const CTemplate& parsed) {
  std::vector<std::string> tokens;
  for (int32_t index = 0; index < parsed.GetTokenCount(); index++) {
    tokens.emplace_back(parsed.GetTagName(index));
  }
  return tokens;
}

TEST(TemplateParse, PiecesAndTokensOfEdgeCases) {
  using List = std::vector<std::string>;
  struct Case {
    const char* text;
    List pieces;
    List tokens;
  } cases[] = {
      {"no tags at all", {"no tags at all"}, {" "}},
      {"a<?T1?>b<?T2?>c", {"a", "b", "c"}, {"T1", "T2", " "}},
      {"<?T?>", {"", ""}, {"T", " "}},
      // a leading XML declaration stays literal; a later one is a token
      {"<?xml version=\"1.0\"?>\r\n<a><?T?></a>", {"<?xml version=\"1.0\"?>\r\n<a>", "</a>"},
       {"T", " "}},
      {"<?XML a?>b<?xml c?>d", {"<?XML a?>b", "d"}, {"xml c", " "}},
      {"<?xml", {"<?xml"}, {" "}},
      // an empty last element is no token; empty inner elements are
      {"a<?", {"a"}, {" "}},
      {"<?<?x?>", {"", "", ""}, {"", "x", " "}},
      // a token without "?>" keeps the text after it in order
      {"a<?T", {"a", ""}, {"T", " "}},
      {"a<?T1 b<?T2?>c", {"a", "", "c"}, {"T1 b", "T2", " "}},
      {"a?>b<?T?>?>c", {"a?>b", "?>c"}, {"T", " "}},
      {"<?T \r\n [x] ?>", {"", ""}, {"T \r\n [x] ", " "}},
      // includes in a buffer template, in any case of the tag
      {"a<?QZV_TMPL_INCLUDE[x.html]?>b",
       {"a", "<!-- Can't include file from buffer template: [x.html] -->b"}, {" ", " "}},
      {"a<?qzv_tmpl_include[x.html]?>b",
       {"a", "<!-- Can't include file from buffer template: [x.html] -->b"}, {" ", " "}},
      {"a<?QZV_TMPL_INCLUDE?>b", {"a", "b"}, {" ", " "}},
      {"a<?QZV_TMPL_INCLUD?>b", {"a", "b"}, {"QZV_TMPL_INCLUD", " "}},
  };
  for (const Case& item : cases) {
    CTemplate parsed;
    ASSERT_EQ(parsed.LoadFromBuffer(item.text, nullptr, "case"), 1) << item.text;
    EXPECT_EQ(Pieces(parsed), item.pieces) << item.text;
    EXPECT_EQ(Tokens(parsed), item.tokens) << item.text;
  }
}

TEST(TemplateParse, EmptyBufferIsRefusedAndLogged) {
  CCapturingFormatLog log;
  CTemplate parsed;
  ASSERT_EQ(parsed.LoadFromBuffer("a<?T?>b", nullptr, "first"), 1);
  EXPECT_EQ(parsed.LoadFromBuffer("", &log, "second"), 0);
  EXPECT_EQ(parsed.LoadFromBuffer(nullptr, &log, "third"), 0);
  EXPECT_EQ(parsed.GetPieceCount(), 0);  // cleared first
  EXPECT_EQ(log.Joined(),
            "Couldn't load template 'second' from buffer\n"
            "Couldn't load template 'third' from buffer\n");
}

// Random texts made of literal pieces (which may hold "?>", "?" and a "<" that opens no
// tag) and tokens (which hold "?" but never "?>", and no "<" that the closing marker
// could turn into an opening one): parsed, they give the same pieces and tokens back,
// the final " " token added.
TEST(TemplateParse, RandomTextsComeBackFromTheirPiecesAndTokens) {
  const char* literalParts[] = {"a", "b", " ", "<a", "?", ">", "?>", "\r\n", "xml", "\"", ""};
  const char* tokenParts[] = {"A", "B", " ", "?", "[", ",", "]", "\"", "_", "\t"};
  std::mt19937 random(58);
  auto pick = [&](const char* const* parts, size_t count, int most) {
    std::string text;
    for (int n = static_cast<int>(random() % most); n > 0; n--) text += parts[random() % count];
    return text;
  };
  for (int round = 0; round < 2000; round++) {
    std::vector<std::string> pieces = {pick(literalParts, std::size(literalParts), 6)};
    std::vector<std::string> tokens;
    std::string text = pieces[0];
    for (int n = static_cast<int>(random() % 6); n > 0; n--) {
      tokens.push_back(pick(tokenParts, std::size(tokenParts), 5));
      pieces.push_back(pick(literalParts, std::size(literalParts), 6));
      text += "<?" + tokens.back() + "?>" + pieces.back();
    }
    tokens.push_back(" ");
    if (text.empty()) continue;
    CTemplate parsed;
    ASSERT_EQ(parsed.LoadFromBuffer(text.c_str(), nullptr, "random"), 1);
    ASSERT_EQ(Pieces(parsed), pieces) << text;
    ASSERT_EQ(Tokens(parsed), tokens) << text;
  }
}

}  // namespace
