// Tests of the group distributer over real store folders and the shipped schema: nesting
// with loops and the depth limit, one member in turn, member files read again after an
// edit, replies routed back through per-member addresses (both forms), and the decline
// of posts by non-members, which never answers a notice with a notice.
#include "mailserver/app/processes/group_distributer.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <memory>
#include <string>
#include <vector>

#include "mailserver/app/email_processor.h"
#include "mailserver/app/local_destination_index.h"
#include "shared/app/config/config.h"
#include "shared/email/message/email.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "mailserver/app/processes/testing/process_fixture.h"

namespace {

class GroupDistributerTest : public ProcessTestBase {
 protected:
  void Configure(const std::string& settings) {
    CConfig config;
    const std::string text = "[SMTPServer]\ndomains=site.example\n[Administrator]\n"
                             "emailaddresslist=admin@site.example\n[GroupDistributer]\n" + settings + "\n";
    config.SetText(text.c_str());
    processor.Configure(config, schema.root.get(), nullptr);
    if (groups == nullptr) {
      groups = std::make_unique<CGroupDistributerProcess>();
      groups->SetProcessor(&processor);
    }
    ASSERT_EQ(groups->Configure(config, schema.root.get(), nullptr), 1);
  }

  // The recipients after the process, "" when it deleted the e-mail.
  std::string Run(const std::string& from, const std::vector<std::string>& to, const std::string& envelope = "",
                  std::string* fromAfter = nullptr) {
    auto email = std::make_unique<CEmail>();
    email->SetId(("g" + std::to_string(++sequence)).c_str());
    // "<>": the null sender.
    email->SetSender(envelope == "<>" ? "" : envelope.empty() ? from.c_str() : envelope.c_str());
    for (const std::string& recipient : to) email->AddRecipient(recipient.c_str());
    AttachTestMessage(*email, "From: " + from + "\r\nTo: list@site.example\r\nSubject: news\r\n"
                              "Date: Thu, 01 Jan 2026 10:00:00 +0000\r\n\r\nHello.\r\n");
    EXPECT_EQ(process->AddEmail(email.get()), 0);
    std::unique_ptr<CEmail> out(groups->Process(process.get(), email.release()));
    if (out == nullptr) return "";
    if (fromAfter != nullptr) {
      CEmailAddress* address = out->GetFrom();
      *fromAfter = address != nullptr && address->GetAddress() != nullptr ? address->GetAddress() : "";
    }
    std::string recipients;
    for (int32_t i = 0; i < out->GetRecipientCount(); ++i) recipients += std::string(i ? "," : "") + out->GetRecipient(i);
    return recipients;
  }

  std::vector<std::unique_ptr<CEmail>> Queued() {
    std::vector<std::unique_ptr<CEmail>> out;
    for (auto email = queue->GetFirstEmail(); email != nullptr; email = queue->GetNextEmail()) out.push_back(std::move(email));
    return out;
  }

