// Tests of the e-mail rule: its XML form (read by Python's xml.etree as an outside
// reader), its sentences, its action setters and its evaluation against e-mails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "shared/app/config/config.h"
#include "shared/base/lists/sz_list.h"
#include "shared/email/message/email.h"
#include "shared/email/message/testing/email_of.h"
#include "shared/email/text/language_detector.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/stores/rules/email_rule.h"

namespace {

// Hands back a raw pointer that the caller owns until a rule setter takes it over. A plain pointer
// is needed because the setters receive its address, so that they can take the list and clear the
// caller's variable.
CSZList* ListOf(std::initializer_list<const char*> items) {
  auto* list = new CSZList(static_cast<int32_t>(items.size()) + 1);
  for (const char* item : items) list->Add(item);
  return list;
}

// A parse failure is recorded with EXPECT, since ASSERT cannot return from a function with a
// result, and loading then goes on with whatever root there is. The document dies on return, so
// every test that uses the rule also relies on LoadXml keeping no pointer into the tree.
std::unique_ptr<CEmailRule> RuleFromXml(const std::string& xml) {
  CXMLDocument document;
  EXPECT_EQ(document.Parse(static_cast<int32_t>(xml.size()), xml.data()), 0) << xml;
  auto rule = std::make_unique<CEmailRule>();
  rule->LoadXml(document.root.get());
  return rule;
}

// The rule is taken by non-const reference because writing changes it: afterwards the rule counts
// as unchanged.
std::string WrittenXml(CEmailRule& rule) {
  CStr out;
  rule.WriteRuleXml(out);
  return out.GetTextOrEmpty();
}

// Puts markup characters, quotes and a Latin-1 byte in every kind of text the rule holds, then
// checks the written XML three ways: against the expected bytes, through Python's parser, and by
// loading it back into a second rule. The outside reader matters because a writer and a loader
// sharing the same escaping mistake would still agree with each other.
TEST(EmailRuleXml, HostileTextsSurviveAnOutsideReaderAndReadBackEqual) {
  CEmailRule rule;
  rule.SetName("Tom & \"Jerry\" <co> caf\xe9");
  rule.SetDescription("a<b & c>d");
  rule.SetId("id&1");
  ASSERT_EQ(rule.SetTextAction(kRuleMoveToFolder, "Work & <Play>"), 0);
  ASSERT_EQ(rule.SetReplyAction(kRuleReply, "Re: \"x\" & y"), 0);
  ASSERT_EQ(rule.SetValueAction(kRuleSetImportance, 1), 0);
  // These fields are written as bare numbers: inbound 1 plus relayed 4 gives dir 5, a required
  // condition is 2, a negated one is 1, and the day bits 2 and 4 give days 6. Bit 2 is Sunday and
  // bit 4 Monday, so all seven days make 254.
  rule.priority = 3;
  rule.directions = kEmailInbound | kEmailRelayed;
  rule.onlyMatchedRecipients = kRuleConditionRequired;
  rule.fileAttached = kRuleConditionNot;
  rule.minimumSize = 10;
  rule.weekDays = 2 | 4;
  CSZList* from = ListOf({"*@lists.example.org", "a&b@example.org"});
  // The setter takes ownership of the list and nulls the variable passed to it, so the caller must
  // neither use nor delete the list afterwards.
  rule.SetSenderList(&from);
  EXPECT_EQ(from, nullptr);
  CSZList* subject = ListOf({"<urgent>", "reg(^re: .*)"});
  rule.SetSubjectMatches(&subject);
  // The range is held in seconds since midnight but written in whole hours: 9 * 3600 becomes mint
  // 9 and 17 * 3600 becomes maxt 17.
  rule.SetTimeRange(std::make_unique<CEmailRuleRange>(CEmailRuleRange{9 * 3600, 17 * 3600}));
  const std::string xml = WrittenXml(rule);
  EXPECT_FALSE(rule.IsChanged());
  // rfind with position 0 can match at the start alone, so this is a starts-with check. The act
  // value is the sum of the three action bits: 1 for the folder move, 32 for the reply and 64 for
  // the importance.
  EXPECT_EQ(xml.rfind("<rule pri=\"3\" act=\"97\" imp=\"1\">\n<folder>Work &amp; &lt;Play&gt;</folder>\r\n", 0), 0u) << xml;
  EXPECT_NE(xml.find("<filter uid=\"id&amp;1\" name=\"Tom &amp; &quot;Jerry&quot; &lt;co&gt; caf&#233;\" "
                     "desc=\"a&lt;b &amp; c&gt;d\" enable=\"1\" dir=\"5\" rcpto=\"2\" att=\"1\" mins=\"10\" "
                     "mint=\"9\" maxt=\"17\" days=\"6\">\n"),
            std::string::npos)
      << xml;

  ScopedTestFolder folder;
  const std::string path = folder.Join("rule.xml");
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  fwrite(xml.data(), 1, xml.size(), file);
  fclose(file);
  const char* script =
      "import sys, xml.etree.ElementTree as E\n"
      "r = E.parse(sys.argv[1]).getroot(); f = r.find('filter')\n"
      "print(r.find('folder').text, '|', f.get('name'), '|', f.get('desc'), '|', f.find('from').text, '|',"
      " f.find('subj').text, '|', r.find('rsubj').text)\n";
  ProgramRun run = RunProgram({"python3", "-c", script, path}, 20000, {});
  // ElementTree raises an error on XML that is not well formed, which ends the script with a
  // non-zero code; its traceback is then shown as the failure text.
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  // The accented letter went out as the character reference 233 and comes back from Python as the
  // two UTF-8 bytes c3 a9. The sender list keeps its order, while the subject patterns come out
  // with the regular expression first and a trailing comma.
  EXPECT_EQ(run.output,
            "Work & <Play> | Tom & \"Jerry\" <co> caf\xc3\xa9 | a<b & c>d | *@lists.example.org,a&b@example.org | "
            "reg(^re: .*),<urgent>, | Re: \"x\" & y\n");

  auto again = RuleFromXml(xml);
  EXPECT_STREQ(again->GetName(), rule.GetName());
  EXPECT_STREQ(again->GetDescription(), "a<b & c>d");
  EXPECT_STREQ(again->GetId(), "id&1");
  EXPECT_STREQ(again->GetFolder(), "Work & <Play>");
  EXPECT_STREQ(again->replySender.GetTextOrEmpty(), "Re: \"x\" & y");
  EXPECT_EQ(again->priority, 3);
  EXPECT_EQ(again->actions, kRuleMoveToFolder | kRuleReply | kRuleSetImportance);
  EXPECT_FALSE(again->IsChanged());
  // Writing the reloaded rule must give the same bytes again. This also covers what is not
  // compared one by one above, such as the conditions, the time range and the order of the
  // patterns.
  EXPECT_EQ(WrittenXml(*again), xml);
}

TEST(EmailRuleXml, AttributeEdgeCases) {
  auto hours = RuleFromXml("<rule><filter mint=\"9\" maxt=\"17\" mins=\"10\" dir=\"5\" days=\"254\"/></rule>");
  ASSERT_TRUE(hours->timeRange);
  EXPECT_EQ(hours->timeRange->start, 32400);
  EXPECT_EQ(hours->timeRange->end, 61200);
  EXPECT_EQ(hours->minimumSize, 10);  // bytes in the XML form
  EXPECT_EQ(hours->directions, kEmailInbound | kEmailRelayed);
  // The attributes are searched for as one unbroken run, so an unset condition that was written
  // between dir and mins would fail here.
  const std::string xml = WrittenXml(*hours);
  EXPECT_NE(xml.find(" dir=\"5\" mins=\"10\" mint=\"9\" maxt=\"17\" days=\"254\">"), std::string::npos) << xml;

  // A filter without a days attribute loads as no day at all rather than every day, which is why
  // the filters in the other tests spell out days 254. A rule that is default-constructed and not
  // loaded does match, as the pattern list tests show.
  auto noDays = RuleFromXml("<rule><filter uid=\"x\"/></rule>");
  EXPECT_EQ(noDays->weekDays, 0);
  EXPECT_EQ(noDays->enabled, 0);
  auto email = EmailOf("Subject: s\r\n\r\nbody\r\n");
  EXPECT_EQ(noDays->Match(email.get(), nullptr, nullptr), 1);  // no week day: never matches

  // A missing element is accepted and reported as success, so a caller need not check for null
  // before loading.
  CEmailRule empty;
  EXPECT_EQ(empty.LoadFilterXml(nullptr), 0);
  EXPECT_EQ(empty.LoadXml(nullptr), 0);
}

TEST(EmailRule, SettersAndUniqueIds) {
  CEmailRule rule;
  rule.SetUniqueId("My rule: A/B");
  const std::string id = rule.GetId();
  // Each run of characters other than letters and digits collapses into one underscore: the colon
  // and space in "My rule: A/B" give a single one. The readable part is thus 11 characters long,
  // and from index 11 on there are lower-case hex digits, at least nine of them.
  EXPECT_EQ(id.rfind("My_rule_A_B", 0), 0u) << id;
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 11), std::string::npos) << id;
  EXPECT_GT(id.size(), 19u);
  // Bytes outside ASCII count as separators too: the first two merge into one underscore, and the
  // last merges with the space after it, leaving "_t_x".
  rule.SetUniqueId("\xa3\xe9t\xe9 x");
  EXPECT_EQ(std::string(rule.GetId()).rfind("_t_x", 0), 0u) << rule.GetId();

  // Each known action bit is accepted by exactly one of the three setters, according to the kind
  // of argument it needs, and the other two answer -3. The last row is a bit that none of them
  // knows.
  const struct {
    int32_t bit;
    int32_t text;   // SetTextAction result
    int32_t reply;  // SetReplyAction result
    int32_t value;  // SetValueAction result
  } kBits[] = {
      {kRuleMoveToFolder, 0, -3, -3}, {kRuleDelete, 0, -3, -3},   {kRuleForward, 0, -3, -3},
      {kRuleReply, -3, 0, -3},        {kRuleSetImportance, -3, -3, 0}, {kRuleSetSensitivity, -3, -3, 0},
      {kRuleRequestUrl, 0, -3, -3},   {kRuleStopProcessing, 0, -3, -3}, {0x1000, -3, -3, -3},
  };
  for (const auto& c : kBits) {
    // A new rule for each row lets the actions field be compared with the single bit: a refused
    // call must leave it alone. The changed mark is cleared first and must stay clear, so the
    // setters themselves do not raise it.
    CEmailRule target;
    target.ClearChanged();
    EXPECT_EQ(target.SetTextAction(c.bit, "t"), c.text) << c.bit;
    EXPECT_EQ(target.SetReplyAction(c.bit, "t"), c.reply) << c.bit;
    EXPECT_EQ(target.SetValueAction(c.bit, 2), c.value) << c.bit;
    EXPECT_EQ(target.actions, c.bit == 0x1000 ? 0 : c.bit);
    EXPECT_FALSE(target.IsChanged());
  }
}

