// The keyword index's timing self-test (the archive index service's "-testindexclass"
// option): indexes the decoded text of every e-mail object file of a folder into a fresh
// keyword store, with a running number as each e-mail's posting, and runs a fixed set of
// sample queries; figures and hits go to "testindexer.log" in the current folder (opened
// "ab+") for a person to read, nothing is checked.
//
// Interface: KeywordIndexSelfTest(dir, emailFolder) -> the number of e-mails indexed, or
// -1 when the store could not be opened. The store lives in dir + "keywordindex" (left in
// place for inspection) as "text", with block size 7, a capacity of 16,000,000,000
// blocks, 12,000 cached entries and 128 MiB of cache; its high bytes are folded (the one
// keyword store that does so).
#ifndef ARCHIVEINDEX_FULLTEXT_KEYWORD_SELF_TEST_H
#define ARCHIVEINDEX_FULLTEXT_KEYWORD_SELF_TEST_H

#include <cstdint>

inline constexpr char kKeywordSelfTestLog[] = "testindexer.log";
inline constexpr char kKeywordSelfTestFolder[] = "keywordindex";
inline constexpr char kKeywordSelfTestPrefix[] = "In Store";
// The sample queries, all words required; hits printed per query.
inline constexpr const char* kKeywordSelfTestQueries[] = {
    "mail", "free money", "meeting tomorrow", "click here", "unsubscribe", "password reset", "invoice", "linux kernel"};
inline constexpr int32_t kKeywordSelfTestHits = 50;

int64_t KeywordIndexSelfTest(const char* dir, const char* emailFolder);

#endif  // ARCHIVEINDEX_FULLTEXT_KEYWORD_SELF_TEST_H