  std::unique_ptr<CGroupDistributerProcess> groups;
  int sequence = 0;
};

TEST_F(GroupDistributerTest, NestedGroupsAreExpandedOnceAndAtMostTenDeep) {
  Configure("group0email=a@site.example\ngroup0members=b@site.example,ann@x.example\n"
            "group1email=b@site.example\ngroup1members=a@site.example,bob@x.example\n");
  EXPECT_EQ(Run("s@x.example", {"a@site.example"}), "bob@x.example,ann@x.example");

  std::string chain;
  for (int i = 0; i <= 10; ++i) {
    chain += "group" + std::to_string(i) + "email=g" + std::to_string(i) + "@site.example\ngroup" + std::to_string(i) +
             "members=m" + std::to_string(i) + "@x.example,g" + std::to_string(i + 1) + "@site.example\n";
  }
  Configure(chain);
  // The members of the tenth group are reached after the tenth expansion: dropped too.
  std::string expected;
  for (int i = 0; i < 9; ++i) expected += std::string(i ? "," : "") + "m" + std::to_string(i) + "@x.example";
  EXPECT_EQ(Run("s@x.example", {"g0@site.example"}), expected);
}

TEST_F(GroupDistributerTest, OneMemberInTurnAndMemberFileReadAgain) {
  Configure("group0email=t@site.example\ngroup0members=m1@x.example,m2@x.example,m3@x.example\ngroup0dist=OneMember\n");
  std::vector<std::string> turns;
  for (int i = 0; i < 4; ++i) turns.push_back(Run("s@x.example", {"t@site.example"}));
  EXPECT_EQ(turns, (std::vector<std::string>{"m1@x.example", "m2@x.example", "m3@x.example", "m1@x.example"}));
  // The turn carries over a new configuration of the same group.
  Configure("group0email=t@site.example\ngroup0members=m1@x.example,m2@x.example,m3@x.example\ngroup0dist=OneMember\n");
  EXPECT_EQ(Run("s@x.example", {"t@site.example"}), "m2@x.example");

  const std::string file = root.Join("members.txt");
  ASSERT_TRUE(WriteTestFile(file, "f1@x.example; f2@x.example\n"));
  Configure("group0email=f@site.example\ngroup0filemembers=" + file + "\n");
  EXPECT_EQ(Run("s@x.example", {"f@site.example"}), "f1@x.example,f2@x.example");
  ASSERT_TRUE(WriteTestFile(file, "f3@x.example\tf1@x.example\n"));
  utimbuf later{time(nullptr) + 5, time(nullptr) + 5};
  ASSERT_EQ(utime(file.c_str(), &later), 0);
  EXPECT_EQ(Run("s@x.example", {"f@site.example"}), "f3@x.example,f1@x.example");
}

TEST_F(GroupDistributerTest, SenderGroupsRouteRepliesBackToTheMember) {
  for (const char* munge : {"no", "yes"}) {
    Configure(std::string("group0email=team@site.example\ngroup0name=Team\ngroup0members=ann@site.example\n"
                          "group0sender=yes\ngroup0sendervisible=yes\ngroup0senderfullmunge=") +
              munge + "\ngroup0senderreplyfromaddress=<localpart>.<domain>@site.example\n");
    CGroupDefinition* team = groups->FindGroup("team@site.example", nullptr);
    ASSERT_NE(team, nullptr);
    CStr perMember;
    team->MakeGroupAddress("ann@site.example", perMember);
    CStr member, group;
    ASSERT_TRUE(CGroupDefinition::ParseGroupSpecialAddress(perMember.GetTextOrEmpty(), member, group)) << munge;
    EXPECT_STREQ(member.GetTextOrEmpty(), "ann@site.example");
    EXPECT_STREQ(group.GetTextOrEmpty(), "team@site.example");
    // Ann writes out: the From becomes her per-member address.
    std::string from;
    EXPECT_EQ(Run("ann@site.example", {"carl@x.example"}, "", &from), "carl@x.example");
    EXPECT_EQ(from, perMember.GetTextOrEmpty());
    // Carl's reply to it reaches Ann, with the From made by the template.
    EXPECT_EQ(Run("carl@x.example", {perMember.GetTextOrEmpty()}, "", &from), "ann@site.example") << munge;
    EXPECT_EQ(from, "carl.x.example@site.example");
    CLocalDestinationIndex destinations;
    groups->RegisterDestinations(destinations);
    CLocalDestination* entry = destinations.Find(perMember.GetTextOrEmpty());
    ASSERT_NE(entry, nullptr) << perMember.GetTextOrEmpty();
    EXPECT_EQ(entry->kind, kDestinationGroup);
  }
}

TEST_F(GroupDistributerTest, NonMembersAreDeclinedWithoutNoticeLoops) {
  Configure("group0email=one@site.example\ngroup0name=One\ngroup0members=ann@x.example\ngroup0onlymembers=yes\n"
            "group1email=two@site.example\ngroup1name=Two\ngroup1members=bob@x.example\ngroup1onlymembers=yes\n");
  // The only recipient was the group: the post goes; the sender gets one notice.
  EXPECT_EQ(Run("eve@x.example", {"one@site.example"}), "");
  std::vector<std::unique_ptr<CEmail>> queued = Queued();
  ASSERT_EQ(queued.size(), 1u);
  CEmail& notice = *queued[0];
  const char* nullSender = notice.GetSenderAddress();
  EXPECT_TRUE(nullSender == nullptr || *nullSender == 0) << nullSender;
  ASSERT_EQ(notice.GetRecipientCount(), 1);
  EXPECT_STREQ(notice.GetRecipient(0), "eve@x.example");
  EXPECT_STREQ(notice.GetSubject(), "Re: news");
  const char* autoSubmitted = notice.FindHeaderValue(15, "Auto-Submitted:");
  EXPECT_NE(autoSubmitted, nullptr);
  if (autoSubmitted != nullptr) {
    EXPECT_NE(std::string(autoSubmitted).find("auto-replied"), std::string::npos) << autoSubmitted;
  }
  // A post from one group's address to the other (as a notice would be) gets no notice.
  EXPECT_EQ(Run("one@site.example", {"two@site.example"}, "<>"), "");
  EXPECT_EQ(Queued().size(), 1u);
  // A member's post is distributed.
  EXPECT_EQ(Run("ann@x.example", {"one@site.example"}), "ann@x.example");
}

}  // namespace