TEST(EmailRuleDescribe, Sentences) {
  // Sentences are compared in full, spaces included. Act 2052 is 4 + 2048, delete and stop
  // processing; act 40 is 8 + 32, forward and reply. Days 42 is 2 + 8 + 32, Sunday, Tuesday and
  // Thursday, and Sunday is named last. A rule with conditions but no action says so after a
  // comma.
  const struct {
    const char* xml;
    const char* sentence;
  } kCases[] = {
      {"<rule><filter days=\"254\"/></rule>", "No checks defined"},
      {"<rule><filter days=\"254\" imp=\"1\" sens=\"3\"/></rule>",
       "If importance matches 'High' and sensivitity matches 'Confidential', no action defined"},
      {"<rule act=\"1\"><folder>Lists</folder><filter days=\"254\" rcpto=\"2\" rcptt=\"2\" rcptc=\"1\">"
       "<rcpt>a@x,b@y</rcpt></filter></rule>",
       "If recipient matches 'a@x', or 'b@y' and there are only matched recipients and recipients are all in To "
       "field or not recipients are all in CC field then move to folder 'Lists'"},
      {"<rule act=\"2052\"><filter days=\"254\" oof=\"2\" ndr=\"2\" meet=\"1\" att=\"2\"><from>*@spam</from>"
       "</filter></rule>",
       "If sender matches '*@spam' and out of office reponse or non delivery report or not meeting invite and file "
       "attached then delete and stop processing"},
      {"<rule act=\"40\"><rcpt>boss@x</rcpt><rsubj>Away</rsubj><filter days=\"42\" mins=\"1024\" maxs=\"2048\" "
       "mint=\"9\" maxt=\"17\" date=\"1\"><subj>money,win</subj></filter></rule>",
       "If subject matches 'money', or 'win' and size is between 1024 and 2048 bytes and between the hours 9 and 17 "
       "and on the days tue thu sun  and using sent date then forward to 'boss@x' and reply with 'Away'"},
      {"<rule><filter days=\"254\" maxs=\"50\" rcpta=\"2\" rcptw=\"2\"><cont>free</cont></filter></rule>",
       "If address book listed sender or whitelisted sender and content matches 'free' and size is under 50 bytes, "
       "no action defined"},
  };
  for (const auto& c : kCases) {
    auto rule = RuleFromXml(c.xml);
    CStr out;
    EXPECT_EQ(rule->DescribeActions(out), 0);
    EXPECT_STREQ(out.GetTextOrEmpty(), c.sentence) << c.xml;
  }
}

