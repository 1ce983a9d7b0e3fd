// Tests of CLinkedList: the link invariants after every kind of change, and ownership.
#include "shared/base/lists/linked_list.h"

#include <string>

#include <gtest/gtest.h>

namespace {

struct Node : CLinked<Node> {
  explicit Node(char nodeName, int* deathCounter = nullptr)
      : name(nodeName), deaths(deathCounter) {}
  ~Node() override {
    if (deaths != nullptr) {
      ++*deaths;
    }
  }
  char name;
  int* deaths;
};

// The names from head to tail, after checking that walking back from the tail gives the
// same items and that the ends have no outer neighbours.
std::string Walk(const CLinkedList<Node>& list) {
  std::string forward;
  for (Node* node = list.head; node != nullptr; node = node->next) {
    forward += node->name;
  }
  std::string backward;
  for (Node* node = list.tail; node != nullptr; node = node->previous) {
    backward.insert(backward.begin(), node->name);
  }
  EXPECT_EQ(forward, backward);
  if (list.head != nullptr) {
    EXPECT_EQ(list.head->previous, nullptr);
    EXPECT_EQ(list.tail->next, nullptr);
  } else {
    EXPECT_EQ(list.tail, nullptr);
  }
  return forward;
}

// The list does not own the fixture's nodes: it is emptied before they go.
class LinkedListTest : public ::testing::Test {
 protected:
  ~LinkedListTest() override { list.RemoveAll(); }
  Node a{'A'}, b{'B'}, c{'C'}, x{'X'}, y{'Y'};
  CLinkedList<Node> list;
};

TEST_F(LinkedListTest, AddHeadAndAddTail) {
  list.AddHead(&x);
  EXPECT_EQ(Walk(list), "X");
  list.AddHead(&y);
  EXPECT_EQ(list.head, &y);
  EXPECT_EQ(list.tail, &x);
  EXPECT_EQ(y.next, &x);
  EXPECT_EQ(x.previous, &y);
  EXPECT_EQ(list.AddTail(&a), &a);
  EXPECT_EQ(Walk(list), "YXA");

  // An item that already is an end is left where it is.
  list.AddTail(&y);
  list.AddHead(&a);
  list.InsertAfterHead(&a);
  EXPECT_EQ(Walk(list), "YXA");

  CLinkedList<Node> other;
  other.AddTail(&b);
  EXPECT_EQ(Walk(other), "B");
  other.RemoveAll();
}

TEST_F(LinkedListTest, InsertAfterHead) {
  list.InsertAfterHead(&a);  // empty list: becomes the head
  EXPECT_EQ(Walk(list), "A");
  list.InsertAfterHead(&x);  // behind a lone head: also the new tail
  EXPECT_EQ(Walk(list), "AX");
  EXPECT_EQ(list.tail, &x);
  list.Remove(&x);
  list.AddTail(&b);
  list.InsertAfterHead(&x);
  EXPECT_EQ(Walk(list), "AXB");
  EXPECT_EQ(list.tail, &b);
}

TEST_F(LinkedListTest, RemoveFromEveryPosition) {
  for (Node* node : {&a, &b, &c, &x}) {
    list.AddTail(node);
  }
  EXPECT_EQ(list.Remove(&b), 1);  // middle
  EXPECT_EQ(Walk(list), "ACX");
  EXPECT_EQ(b.next, nullptr);
  EXPECT_EQ(b.previous, nullptr);
  EXPECT_EQ(list.Remove(&a), 1);  // head
  EXPECT_EQ(Walk(list), "CX");
  EXPECT_EQ(list.Remove(&x), 1);  // tail
  EXPECT_EQ(Walk(list), "C");
  EXPECT_EQ(list.Remove(&c), 1);  // only item
  EXPECT_EQ(Walk(list), "");
  EXPECT_EQ(list.Remove(nullptr), 0);
}

TEST_F(LinkedListTest, RemovingWhileWalkingWithTheNextTakenFirst) {
  for (Node* node : {&a, &b, &c, &x, &y}) {
    list.AddTail(node);
  }
  for (Node* node = list.head; node != nullptr;) {
    Node* following = node->next;
    if (node != &b && node != &x) {
      list.Remove(node);
    }
    node = following;
  }
  EXPECT_EQ(Walk(list), "BX");
}

TEST_F(LinkedListTest, ContainsWalksFromEitherEnd) {
  list.AddTail(&a);
  list.AddTail(&b);
  EXPECT_TRUE(list.Contains(&a));
  EXPECT_TRUE(list.Contains(&a, true));
  EXPECT_TRUE(list.Contains(&b, true));
  EXPECT_FALSE(list.Contains(&c));
  EXPECT_FALSE(list.Contains(&c, true));
  EXPECT_FALSE(list.Contains(nullptr));
}

TEST_F(LinkedListTest, RemoveAllUnlinksEveryItem) {
  for (Node* node : {&a, &b, &c}) {
    list.AddTail(node);
  }
  list.RemoveAll();
  EXPECT_EQ(Walk(list), "");
  for (Node* node : {&a, &b, &c}) {
    EXPECT_EQ(node->next, nullptr);
    EXPECT_EQ(node->previous, nullptr);
  }
  list.AddTail(&x);
  EXPECT_EQ(list.head, &x);
  EXPECT_EQ(list.tail, &x);
  EXPECT_EQ(x.previous, nullptr);
  EXPECT_EQ(x.next, nullptr);
}

TEST(LinkedListOwnershipTest, DeleteAllAndTheDestructorDeleteTheItems) {
  int deaths = 0;
  {
    CLinkedList<Node> list;
    list.DeleteAll();  // empty: nothing happens
    for (char name : {'A', 'B', 'C'}) {
      list.AddTail(new Node(name, &deaths));
    }
    list.DeleteAll();
    EXPECT_EQ(deaths, 3);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.tail, nullptr);

    list.AddHead(new Node('D', &deaths));
    list.AddHead(new Node('E', &deaths));
  }
  EXPECT_EQ(deaths, 5);
}

// Deleting through the link, as the list does, runs the item's own destructor.
TEST(LinkedListOwnershipTest, ItemsDieThroughTheirLink) {
  int deaths = 0;
  CLinked<Node>* link = new Node('A', &deaths);
  delete link;
  EXPECT_EQ(deaths, 1);
}

}  // namespace
