// The keyword index's self-test over a folder of e-mail object files: every e-mail is
// indexed (markup dropped) and the sample queries find their e-mails in the log.
#include "archiveindex/fulltext/keyword_self_test.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "archiveindex/testing/mail_object_file.h"
#include "shared/email/message/email.h"
#include "shared/storage/objects/qzml_header.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/objects/folder_object_queue.h"

namespace {

// An e-mail object file, as the e-mail stores write them.
void StoreEmail(CFolderObjectQueue& queue, const std::string& id, const std::string& body) {
  StoreMailObject(queue, id,
                  "From: ann@example.org\r\nSubject: test\r\nContent-Type: text/html\r\n\r\n" + body + "\r\n",
                  "ann@example.org");
}

TEST(KeywordSelfTest, IndexesTheFoldersEmailsAndLogsTheSampleQueries) {
  ScopedTestFolder folder;
  const std::string emails = folder.Join("in/");
  std::filesystem::create_directories(emails);
  {
    CFolderObjectQueue queue(kKeywordSelfTestPrefix, emails.c_str(), 0);
    StoreEmail(queue, "a", "<p>Your <b>invoice</b> is attached</p>");
    StoreEmail(queue, "b", "<p>Free money, click here!</p>");
    StoreEmail(queue, "c", "<p>The meeting is tomorrow</p>");
  }
  ScopedCurrentFolder current(folder.Path());
  EXPECT_EQ(KeywordIndexSelfTest(folder.Path().c_str(), emails.c_str()), 3);
  const std::string log = ReadTestFile(folder.Join(kKeywordSelfTestLog));
  for (const char* query : {"Query \"invoice\": 1 hits", "Query \"free money\": 1 hits", "Query \"click here\": 1 hits",
                            "Query \"meeting tomorrow\": 1 hits", "Query \"linux kernel\": 0 hits"}) {
    EXPECT_NE(log.find(query), std::string::npos) << query << "\n" << log;
  }
  EXPECT_TRUE(std::filesystem::exists(folder.Join(std::string(kKeywordSelfTestFolder) + "/textdata.bih")));
}

}  // namespace
