// Tests of CXMLNode's structure, attributes and texts.
#include "shared/storage/xml/xml_node.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Makes an 8-bit, non-CDATA node, held by unique_ptr because AppendChild takes over ownership.
std::unique_ptr<CXMLNode> Node(const char* name) {
  return std::make_unique<CXMLNode>(name, 0, 0);
}

// Also checks each child's parent link on the way, so every use verifies order and ownership links
// together. The children must be named, since a std::string cannot be built from null.
std::vector<std::string> ChildNames(const CXMLNode& node) {
  std::vector<std::string> names;
  for (CXMLNode* child = node.GetFirstChild(); child != nullptr; child = child->NextSibling()) {
    names.push_back(child->GetName());
    EXPECT_EQ(child->GetParent(), &node);
  }
  return names;
}

TEST(XmlNodeTest, ChildrenStayInOrderThroughDetachAndDelete) {
  CXMLNode root("root", 0, 0);
  for (const char* name : {"a", "b", "c", "d"}) root.AppendChild(Node(name));
  EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"a", "b", "c", "d"}));

  // The last child goes: appending afterwards must link behind the new last child.
  CXMLNode* d = root.FindChild("d");
  std::unique_ptr<CXMLNode> detached = root.DetachChild(d);
  ASSERT_EQ(detached.get(), d);
  // Both links must be cleared: AppendChild takes along whatever is chained behind a node, so a
  // leftover next would drag former siblings with it.
  EXPECT_EQ(detached->GetParent(), nullptr);
  EXPECT_EQ(detached->NextSibling(), nullptr);
  root.AppendChild(Node("e"));
  EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"a", "b", "c", "e"}));

  root.DeleteChild(root.FindChild("a"));  // the first
  root.DeleteChild(root.FindChild("c"));  // one in the middle
  EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"b", "e"}));

  // Not a child: nothing happens, and the node is not taken.
  EXPECT_EQ(root.DetachChild(detached.get()), nullptr);
  // Null counts as a node that is not a child.
  root.DeleteChild(nullptr);
  EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"b", "e"}));

  // Emptying the chain must reset its end as well as its start; otherwise appending "f" would link
  // behind a deleted node.
  root.DeleteChild(root.FindChild("b"));
  root.DeleteChild(root.FindChild("e"));
  EXPECT_EQ(root.GetFirstChild(), nullptr);
  root.AppendChild(Node("f"));
  EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"f"}));
}

TEST(XmlNodeTest, SiblingsByNameAndRoot) {
  CXMLNode root("root", 0, 0);
  root.AppendChild(Node("x"));
  root.AppendChild(Node("y"));
  root.AppendChild(Node("x"));
  CXMLNode* first = root.GetFirstChild();
  // The scan begins behind the node itself, so the first x finds the third child and not itself.
  EXPECT_EQ(first->NextSibling("x"), first->NextSibling()->NextSibling());
  EXPECT_EQ(first->NextSibling("z"), nullptr);
  first->AppendChild(Node("deep"));
  EXPECT_EQ(first->GetFirstChild()->GetRoot(), &root);
  EXPECT_EQ(root.GetRoot(), &root);
  EXPECT_TRUE(first->IsNamed("x"));
  EXPECT_FALSE(first->IsNamed("X"));
  EXPECT_FALSE(first->IsNamed(nullptr));
  CXMLNode unnamed(0, 0);
  EXPECT_EQ(unnamed.GetName(), nullptr);
  // Having no name is different from having an empty one.
  EXPECT_FALSE(unnamed.IsNamed(""));
}

TEST(XmlNodeTest, AttributesKeepOrderAndDuplicatesButNoEmptyValues) {
  CXMLNode node("n", 0, 0);
  EXPECT_FALSE(node.HasAttributes());
  // The lists come into being with the first stored attribute, so before that there is no list at
  // all, not an empty one.
  EXPECT_EQ(node.GetAttributeNames(), nullptr);
  EXPECT_EQ(node.GetAttribute("a"), nullptr);
  node.AddAttribute("a", "1");
  node.AddAttribute("empty", "");
  node.AddAttribute("null", nullptr);
  node.AddAttribute("b", "2");
  node.AddAttribute("a", "3");
  ASSERT_TRUE(node.HasAttributes());
  // Five calls leave three entries, a, b, a: the empty and the null value are dropped together
  // with their names, which keeps the indexes of both lists paired.
  ASSERT_EQ(node.GetAttributeNames()->GetCount(), 3);
  ASSERT_EQ(node.GetAttributeValues()->GetCount(), 3);
  EXPECT_STREQ(node.GetAttributeNames()->GetAt(2), "a");
  EXPECT_STREQ(node.GetAttributeValues()->GetAt(2), "3");
  EXPECT_STREQ(node.GetAttribute("a"), "1");  // the first match
  EXPECT_EQ(node.GetAttribute("A"), nullptr);
  EXPECT_STREQ(node.GetAttribute("A", strcasecmp), "1");

  node.SetAttribute("b", "two");
  node.SetAttribute("c", "new");
  node.SetAttributeInt("count", -42);
  node.SetAttributeOnOff("flag", true);
  // Only the value is replaced; the stored name stays "flag", which is why the exact lookup below
  // finds it. With the default strcmp a second attribute would be added.
  node.SetAttributeOnOff("FLAG", false, strcasecmp);  // replaces "flag"
  EXPECT_STREQ(node.GetAttribute("b"), "two");
  EXPECT_STREQ(node.GetAttribute("c"), "new");
  EXPECT_EQ(node.GetAttributeInt("count"), -42);
  // A missing attribute reads the same as a stored 0; GetAttribute tells the two apart by its
  // null.
  EXPECT_EQ(node.GetAttributeInt("missing"), 0);
  EXPECT_STREQ(node.GetAttribute("flag"), "Off");
  EXPECT_FALSE(node.GetAttributeBool("flag"));
  node.SetAttribute("flag", "yes");
  EXPECT_TRUE(node.GetAttributeBool("flag"));
  EXPECT_FALSE(node.GetAttributeBool("missing"));
  EXPECT_EQ(node.GetAttributeNames()->GetCount(), node.GetAttributeValues()->GetCount());
}

