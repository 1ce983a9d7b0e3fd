// The thread self-test passes, quickly when given few rounds.
#include "shared/base/threads/thread_self_test.h"

#include <gtest/gtest.h>

namespace {

TEST(ThreadSelfTest, Passes) { EXPECT_EQ(TestThreads(40, 2), 1); }

}  // namespace
