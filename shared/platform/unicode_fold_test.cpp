// Text folded to what a reader takes it for: compatibility forms and invisible characters
// beside text that stays as it is.
#include "shared/platform/unicode_fold.h"

#include <gtest/gtest.h>

namespace {

TEST(UnicodeFoldTest, FoldsWhatAReaderCannotTellApart) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"\xEF\xBD\x88\xEF\xBD\x94\xEF\xBD\x94\xEF\xBD\x90\xEF\xBD\x93\xEF\xBC\x9A\xEF\xBC\x8F\xEF\xBC\x8F",
       "https://"},                                            // full-width letters and signs
      {"ht\xE2\x80\x8Btp\xC2\xAD" "s\xEF\xBB\xBF://", "https://"},  // zero-width space, soft hyphen, BOM
      {"pay\xE2\x80\x8Cpal\xE2\x80\x8E.com", "paypal.com"},       // a joiner and a direction mark
      {"\xEF\xAC\x81le", "file"},                               // a ligature
      {"caf\xC3\xA9 stra\xC3\x9F" "e", "caf\xC3\xA9 stra\xC3\x9F" "e"},
      {"bad \xC3 byte", "bad \xEF\xBF\xBD byte"},
  };
  for (const Row& row : rows) EXPECT_EQ(FoldAsReaderSees(row.in), row.out) << row.in;
}

}  // namespace