// A message with the given header lines, an envelope and a body.
std::unique_ptr<CEmail> MadeEmail(const std::string& headers, const std::string& body,
                                  std::initializer_list<const char*> recipients) {
  // Every header line passed in must end with its own line break, since the one added here forms
  // the blank line before the body. The envelope sender differs from the From addresses used in
  // the tests, so a result shows which of the two was matched.
  auto email = EmailOf(headers + "\r\n" + body);
  email->SetSender("bounce@lists.example.net");
  for (const char* recipient : recipients) email->AddRecipient(recipient);
  return email;
}

// Match returns 0 when all conditions hold, otherwise a code for the one that failed: 2 for
// sender, 3 for recipient, 4 for subject, 5 for content, and 1 for several conditions without a
// code of their own, such as direction, days and dates.
TEST(EmailRuleMatch, ConditionsAndTheirCodes) {
  const std::string headers =
      "From: Ann <ann@example.com>\r\nTo: bob@example.org\r\nCc: cy@example.org\r\n"
      "Subject: Quarterly report\r\nDate: Wed, 15 Jan 2025 12:00:00 +0000\r\nX-Tag: blue\r\n";
  // The e-mail is dated Wednesday 15 January 2025, noon UTC. The value 1736899200 is the midnight
  // that starts that day and 1736985600 the next one, so the first passes as a lower date bound
  // and fails as an upper one.
  const struct {
    const char* filter;  // the filter element's attributes and children
    int32_t expected;
  } kCases[] = {
      {"days=\"254\"", 0},
      {"days=\"0\"", 1},
      {"days=\"254\" dir=\"2\"", 1},
      {"days=\"254\" dir=\"1\"", 0},
      {"days=\"254\" typ=\"4\"", 8},
      {"days=\"254\"><from>*@example.com</from></filter", 0},
      {"days=\"254\"><from>*@lists.example.net</from></filter", 0},  // the envelope sender
      {"days=\"254\"><from>eve@*</from></filter", 2},
      {"days=\"254\"><rcpt>bob@example.org</rcpt></filter", 0},
      {"days=\"254\"><rcpt>nobody@*</rcpt></filter", 3},
      {"days=\"254\" rcpto=\"2\"><rcpt>bob@example.org</rcpt></filter", 0},  // first recipient matches
      {"days=\"254\" rcpto=\"2\"><rcpt>cy@example.org</rcpt></filter", 3},   // first one does not
      {"days=\"254\" rcptt=\"2\"><rcpt>cy@example.org</rcpt></filter", 3},   // cy is only in Cc
      {"days=\"254\" rcptc=\"2\"><rcpt>cy@example.org</rcpt></filter", 0},
      {"days=\"254\" rcptc=\"2\"><rcpt>bob@example.org</rcpt></filter", 3},
      {"days=\"254\" meet=\"2\"", 1},
      {"days=\"254\" oof=\"2\"", 1},
      {"days=\"254\" ndr=\"2\"", 1},
      {"days=\"254\" att=\"2\"", 1},
      {"days=\"254\" rcpta=\"2\" rcptw=\"2\"", 0},  // no address book, no whitelist: met
      {"days=\"254\"><subj>*quarterly*</subj></filter", 0},
      {"days=\"254\"><subj>invoice</subj></filter", 4},
      {"days=\"254\"><cont>needle</cont></filter", 0},
      {"days=\"254\"><cont>haystack2</cont></filter", 5},
      {"days=\"16\" date=\"1\"", 0},  // Wednesday by the e-mail's date
      {"days=\"32\" date=\"1\"", 1},  // Thursday
      {"days=\"254\" date=\"1\" mind=\"1736899200\"", 0},
      {"days=\"254\" date=\"1\" mind=\"1736985600\"", 1},
      {"days=\"254\" date=\"1\" maxd=\"1736899200\"", 1},
      {"days=\"254\" date=\"1\" mint=\"9\" maxt=\"17\"", 0},
      {"days=\"254\" date=\"1\" mint=\"12\" maxt=\"17\"", 1},  // exactly 12:00:00 is outside
      {"days=\"254\" date=\"1\" mint=\"22\" maxt=\"6\"", 1},
  };
  // Days and hours are judged in local time, so the zone is fixed to make noon UTC also noon on
  // the wall clock. tzset makes the C library take up the new value.
  setenv("TZ", "UTC", 1);
  tzset();
  for (const auto& c : kCases) {
    auto email = MadeEmail(headers, "a needle in the haystack\r\n", {"bob@example.org", "cy@example.org"});
    email->SetDirection(kEmailInbound);
    // Entries with children leave off the final bracket of their closing tag, so they end in the
    // letter r and get ">" here. Entries with attributes alone end in a quote and get "/>". A new
    // entry must keep to one of these two endings and must not be empty.
    auto rule = RuleFromXml(std::string("<rule><filter ") + c.filter + (c.filter[strlen(c.filter) - 1] == 'r' ? ">" : "/>") +
                            "</rule>");
    EXPECT_EQ(rule->Match(email.get(), nullptr, nullptr), c.expected) << c.filter;
  }
}

