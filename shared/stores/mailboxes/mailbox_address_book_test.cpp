// Tests of a mailbox's address book and rules: entries stored, replaced, renamed and
// deleted with their events, both contact conversions, the files read back by Python's
// XML parser with names holding XML's special characters, and rules added, renamed,
// deleted and written back without losing the parts the mailbox does not know.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/xml/xml_node.h"
#include "shared/stores/folders/testing/folder_messages.h"
#include "shared/stores/mailboxes/mail_root.h"
#include "shared/stores/mailboxes/mailbox.h"
#include "shared/web/contacts/contact.h"

namespace {

// Exercises CMailbox on real files in a test folder and checks three things: return values, the
// events sent, and what ends up on disk. The event sink turns each event into a short string, so a
// whole sequence can be compared at once. Persistence is checked by opening another mailbox on the
// same folder, and the XML is also read by Python, so that a mistake shared by the program's own
// writer and reader would still show.
class MailboxAddressBookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An event becomes "event:kind:address"; with the codes used here, "1:1:" starts an added
    // contact, "2:1:" a changed one and "3:1:" a deleted one. The data is appended as a C string,
    // so it must not be null.
    mailRoot.SetEventSink([this](int32_t event, int32_t kind, const char*, CMailbox*, const char* data) {
      events.push_back(std::to_string(event) + ":" + std::to_string(kind) + ":" + data);
      return 0;
    });
  }
  // Each call makes a new object on the same folder, so it knows only what an earlier mailbox has
  // saved.
  std::unique_ptr<CMailbox> OpenMailbox() {
    auto mailbox = std::make_unique<CMailbox>(&mailRoot);
    mailbox->SetOwner("example.org", "ann", root.Path().c_str(), kFolderOptionCompress, 0);
    return mailbox;
  }
  static std::unique_ptr<CXMLNode> Entry(const char* email, const char* name) {
    auto entry = std::make_unique<CXMLNode>("addr", 0, 0);
    entry->SetAttribute("email", email);
    entry->SetAttribute("name", name);
    return entry;
  }
  static std::string Field(const CContact& contact, const char* code, const char* type = nullptr) {
    const char* value = contact.GetFieldValue(code, type, false);
    return value != nullptr ? value : "<none>";
  }
  // Python's reading of a file: one line per element, "tag attribute=value ...".
  std::string PythonReads(const std::string& file) {
    // Attributes are sorted by name, so the expected strings do not depend on the order in which
    // they were written. An element without text gives None, which is turned into an empty string.
    const char* script =
        "import sys, xml.etree.ElementTree as E\n"
        "for e in E.parse(sys.argv[1]).getroot().iter():\n"
        "    print(e.tag, ' '.join(k + '=' + v for k, v in sorted(e.attrib.items())), (e.text or '').strip())\n";
    ProgramRun run = RunProgram({"python3", "-c", script, root.Join(file)}, 20000, {});
    // Python exits with an error when the XML is not well formed, so a broken file fails here with
    // the parser's message.
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    return run.output;
  }

  // Mailboxes get a pointer to this root. They are locals of the test bodies and so are destroyed
  // before it.
  CMailRoot mailRoot;
  std::vector<std::string> events;
  ScopedTestFolder root;
};

