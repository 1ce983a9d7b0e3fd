// Tests of CExtendibleList: growth, stores past the end, failed growth, removal, sorting.
#include "shared/base/lists/extendible_list.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "shared/base/testing/realloc_failure.h"

namespace {

// Checks the pointer list through its public fields: after a store, removal or search the tests
// read capacity, count, items and sorted directly. Most items come from the fixture's pool; others
// count their deaths, so a test can tell a forgotten pointer from a deleted object. Growth
// failures are forced inside a short scope, after which the list must still hold its items and
// grow again at a later store. The tests install the comparisons themselves, because a new list
// has none.
struct Item {
  explicit Item(int itemValue, int* deathCounter = nullptr)
      : value(itemValue), deaths(deathCounter) {}
  virtual ~Item() {
    if (deaths != nullptr) {
      ++*deaths;
    }
  }
  int value;
  int* deaths;
};

// Compares instead of subtracting, so distant values cannot overflow and the result is exactly -1,
// 0 or 1. Both slots must hold an item, since the pointers are followed unchecked.
int CompareValues(Item* const* first, Item* const* second) {
  return (*first)->value < (*second)->value ? -1 : (*first)->value > (*second)->value;
}

// Orders by value, ascending or descending as the context says.
int CompareValuesDirected(Item* const* first, Item* const* second, void* context) {
  // The context must point to an int, here 1 or -1. For values 3 and 1 CompareValues answers 1;
  // direction -1 turns that into -1, so 3 sorts first.
  const int direction = *static_cast<int*>(context);
  return direction * CompareValues(first, second);
}

// Owns the test's items; the lists under test only point at them.
class ExtendibleListTest : public ::testing::Test {
 protected:
  // Each item has its own heap block, so the pointer handed out stays good when the vector later
  // reallocates.
  Item* Make(int value) {
    pool.push_back(std::make_unique<Item>(value));
    return pool.back().get();
  }
  std::vector<std::unique_ptr<Item>> pool;
  CExtendibleList<Item> list;
};

TEST_F(ExtendibleListTest, AppendingGrowsByTheReserveRule) {
  EXPECT_EQ(list.capacity, 2);
  EXPECT_EQ(list.count, 0);
  std::vector<int32_t> capacities{list.capacity};
  std::vector<int32_t> countsBeforeGrowth;
  // 7000 appends are enough to pass the point where the growth step is capped: 12 + 12 + 8 = 32
  // early on, but 2552 + 2048 + 8 = 4608 later.
  for (int32_t n = 0; n < 7000; n++) {
    const int32_t before = list.capacity;
    ASSERT_EQ(list.SetAt(-1, Make(n)), n);
    if (list.capacity != before) {
      capacities.push_back(list.capacity);
      countsBeforeGrowth.push_back(n);
    }
  }
  EXPECT_EQ(capacities, (std::vector<int32_t>{2, 12, 32, 72, 152, 312, 632, 1272, 2552, 4608,
                                              6664, 8720}));
  // The first store grows a new list; the append that takes the count from 8 to 9 grows
  // it again: four slots always stay free.
  EXPECT_EQ(countsBeforeGrowth[0], 0);
  // With 12 slots, 8 items and 4 free slots fit exactly; a ninth item would need 13.
  EXPECT_EQ(countsBeforeGrowth[1], 8);
  for (int32_t n = 0; n < list.count; n++) {
    ASSERT_EQ(list.items[n]->value, n);
  }
}

TEST_F(ExtendibleListTest, StorePastTheEndNullsTheGap) {
  Item* item = Make(5);
  // Index 5 needs six slots. One regular step, 2 + 2 + 8 = 12, covers that.
  EXPECT_EQ(list.SetAt(5, item), 5);
  EXPECT_EQ(list.count, 6);
  EXPECT_EQ(list.capacity, 12);
  for (int32_t n = 0; n < 5; n++) {
    EXPECT_EQ(list.items[n], nullptr) << n;
  }
  EXPECT_EQ(list.items[5], item);

  // A store far past the capacity grows straight to the needed size.
  EXPECT_EQ(list.SetAt(99, item), 99);
  EXPECT_EQ(list.count, 100);
  // A regular step would give 12 + 12 + 8 = 32, short of the 100 needed, so the capacity becomes
  // exactly 100 with no free slots.
  EXPECT_EQ(list.capacity, 100);
  EXPECT_EQ(list.items[50], nullptr);

  EXPECT_EQ(list.SetAt(-2, item), -1);
  EXPECT_EQ(list.count, 100);
}

TEST_F(ExtendibleListTest, StoreInsideReplacesThePointerOnly) {
  int deaths = 0;
  Item first(1, &deaths);
  Item second(2, &deaths);
  // These items live on the stack and die before the fixture's list does. That works because the
  // list's destructor leaves its items alone.
  list.SetAt(-1, &first);
  list.SetAt(-1, Make(0));
  EXPECT_EQ(list.SetAt(0, &second), 0);
  EXPECT_EQ(list.items[0], &second);
  EXPECT_EQ(list.count, 2);
  EXPECT_EQ(deaths, 0);
}

TEST_F(ExtendibleListTest, FailedGrowthKeepsTheItemsAndRecovers) {
  for (int n = 0; n < 20; n++) {
    list.SetAt(-1, Make(n));
  }
  ASSERT_EQ(list.capacity, 32);
  // Fills the list to the last count that needs no growth: 28 + 4 = 32. The next append has to
  // reallocate.
  for (int n = 20; n < 28; n++) {
    list.SetAt(-1, Make(n));
  }
  ASSERT_EQ(list.count, 28);
  int32_t failedStore;
  int32_t refused;
  {
    // The results go into locals so that the checks below run after the guard has ended. The
    // refusal count must be read while the guard still exists.
    ScopedReallocFailure failure;
    failedStore = list.SetAt(-1, Make(99));
    refused = failure.Refused();
  }
  EXPECT_EQ(failedStore, -1);
  EXPECT_EQ(refused, 1);
  // Capacity 0 forces the next store to grow, while count still tells how many items the old block
  // holds.
  EXPECT_EQ(list.capacity, 0);
  EXPECT_EQ(list.count, 28);

  // After a failure even an overwrite of a low index grows first; it must not cut the
  // block down to that index.
  Item* replacement = Make(-2);
  EXPECT_EQ(list.SetAt(2, replacement), 2);
  EXPECT_GE(list.capacity, 29);
  EXPECT_EQ(list.count, 28);
  for (int n = 0; n < 28; n++) {
    EXPECT_EQ(list.items[n]->value, n == 2 ? -2 : n) << n;
  }
  EXPECT_EQ(list.SetAt(-1, Make(28)), 28);
}

TEST(ExtendibleListGrowthTest, FailedFirstStoreLeavesAnEmptyListThatGrowsLater) {
  CExtendibleList<Item> list;
  Item item(1);
  int32_t result;
  {
    ScopedReallocFailure failure;
    result = list.SetAt(-1, &item);
  }
  EXPECT_EQ(result, -1);
  EXPECT_EQ(list.capacity, 0);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.SetAt(-1, &item), 0);
  EXPECT_EQ(list.capacity, 8);  // from capacity 0: 0 + 0 + 8
}