// Sets the pattern lists directly on a default rule. Each failing list is removed before the next
// is tried, so that the code returned belongs to the condition under test: 14 for headers, 12 for
// the client address, 13 for attachments.
TEST(EmailRuleMatch, PatternListsOfTheSettingsForm) {
  auto email = MadeEmail("From: ann@example.com\r\nX-Tag: blue\r\nSubject: s\r\n", "body\r\n", {"bob@example.org"});
  email->SetClientIp("192.0.2.7");
  CEmailRule rule;
  rule.ipMatches = std::make_unique<CPatternList>(1, false);
  rule.ipMatches->Add("192.0.2.*");
  rule.headerMatches = std::make_unique<CPatternList>(1, false);
  // The pattern is in lower case while the header reads "X-Tag", so this also shows that header
  // lines are matched without regard to case, name and value together.
  rule.headerMatches->Add("x-tag: blue");
  EXPECT_EQ(rule.Match(email.get(), nullptr, nullptr), 0);
  rule.headerMatches->Add("unused");
  rule.headerMatches.reset(new CPatternList(1, false));
  rule.headerMatches->Add("x-tag: red");
  EXPECT_EQ(rule.Match(email.get(), nullptr, nullptr), 14);
  rule.headerMatches.reset();
  rule.ipMatches->Add("10.*");
  rule.ipMatches.reset(new CPatternList(1, false));
  rule.ipMatches->Add("10.*");
  EXPECT_EQ(rule.Match(email.get(), nullptr, nullptr), 12);
  rule.ipMatches.reset();
  rule.attachmentMatches = std::make_unique<CPatternList>(1, false);
  rule.attachmentMatches->Add("*.exe");
  EXPECT_EQ(rule.Match(email.get(), nullptr, nullptr), 13);  // no attachment at all
  rule.attachmentMatches.reset();

  rule.minimumSize = 1;
  // With a message of n bytes, a maximum of n fails and n + 1 passes; further down a minimum of n
  // fails as well.
  rule.maximumSize = email->GetMessageSize();
  EXPECT_EQ(rule.Match(email.get(), nullptr, nullptr), 10);  // bounds are exclusive
  rule.maximumSize += 1;
  EXPECT_EQ(rule.Match(email.get(), nullptr, nullptr), 0);
  rule.minimumSize = email->GetMessageSize();
  EXPECT_EQ(rule.Match(email.get(), nullptr, nullptr), 10);
}

