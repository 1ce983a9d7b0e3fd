// Tests of CDynamicLibrary with a system library: loading, finding and missing functions,
// freeing.
#include "shared/base/os/dynamic_library.h"

#include <gtest/gtest.h>

namespace {

TEST(DynamicLibrary, LoadFindAndFree) {
  CDynamicLibrary library;
  EXPECT_EQ(library.Free(), 0);
  ASSERT_EQ(library.Load("libm.so.6"), 1);
  using Cosine = double (*)(double);
  auto cosine = reinterpret_cast<Cosine>(library.GetFunction("cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  EXPECT_FALSE(library.HasMissingFunction());
  EXPECT_EQ(library.GetFunction("no_such_function_qzv"), nullptr);
  EXPECT_TRUE(library.HasMissingFunction());
  // A new load starts with no missing function.
  ASSERT_EQ(library.Load("libm.so.6"), 1);
  EXPECT_FALSE(library.HasMissingFunction());
  EXPECT_EQ(library.Free(), 1);
  EXPECT_FALSE(library.IsLoaded());
  EXPECT_EQ(library.Free(), 0);

  EXPECT_EQ(library.Load("/nonexistent/lib.so"), 0);
  EXPECT_EQ(library.Load(""), 0);
  EXPECT_EQ(library.GetFunction("cos"), nullptr);
}

}  // namespace
