// Rendering templates: resolvers in order, unknown tokens, token options and the search
// for tokens, XML values and row options, memory and copies.
#include "shared/web/templates/template.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/platform/testing/scoped_time_zone.h"
#include "shared/storage/xml/xml_document.h"

namespace {

// Answers the tokens that begin with its prefix with "<prefix>=<index>" and records what
// it was asked.
class PrefixResolver : public CTemplateTagResolver {
 public:
  // The pointer is kept, not copied, so the text must outlive the resolver; the tests pass string
  // literals.
  explicit PrefixResolver(const char* prefix) : prefix(prefix) {}
  // The token is recorded before the prefix is compared, so asked also holds the tokens this
  // resolver refuses. A refusal returns 0 with out untouched; with prefix "APP", the token "APP"
  // at index 0 appends "APP=0" and returns 1.
  int32_t Resolve(CTemplate* owner, int32_t tokenIndex, const char* tokenText,
                  CStr& out) override {
    asked.emplace_back(tokenText);
    lastOwner = owner;
    if (std::strncmp(tokenText, prefix, std::strlen(prefix)) != 0) return 0;
    out.AppendFormat("%s=%d", prefix, tokenIndex);
    return 1;
  }
  const char* prefix;
  std::vector<std::string> asked;
  CTemplate* lastOwner = nullptr;
};

// Registers a resolver for the whole process and withdraws it on every way out of the test, so
// later tests do not pick it up. The destructor sets null, not the earlier resolver, so scopes
// must not be nested. Declare it after its resolver: it is then destroyed first.
class ApplicationResolverScope {
 public:
  explicit ApplicationResolverScope(CTemplateTagResolver* resolver) {
    SetApplicationTagResolver(resolver);
  }
  ~ApplicationResolverScope() { SetApplicationTagResolver(nullptr); }
};

std::string Rendered(CTemplate& page) {
  CStr out;
  page.Render(out);
  return std::string(out.GetTextOrEmpty(), out.GetLength());
}

// The four tokens have the indexes 0 to 3, and parsing adds a final " " token at 4. Neither
// resolver takes that one, so it ends the expected text as an unknown token.
TEST(TemplateRender, LoadPutsTheApplicationsResolverBeforeThePages) {
  ScopedTestFolder folder;
  ASSERT_TRUE(WriteTestFile(folder.Join("page.tmpl"), "<?APP?>|<?PAGE?>|<?BOTH?>|<?NONE?>"));
  PrefixResolver application("APP");
  PrefixResolver page("PAGE");
  ApplicationResolverScope scope(&application);
  CTemplate loaded;
  ASSERT_EQ(loaded.Load(folder.Join("page.tmpl").c_str(), nullptr), 1);
  ASSERT_EQ(loaded.Load(folder.Join("page.tmpl").c_str(), nullptr), 1);  // not added twice
  EXPECT_EQ(loaded.SetResolver(-1, &page), 1);
  EXPECT_EQ(loaded.GetResolverCount(), 2);
  EXPECT_EQ(Rendered(loaded),
            "APP=0|PAGE=1|<!-- Unknown token: 'BOTH' -->|<!-- Unknown token: 'NONE' -->"
            "<!-- Unknown token: ' ' -->");
  EXPECT_EQ(application.lastOwner, &loaded);
  // the page's resolver is asked only for what the application's did not take
  EXPECT_EQ(page.asked, (std::vector<std::string>{"PAGE", "BOTH", "NONE", " "}));

  // a buffer template gets no resolver; a gap in the list is filled with null entries
  CTemplate buffer;
  ASSERT_EQ(buffer.LoadFromBuffer("<?PAGE?>", nullptr, "b"), 1);
  EXPECT_EQ(buffer.GetResolverCount(), 0);
  // Position 3 in an empty list leaves null entries at 0 to 2, which the rendering below has to
  // step over to reach the page's resolver.
  EXPECT_EQ(buffer.SetResolver(3, &page), 3);
  EXPECT_EQ(buffer.GetResolver(1), nullptr);
  EXPECT_EQ(Rendered(buffer), "PAGE=0<!-- Unknown token: ' ' -->");
}

TEST(TemplateRender, WalkingOutOfRangeWritesNothing) {
  CTemplate page;
  ASSERT_EQ(page.LoadFromBuffer("a<?T?>b", nullptr, "walk"), 1);
  CStr out;
  page.WriteLiteralPart(-1, out);
  page.WriteLiteralPart(2, out);
  EXPECT_EQ(out.GetLength(), 0);
  EXPECT_STREQ(page.GetTagName(-1), "");
  EXPECT_STREQ(page.GetTagName(2), "");
}

TEST(TemplateRender, TokenOptions) {
  struct Case {
    const char* token;
    bool present;
    std::vector<std::string> options;
  } cases[] = {
      {"QZV_X", false, {}},
      {"QZV_X[]", true, {}},
      {"QZV_X[a,b]", true, {"a", "b"}},
      {"QZV_X[\"a,b\",c]", true, {"a,b", "c"}},
      {"QZV_X[,a,,b,]", true, {"a", "b"}},
      {"QZV_X[a]b]", true, {"a", "b"}},
      {"QZV_X[\"say \\\"hi\\\"\",x]", true, {"say \"hi\"", "x"}},
      {"QZV_X[a,b?>c,d]", true, {"a", "b"}},
  };
  // No bracket gives null, while "[]" gives an empty list, so presence and options are checked
  // apart. Commas split except inside quotes, and empty options are dropped. A "]" also separates,
  // and "?>" ends the list: "[a,b?>c,d]" stops after b.
  for (const Case& item : cases) {
    std::unique_ptr<CSZList> options = ParseTokenOptions(item.token);
    ASSERT_EQ(options != nullptr, item.present) << item.token;
    if (options == nullptr) continue;
    std::vector<std::string> texts;
    for (int32_t index = 0; index < options->GetCount(); index++) {
      texts.emplace_back(options->GetAt(index));
    }
    EXPECT_EQ(texts, item.options) << item.token;
  }

  CTemplate page;
  ASSERT_EQ(page.LoadFromBuffer("<?QZV_A[x,y]?><?QZV_B?>", nullptr, "options"), 1);
  CStr out;
  // Token 0 has two options, so a minimum of 2 is met and 3 is not; the failing call appends the
  // message checked below.
  EXPECT_NE(page.GetTokenOptions(0, 2, &out), nullptr);
  EXPECT_EQ(page.GetTokenOptions(0, 3, &out), nullptr);
  EXPECT_EQ(page.GetTokenOptions(1, 0, nullptr), nullptr);
  EXPECT_EQ(page.GetTokenOptions(1, -1, &out), nullptr);  // none accepted, nothing written
  EXPECT_STREQ(out.GetTextOrEmpty(), "<!-- Token: 'QZV_A[x,y]' is missing required options (3) -->");
  EXPECT_STREQ(page.GetTokenOptionText(0), "x,y]");
  EXPECT_EQ(page.GetTokenOptionText(1), nullptr);
}

// The index is input and output: the search starts at that token, itself included, and leaves the
// match there. The first argument limits the comparison: 9 characters cover "QZV_LIST_", which
// fits the START token although END was passed, while 12 cover all of "QZV_LIST_END" and lead to
// token 1.
TEST(TemplateRender, FindTokenComparesThePrefixLengthIgnoringCase) {
  CTemplate page;
  ASSERT_EQ(page.LoadFromBuffer("<?QZV_LIST_START?>a<?qzv_list_end?>b<?QZV_LISTX?>", nullptr, "f"),
            1);
  int32_t index = 0;
  EXPECT_STREQ(page.FindToken(9, "QZV_LIST_END", &index), "QZV_LIST_START");
  EXPECT_EQ(index, 0);
  EXPECT_STREQ(page.FindToken(12, "QZV_LIST_END", &index), "qzv_list_end");
  EXPECT_EQ(index, 1);
  index = 2;
  EXPECT_STREQ(page.FindToken(8, "QZV_LIST_END_AND_MORE", &index), "QZV_LISTX");
  EXPECT_EQ(index, 2);
  index = 1;
  EXPECT_EQ(page.FindToken(9, "QZV_OTHER", &index), nullptr);
  EXPECT_EQ(index, 1);
}

// Parsing decodes the entities, so the attributes hold real "<", quotes, TAB, CR and LF, and the
// expected texts show what the template code escapes again.
class TemplateXml : public testing::Test {
 protected:
  void SetUp() override {
    const char* xml =
        "<email id=\"7\" subject=\"Re: &lt;b&gt;bold&lt;/b&gt; &amp; 'more'\" "
        "long=\"abcdefghijklmnopqrstuvwxy\" size=\"1234567\" big=\"3221225472\" "
        "time=\"1043553600\" query=\"a&amp;b 'c&quot;d\" raw=\"x&#9;y&#13;&#10;z\">"
        "own<from>&quot;Eve&quot; &lt;eve@example.org&gt;</from></email>";
    ASSERT_EQ(document.Parse(static_cast<int32_t>(std::strlen(xml)), xml), 0);
    node = document.root.get();
  }
  CXMLDocument document;
  CXMLNode* node = nullptr;
};

// The result tells whether the token was claimed, not whether a value was found: the missing child
// at index 2 gives 1 and no text, while "QZV_X" at index 3 lacks the full "QZV_XML_" prefix and
// gives 0.
TEST_F(TemplateXml, XmlTokensWriteEscapedValues) {
  CTemplate page;
  ASSERT_EQ(page.LoadFromBuffer("<?QZV_XML_ATT_subject?><?qzv_xml_from?><?QZV_XML_none?>"
                                "<?QZV_X?><?QZV_XML_ATT_id?>",
                                nullptr, "xml"),
            1);
  struct Case {
    int32_t index;
    int32_t handled;
    const char* text;
  } cases[] = {
      {0, 1, "Re: &lt;b&gt;bold&lt;/b&gt; &amp; &#39;more&#39;"},
      {1, 1, "&quot;Eve&quot; &lt;eve@example.org&gt;"},
      {2, 1, ""},
      {3, 0, ""},
      {4, 1, "7"},
  };
  for (const Case& item : cases) {
    CStr out;
    EXPECT_EQ(page.ResolveXmlToken(item.index, node, out), item.handled) << item.index;
    EXPECT_STREQ(out.GetTextOrEmpty(), item.text) << item.index;
  }
  CStr out;
  EXPECT_EQ(page.ResolveXmlToken(0, nullptr, out), 1);
  EXPECT_EQ(out.GetLength(), 0);
}

TEST_F(TemplateXml, RowOptions) {
  // The zone decides both the hour and the order of day and month. 1043553600 is 04:00 UTC on 26
  // January 2003, and London is on UTC in winter.
  ScopedTimeZone zone("Europe/London");
  struct Case {
    const char* option;
    const char* removeChars;
    const char* text;
  } cases[] = {
      {"#", nullptr, "12"},
      {"_", nullptr, "own"},
      {"_from", nullptr, "&quot;Eve&quot; &lt;eve@example.org&gt;"},
      {"_from", "\"<>", "Eve eve@example.org"},
      {"_none", nullptr, ""},
      {"@subject", nullptr, "Re: &lt;b&gt;bold&lt;/b&gt; &amp; &#39;more&#39;"},
      {"@subject", "<>/", "Re: bboldb &amp; &#39;more&#39;"},
      {"@long[html10", nullptr, "abcdefghij..."},
      {"@long[html]", nullptr, "abcdefghijklmnopqrstuvwxy"},
      {"@subject[html8", nullptr, "Re: &lt;b&gt;b..."},
      {"@long[5", nullptr, "abcde..."},
      {"@long[0", nullptr, "abcdefghijklmnopqrstuvwxy"},
      {"@long[other", nullptr, "abcdefghijklmnopqrstuvwxy"},
      {"@query[esc", nullptr, "a%26amp%3Bb%20%60c%60d"},
      {"@raw[cleanesc", nullptr, "x%20y%20%20z"},
      {"@raw[esc", nullptr, "x%09y%0D%0Az"},
      {"@size[size", nullptr, "1,205KB"},
      {"@big[size", nullptr, "3,072MB"},
      {"@id[size", nullptr, "1KB"},
      {"@time[datetime", nullptr, "26/01/2003&nbsp;04:00"},
      {"@time[date", nullptr, "Sun, 26 Jan 2003"},
      {"@time[time", nullptr, "04:00:00"},
      {"@none[datetime", nullptr, ""},
      {"@none", nullptr, ""},
      {"literal text", nullptr, "literal text"},
  };
  CTemplate page;
  // Limits count bytes before escaping, so "html8" keeps the first eight bytes of the decoded
  // subject. A limit of 0, or a format that is no number, means no cut. Sizes drop the fraction,
  // 1234567 / 1024 = 1205.6 giving 1,205, yet 7 bytes still show as 1KB. removeChars also works
  // before escaping, so the entities written afterwards stay whole.
  for (const Case& item : cases) {
    CSZList options;
    options.Add(item.option);
    CStr out;
    page.RenderRowOptions(12, options, node, out, item.removeChars);
    EXPECT_STREQ(out.GetTextOrEmpty(), item.text) << item.option;
  }
  {
    ScopedTimeZone americas("America/New_York");
    CSZList options;
    // The closing "]" is still there, unlike in options from ParseTokenOptions, and the format is
    // cut at it. New York is five hours behind UTC in winter, hence 23:00 on the day before,
    // written month first.
    options.Add("@time[datetime]");
    CStr out;
    page.RenderRowOptions(0, options, node, out, nullptr);
    EXPECT_STREQ(out.GetTextOrEmpty(), "01/25/2003&nbsp;23:00");
  }
  // a whole row from a token's option list; without an element only "#" and literals
  std::unique_ptr<CSZList> row = ParseTokenOptions("QZV_ROW[<td>,#,</td><td>,@id,</td>]");
  ASSERT_NE(row, nullptr);
  CStr out;
  page.RenderRowOptions(3, *row, node, out, nullptr);
  EXPECT_STREQ(out.GetTextOrEmpty(), "<td>3</td><td>7</td>");
  out.Empty();
  page.RenderRowOptions(4, *row, nullptr, out, nullptr);
  EXPECT_STREQ(out.GetTextOrEmpty(), "<td>4</td><td></td>");
}

TEST(TemplateRender, MemoryAndCopies) {
  ScopedTestFolder folder;
  ASSERT_TRUE(WriteTestFile(folder.Join("page.tmpl"), "abc<?T1?>defgh<?T2?>"));
  // Declared before both templates, because they keep plain pointers to it and it has to outlive
  // them.
  PrefixResolver resolver("T1");
  CTemplate page(1);
  ASSERT_EQ(page.Load(folder.Join("page.tmpl").c_str(), nullptr), 1);
  page.SetResolver(-1, &resolver);
  // After the 160 come the lengths of pieces and tokens, each with its closing zero: "abc" 4,
  // "defgh" 6, the empty last piece 1, "T1" and "T2" 3 each, " " 2.
  EXPECT_GE(page.GetMemoryUsage(), 160 + 4 + 6 + 1 + 3 + 3 + 2);

  CTemplate copy;
  copy.CopyFrom(page);
  // The source is cleared before the copy is examined, so the copy must hold its own texts and its
  // own resolver list; the resolver object itself is shared.
  page.Clear();
  EXPECT_EQ(page.GetPieceCount(), 0);
  EXPECT_EQ(page.GetResolverCount(), 0);
  EXPECT_STREQ(copy.GetFileName(), folder.Join("page.tmpl").c_str());
  EXPECT_EQ(copy.GetOverridesEnabled(), 1);
  EXPECT_EQ(copy.GetLoadTime() != 0, true);
  EXPECT_EQ(Rendered(copy),
            "abcT1=0defgh<!-- Unknown token: 'T2' --><!-- Unknown token: ' ' -->");
  EXPECT_EQ(copy.GetMemoryUsage() >= 160, true);
}

}  // namespace