class FixedAddressBook : public CEmailRuleAddressBook {
 public:
  // Compares exactly, case included. The address must not be null, because a std::string is built
  // from it.
  bool ContainsAddress(const char* address) override { return std::string(address) == "ann@example.com"; }
};

// Both e-mails share one envelope sender and differ in their From address. The book knows the From
// address of the first, so that header decides the address book condition.
TEST(EmailRuleMatch, AddressBookAndWhitelistWhenGiven) {
  auto email = MadeEmail("From: ann@example.com\r\nSubject: s\r\n", "body\r\n", {"bob@example.org"});
  CEmailRule rule;
  rule.senderInAddressBook = kRuleConditionRequired;
  FixedAddressBook book;
  EXPECT_EQ(rule.Match(email.get(), &book, nullptr), 0);
  auto stranger = MadeEmail("From: eve@example.com\r\nSubject: s\r\n", "body\r\n", {"bob@example.org"});
  EXPECT_EQ(rule.Match(stranger.get(), &book, nullptr), 1);
  rule.senderInAddressBook = 0;
  rule.senderWhitelisted = kRuleConditionRequired;
  CPatternList whitelist(1, false);
  whitelist.Add("*@lists.example.net");  // the envelope sender is tested first
  EXPECT_EQ(rule.Match(stranger.get(), nullptr, &whitelist), 0);
  CPatternList other(1, false);
  // This pattern would fit the From address, yet the result is 1: when the e-mail has an envelope
  // sender, a fit on From alone does not satisfy the whitelist.
  other.Add("ann@*");
  EXPECT_EQ(rule.Match(email.get(), nullptr, &other), 1);
}

