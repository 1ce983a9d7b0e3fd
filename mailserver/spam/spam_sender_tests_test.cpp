// The sender address tests on tables of addresses.
#include "mailserver/spam/spam_sender_tests.h"

#include <gtest/gtest.h>

#include "shared/email/text/word_set.h"

namespace {

// Digits before or inside the local part must mark the sender; two trailing digits must not, while
// seven must. "1john" appears with two domains, so only the provider word inside
// mail.btinternet.com explains why the second stays unmarked.
TEST(SenderTest, NumericalLocalParts) {
  struct Case {
    const char* local;
    const char* domain;
    bool fires;
  } cases[] = {
      {"jo1hn", "site.example", true},       {"1john", "site.example", true},
      {"john12", "site.example", false},     {"john1234567", "site.example", true},
      {"john", "site.example", false},       {"1john", "mail.btinternet.com", false},
      {"", "site.example", false},
  };
  for (const Case& test : cases) {
    // Result and slot are new for each case, so a mark left by one address cannot make the next
    // one pass.
    CSpamCheckResult result;
    CSpamTestSlot slot;
    SpamTestSenderNumerical(&slot, kSpamActionMark, test.local, test.domain, &result);
    EXPECT_EQ(result.IsMarked(), test.fires) << test.local;
  }
}

// The cases call functions with different parameters, so each wraps its call in a lambda without
// captures, which converts to the plain function pointer in the table. "\x1E" ends before the "h"
// because that is no hex digit, and "\243" is the single byte 0xA3, the pound sign in Latin-1.
TEST(SenderTest, StrangeUndisclosedAndReplyTo) {
  struct Case {
    const char* name;
    bool (*run)(CSpamCheckResult&);
    bool fires;
  } cases[] = {
      {"0x1E is allowed", [](CSpamCheckResult& r) { CSpamTestSlot s; SpamTestSenderStrange(&s, 2, "jo\x1Ehn", &r); return r.IsMarked(); }, false},
      {"percent", [](CSpamCheckResult& r) { CSpamTestSlot s; SpamTestSenderStrange(&s, 2, "jo%hn", &r); return r.IsMarked(); }, true},
      {"pound", [](CSpamCheckResult& r) { CSpamTestSlot s; SpamTestSenderStrange(&s, 2, "jo\243n", &r); return r.IsMarked(); }, true},
      {"undisclosed address", [](CSpamCheckResult& r) { CSpamTestSlot s; SpamTestSenderUndisclosed(&s, 2, "undisclosed-sender", "", &r); return r.IsMarked(); }, true},
      {"undisclosed name", [](CSpamCheckResult& r) { CSpamTestSlot s; SpamTestSenderUndisclosed(&s, 2, "a@b.example", "Undisclosed Sender", &r); return r.IsMarked(); }, true},
      {"plain sender", [](CSpamCheckResult& r) { CSpamTestSlot s; SpamTestSenderUndisclosed(&s, 2, "a@b.example", "Ann", &r); return r.IsMarked(); }, false},
      {"reply-to differs", [](CSpamCheckResult& r) { CSpamTestSlot s; SpamTestReplyToMismatch(&s, 2, "x@y.example", "a@b.example", &r); return r.IsMarked(); }, true},
      {"reply-to same", [](CSpamCheckResult& r) { CSpamTestSlot s; SpamTestReplyToMismatch(&s, 2, "A@B.example", "a@b.example", &r); return r.IsMarked(); }, false},
  };
  for (const Case& test : cases) {
    CSpamCheckResult result;
    EXPECT_EQ(test.run(result), test.fires) << test.name;
  }
}

// Generic endings such as .com and a name without a dot never count as a mismatch here. Both "gb"
// and "uk" stand for the United Kingdom, and uk.com counts as British although it ends in .com: it
// fits "uk" but mismatches "de".
TEST(SenderTest, DomainAgainstCountry) {
  struct Case {
    const char* domain;
    const char* code;
    bool mismatch;
  } cases[] = {
      {"shop.de", "de", false},        {"shop.fr", "de", true},         {"shop.com", "de", false},
      {"shop.uk.com", "de", true},     {"shop.eu", "fr", false},        {"shop.co.uk", "gb", false},
      {"shop.uk.com", "uk", false},    {"shop.us", "gb", true},         {"shop.nl", "eu", false},
      {"localhost", "de", false},      {"shop.br", "us", true},
  };
  // The message prints domain and code together because shop.uk.com occurs with two codes.
  for (const Case& test : cases)
    EXPECT_EQ(SenderDomainMismatchesCountry(test.domain, test.code), test.mismatch) << test.domain << " " << test.code;
}

// One name set serves all the cases, as the function takes it through a pointer to const; an empty
// display name must stay unmarked.
TEST(SenderTest, DisplayNamesLookedUpByFirstWordThenRest) {
  CPersonNameSet names;
  struct Case {
    const char* display;
    bool fires;
  } cases[] = {{"Mary Ann Smith", true}, {"Cheap Pharmacy", false}, {"", false}};
  for (const Case& test : cases) {
    CSpamCheckResult result;
    CSpamTestSlot slot;
    SpamTestProperNamesFrom(&names, &slot, kSpamActionMark, test.display, &result);
    EXPECT_EQ(result.IsMarked(), test.fires) << test.display;
  }
}

}  // namespace