TEST(XmlNodeTest, DecodedAttributesConvertOnlyOutsideRawMode) {
  // The parser hands over values with references resolved: "&lt;" here is literal text
  // and must stay so; only UTF-8 becomes 8-bit text (and characters past 0xFF vanish).
  const char* value = "&lt; caf\xC3\xA9 \xE2\x82\xAC";
  CXMLNode eightBit("n", 0, 0);
  eightBit.AddAttributeDecoded("v", value);
  // The two bytes C3 A9 become the single byte E9. The three bytes E2 82 AC encode U+20AC, above
  // 0xFF, and vanish, leaving the blank before them at the end.
  EXPECT_STREQ(eightBit.GetAttribute("v"), "&lt; caf\xE9 ");
  CXMLNode raw("n", 1, 0);
  raw.AddAttributeDecoded("v", value);
  EXPECT_STREQ(raw.GetAttribute("v"), value);
  // The test for an empty value has to come after the conversion, because the input here is not
  // empty.
  eightBit.AddAttributeDecoded("gone", "\xE2\x82\xAC");  // nothing left: not stored
  EXPECT_EQ(eightBit.GetAttribute("gone"), nullptr);
}

TEST(XmlNodeTest, TextSetters) {
  CXMLNode node("n", "start", 0, 0);
  EXPECT_STREQ(node.GetData(), "start");
  EXPECT_EQ(node.SetTextInt(-7), 1);
  EXPECT_STREQ(node.GetData(), "-7");
  // Exceeds the 32-bit maximum of 2147483647, so a setter that narrowed the number would fail
  // here.
  node.SetTextLong(int64_t{5000000000});
  EXPECT_STREQ(node.GetData(), "5000000000");
  node.SetTextFloat(1.5);
  EXPECT_STREQ(node.GetData(), "1.500000");
  node.SetTextOnOff(true);
  EXPECT_STREQ(node.GetData(), "On");
  // strdup allocates with malloc, as SetTextFrom requires. The node then owns the block, so the
  // test must not free it.
  char* heap = strdup("adopted");
  node.SetTextFrom(&heap);
  EXPECT_EQ(heap, nullptr);
  EXPECT_STREQ(node.GetData(), "adopted");
  node.SetText(nullptr);
  EXPECT_EQ(node.GetLength(), 0);

  CXMLNode parent("p", 0, 0);
  parent.AppendChild(std::make_unique<CXMLNode>("child", "value", 0, 0));
  parent.AppendChild(Node("textless"));
  EXPECT_STREQ(parent.GetChildText("child"), "value");
  // Null here, not an empty string: text that was never set stays distinguishable.
  EXPECT_EQ(parent.GetChildText("textless"), nullptr);  // text never set
  EXPECT_EQ(parent.GetChildText("missing"), nullptr);
}

TEST(XmlNodeTest, VeryDeepTreeIsWrittenAndDeletedWithoutRecursion) {
  // Trees built by code are not bounded by the parser's depth limit.
  constexpr int kDepth = 200000;
  auto root = Node("e");
  CXMLNode* tip = root.get();
  for (int i = 1; i < kDepth; ++i) {
    auto child = Node("e");
    // The raw pointer is taken before the move, which leaves child null.
    CXMLNode* next = child.get();
    tip->AppendChild(std::move(child));
    tip = next;
  }
  tip->SetText("x");
  CStr out;
  root->Write(out, 1);
  std::string text(out.GetData(), out.GetLength());
  EXPECT_EQ(text.substr(0, 6), "<e><e>");
  // The innermost element keeps its text and closing tag on one line; line breaks follow closing
  // tags, not opening ones.
  EXPECT_NE(text.find("<e>x</e>\n</e>\n"), std::string::npos);
  // Each level adds 3 bytes for "<e>" and 5 for "</e>" with its line break, and the text adds 1:
  // 200000 * 8 + 1 = 1600001.
  EXPECT_EQ(text.size(), static_cast<size_t>(kDepth) * 3 + 1 + (kDepth) * 5);
  root.reset();  // must not overflow the stack
}

}  // namespace