TEST(EmailRuleMatch, ContentTermAcrossTheWindowBorderIsFound) {
  const std::string phrase = "straddling-phrase";
  // The shift is the number of phrase bytes that lie before the border. For this phrase of 17
  // characters the values are 1, 8 and 16, so the cut falls after the first character, near the
  // middle, and before the last one.
  for (int32_t shift : {1, 8, static_cast<int32_t>(phrase.size()) - 1}) {
    std::string body(kRuleContentWindow - shift, 'a');
    body += phrase;
    body += std::string(1000, 'b');
    auto email = MadeEmail("Subject: s\r\nContent-Type: text/plain\r\n", body, {"bob@example.org"});
    auto rule = RuleFromXml("<rule><filter days=\"254\"><cont>" + phrase + "</cont></filter></rule>");
    EXPECT_EQ(rule->longestContentTerm, static_cast<int32_t>(phrase.size()));
    EXPECT_EQ(rule->Match(email.get(), nullptr, nullptr), 0) << shift;
    // The control case: a phrase that is not in the same body must still give the content code, so
    // the match above cannot come from accepting everything.
    auto missing = RuleFromXml("<rule><filter days=\"254\"><cont>absent-phrase</cont></filter></rule>");
    EXPECT_EQ(missing->Match(email.get(), nullptr, nullptr), 5) << shift;
  }
}

