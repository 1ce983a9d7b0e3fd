// Tests of the include element: off unless the owner enables it, confined to the base
// folder, and the element it brings (whole, found by path and attribute, flattened,
// rewritten by replacements, from the encrypted container).
#include "shared/storage/xml/xml_include.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shared/base/ciphers/encrypted_file.h"
#include "shared/base/ciphers/xor_cipher.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/xml/xml_document.h"

namespace {

// Runs includes against real files in a temporary folder. SetUp lays out a base folder, a file
// outside it and links to both sides; ParseOwn parses a text with includes enabled, and the tests
// then inspect the tree or its written form. An include that was refused or found nothing shows as
// an element still named "xmlinclude", while a resolved one has given way to the element it
// brought. The tests share one document, so after another ParseOwn only the newly returned root
// may be used.
constexpr char kParts[] =
    "<parts>"
    "<group name='g1'><item id='1'/><item id='2' kind='k'><sub>s</sub><sub2/></item></group>"
    "<group name='g2'><item id='3' kind='k'/></group>"
    "</parts>";

class XmlIncludeTest : public ::testing::Test {
 protected:
  // A failed ASSERT in here keeps the test body from running, so no test works on a half-built
  // folder.
  void SetUp() override {
    ASSERT_TRUE(folder.IsValid());
    base = folder.Join("base/");
    // Creating "sub" creates the base folder along with it. The base ends in a slash, so file
    // names can be appended directly.
    std::filesystem::create_directories(base + "sub");
    std::filesystem::create_directories(folder.Join("outside"));
    ASSERT_TRUE(WriteTestFile(base + "parts.xml", kParts));
    ASSERT_TRUE(WriteTestFile(base + "sub/inner.xml", "<inner/>"));
    ASSERT_TRUE(WriteTestFile(base + "template.xml", "<t v='$name$'>$name$ and $other$</t>"));
    ASSERT_TRUE(WriteTestFile(base + "outer.xml", "<o><xmlinclude file='parts.xml' type='x'/></o>"));
    ASSERT_TRUE(WriteTestFile(base + "deep.xml", "<x><y><z><w/></z></y></x>"));
    ASSERT_TRUE(WriteTestFile(folder.Join("outside/secret.xml"), "<secret>s3cr3t</secret>"));
    // A relative link target counts from the folder that holds the link: this one climbs out of
    // the base folder, the next one stays below it.
    std::filesystem::create_symlink("../outside/secret.xml", base + "link_out.xml");
    std::filesystem::create_symlink("sub/inner.xml", base + "link_in.xml");
    // Written with the same cipher that the include code reads with, so this file opens without a
    // type.
    CEncryptedFile encrypted((base + "enc.xml").c_str(), std::make_unique<CXorCipher>());
    CStr content("<hidden a='1'>h</hidden>");
    ASSERT_GT(encrypted.Write(content, "wb"), 0);
  }

  // Parses text as the owner's own file (includes enabled below base) and answers the
  // root; the parse must succeed whatever the include did.
  CXMLNode* ParseOwn(const std::string& text) {
    // Set on each call because the folder alone does not enable includes; the switch must be on as
    // well.
    document.baseFolder.AssignCString(base.c_str());
    document.includesEnabled = true;
    CStr error;
    EXPECT_EQ(document.Parse(static_cast<int32_t>(text.size()), text.data(), &error), 0)
        << error.GetTextOrEmpty();
    // The document keeps ownership of the root, so callers must not delete it.
    return document.root.get();
  }

  std::string Written() const {
    CStr out;
    document.Write(out);
    return out.GetTextOrEmpty();
  }

