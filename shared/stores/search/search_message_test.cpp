// Tests of the folder message tester: a table of search expressions run over a small
// folder (flags, sizes, UIDs, arrival and sent dates, headers, single-part bodies in
// every transfer encoding, a multipart body, an encoded-word subject) and the UIDs each
// one finds.
#include "shared/stores/search/search_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/base/time/date_parse.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/stores/folders/testing/folder_messages.h"
#include "shared/stores/search/imap_search.h"

namespace {

class SearchMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(folder.Open((root.Join("f") + "/").c_str(), "f", true, true, kFolderOptionCompress), 0);
    const std::string multipart =
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nbXVsdGlwYXJ0IHdvcmQ=\r\n--b--\r\n";
    Add(FolderTestMessage("Hello world", "plain body text\r\n", "Cc: carol@example.com\r\nX-Tag: red\r\n"),
        kFlagSeen | kFlagFlagged, 1000);
    Add(FolderTestMessage("Encoded", "c2VjcmV0IHdvcmQ=\r\n", "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n"),
        kFlagRecent, 200000);
    Add(FolderTestMessage("QP", "caf=C3=A9 soft=\r\nbreak\r\n", "Content-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\n"),
        kFlagAnswered | kFlagDeleted | kFlagDraft, 250000);
    Add(FolderTestMessage("Parts", "", multipart), 0, 600000);
    // No Date header: the SENT keys use the current time.
    Add("From: zed@example.org\r\nSubject: undated\r\n\r\nbody\r\n", kFlagRecent | kFlagSeen, 800000);
    // Arrived at the first second of 2-Jan-1970, its subject an encoded word ("midnight").
    Add("From: night@example.net\r\nSubject: =?utf-8?b?bWlkbmlnaHQ=?=\r\n\r\nnote\r\n", 0,
        ParseDateTime("2-Jan-1970"));
  }

  void Add(const std::string& message, uint8_t flags, int64_t arrival) {
    auto email = EmailOver(message);
    ASSERT_EQ(folder.AddEmail(arrival, email.get(), flags, true, true), 0);
  }

  std::vector<uint32_t> Search(const char* expression) {
    CFolderSearch search;
    search.Run("f", nullptr, expression);
    CSearchMessage message("search", nullptr);
    message.SetFolder(&folder);
    std::vector<uint32_t> found;
    for (int32_t number = 1; number <= folder.GetCount(); number++) {
      CMailFolderMessage* first = nullptr;
      if (folder.GetMessageByNumber(number, first) != kFolderOk) continue;
      message.Reset(number, first);
      if (search.GetCriteria().Evaluate(message)) found.push_back(folder.GetUID(number));
      folder.ReleaseMessage(first);
    }
    return found;
  }

  ScopedTestFolder root;
  CMailFolder folder;
};

TEST_F(SearchMessageTest, KeysFindTheirMessages) {
  using U = std::vector<uint32_t>;
  struct Case {
    const char* expression;
    U uids;
  };
  const Case cases[] = {
      {"hello", U{1}},
      {"SUBJECT \"hello WORLD\"", U{1}},
      {"FROM ann", U{1, 2, 3, 4}},
      {"TO bob CC CAROL", U{1}},
      {"TO zz OR SUBJECT qp", U{3}},
      {"TO bob NOT SUBJECT qp", U{1, 2, 4}},
      {"TO @ HEADER X-Tag RED", U{1}},
      {"BODY secret", U{2}},
      {"BODY c2VjcmV0", U{}},  // only the decoded text is searched
      {"BODY \"caf\xc3\xa9 soft\"", U{3}},
      {"BODY softbreak", U{3}},
      {"BODY multipart", U{4}},
      {"BODY body", U{1, 5}},  // a message without Content-Type is plain text
      {"TEXT carol", U{1}},
      {"TEXT secret", U{2}},
      {"TO bob SEEN", U{1}},
      {"TO @ UNSEEN", U{2, 3, 4}},
      {"TO @ FLAGGED", U{1}},
      {"TO @ RECENT", U{2}},
      {"TO @ NEW", U{2}},
      {"TO @ OLD", U{1, 3, 4}},
      {"TO @ ANSWERED DELETED DRAFT", U{3}},
      {"TO @ UNANSWERED UNDELETED UNDRAFT UNFLAGGED", U{2, 4}},
      {"TO @ KEYWORD x", U{}},
      {"TO @ UNKEYWORD x", U{1, 2, 3, 4}},
      {"TO @ UID 2:3", U{2, 3}},
      {"TO @ UID 4", U{4}},
      {"TO @ UID x", U{}},
      {"TO @ SINCE 2-Jan-1970 BEFORE 5-Jan-1970", U{2, 3}},
      {"SUBJECT e SENTON 1-Jan-2015", U{1, 2}},
      {"SUBJECT e SENTBEFORE 1-Jan-2020", U{1, 2}},
      {"SUBJECT undated SENTSINCE 1-Jan-2020", U{5}},
      // Header values are searched as they stand, encoded words undecoded.
      {"SUBJECT midnight", U{}},
      {"SUBJECT bWlkbmlnaHQ", U{6}},
      // Arrival times compare strictly with the first second of the day.
      {"SUBJECT bWlkbmlnaHQ SINCE 2-Jan-1970", U{}},
      {"SUBJECT bWlkbmlnaHQ BEFORE 2-Jan-1970", U{}},
      {"SUBJECT bWlkbmlnaHQ ON 2-Jan-1970", U{6}},
      {"SUBJECT bWlkbmlnaHQ SINCE 1-Jan-1970 BEFORE 3-Jan-1970", U{6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(Search(c.expression), c.uids);
  }
}

TEST_F(SearchMessageTest, SizesCompareStrictly) {
  uint32_t size = 0;
  ASSERT_EQ(folder.GetSize(1, size), 0);
  struct Case {
    const char* key;
    int64_t limit;
    bool found;
  };
  const Case cases[] = {
      {"SMALLER", size, false}, {"SMALLER", size + 1, true}, {"LARGER", size, false}, {"LARGER", size - 1, true}};
  for (const Case& c : cases) {
    const std::string expression = std::string("TO @ UID 1 ") + c.key + " " + std::to_string(c.limit);
    SCOPED_TRACE(expression);
    EXPECT_EQ(Search(expression.c_str()), c.found ? std::vector<uint32_t>{1} : std::vector<uint32_t>{});
  }
}

}  // namespace