TEST_F(MailboxAddressBookTest, EntriesAreStoredReplacedRenamedAndDeletedWithTheirEvents) {
  auto mailbox = OpenMailbox();
  // Nothing has been saved in the folder, so there is no book at all. That is why
  // DeleteAllContacts reports kMailboxNotFound here, but returns 0 further down once a book
  // exists.
  EXPECT_EQ(mailbox->GetAddressBook(), nullptr);
  EXPECT_EQ(mailbox->CountContacts(), 0);
  EXPECT_EQ(mailbox->DeleteAllContacts(true), kMailboxNotFound);

  mailbox->PutContact(Entry("bob@example.net", "Bob"), true);
  ASSERT_NE(mailbox->GetAddressBook(), nullptr);
  EXPECT_STREQ(mailbox->GetAddressBook()->GetName(), "addresses");
  mailbox->PutContact(Entry("BOB@example.net", "Robert"), true);  // replaces, one entry
  mailbox->PutContact(Entry("", "no address"), true);             // stored, not indexed
  EXPECT_EQ(mailbox->CountContacts(), 2);
  EXPECT_STREQ(mailbox->FindContact("bob@example.net")->GetAttribute("name"), "Robert");

  mailbox->SetContactName("Carol", "carol@example.com");  // unknown: created
  mailbox->SetContactName("Bobby", "bob@example.net");
  mailbox->SetContactName("", "bob@example.net");  // an empty name keeps the old one
  EXPECT_STREQ(mailbox->FindContact("bob@example.net")->GetAttribute("name"), "Bobby");
  EXPECT_EQ(mailbox->DeleteContact("nobody@example.net", true), kMailboxNotFound);
  EXPECT_EQ(mailbox->DeleteContact("carol@example.com", true), 0);
  EXPECT_EQ(mailbox->FindContact("carol@example.com"), nullptr);
  // The replacement by "BOB" counts as a change, and the entry without an address is reported with
  // empty data. Creating Carol gives two added events, one from PutContact and one from
  // SetContactName itself. Both calls for Bob give a change, even the one with the empty name,
  // while the failed deletion leaves no event.
  EXPECT_EQ(events, (std::vector<std::string>{"1:1:bob@example.net", "2:1:BOB@example.net", "1:1:",
                                               "1:1:carol@example.com", "1:1:carol@example.com",
                                               "2:1:bob@example.net", "2:1:bob@example.net",
                                               "3:1:carol@example.com"}));
  events.clear();
  EXPECT_EQ(mailbox->DeleteAllContacts(true), 0);
  EXPECT_EQ(mailbox->CountContacts(), 0);
  EXPECT_EQ(events, (std::vector<std::string>{"3:1:BOB@example.net", "3:1:"}));
}

TEST_F(MailboxAddressBookTest, EntriesBecomeContactsWithTheirNamesSplit) {
  struct Case {
    const char* first;
    const char* last;
    const char* name;
    const char* full;
    const char* firstOut;
    const char* lastOut;
  };
  // The rows cover, in order: both parts stored and joined, a split at the comma, a split at the
  // first blank, and a single word that yields neither part. Empty strings here count as missing
  // parts.
  const Case cases[] = {
      {"Ann", "Lee", "", "Ann Lee", "Ann", "Lee"},
      {"", "", "Lee, Ann", "Lee, Ann", "Ann", "Lee"},
      {"", "", "Ann Mary Lee", "Ann Mary Lee", "Ann", "Mary Lee"},
      {"", "", "Madonna", "Madonna", "", ""},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since all rows share the same checks.
    SCOPED_TRACE(c.full);
    CXMLNode entry("addr", 0, 0);
    entry.SetAttribute("email", "ann@example.org");
    entry.SetAttribute("name", c.name);
    entry.SetAttribute("firstname", c.first);
    entry.SetAttribute("lastname", c.last);
    entry.SetAttribute("phonehome", "123");
    entry.SetAttribute("fax", "456");
    CContact contact;
    // Called without a mailbox: the conversion depends only on the entry it is given.
    EXPECT_EQ(CMailbox::ContactToRecord(entry, contact), 0);
    EXPECT_EQ(Field(contact, "FULL"), c.full);
    EXPECT_EQ(Field(contact, "FIRST"), c.firstOut);
    EXPECT_EQ(Field(contact, "LAST"), c.lastOut);
    EXPECT_EQ(Field(contact, "EA"), "ann@example.org");
    EXPECT_EQ(Field(contact, "ADDRPHONE", "Work"), "123");
    EXPECT_EQ(Field(contact, "ADDRFAX", "Work"), "456");
  }
}