  ScopedTestFolder folder;
  std::string base;
  CXMLDocument document;
};

TEST_F(XmlIncludeTest, DocumentsFromOutsideNeverResolveIncludes) {
  // A request body as the web and archive services parse it: default document.
  const std::string body = "<r><xmlinclude file='" + folder.Join("outside/secret.xml") +
                           "' type='xml'/><xmlinclude file='parts.xml' type='xml'/></r>";
  // Neither the base folder nor the switch is set here, which is the default this test pins down.
  CXMLDocument network;
  ASSERT_EQ(network.Parse(static_cast<int32_t>(body.size()), body.data()), 0);
  CXMLNode* first = network.root->GetFirstChild();
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->GetName(), "xmlinclude");
  // The element keeps its name and attributes but gains no children.
  EXPECT_EQ(first->GetFirstChild(), nullptr);
  EXPECT_STREQ(first->NextSibling()->GetName(), "xmlinclude");
  EXPECT_STREQ(first->NextSibling()->GetAttribute("file"), "parts.xml");
  // Even with a base folder set, includes stay off until enabled.
  CXMLDocument withBase;
  withBase.baseFolder.AssignCString(base.c_str());
  ASSERT_EQ(withBase.Parse(static_cast<int32_t>(body.size()), body.data()), 0);
  CStr out;
  withBase.Write(out);
  // The "<" matters: "parts" alone would also match the file attribute that is still in the
  // output. This check covers the file inside the base folder, the next one the file outside it.
  EXPECT_EQ(std::string(out.GetData()).find("<parts"), std::string::npos);
  EXPECT_EQ(std::string(out.GetData()).find("s3cr3t"), std::string::npos);
}

TEST_F(XmlIncludeTest, PathsStayBelowTheBaseFolder) {
  // The resolved paths come back canonical, so they must be compared with the canonical base; the
  // temporary folder may itself be reached through a link.
  std::string canonicalBase = std::filesystem::canonical(base).string();
  struct Case {
    std::string file;
    bool allowed;
  } cases[] = {
      {"parts.xml", true},
      {"sub/inner.xml", true},
      {"sub\\inner.xml", true},
      {"./sub/./inner.xml", true},
      {"link_in.xml", true},                      // a link that stays inside
      {"link_out.xml", false},                    // a link that leads out
      {"../outside/secret.xml", false},
      {"sub/../../outside/secret.xml", false},
      {"sub\\..\\..\\outside\\secret.xml", false},
      {"sub/../parts.xml", false},                // any ".." step, even one that stays in
      {canonicalBase + "/parts.xml", false},      // absolute, even inside
      {"\\etc\\passwd", false},
      {"/etc/passwd", false},
      {"missing.xml", false},
      {"", false},
  };
  for (const Case& c : cases) {
    CStr resolved;
    EXPECT_EQ(ResolveIncludePath(base.c_str(), c.file.c_str(), &resolved), c.allowed) << c.file;
    if (c.allowed) {
      // A reverse search that starts at position 0 can match only at the start, so a result of 0
      // means that the path begins with the base folder.
      EXPECT_EQ(std::string(resolved.GetData()).rfind(canonicalBase + "/", 0), 0u) << c.file;
    }
    // Through a document the refused ones stay plain elements and read nothing.
    CXMLNode* root = ParseOwn("<r><xmlinclude file='" + c.file + "' type='xml'/></r>");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetFirstChild()->IsNamed("xmlinclude"), !c.allowed) << c.file;
    EXPECT_EQ(Written().find("s3cr3t"), std::string::npos) << c.file;
  }
  // The null result pointer is fine here, because a null file is refused before the result is
  // used.
  EXPECT_FALSE(ResolveIncludePath(base.c_str(), nullptr, nullptr));
}

TEST_F(XmlIncludeTest, EmptyBaseFolderMeansTheCurrentFolder) {
  char previous[4096];
  // The current folder belongs to the whole process. Both answers are therefore kept in variables
  // and judged only after the old folder is back.
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(base.c_str()), 0);
  CStr resolved;
  bool inside = ResolveIncludePath("", "parts.xml", &resolved);
  bool outside = ResolveIncludePath("", "../outside/secret.xml", &resolved);
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_TRUE(inside);
  EXPECT_FALSE(outside);
}

