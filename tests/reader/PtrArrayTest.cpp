// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <vector>

#include "reader/ptrArray.h"

namespace {

// Exercises the owning pointer array with heap objects that count how many of themselves are
// alive. Tests hand each new object to the array, compare contents through values() and leave
// deletion to removeAt(), removeAll() or the array's destructor. The shared counter must be back
// at zero after each test, so a leak or a double delete shows even where a test checks only order
// or capacity.
struct Counted {
  static int alive;
  explicit Counted(int v) : value(v) { ++alive; }
  ~Counted() { --alive; }
  int value;
};
int Counted::alive = 0;

using Array = ptrArray<Counted*>;

std::vector<int> values(Array& array) {
  std::vector<int> all;
  for (int32_t i = 0; i < array.count(); ++i) all.push_back(array.get(i)->value);
  return all;
}

class PtrArrayTest : public ::testing::Test {
 protected:
  // Runs after the test body has returned, so arrays local to the body have already been destroyed
  // and deleted their entries.
  void TearDown() override { EXPECT_EQ(Counted::alive, 0) << "objects leaked or deleted twice"; }
};

TEST_F(PtrArrayTest, GrowsByItsGrowthAndKeepsTheOrder) {
  Array array(16);
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(array.addLast(new Counted(i)));
  EXPECT_EQ(array.capacity(), 16);
  ASSERT_TRUE(array.add(new Counted(16)));
  EXPECT_EQ(array.capacity(), 32);
  EXPECT_EQ(array.growth(), 16);
  // Entries 17 to 31 fill the 32 places; the 33rd entry, value 32, forces the second step of 16,
  // to 48.
  for (int i = 17; i < 33; ++i) ASSERT_TRUE(array.addLast(new Counted(i)));
  EXPECT_EQ(array.capacity(), 48);
  std::vector<int> expected;
  for (int i = 0; i < 33; ++i) expected.push_back(i);
  EXPECT_EQ(values(array), expected);
}

TEST_F(PtrArrayTest, RefusesNull) {
  Array array(2);
  EXPECT_FALSE(array.addLast(nullptr));
  EXPECT_FALSE(array.add(nullptr));
  EXPECT_FALSE(array.insertAt(nullptr, 0));
  EXPECT_EQ(array.count(), 0);
  EXPECT_EQ(array.indexOf(nullptr), -1);
  EXPECT_FALSE(array.contains(nullptr));
}

TEST_F(PtrArrayTest, InsertAtShiftsButNeverGrows) {
  struct Case {
    const char* name;
    int32_t index;
    bool inserted;
    std::vector<int> after;
    int32_t capacity;
  };
  const std::vector<Case> cases = {
      {"front", 0, true, {9, 0, 1}, 4},
      {"middle", 1, true, {0, 9, 1}, 4},
      {"at the end appends", 2, true, {0, 1, 9}, 4},
      {"far past the end appends", 50, true, {0, 1, 9}, 4},
      {"negative", -1, false, {0, 1}, 4},
  };
  for (const Case& c : cases) {
    Array array(4);
    array.addLast(new Counted(0));
    array.addLast(new Counted(1));
    Counted* item = new Counted(9);
    EXPECT_EQ(array.insertAt(item, c.index), c.inserted) << c.name;
    // A refused insert leaves ownership with the caller, so the test must delete the item itself.
    if (!c.inserted) delete item;
    EXPECT_EQ(values(array), c.after) << c.name;
    EXPECT_EQ(array.capacity(), c.capacity) << c.name;
  }
  Array full(2);
  full.addLast(new Counted(0));
  full.addLast(new Counted(1));
  // On the stack on purpose: the refused insert must not take ownership, since the array would
  // later delete it.
  Counted item(9);
  EXPECT_FALSE(full.insertAt(&item, 0)) << "a full array does not grow for insertAt";
  EXPECT_EQ(full.capacity(), 2);
  Counted* appended = new Counted(2);
  EXPECT_TRUE(full.insertAt(appended, 2)) << "but appending still grows it";
  EXPECT_EQ(full.capacity(), 4);
  EXPECT_EQ(values(full), (std::vector<int>{0, 1, 2}));
}

TEST_F(PtrArrayTest, RemoveAtDeletesAndCloses) {
  Array array(4);
  for (int i = 0; i < 4; ++i) array.addLast(new Counted(i));
  EXPECT_FALSE(array.removeAt(-1));
  // Index 4 equals the count, so it is already one past the last entry.
  EXPECT_FALSE(array.removeAt(4));
  EXPECT_TRUE(array.removeAt(1));
  EXPECT_EQ(Counted::alive, 3);
  EXPECT_EQ(values(array), (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(array.get(3), nullptr) << "the freed last place is nulled";
  EXPECT_TRUE(array.removeAt(2));
  EXPECT_EQ(values(array), (std::vector<int>{0, 2}));
}

TEST_F(PtrArrayTest, FindsEntriesByPointer) {
  Array array(4);
  Counted* first = new Counted(0);
  Counted* second = new Counted(1);
  array.addLast(first);
  array.addLast(second);
  Counted stranger(5);
  EXPECT_EQ(array.indexOf(second), 1);
  EXPECT_EQ(array.indexOf(&stranger), -1);
  EXPECT_TRUE(array.contains(first));
  EXPECT_FALSE(array.contains(&stranger));
}

TEST_F(PtrArrayTest, RemoveAllAndDestructionDeleteEveryEntryOnce) {
  {
    Array array(2);
    for (int i = 0; i < 5; ++i) array.addLast(new Counted(i));
    array.removeAll();
    EXPECT_EQ(Counted::alive, 0);
    EXPECT_EQ(array.count(), 0);
    // The array must stay usable after removeAll(); this entry is left for the destructor at the
    // end of the block.
    array.addLast(new Counted(7));
  }
  EXPECT_EQ(Counted::alive, 0);
}

TEST_F(PtrArrayTest, AnArrayWithoutPlacesStillGrows) {
  // A step equal to the initial capacity would be 0 here and never make room, so both adds succeed
  // only with a nonzero step.
  Array array(0);
  EXPECT_TRUE(array.addLast(new Counted(1)));
  EXPECT_TRUE(array.addLast(new Counted(2)));
  EXPECT_EQ(values(array), (std::vector<int>{1, 2}));
}

}  // namespace