TEST_F(MailboxAddressBookTest, ContactsRoundTripThroughTheFileWithSpecialCharactersUnchanged) {
  // Holds the characters XML must escape, both kinds of quote, and the single byte E9, which is an
  // accented e in Latin-1. Python prints that letter as UTF-8, hence the bytes C3 A9 expected
  // below.
  const std::string name = "Tom & \"Jerry\" <co> 'x' caf\xe9";
  {
    auto mailbox = OpenMailbox();
    CContact contact;
    contact.SetFieldText("EA", "tom@example.org", nullptr, "ea", 0);
    contact.SetFieldText("NICK", name.c_str(), nullptr, "text", 0);
    contact.SetFieldText("CO", "A&B <Ltd>", nullptr, "text", 0);
    // Only a "Home" number is set, yet both "phone" and "phonehome" are expected in the file,
    // because AddContactFromRecord looks up "phone" without a type.
    contact.SetFieldText("ADDRPHONE", "555", "Home", "text", 0);
    EXPECT_EQ(mailbox->AddContactFromRecord(contact, true), 0);
    mailbox->SetContactName("Ben & Jerry's", "ben@example.org");
    EXPECT_EQ(mailbox->SaveAddressBook(), 0);
  }
  const std::string python = PythonReads(kAddressBookFileName);
  EXPECT_NE(python.find("addr company=A&B <Ltd> email=tom@example.org name=Tom & \"Jerry\" <co> 'x' caf\xc3\xa9 "
                        "phone=555 phonehome=555"),
            std::string::npos)
      << python;
  EXPECT_NE(python.find("addr email=ben@example.org name=Ben & Jerry's"), std::string::npos) << python;

  // A new mailbox has no entries in memory, so the values below must come from the file.
  auto again = OpenMailbox();
  std::unique_ptr<CContact> contact;
  ASSERT_EQ(again->GetContactByAddress("tom@example.org", contact), 0);
  EXPECT_EQ(Field(*contact, "NICK"), name);
  EXPECT_EQ(Field(*contact, "CO"), "A&B <Ltd>");
  // Ben was put after Tom, so he is at position 2; position 3 is past the end.
  ASSERT_EQ(again->GetContactByIndex(2, contact), 0);
  EXPECT_EQ(Field(*contact, "EA"), "ben@example.org");
  EXPECT_EQ(again->GetContactByIndex(3, contact), -1);
  EXPECT_EQ(again->GetContactByAddress("nobody@example.org", contact), -1);
}