TEST(EmailRuleMatch, WallClockFollowsSummerTime) {
  // Europe/Oslo leaves summer time on 27 October 2024 at 03:00 local (01:00 UTC).
  setenv("TZ", "Europe/Oslo", 1);
  tzset();
  // The same UTC time gives different answers across the change: 07:30 is 09:30 on Friday at two
  // hours ahead, but 08:30 on Monday at one hour ahead. A single fixed offset would fail two of
  // the rows, whichever it was.
  const struct {
    const char* date;
    int32_t expected;  // rule: 09:00 to 10:00 local
  } kCases[] = {
      {"Fri, 25 Oct 2024 07:30:00 +0000", 0},  // 09:30 summer time
      {"Mon, 28 Oct 2024 08:30:00 +0000", 0},  // 09:30 winter time
      {"Mon, 28 Oct 2024 07:30:00 +0000", 1},  // 08:30 winter time
      {"Fri, 25 Oct 2024 08:30:00 +0000", 1},  // 10:30 summer time
  };
  for (const auto& c : kCases) {
    auto email = MadeEmail(std::string("Subject: s\r\nDate: ") + c.date + "\r\n", "body\r\n", {"bob@example.org"});
    auto rule = RuleFromXml("<rule><filter days=\"254\" date=\"1\" mint=\"9\" maxt=\"10\"/></rule>");
    EXPECT_EQ(rule->Match(email.get(), nullptr, nullptr), c.expected) << c.date;
  }
  // The zone belongs to the whole process, so it is set back for the tests that run later.
  setenv("TZ", "UTC", 1);
  tzset();
}

TEST(EmailRuleMatch, LanguageIsReadFromTheCachedProperty) {
  auto email = MadeEmail("Subject: s\r\n", "body\r\n", {"bob@example.org"});
  // The rule is given the detector's address, so the detector is declared first and outlives the
  // rule.
  CLanguageDetector detector;  // loaded with nothing: a detection would fail
  CEmailRule rule;
  rule.SetLanguageDetector(&detector);
  rule.contentLanguage.AssignCString("any");
  EXPECT_EQ(rule.Match(email.get(), nullptr, nullptr), 0);  // no detection run
  EXPECT_EQ(email->GetProperty("lang"), nullptr);
  rule.contentLanguage.AssignCString("english");
  EXPECT_EQ(rule.Match(email.get(), nullptr, nullptr), 1);  // the detector has no answer
  // With the property set, its value is used in place of a detection. The wanted "english" is
  // found within "British English", so part of the name is enough and case does not matter.
  email->SetProperty("lang", "British English");
  EXPECT_EQ(rule.Match(email.get(), nullptr, nullptr), 0);
  rule.contentLanguage.AssignCString("german");
  EXPECT_EQ(rule.Match(email.get(), nullptr, nullptr), 1);
}

}  // namespace

