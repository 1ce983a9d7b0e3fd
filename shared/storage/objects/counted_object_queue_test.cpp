// Tests of the counted queue's bookkeeping.
#include "shared/storage/objects/counted_object_queue.h"

#include <gtest/gtest.h>

#include "shared/storage/objects/testing/test_email_object.h"

namespace {

// The bookkeeping alone, with the slots a counted queue leaves open filled with nothing.
class CountingQueue : public CCountedObjectQueue {
 public:
  // This and the other stubs only make the class concrete; the counters under test do not depend
  // on them.
  std::unique_ptr<CStoredObject> GetFirst(int32_t) override { return nullptr; }
  std::unique_ptr<CStoredObject> GetNext(int32_t) override { return nullptr; }
  int32_t Skip(int32_t) override { return 0; }
  int32_t SkipUntilTime(TimeValue) override { return 0; }
  std::unique_ptr<CFileStream> OpenItemFile(const char*) override { return nullptr; }
  std::unique_ptr<CFileStream> CreateItemFile(const char*, const char*) override {
    return nullptr;
  }
  int32_t DeleteById(const char*) override { return 0; }
  std::unique_ptr<CStoredObject> LoadById(const char*) override { return nullptr; }
  bool IsFolderQueue() const override { return false; }
};

TEST(CountedObjectQueue, CountsSizesAndLimits) {
  CountingQueue queue;
  EXPECT_FALSE(queue.HasRoom());  // limit 0 until the owner sets one
  queue.SetLimit(2);
  // The sizes are 5 and 2 bytes, so the total is 7 with both and 2 once a is deleted.
  CTestEmail a("a", "12345"), b("b", "12");
  EXPECT_EQ(queue.Add(&a), kQueueOk);
  EXPECT_TRUE(queue.HasRoom());
  EXPECT_EQ(queue.Add(&b), kQueueOk);
  EXPECT_FALSE(queue.HasRoom());
  EXPECT_EQ(queue.GetCount(), 2);
  EXPECT_EQ(queue.GetTotalSize(), 7);
  EXPECT_EQ(queue.Delete(&a), kQueueOk);
  EXPECT_EQ(queue.GetTotalSize(), 2);
  // A refused null must leave the counters alone; the count of 1 checked further down relies on
  // it.
  EXPECT_EQ(queue.Add(nullptr), kQueueBadArguments);
  queue.SetLimit(kQueueUnlimited);
  queue.AddCount(100);
  EXPECT_TRUE(queue.HasRoom());
  EXPECT_EQ(queue.SubtractCount(1), 1);
  // One object left, plus 100, minus 1.
  EXPECT_EQ(queue.GetCount(), 100);
  // 3 * 2^31 is 6442450944, which no 32-bit total could hold; the 2 bytes of b are still counted
  // in the next check.
  EXPECT_EQ(queue.AddSize(int64_t{3} << 31), int64_t{3} << 31);  // past 2 GB
  EXPECT_EQ(queue.GetTotalSize(), (int64_t{3} << 31) + 2);
  queue.ClearCounts();
  EXPECT_EQ(queue.GetCount(), 0);
  EXPECT_EQ(queue.GetTotalSize(), 0);
}

TEST(CountedObjectQueue, MoveBooksTheObjectOverAndAnswersMinusTwo) {
  CountingQueue source, target;
  CTestEmail a("a", "123");
  source.Add(&a);
  // The answer is -2 even for a move that was booked, so the counters of both queues are what show
  // the result.
  EXPECT_EQ(source.MoveTo(&a, &target), kQueueBadArguments);
  EXPECT_EQ(source.GetCount(), 0);
  EXPECT_EQ(target.GetCount(), 1);
  EXPECT_EQ(target.GetTotalSize(), 3);
  // The stubbed GetFirst has no object to offer, so null is expected whatever the count says.
  EXPECT_EQ(source.PopFirst(), nullptr);
}

}  // namespace