TEST_F(ExtendibleListTest, RemoveAtMovesTheRestDownAndKeepsTheOrderFlag) {
  for (int n = 0; n < 5; n++) {
    list.SetAt(-1, Make(n));
  }
  list.compare = CompareValues;
  list.Sort(nullptr);
  // Taking one item out of an ordered sequence leaves the rest in order, so the flag may stay set
  // and no new sort is needed.
  Item* removed = list.RemoveAt(1);
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(removed->value, 1);
  EXPECT_EQ(list.count, 4);
  EXPECT_EQ(list.items[1]->value, 2);
  EXPECT_EQ(list.items[3]->value, 4);
  EXPECT_EQ(list.sorted, 1);

  EXPECT_EQ(list.RemoveAt(4), nullptr);
  EXPECT_EQ(list.RemoveAt(-1), nullptr);
  EXPECT_EQ(list.RemoveAt(3)->value, 4);
  EXPECT_EQ(list.count, 3);
}

TEST(ExtendibleListOwnershipTest, RemoveAllForgetsAndDeleteAllDeletes) {
  int deaths = 0;
  Item kept(0, &deaths);
  CExtendibleList<Item> list;
  list.SetAt(-1, &kept);
  list.SetAt(-1, &kept);
  // Both slots point at the same stack item, so deleting the items here would destroy it twice.
  // RemoveAll just nulls the used slots.
  list.RemoveAll();
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.items[0], nullptr);
  EXPECT_EQ(deaths, 0);

  list.SetAt(-1, new Item(1, &deaths));
  list.SetAt(3, new Item(3, &deaths));  // slots 1 and 2 stay null
  // Deleting a null pointer does nothing, so the gap is harmless and the count of deaths is two.
  list.DeleteAll();
  EXPECT_EQ(deaths, 2);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.items[0], nullptr);
  EXPECT_EQ(list.items[3], nullptr);
}