TEST_F(MailboxAddressBookTest, RulesAreAddedRenamedDeletedAndSaved) {
  auto mailbox = OpenMailbox();
  EXPECT_EQ(mailbox->GetRules()->GetCount(), 0);
  CEmailRule* rule = nullptr;
  // A name containing "=" is refused, and so is an empty one; UpdateRule below refuses "=" as
  // well.
  EXPECT_EQ(mailbox->AddRule("a=b", "Work", &rule), kMailboxBadArgument);
  EXPECT_EQ(mailbox->AddRule("", "Work", &rule), kMailboxBadArgument);
  ASSERT_EQ(mailbox->AddRule("My rule: A/B", "Work & Play", &rule), 0);
  // The id starts with the name, with runs of other characters turned into one underscore: the
  // colon and blank in "My rule: A/B" become a single "_". More characters follow, so the test
  // compares the prefix and a minimum length only.
  EXPECT_EQ(std::string(rule->GetId()).rfind("My_rule_A_B", 0), 0u) << rule->GetId();
  EXPECT_GT(strlen(rule->GetId()), strlen("My_rule_A_B") + 8);
  const std::string oldId = rule->GetId();
  EXPECT_EQ(mailbox->UpdateRule(oldId.c_str(), "x=y"), kMailboxBadArgument);
  EXPECT_EQ(mailbox->UpdateRule("unknown", "Other"), kMailboxNotFound);
  // Renaming also changes the id: the old one finds nothing any more, while the rule object stays
  // the same, so the pointer from AddRule is still good.
  ASSERT_EQ(mailbox->UpdateRule(oldId.c_str(), "Renamed <&>"), 0);
  EXPECT_EQ(mailbox->FindRule(oldId.c_str()), nullptr);
  const std::string newId = rule->GetId();
  EXPECT_EQ(newId.rfind("Renamed_", 0), 0u);
  EXPECT_EQ(mailbox->FindRule(newId.c_str()), rule);
  ASSERT_EQ(mailbox->AddRule("Second", "", nullptr), 0);
  const std::string secondId = mailbox->GetRules()->GetAt(1)->GetId();
  EXPECT_EQ(mailbox->DeleteRule(""), kMailboxBadArgument);
  EXPECT_EQ(mailbox->DeleteRule("unknown"), kMailboxNotFound);
  mailbox->Close();  // saves the rules

  // The ids are inserted from the rules, as their endings cannot be written down in advance. The
  // second rule was added with an empty folder name and has no folder element. Blanks at the line
  // ends come from the script, which prints a separator even when attributes or text are empty.
  EXPECT_EQ(PythonReads(kRulesFileName), "rules process=1 \nrule  \nfolder  Work & Play\nfilter days=254 desc= enable=1 name=Renamed <&> uid=" +
                                             newId + " \nrule  \nfilter days=254 desc= enable=1 name=Second uid=" +
                                             secondId + " \n");
  auto again = OpenMailbox();
  ASSERT_EQ(again->GetRules()->GetCount(), 2);
  EXPECT_STREQ(again->FindRule(newId.c_str())->GetName(), "Renamed <&>");
  EXPECT_STREQ(again->FindRule(newId.c_str())->GetFolder(), "Work & Play");
  EXPECT_EQ(again->DeleteRule(secondId.c_str()), 0);
  again->SaveRules();
  auto third = OpenMailbox();
  EXPECT_EQ(third->GetRules()->GetCount(), 1);
}

TEST_F(MailboxAddressBookTest, RulesKeepWhatTheMailboxDoesNotKnowAndUnchangedListsAreNotWritten) {
  // Contains attributes and elements that a rule made by AddRule does not get, such as "pri",
  // "url" and "from", and mixes line endings so that the byte comparison below notices small
  // changes too.
  const std::string original =
      "<rules process=\"0\">\n<rule pri=\"3\" act=\"1\">\n<folder>Lists</folder>\r\n<url>http://x/?a=1&amp;b=2</url>\r\n"
      "<filter uid=\"r1\" name=\"Lists\" desc=\"d\" dir=\"1\" rcpto=\"2\">\n<from>*@lists.example.org,a@b</from>\r\n"
      "</filter>\r\n</rule>\r\n</rules>\r\n";
  WriteTestFile(root.Join(kRulesFileName), original);
  {
    auto mailbox = OpenMailbox();
    EXPECT_FALSE(mailbox->GetProcessRules());
    ASSERT_NE(mailbox->FindRule("r1"), nullptr);
    mailbox->SaveRules();  // nothing changed: the file stays as it was
  }
  EXPECT_EQ(ReadTestFile(root.Join(kRulesFileName)), original);
  const std::string before = PythonReads(kRulesFileName);
  {
    auto mailbox = OpenMailbox();
    mailbox->GetRules();
    ASSERT_EQ(mailbox->AddRule("New", "", nullptr), 0);
    // GetAt counts from 0, so this is the rule just added. Adding and deleting it should leave the
    // list with its former content.
    ASSERT_EQ(mailbox->DeleteRule(mailbox->GetRules()->GetAt(1)->GetId()), 0);
    mailbox->SaveRules();
  }
  // Compares the parsed content and not the bytes, so layout between the elements may differ after
  // the save, but a lost element or attribute would show.
  EXPECT_EQ(PythonReads(kRulesFileName), before);
}

}  // namespace