TEST_F(XmlIncludeTest, WholeRootArrivesWithTheIncludeAttributes) {
  CXMLNode* root = ParseOwn("<r><xmlinclude file='parts.xml' type='xml'/><after/></r>");
  CXMLNode* parts = root->GetFirstChild();
  ASSERT_TRUE(parts->IsNamed("parts"));
  // The parts element has no attributes of its own, so the first one it carries here comes from
  // the include element.
  EXPECT_STREQ(parts->GetAttributeNames()->GetAt(0), "file");
  EXPECT_STREQ(parts->GetAttribute("type"), "xml");
  EXPECT_EQ(parts->GetParent(), root);
  EXPECT_TRUE(parts->NextSibling()->IsNamed("after"));
  // Item 3 lies two levels below the included root. Reaching the outer root from it shows that the
  // parent links run through the place where the trees were joined.
  EXPECT_EQ(root->FindChildWithAttribute("item", "id", "3")->GetRoot(), root);
  // node naming the root itself takes the whole root too.
  root = ParseOwn("<r><xmlinclude file='parts.xml' type='xml' node='parts'/></r>");
  EXPECT_TRUE(root->GetFirstChild()->IsNamed("parts"));
}

// Reading a file the wrong way yields no element in either direction: a plain file taken as a
// container, or a container taken as plain XML. The type "encryptedxml" still selects the
// container because only the first nine characters are compared.
TEST_F(XmlIncludeTest, PlainFilesNeedATypeAndEncryptedOnesNone) {
  struct Case {
    const char* include;
    const char* expectedFirstChild;
  } cases[] = {
      {"<xmlinclude file='parts.xml'/>", "xmlinclude"},  // no type: read as encrypted
      {"<xmlinclude file='parts.xml' type='encrypted'/>", "xmlinclude"},
      {"<xmlinclude file='enc.xml'/>", "hidden"},
      {"<xmlinclude file='enc.xml' type='encryptedxml'/>", "hidden"},
      {"<xmlinclude file='enc.xml' type='xml'/>", "xmlinclude"},  // container as plain XML
      {"<xmlinclude file='missing.xml' type='xml'/>", "xmlinclude"},
      {"<xmlinclude type='xml'/>", "xmlinclude"},
  };
  for (const Case& c : cases) {
    CXMLNode* root = ParseOwn(std::string("<r>") + c.include + "</r>");
    EXPECT_STREQ(root->GetFirstChild()->GetName(), c.expectedFirstChild) << c.include;
  }
  CXMLNode* root = ParseOwn("<r><xmlinclude file='enc.xml'/></r>");
  EXPECT_STREQ(root->GetFirstChild()->GetData(), "h");
}

TEST_F(XmlIncludeTest, ElementFoundByTwoStepPathAndAttribute) {
  // The search enters group g1 first. Item 1 there has no kind, so item 2 is the match, although
  // item 3 in g2 carries kind='k' as well.
  CXMLNode* root = ParseOwn(
      "<r><xmlinclude file='parts.xml' type='xml' node='group/item' matchatt='kind=k'/>"
      "<after/></r>");
  CXMLNode* item = root->GetFirstChild();
  ASSERT_TRUE(item->IsNamed("item"));
  EXPECT_STREQ(item->GetAttribute("id"), "2");  // below g1, not g2's
  EXPECT_STREQ(item->GetAttribute("matchatt"), "kind=k");
  EXPECT_TRUE(item->NextSibling()->IsNamed("after"));
  EXPECT_NE(item->FindChild("sub"), nullptr);

  // Without matchatt the first item wins. The two requests after it fail at different steps: one
  // has a known group but an unknown inner name, the other an unknown outer name.
  root = ParseOwn("<r><xmlinclude file='parts.xml' type='xml' node='group/item'/></r>");
  EXPECT_STREQ(root->GetFirstChild()->GetAttribute("id"), "1");
  root = ParseOwn("<r><xmlinclude file='parts.xml' type='xml' node='group/nothing'/></r>");
  EXPECT_TRUE(root->GetFirstChild()->IsNamed("xmlinclude"));
  root = ParseOwn("<r><xmlinclude file='parts.xml' type='xml' node='none/item'/></r>");
  EXPECT_TRUE(root->GetFirstChild()->IsNamed("xmlinclude"));
}