TEST_F(ExtendibleListTest, FindSortedSortsAgainAfterEveryStore) {
  EXPECT_EQ(list.FindSorted(Make(1)), nullptr);  // empty list
  for (int value : {50, 10, 40, 20, 30}) {
    list.SetAt(-1, Make(value));
  }
  Item* probe = Make(40);
  EXPECT_EQ(list.FindSorted(probe), nullptr);  // no comparison yet
  list.compare = CompareValues;
  // The probe is a different object from the stored 40; equality comes from compare. In 10, 20,
  // 30, 40, 50 the search looks at 30 first, then finds 40.
  ASSERT_NE(list.FindSorted(probe), nullptr);
  EXPECT_EQ(list.FindSorted(probe)->value, 40);
  EXPECT_EQ(list.sorted, 1);
  for (int n = 0; n < 5; n++) {
    EXPECT_EQ(list.items[n]->value, (n + 1) * 10);
  }

  list.SetAt(-1, Make(5));
  EXPECT_EQ(list.sorted, 0);
  Item* five = Make(5);
  ASSERT_NE(list.FindSorted(five), nullptr);
  EXPECT_EQ(list.items[0]->value, 5);

  list.SetAt(0, Make(45));  // an overwrite unsorts as well
  EXPECT_EQ(list.sorted, 0);
  // The overwrite replaced the 5, so the order is now 10, 20, 30, 40, 45, 50 and the probe 5 has
  // no match.
  EXPECT_EQ(list.FindSorted(five), nullptr);
  EXPECT_EQ(list.FindSorted(Make(45))->value, 45);
  EXPECT_EQ(list.FindSorted(Make(35)), nullptr);
}

TEST_F(ExtendibleListTest, ContextCompareSortsWhenCompareIsNotSet) {
  for (int value : {3, 1, 2}) {
    list.SetAt(-1, Make(value));
  }
  int descending = -1;
  list.contextCompare = CompareValuesDirected;
  // The context reaches each comparison through Sort, turning 3, 1, 2 into 3, 2, 1.
  EXPECT_EQ(list.Sort(&descending), 0);
  EXPECT_EQ(list.items[0]->value, 3);
  EXPECT_EQ(list.items[2]->value, 1);

  // Without any comparison Sort only marks the list.
  CExtendibleList<Item> plain;
  plain.SetAt(-1, Make(2));
  plain.SetAt(-1, Make(1));
  plain.Sort(nullptr);
  EXPECT_EQ(plain.sorted, 1);
  EXPECT_EQ(plain.items[0]->value, 2);
}

// A comparison that contradicts itself must not make the sort lose or invent items.
TEST_F(ExtendibleListTest, InconsistentComparisonKeepsEveryItem) {
  for (int n = 0; n < 2000; n++) {
    list.SetAt(-1, Make(n));
  }
  std::mt19937 random(7);
  list.contextCompare = [](Item* const*, Item* const*, void* context) {
    // The remainder is unsigned; casting it before subtracting 1 gives -1, 0 or 1 instead of
    // wrapping around at zero.
    return static_cast<int>((*static_cast<std::mt19937*>(context))() % 3) - 1;
  };
  list.Sort(&random);
  std::vector<int> values;
  for (int n = 0; n < list.count; n++) {
    values.push_back(list.items[n]->value);
  }
  // The order left by the random comparison means nothing, so the values are sorted by themselves.
  // A lost or duplicated item then shows up as a mismatch with its index.
  std::sort(values.begin(), values.end());
  for (int n = 0; n < 2000; n++) {
    ASSERT_EQ(values[n], n);
  }
}

}  // namespace