namespace {

// A rule family "test:rule<key>" with the word lists whose order the rules rely on.
constexpr char kRuleSchema[] = R"xml(<?xml version="1.0" encoding="ISO-8859-1"?>
<configdescriptor><config><section uid="test" name="Test">
<parameter uid="rulename" name="rule%dname" numbered="true"><type>text</type></parameter>
<parameter uid="ruledescription" name="rule%ddescription" numbered="true"><type>text</type></parameter>
<parameter uid="ruledatesource" name="rule%ddatesource" numbered="true"><type>enum</type><default>Sent</default><allowed>Sent,Processed</allowed></parameter>
<parameter uid="ruledirections" name="rule%ddirections" numbered="true"><type>flags</type><default>None</default><allowed>Inbound,Outbound,Relayed,Internal</allowed></parameter>
<parameter uid="ruledays" name="rule%ddays" numbered="true"><type>flags</type><default>Sunday+Monday+Tuesday+Wednesday+Thursday+Friday+Saturday</default><allowed>Sunday,Monday,Tuesday,Wednesday,Thursday,Friday,Saturday</allowed></parameter>
<parameter uid="rulefrommatches" name="rule%dfrommatches" numbered="true"><type>text</type></parameter>
<parameter uid="rulecontentmatches" name="rule%dcontentmatches" numbered="true"><type>text</type></parameter>
<parameter uid="ruleminsize" name="rule%dminsize" numbered="true"><type>number</type></parameter>
<parameter uid="ruleheadertag" name="rule%dheadertag" numbered="true"><type>text</type></parameter>
<parameter uid="rulecontenttagpos" name="rule%dcontenttagpos" numbered="true"><type>enum</type><default>End</default><allowed>End,Start</allowed></parameter>
</section></config></configdescriptor>)xml";

// Configures rules from numbered settings, where the index replaces the %d in each schema name. A
// rule that has settings returns 1; index 2 has none and returns 0.
TEST(EmailRuleConfigure, SettingsFamily) {
  CXMLDocument schema;
  ASSERT_EQ(schema.Parse(static_cast<int32_t>(strlen(kRuleSchema)), kRuleSchema), 0);
  CConfig config;
  config.SetText(
      "[Test]\nrule0name=My rule: A/B\nrule0datesource=Processed\nrule0directions=Inbound+Relayed\n"
      "rule0frommatches=a@x, b@y|c@z\nrule0contentmatches=free money,win\nrule0minsize=10\n"
      "rule0headertag= X-Flag \nrule0contenttagpos=Start\nrule1name=Second\nrule1headertag=X-Done:\n"
      "rule1datesource=Sent\n");
  CEmailRule first;
  ASSERT_EQ(first.Configure(&config, schema.root.get(), "test:rule", 0, -1, nullptr), 1);
  EXPECT_STREQ(first.GetName(), "My rule: A/B");
  EXPECT_EQ(std::string(first.GetId()).rfind("My_rule_A_B", 0), 0u);
  EXPECT_EQ(first.directions, kEmailInbound | kEmailRelayed);
  // "Processed" gives 0 and "Sent" gives 1, the reverse of their order in the schema's allowed
  // list. The content tag position does follow its list, with Start as 1.
  EXPECT_EQ(first.dateSource, 0);
  EXPECT_EQ(first.weekDays, kRuleAllWeekDays);
  ASSERT_TRUE(first.senderMatches);
  // Both the comma and the bar separate addresses, giving three patterns. A space does not split a
  // term: "free money" stays whole and makes the longest content term 10.
  EXPECT_EQ(first.senderMatches->GetCount(), 3);
  EXPECT_EQ(first.longestContentTerm, 10);
  // The settings give the size in units of 1024 bytes, so 10 becomes 10240, whereas the XML form
  // holds plain bytes.
  EXPECT_EQ(first.minimumSize, 10240);
  EXPECT_STREQ(first.headerTag.GetTextOrEmpty(), "X-Flag:");
  EXPECT_EQ(first.contentTagPosition, 1);
  CStr xml;
  first.WriteRuleXml(xml);
  EXPECT_NE(std::string(xml.GetTextOrEmpty()).find(" dir=\"5\""), std::string::npos) << xml.GetTextOrEmpty();

  CEmailRule second;
  ASSERT_EQ(second.Configure(&config, schema.root.get(), "test:rule", 1, -1, nullptr), 1);
  // A colon already present is not doubled, while the first rule's " X-Flag " was trimmed and had
  // one added.
  EXPECT_STREQ(second.headerTag.GetTextOrEmpty(), "X-Done:");
  EXPECT_EQ(second.dateSource, 1);
  EXPECT_FALSE(second.senderMatches);
  CEmailRule missing;
  EXPECT_EQ(missing.Configure(&config, schema.root.get(), "test:rule", 2, -1, nullptr), 0);
}

}  // namespace
