// Tests of StripSubjectPrefixes: reply chains, forward prefixes ending the stripping,
// look-alike words, separators and texts that end inside a prefix.
#include "shared/base/mime/subject_prefixes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Case {
  const char* subject;
  const char* rest;
};

const Case kCases[] = {
    {"Re: AW: Hello", "Hello"},
    {"RE x", "x"},
    {"Reply", "Reply"},
    {"Re[2]: x", "Re[2]: x"},
    {"FW: RE: x", "RE: x"},
    {"Fwd:  x", "x"},
    {"fwd_x", "x"},
    {"FWD x", "x"},
    {"Fwx: a", "Fwx: a"},
    {"Fwdx", "Fwdx"},
    {"sv:vs:wg:vb:fs:rv:aw: done", "done"},
    {"Re:\r\n\tfolded", "folded"},
    {"Re:\xA0nbsp", "nbsp"},
    {"RE: FW: x", "x"},
    {"Hello", "Hello"},
    {"Re: ", ""},
    {"Re:", ""},
    {"", ""},
};

TEST(SubjectPrefixesTest, StripsReplyChainsAndOneForwardPrefix) {
  for (const Case& c : kCases) {
    const char* position = c.subject;
    const int32_t moved = StripSubjectPrefixes(&position);
    EXPECT_STREQ(position, c.rest) << c.subject;
    EXPECT_EQ(moved, std::strcmp(c.subject, c.rest) != 0 ? 1 : 0) << c.subject;
  }
}

// A subject that ends right after a prefix's letters must not be stepped over: each text
// lives in a block of exactly its size so that AddressSanitizer sees any read past it.
TEST(SubjectPrefixesTest, StopsAtTheEndOfATextThatEndsInsideAPrefix) {
  for (const char* subject : {"Re", "R", "FW", "Fwd", "re: Fw", "Re: re"}) {
    const size_t size = std::strlen(subject) + 1;
    char* block = static_cast<char*>(std::malloc(size));
    std::memcpy(block, subject, size);
    const char* position = block;
    StripSubjectPrefixes(&position);
    EXPECT_LE(position, block + size - 1) << subject;
    std::free(block);
  }
}

TEST(SubjectPrefixesTest, NullPositionsDoNothing) {
  EXPECT_EQ(StripSubjectPrefixes(nullptr), 0);
  const char* position = nullptr;
  EXPECT_EQ(StripSubjectPrefixes(&position), 0);
  EXPECT_EQ(position, nullptr);
}

}  // namespace
