// Tests of the CXMLNode searches: by name in the three modes, with namespace prefixes,
// by attribute, by path and by name prefix.
#include <gtest/gtest.h>
#include <strings.h>

#include <cstring>
#include <string>

#include "shared/storage/xml/xml_document.h"
#include "shared/storage/xml/xml_node.h"

namespace {

class XmlNodeSearchTest : public ::testing::Test {
 protected:
  CXMLNode* ParseRoot(const char* text) {
    CStr error;
    EXPECT_EQ(document.Parse(static_cast<int32_t>(strlen(text)), text, &error), 0)
        << error.GetTextOrEmpty();
    return document.root.get();
  }
  CXMLDocument document;
};

constexpr char kNested[] =
    "<r>"
    "<a id='a1'><item id='deep'/><b><item id='deeper' k='x'/></b></a>"
    "<item id='direct' k='y'/>"
    "<c><item id='c1'/><item id='c2' k='x'/></c>"
    "</r>";

TEST_F(XmlNodeSearchTest, DepthModeLooksAtTheWholeLevelBeforeDescending) {
  CXMLNode* root = ParseRoot(kNested);
  EXPECT_STREQ(root->FindChild("item", CXMLNode::kFromFirstChild, 1)->GetAttribute("id"),
               "direct");
  EXPECT_STREQ(root->FindChild("item")->GetAttribute("id"), "direct");  // level only
  CXMLNode* a = root->FindChild("a");
  EXPECT_EQ(a->FindChild("missing", CXMLNode::kFromFirstChild, 1), nullptr);
  EXPECT_STREQ(root->FindChild("ITEM", CXMLNode::kFromFirstChild, 0, strcasecmp)
                   ->GetAttribute("id"),
               "direct");
  // A start node begins the scan there; null is an empty scan.
  CXMLNode* direct = root->FindChild("item");
  EXPECT_EQ(root->FindChild("item", direct->NextSibling(), 0), nullptr);
  EXPECT_EQ(root->FindChild("item", nullptr, 1), nullptr);
  EXPECT_EQ(root->FindChild(nullptr), nullptr);
}

TEST_F(XmlNodeSearchTest, UpwardModeSearchesTheParentsLevels) {
  CXMLNode* root = ParseRoot(kNested);
  CXMLNode* b = root->FindChild("b", CXMLNode::kFromFirstChild, 1);
  ASSERT_NE(b, nullptr);
  // Not among b's children: b's parent's children, then the root's.
  EXPECT_STREQ(b->FindChild("c", CXMLNode::kFromFirstChild, 2)->GetName(), "c");
  EXPECT_EQ(b->FindChild("nowhere", CXMLNode::kFromFirstChild, 2), nullptr);
  EXPECT_EQ(b->FindChild("c", CXMLNode::kFromFirstChild, 0), nullptr);
}

TEST_F(XmlNodeSearchTest, NthChildCountsSuccessiveMatches) {
  CXMLNode* root = ParseRoot("<r><x n='0'/><y/><x n='1'/><x n='2'/></r>");
  EXPECT_EQ(root->FindNthChild("x", 0), root->FindChild("x"));
  EXPECT_STREQ(root->FindNthChild("x", 1)->GetAttribute("n"), "1");
  EXPECT_STREQ(root->FindNthChild("x", 2)->GetAttribute("n"), "2");
  EXPECT_EQ(root->FindNthChild("x", 3), nullptr);
  EXPECT_EQ(root->FindNthChild("x", -1), nullptr);
}

TEST_F(XmlNodeSearchTest, ElementWithAttributeValue) {
  CXMLNode* root = ParseRoot(kNested);
  struct Case {
    const char* attribute;
    const char* value;
    const char* expectedId;  // null: none
  } cases[] = {
      // The whole level first, then the subtrees in order; a match's own subtree is
      // searched right after it.
      {"k", "x", "deeper"},
      // Inside a, before the level's only <item>: reached although it comes first.
      {"id", "deep", "deep"},
      {"k", "y", "direct"},
      {"id", "c2", "c2"},
      {"k", "z", nullptr},
      {"k", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    CXMLNode* found = root->FindChildWithAttribute("item", c.attribute, c.value);
    if (c.expectedId == nullptr) {
      EXPECT_EQ(found, nullptr) << c.attribute;
    } else {
      ASSERT_NE(found, nullptr) << c.attribute << "=" << c.value;
      EXPECT_STREQ(found->GetAttribute("id"), c.expectedId);
    }
  }
  // Upward: the parent's level (with this node's subtree) and so on up to the root; the
  // search ends there.
  CXMLNode* upward = ParseRoot("<r><x><z/></x><item k='a'/><n/></r>");
  CXMLNode* x = upward->FindChild("x");
  EXPECT_EQ(x->FindChildWithAttribute("item", "k", "b", CXMLNode::kFromFirstChild, 2), nullptr);
  EXPECT_EQ(x->FindChildWithAttribute("item", "k", "a", CXMLNode::kFromFirstChild, 2),
            upward->FindChild("item"));
}

TEST_F(XmlNodeSearchTest, PathsFollowNamesAndSkipEmptySteps) {
  CXMLNode* root = ParseRoot("<Config><server><port>25</port></server><port>0</port></Config>");
  struct Case {
    const char* path;
    const char* expectedText;  // null: not found
  } cases[] = {
      {"server/port", "25"},
      {"config/server/port", "25"},  // the node's own name, ignoring case
      {"/server//port/", "25"},
      {"port", "0"},                 // the level before the depth
      {"server/missing", nullptr},
      {"missing/port", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    CXMLNode* found = root->FindByPath(c.path);
    if (c.expectedText == nullptr) {
      EXPECT_EQ(found, nullptr) << c.path;
    } else {
      ASSERT_NE(found, nullptr) << c.path;
      EXPECT_STREQ(found->GetData(), c.expectedText) << c.path;
    }
  }
  EXPECT_EQ(root->FindByPath("Config"), root);
  EXPECT_EQ(root->FindByPath(nullptr), nullptr);
}

int StartsWithDigit(const char* rest, const char* argument) {
  return (rest[0] >= '0' && rest[0] <= '9' && argument == nullptr) ? 0 : 1;
}

TEST_F(XmlNodeSearchTest, NamePrefixWithTest) {
  CXMLNode* root = ParseRoot("<r><fieldX/><g><Field7 id='f7'/></g><field8 id='f8'/></r>");
  EXPECT_STREQ(root->FindChildByNamePrefix("field", nullptr, CXMLNode::kFromFirstChild, 0,
                                           StartsWithDigit)->GetAttribute("id"),
               "f8");
  // The prefix is compared ignoring case.
  EXPECT_STREQ(root->FindChild("g")->FindChildByNamePrefix("FIELD", nullptr,
                                                           CXMLNode::kFromFirstChild, 0,
                                                           StartsWithDigit)->GetAttribute("id"),
               "f7");
  // Without a prefix the whole name is tested.
  EXPECT_EQ(root->FindChildByNamePrefix(nullptr, nullptr, CXMLNode::kFromFirstChild, 1,
                                        StartsWithDigit),
            nullptr);
  CXMLNode* deep = ParseRoot("<r><g><h><field1 id='deep'/></h></g></r>");
  EXPECT_EQ(deep->FindChildByNamePrefix("field", nullptr, CXMLNode::kFromFirstChild, 0,
                                        StartsWithDigit),
            nullptr);
  EXPECT_STREQ(deep->FindChildByNamePrefix("field", nullptr, CXMLNode::kFromFirstChild, 1,
                                           StartsWithDigit)->GetAttribute("id"),
               "deep");
}

constexpr char kDav[] =
    "<D:multistatus xmlns:D='DAV:' xmlns:Z='urn:z'>"
    "<D:response><D:propstat><D:prop><Z:color>red</Z:color><D:displayname>N</D:displayname>"
    "</D:prop></D:propstat></D:response></D:multistatus>";

TEST_F(XmlNodeSearchTest, NamespacePrefixFindsPrefixedElementsAtAnyDepth) {
  CXMLNode* root = ParseRoot(kDav);
  EXPECT_EQ(root->FindChild("prop", CXMLNode::kFromFirstChild, 1), nullptr);
  // "*:" matches any prefix without one being set.
  CXMLNode* anyPrefix = root->FindChild("*:displayname", CXMLNode::kFromFirstChild, 1);
  ASSERT_NE(anyPrefix, nullptr);
  EXPECT_FALSE(anyPrefix->prefix.IsNotEmpty());

  EXPECT_EQ(root->SetPrefixForNamespace("urn:none"), 0);
  EXPECT_FALSE(root->prefix.IsNotEmpty());
  ASSERT_EQ(root->SetPrefixForNamespace("dav:"), 1);  // the URI ignoring case
  EXPECT_STREQ(root->prefix.GetData(), "D:");
  CXMLNode* prop = root->FindChild("prop", CXMLNode::kFromFirstChild, 1);
  ASSERT_NE(prop, nullptr);
  EXPECT_STREQ(prop->GetName(), "D:prop");
  EXPECT_STREQ(prop->prefix.GetData(), "D:");
  // With the prefix in force, the bare name of another namespace does not match.
  EXPECT_EQ(prop->FindChild("color"), nullptr);
  EXPECT_STREQ(prop->FindChild("displayname")->GetData(), "N");

  CStr found;
  EXPECT_EQ(root->FindNamespacePrefix("urn:z", found), 1);
  EXPECT_STREQ(found.GetData(), "Z:");
  EXPECT_EQ(root->FindNamespacePrefix("URN:Z", found), 0);  // exact here
}

TEST_F(XmlNodeSearchTest, NamespacePrefixDeclaredBelowAndDefaultNamespace) {
  CXMLNode* root = ParseRoot("<r><s xmlns='urn:d'/><t xmlns:q='urn:q'/></r>");
  CStr found;
  ASSERT_EQ(root->FindNamespacePrefix("urn:q", found), 1);
  EXPECT_STREQ(found.GetData(), "q:");
  ASSERT_EQ(root->FindNamespacePrefix("urn:d", found), 1);
  EXPECT_STREQ(found.GetData(), "xmlns");  // no colon to cut at, none added
}

TEST_F(XmlNodeSearchTest, GetPrefixDerivesFromTheName) {
  CXMLNode plain("plain", 0, 0);
  EXPECT_EQ(plain.GetPrefix(), nullptr);
  CXMLNode prefixed("a:b:c", 0, 0);
  EXPECT_STREQ(prefixed.GetPrefix(), "a:");
  prefixed.prefix.AssignCString("x:");
  EXPECT_STREQ(prefixed.GetPrefix(), "x:");  // an existing prefix stays
}

}  // namespace
