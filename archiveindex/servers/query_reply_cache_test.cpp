// CQueryReplyCache: bounded in bytes and entries, oldest out, large replies never kept,
// stale and refreshed entries gone.
#include "archiveindex/servers/query_reply_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr TimeValue kReplyCacheStart = 1000;

std::string ReplyOf(size_t bytes, char fill) { return std::string(bytes, fill); }

bool HasReply(CQueryReplyCache& cache, const std::string& key) {
  std::string reply;
  return cache.LookUp(key, false, kReplyCacheStart, reply);
}

TEST(QueryReplyCacheTest, StaysWithinItsBytesByDroppingTheOldestAndKeepsNoLargeReply) {
  // Keys of 2 bytes and replies of 98: each entry counts 100 bytes.
  CQueryReplyCache cache(100, 1000, 400, 300);
  for (int number = 10; number < 40; number++) {
    cache.Store(std::to_string(number), ReplyOf(98, 'r'), kReplyCacheStart);
    EXPECT_LE(cache.GetBytes(), 1000u);
  }
  EXPECT_EQ(cache.GetCount(), 10u);
  EXPECT_EQ(cache.GetBytes(), 1000u);
  EXPECT_FALSE(HasReply(cache, "29"));
  EXPECT_TRUE(HasReply(cache, "30"));
  EXPECT_TRUE(HasReply(cache, "39"));

  // A reply above the largest kept is answered but not kept, and pushes nothing out.
  cache.Store("big", ReplyOf(401, 'b'), kReplyCacheStart);
  EXPECT_FALSE(HasReply(cache, "big"));
  EXPECT_EQ(cache.GetCount(), 10u);

  // One of 400 makes room for itself from the oldest (four entries of 100).
  cache.Store("k4", ReplyOf(398, 'm'), kReplyCacheStart);
  EXPECT_EQ(cache.GetBytes(), 1000u);
  EXPECT_FALSE(HasReply(cache, "33"));
  EXPECT_TRUE(HasReply(cache, "34"));
  EXPECT_TRUE(HasReply(cache, "k4"));

  // A key stored again counts once, with its new reply.
  cache.Store("k4", ReplyOf(98, 'n'), kReplyCacheStart);
  EXPECT_EQ(cache.GetBytes(), 700u);
  std::string reply;
  ASSERT_TRUE(cache.LookUp("k4", false, kReplyCacheStart, reply));
  EXPECT_EQ(reply, ReplyOf(98, 'n'));
}

TEST(QueryReplyCacheTest, KeepsAtMostItsEntriesAndDropsStaleAndRefreshedOnes) {
  CQueryReplyCache cache(3, 1 << 20, 1 << 20, 300);
  for (const char* key : {"a", "b", "c", "d"}) cache.Store(key, "reply", kReplyCacheStart);
  EXPECT_EQ(cache.GetCount(), 3u);
  EXPECT_FALSE(HasReply(cache, "a"));

  std::string reply;
  EXPECT_TRUE(cache.LookUp("b", false, kReplyCacheStart + 299, reply));
  EXPECT_FALSE(cache.LookUp("b", false, kReplyCacheStart + 300, reply));
  EXPECT_FALSE(cache.LookUp("c", true, kReplyCacheStart, reply));
  EXPECT_EQ(cache.GetCount(), 1u);
  EXPECT_EQ(cache.GetBytes(), std::string("d").size() + std::string("reply").size());
  cache.Clear();
  EXPECT_EQ(cache.GetBytes(), 0u);
}

}  // namespace