TEST_F(XmlIncludeTest, FlattenBringsOnlyTheChildren) {
  CXMLNode* root = ParseOwn(
      "<r><xmlinclude file='parts.xml' type='xml' node='group/item' matchatt='kind=k' "
      "flatten='1'/><after/>tail</r>");
  // The children of item 2 must take the place of the include element in their own order, ahead of
  // the element that follows it, and each must name the new parent.
  std::vector<std::string> names;
  for (CXMLNode* child = root->GetFirstChild(); child != nullptr; child = child->NextSibling()) {
    names.push_back(child->GetName());
    EXPECT_EQ(child->GetParent(), root);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"sub", "sub2", "after"}));
  EXPECT_EQ(root->FindChild("sub")->GetFirstChild(), nullptr);
  // Text after the include must land in the outer element, not in one of the elements brought in.
  EXPECT_STREQ(root->GetData(), "tail");

  // An element without children adds nothing, and the including document's structure
  // after it stays intact.
  root = ParseOwn(
      "<r><a><xmlinclude file='sub/inner.xml' type='xml' flatten=''/></a><b/></r>");
  // The empty flatten value still counts, since the presence of the attribute is enough.
  EXPECT_EQ(root->FindChild("a")->GetFirstChild(), nullptr);
  EXPECT_TRUE(root->FindChild("a")->NextSibling()->IsNamed("b"));

  // At the top only one element can be the root.
  root = ParseOwn("<xmlinclude file='parts.xml' type='xml' flatten='1'/>");
  ASSERT_NE(root, nullptr);
  // The parts element has two groups. The first becomes the root, and the second must not hang on
  // as its sibling.
  EXPECT_STREQ(root->GetAttribute("name"), "g1");
  EXPECT_EQ(root->NextSibling(), nullptr);
}

TEST_F(XmlIncludeTest, ReplacementsRewriteTheFileText) {
  CXMLNode* root = ParseOwn(
      "<r><xmlinclude file='template.xml' type='xml' replace='$name=Alice,$other$=Bob,bad,=x'/>"
      "</r>");
  // "$name" is completed to "$name$", "$other$" is used as given, and the items "bad" and "=x"
  // have no effect.
  CXMLNode* t = root->GetFirstChild();
  ASSERT_TRUE(t->IsNamed("t"));
  EXPECT_STREQ(t->GetData(), "Alice and Bob");
  // The rewriting happens before the parse, so it reaches attribute values as well as element
  // text.
  EXPECT_STREQ(t->GetAttribute("v"), "Alice");
  root = ParseOwn("<r><xmlinclude file='template.xml' type='xml' replace='$name='/></r>");
  // An empty value removes the word, while the word that no item names stays in the text.
  EXPECT_STREQ(root->GetFirstChild()->GetData(), " and $other$");
}

TEST_F(XmlIncludeTest, IncludedFilesNeitherNestNorPassTheDepthLimit) {
  // The file outer.xml holds an include of parts.xml, which would resolve if it stood in the
  // owner's own text.
  CXMLNode* root = ParseOwn("<r><xmlinclude file='outer.xml' type='xml'/></r>");
  CXMLNode* outer = root->GetFirstChild();
  ASSERT_TRUE(outer->IsNamed("o"));
  EXPECT_TRUE(outer->GetFirstChild()->IsNamed("xmlinclude"));  // not resolved in there

  // The elements a and b use two of the four levels, which leaves two for the included file.
  document.maxDepth = 4;
  root = ParseOwn("<a><b><xmlinclude file='deep.xml' type='xml'/></b></a>");
  int depth = 0;
  // Each element here has at most one child, so following the first children measures the whole
  // depth.
  for (CXMLNode* node = root; node != nullptr; node = node->GetFirstChild()) ++depth;
  EXPECT_EQ(depth, 4);  // a, b, x, y: z and w were refused inside the included file
}

}  // namespace
