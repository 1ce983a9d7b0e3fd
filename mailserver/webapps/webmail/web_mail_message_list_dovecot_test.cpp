// The message list's order beside a private Dovecot: 45 messages made by Python's email
// package are delivered into a mailbox, and the same bytes, in the same order, appended
// to Dovecot's INBOX. For the keys on which the list and RFC 5256/5957 agree (size,
// display-from, subject without the spam marker), on messages whose keys all differ,
// every page of the list, both ways, is the slice of Dovecot's UID SORT at its place.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mailserver/webapps/webmail/testing/list_messages.h"
#include "mailserver/webapps/webmail/testing/webmail_fixture.h"
#include "mailserver/webapps/webmail/web_mail_message_list.h"
#include "shared/stores/folders/testing/folder_messages.h"
#include "shared/web/templates/template.h"

namespace {

class WebMailListDovecotTest : public WebMailFixture {};

std::vector<uint32_t> PageUIDs(const std::string& answer) {
  const size_t start = answer.find("<rows>");
  const size_t end = answer.find("</rows>");
  std::vector<uint32_t> uids;
  if (start == std::string::npos || end == std::string::npos) return uids;
  std::istringstream words(answer.substr(start + 6, end - start - 6));
  for (uint32_t uid = 0; words >> uid;) uids.push_back(uid);
  return uids;
}

TEST_F(WebMailListDovecotTest, EveryPageOfSizeSenderAndSubjectOrderIsDovecotsSort) {
  const std::vector<std::string> messages = ListTestMessages(45, "alice@example.test");
  ASSERT_EQ(messages.size(), 45u);
  for (const std::string& message : messages) {
    auto email = EmailOver(message, "sender@outside.example");
    ASSERT_EQ(root.DeliverEmail("example.test", "alice", *email), 0);
  }
  CMailFolder* inbox = Mailbox("alice")->GetInbox();
  ASSERT_EQ(inbox->GetCount(), 45);
  // The stored bytes go to Dovecot; every size differs.
  const std::string files = program.Join("messages/");
  std::filesystem::create_directories(files);
  std::set<uint32_t> sizes;
  for (int32_t number = 1; number <= inbox->GetCount(); number++) {
    const uint32_t uid = inbox->GetUID(number);
    ASSERT_EQ(uid, static_cast<uint32_t>(number));
    uint32_t size = 0;
    inbox->GetSize(number, size);
    sizes.insert(size);
    char name[16];
    std::snprintf(name, sizeof name, "%05u", uid);
    ASSERT_TRUE(WriteTestFile(files + name, ReadBack(*inbox, uid)));
  }
  ASSERT_EQ(sizes.size(), 45u);
  DovecotPeer dovecot(program.Join("dovecot"));
  ASSERT_EQ(dovecot.Problem(), "");
  dovecot.GiveToPeer(files);
  const std::map<std::string, std::vector<uint32_t>> sorted = DovecotSortedUIDs(
      dovecot, files, {"SIZE", "REVERSE SIZE", "DISPLAYFROM", "REVERSE DISPLAYFROM", "SUBJECT", "REVERSE SUBJECT"});
  ASSERT_EQ(sorted.size(), 6u);

  CTemplate rows;
  ASSERT_EQ(rows.LoadFromBuffer("<rows><?QZV_EMAIL_LIST[QZV_UID, ]?></rows>", nullptr, "rows"), 1);
  const std::string id = LogIn("alice");
  Get(id);
  CWebSession* session = server.FindSession(id.c_str(), false);
  auto* list = dynamic_cast<CWebMailMessageList*>(session->FindComponent(kWebMailMessageListName));
  ASSERT_NE(list, nullptr);
  list->SetTemplate(&rows);
  // The first click sorts a text ascending and a size largest first; the second reverses.
  struct Case {
    const char* prm;
    const char* first;
    const char* second;
  };
  const Case cases[] = {
      {"size", "REVERSE SIZE", "SIZE"},
      {"from", "DISPLAYFROM", "REVERSE DISPLAYFROM"},
      {"subj", "SUBJECT", "REVERSE SUBJECT"},
  };
  for (const Case& c : cases) {
    for (const char* criterion : {c.first, c.second}) {
      const std::vector<uint32_t>& expected = sorted.at(criterion);
      ASSERT_EQ(expected.size(), 45u) << criterion;
      std::vector<uint32_t> page = PageUIDs(Post(id, std::string("acomp=wmel&act=srt&prm=") + c.prm));
      for (size_t start = 0; start < expected.size(); start += 20) {
        const std::vector<uint32_t> slice(expected.begin() + static_cast<std::ptrdiff_t>(start),
                                          expected.begin() + static_cast<std::ptrdiff_t>(std::min(start + 20, expected.size())));
        EXPECT_EQ(page, slice) << criterion << " page from " << start;
        page = PageUIDs(Post(id, "acomp=wmel&act=batch&prm=next"));
      }
      Post(id, "acomp=wmel&act=batch&prm=start");
    }
  }
}

}  // namespace
