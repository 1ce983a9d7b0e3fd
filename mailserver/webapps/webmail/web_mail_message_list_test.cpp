// The message list page in process, through the web interface's requests: paging, the
// nine sort keys and their tie rule, the search of a folder and of every folder, the
// batch actions (delete, undelete, flag, purge, both moves, copy, senders into the
// address book), opening and stepping through messages, the rights in shared folders,
// requests that try to reach another user's mail or come without the session's
// secureid, the page's tags, and the key and subject rules as tables.
#include "mailserver/webapps/webmail/web_mail_message_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "mailserver/webapps/webmail/testing/webmail_fixture.h"
#include "mailserver/webapps/webmail/web_mail_sharing.h"
#include "mailserver/webapps/webmail/web_mail_temp_messages.h"
#include "shared/email/message/email.h"
#include "shared/storage/objects/qzml_header.h"
#include "shared/storage/xml/xml_node.h"
#include "shared/stores/email_store.h"
#include "shared/stores/folders/testing/folder_messages.h"
#include "shared/web/templates/template.h"

namespace {

// Rows() finds the list by these row tags, so a page template without them reads as having no
// list. The tag writes each row's key followed by a space, which makes the rows easy to split into
// words.
constexpr char kRowsPage[] = "<rows><?QZV_EMAIL_LIST[QZV_UID, ]?></rows>";
// The sort test adds offsets such as +10, +20 and +30 to this arrival time. Only the differences
// between them decide the date order.
constexpr int64_t kBaseTime = 1767261600;

// The body is a run of 'b' with a line break written over two characters at 60, 122, 184 and so
// on, which gives lines of 60. The default of 40 never reaches the first break. The Message-ID is
// a hash of sender, subject and extra headers, so messages differing only in recipient or body
// share one. Extra headers must bring their own line ends.
std::string Message(const std::string& from, const std::string& to, const std::string& subject,
                    const std::string& extraHeaders = "", size_t bodyLength = 40) {
  std::string body(bodyLength, 'b');
  for (size_t at = 60; at < body.size(); at += 62) body.replace(at, 2, "\r\n");
  return "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nMessage-ID: <" +
         std::to_string(std::hash<std::string>()(from + subject + extraHeaders)) + "@example.org>\r\n" + extraHeaders +
         "\r\n" + body + "\r\n";
}

// Builds a two-part message whose second part is the named attachment. Its payload is one unbroken
// line of bodyLength characters, so that argument dominates the message size the size sort sees.
// The extra headers stand directly before MIME-Version and must end with a line break, or the two
// would run together.
std::string WithAttachment(const std::string& from, const std::string& to, const std::string& subject,
                           const std::string& extraHeaders, const std::string& fileName, size_t bodyLength) {
  std::string body(bodyLength, 'p');
  return "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\n" + extraHeaders +
         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"zz\"\r\n\r\n--zz\r\n"
         "Content-Type: text/plain\r\n\r\nsee attached\r\n--zz\r\nContent-Type: application/octet-stream; name=\"" +
         fileName + "\"\r\nContent-Disposition: attachment; filename=\"" + fileName + "\"\r\n\r\n" + body + "\r\n--zz--\r\n";
}

// Mail is put straight into the folders with File and FileMany, a session is opened with Open, and
// requests are sent with Act or Handle. The outcome is then read from the folders with Flags, UIDs
// and Subjects, so a check doesn't depend on what the page claims.
class WebMailMessageListTest : public WebMailFixture {
 protected:
  void SetUp() override {
    WebMailFixture::SetUp();
    // A failed assertion in SetUp keeps the test body from running, so no test works with an
    // unloaded template.
    ASSERT_EQ(rowsPage.LoadFromBuffer(kRowsPage, nullptr, "rows"), 1);
  }

  // Gives null for an unknown user instead of failing, so callers that dereference the result must
  // have created the mailbox and folder first.
  CMailFolder* Folder(const char* user, const char* name) {
    CMailbox* mailbox = Mailbox(user);
    return mailbox != nullptr ? mailbox->GetFolder(name) : nullptr;
  }
  // Appends one message and returns its UID, or 0 with a recorded failure when the folder is
  // missing. Without a time the messages share arrival time 0, so tests about the date order pass
  // their own.
  uint32_t File(const char* user, const char* folder, const std::string& text, uint8_t flags = kFlagSeen,
                int64_t time = 0) {
    CMailFolder* target = Folder(user, folder);
    EXPECT_NE(target, nullptr) << folder;
    if (target == nullptr) return 0;
    auto email = EmailOver(text, "envelope@outside.test");
    EXPECT_EQ(target->AddEmail(time, email.get(), flags, true, true), kFolderOk);
    // Message numbers start at 1 and a new message goes to the end, so the number equal to the
    // count is the one just added.
    return target->GetUID(target->GetCount());
  }
  // In a fresh folder the messages get UIDs 1 to count, matching their subjects m1, m2 and so on.
  // The paging tests rely on this when they compare row keys with plain number ranges.
  void FileMany(const char* user, const char* folder, int count) {
    for (int n = 1; n <= count; n++) File(user, folder, Message("a@x.org", "b@x.org", "m" + std::to_string(n)));
  }
  // Null when the session is unknown, has no such component, or holds one of another type. The
  // list belongs to the running session, so changes made through this pointer affect the requests
  // that follow.
  CWebMailMessageList* List(const std::string& id) {
    CWebSession* session = server.FindSession(id.c_str(), false);
    return session != nullptr ? dynamic_cast<CWebMailMessageList*>(session->FindComponent(kWebMailMessageListName))
                              : nullptr;
  }
  // A session of the user whose list draws with the template; its id.
  std::string Open(const char* user, CTemplate* page = nullptr) {
    const std::string id = LogIn(user);
    // One page is requested before the list is looked up and given the test's template. That
    // request is also the first drawing, at which the newest message becomes the selected one.
    Get(id);
    CWebMailMessageList* list = List(id);
    EXPECT_NE(list, nullptr);
    if (list != nullptr) list->SetTemplate(page != nullptr ? page : &rowsPage);
    return id;
  }
  // The keys of the rows an answer shows.
  static std::vector<std::string> Rows(const std::string& answer) {
    const size_t start = answer.find("<rows>");
    const size_t end = answer.find("</rows>");
    std::vector<std::string> rows;
    // A missing list gives this marker, while a list drawn without rows gives an empty vector.
    // Tests can therefore tell a minimized or absent list from an empty one.
    if (start == std::string::npos || end == std::string::npos) return {"<no list>"};
    // The 6 skips the opening tag itself. Splitting on white space drops the separator after the
    // last row: "<rows>3 1 </rows>" gives 3 and 1, with no empty third entry.
    std::istringstream words(answer.substr(start + 6, end - start - 6));
    for (std::string word; words >> word;) rows.push_back(word);
    return rows;
  }
  // Runs the whole request, action and drawing, and returns the keys of the page drawn after the
  // action. Handle below stops after the action.
  std::vector<std::string> Act(const std::string& id, const std::string& fields) { return Rows(Post(id, fields)); }
  // The action pass alone, as the framework runs it for the session's own POST; its
  // answer (redraw or not).
  bool Handle(const std::string& id, const std::string& fields, const std::string& target = "POST /") {
    // Declared before the request that is built with it, so it is destroyed after it.
    CStr text;
    std::unique_ptr<CHTTPRequest> request = MakeSessionRequest(id, target, fields, text);
    CWebRequestContext ctx(server.FindSession(id.c_str(), false), request.get(), nullptr);
    // The list is used without a null check, so the session must have been opened with Open first.
    return List(id)->HandleAction(ctx);
  }
  uint8_t Flags(const char* user, const char* folder, uint32_t uid) {
    // Starting with every bit set means that a lookup which writes nothing can't pass a check that
    // a flag is clear.
    uint8_t flags = 0xFF;
    Folder(user, folder)->GetFlagsByUID(uid, flags);
    return flags;
  }
  // UIDs in folder order, counting message numbers from 1. A folder that isn't found gives an
  // empty vector, just as an empty folder does.
  std::vector<uint32_t> UIDs(const char* user, const char* folder) {
    std::vector<uint32_t> uids;
    CMailFolder* source = Folder(user, folder);
    for (int32_t number = 1; source != nullptr && number <= source->GetCount(); number++) uids.push_back(source->GetUID(number));
    return uids;
  }
  // Reads the subjects from the stored text in folder order, so a test sees both which messages
  // were filed and in what sequence. The 9 is the length of the header name with its colon and
  // space.
  std::vector<std::string> Subjects(const char* user, const char* folder) {
    std::vector<std::string> subjects;
    CMailFolder* source = Folder(user, folder);
    for (int32_t number = 1; source != nullptr && number <= source->GetCount(); number++) {
      const std::string text = ReadBack(*source, source->GetUID(number));
      const size_t at = text.find("Subject: ");
      subjects.push_back(at == std::string::npos ? "" : text.substr(at + 9, text.find("\r\n", at) - at - 9));
    }
    return subjects;
  }
  // The position of a folder in this user's own folder list, counted from 0 and matched in any
  // case, or -1 if absent. It is the number after the colon in a message key: "7:2" is UID 7 in
  // the folder at position 2. Tests take it after making their folders, because the position
  // depends on the list as it stands.
  int32_t PlaceOf(const char* user, const char* folder) {
    CMailbox* mailbox = Mailbox(user);
    for (int32_t i = 0; i < mailbox->GetFolderCount(); i++) {
      if (CompareTextNoCase(mailbox->GetFolderNameAt(i), folder) == 0) return i;
    }
    return -1;
  }

  // A member and not a local of Open, because the list is handed its address and goes on drawing
  // with it in later requests.
  CTemplate rowsPage;
};

using Keys = std::vector<std::string>;

// Both ends are included and the direction follows from the arguments: Range(45, 26) gives 20 keys
// going down, Range(21, 30) gives 10 going up, and equal ends give a single key.
Keys Range(int from, int to) {
  Keys keys;
  for (int n = from; from >= to ? n >= to : n <= to; from >= to ? n-- : n++) keys.push_back(std::to_string(n));
  return keys;
}

TEST_F(WebMailMessageListTest, FortyFiveMessagesPageByTwentyFromTheNewest) {
  FileMany("alice", "INBOX", 45);
  const std::string id = Open("alice");
  // With sorting off the rows follow the message numbers from the highest down, so the expected
  // pages are plain ranges. The offset counts rows from the top: 0 shows 45 to 26, 20 shows 25 to
  // 6, and 40 shows the remaining 5 to 1.
  EXPECT_EQ(Act(id, "acomp=wmel&act=srt&prm=none"), Range(45, 26));
  EXPECT_EQ(List(id)->GetSortKey(), kSortNone);
  EXPECT_EQ(Act(id, "acomp=wmel&act=batch&prm=next"), Range(25, 6));
  EXPECT_EQ(Act(id, "acomp=wmel&act=batch&prm=next"), Range(5, 1));
  // The end is a full last page and not the remainder: 45 - 20 gives offset 25, which shows 20 to
  // 1. Going back from there gives offset 5 with rows 40 to 21.
  EXPECT_EQ(Act(id, "acomp=wmel&act=batch&prm=end"), Range(20, 1));
  EXPECT_EQ(List(id)->GetBatchStart(), 25);
  EXPECT_EQ(Act(id, "acomp=wmel&act=batch&prm=prev"), Range(40, 21));
  // A further step back would reach 5 - 20 = -15, but "prev" stops at 0, unlike "end" in the short
  // folder below.
  EXPECT_EQ(Act(id, "acomp=wmel&act=batch&prm=prev"), Range(45, 26));
  EXPECT_EQ(List(id)->GetBatchStart(), 0);
  // The list already stands at offset 0, so nothing changes and no redraw is asked for.
  EXPECT_FALSE(Handle(id, "acomp=wmel&act=batch&prm=start"));
  // The newest message is selected on the first drawing.
  EXPECT_EQ(List(id)->GetSelectedMessage(), 45u);

  // A folder with less than a page: "end" goes below 0, which shows the first page.
  MakeFolders("alice", {"Few"});
  FileMany("alice", "Few", 5);
  Post(id, "acomp=wmfl&act=sf&prm=" + FolderValue("Few"));
  // Choosing a folder brings back the date sort although INBOX was left unsorted, so it is
  // switched off again before the rows are compared by number.
  EXPECT_EQ(List(id)->GetSortKey(), kSortDate);
  Act(id, "acomp=wmel&act=srt&prm=none");
  EXPECT_EQ(Act(id, "acomp=wmel&act=batch&prm=end"), Range(5, 1));
  // 5 messages less a page of 20 gives -15, and the offset is kept as computed.
  EXPECT_EQ(List(id)->GetBatchStart(), -15);
}

TEST_F(WebMailMessageListTest, EachSortKeyOrdersTheRowsAndASecondClickReverses) {
  // Keys: sender Bob/alice/Dave/bob, subject cherry/apple/banana/apple (after their
  // prefixes), recipient Amy/Carl/bea/amy, arrival +30/+10/+20/+30, body sizes, importance,
  // sensitivity, flags and attachments; ties between 1 and 4 place 1 (visited later) above.
  File("alice", "INBOX",
       WithAttachment("Bob <b@x.org>", "Amy <amy@x.org>", "Fw: cherry", "Importance: high\r\n", "b.PDF", 2000),
       kFlagSeen, kBaseTime + 30);
  File("alice", "INBOX",
       Message("alice <a@x.org>", "Carl <c@x.org>", "Re: apple", "Importance: low\r\nSensitivity: Private\r\n", 100),
       kFlagSeen | kFlagFlagged, kBaseTime + 10);
  File("alice", "INBOX",
       WithAttachment("Dave <d@x.org>", "bea <bea@x.org>", "banana", "Sensitivity: Personal\r\n", "a.zip", 5000), 0,
       kBaseTime + 20);
  File("alice", "INBOX",
       Message("bob <b2@x.org>", "amy <amy2@x.org>", "[Potential SPAM] Re: Fwd: apple",
               "Importance: high\r\nSensitivity: Company-Confidential\r\n", 800),
       kFlagSeen | kFlagAnswered, kBaseTime + 30);
  const std::string id = Open("alice");
  // Sorted by date from the start.
  EXPECT_EQ(Rows(Get(id)), (Keys{"1", "4", "3", "2"}));
  // The list starts sorted by date, so a click on "date" now would already be the reversing one.
  // Switching sorting off makes the first click in the loop below a true first click.
  Act(id, "acomp=wmel&act=srt&prm=none");
  struct Case {
    const char* key;
    Keys first;
    Keys second;
  };
  // The second order is not the first one read backwards, because ties keep their places. For
  // "date" the times are 30, 10, 20, 30: newest first gives 1 4 3 2 and oldest first gives 2 3 1
  // 4, with 1 above 4 both times. Sizes start with the largest, and a message without an
  // importance header sorts after one marked low. Attachments go by type and not by name: b.PDF
  // comes before a.zip, and messages without one come last.
  const Case cases[] = {
      {"date", {"1", "4", "3", "2"}, {"2", "3", "1", "4"}},
      {"from", {"2", "1", "4", "3"}, {"3", "1", "4", "2"}},
      {"subj", {"2", "4", "3", "1"}, {"1", "3", "2", "4"}},
      {"to", {"1", "4", "3", "2"}, {"2", "3", "1", "4"}},
      {"size", {"3", "1", "4", "2"}, {"2", "4", "1", "3"}},
      {"imp", {"1", "4", "2", "3"}, {"3", "2", "1", "4"}},
      {"sens", {"4", "2", "3", "1"}, {"1", "3", "2", "4"}},
      {"flag", {"2", "4", "1", "3"}, {"3", "1", "4", "2"}},
      {"attach", {"1", "3", "2", "4"}, {"2", "4", "3", "1"}},
  };
  // The cases share one session, so each also checks that a new key starts in its first direction,
  // although the key before it was left reversed.
  for (const Case& c : cases) {
    EXPECT_EQ(Act(id, std::string("acomp=wmel&act=srt&prm=") + c.key), c.first) << c.key;
    EXPECT_EQ(Act(id, std::string("acomp=wmel&act=srt&prm=") + c.key), c.second) << c.key << " again";
  }
  // The sorted pages: rows past the first page come from the same order.
  CWebMailMessageList* list = List(id);
  ASSERT_NE(list, nullptr);
  list->GetSelectedMessage();
  EXPECT_EQ(list->GetSortedRowCount(), 4);
  // The loop ended with attachments reversed, order 2 4 3 1, so row 0 is message 2, which has no
  // attachment.
  EXPECT_STREQ(list->GetSortedRow(0).attachmentType.GetTextOrEmpty(), "");
  // A third click returns to the first direction, order 1 3 2 4. Row 0 is now the message with
  // b.PDF, whose type is kept in lower case while its name stays as sent.
  Act(id, "acomp=wmel&act=srt&prm=attach");
  EXPECT_STREQ(list->GetSortedRow(0).attachmentName.GetTextOrEmpty(), "b.PDF");
  EXPECT_STREQ(list->GetSortedRow(0).attachmentType.GetTextOrEmpty(), "pdf");
  // Row 3 is message 4. Its subject "[Potential SPAM] Re: Fwd: apple" is kept for sorting without
  // the marker and prefixes, even while another key decides the order.
  EXPECT_STREQ(list->GetSortedRow(3).sortSubject.GetTextOrEmpty(), "apple");
}

TEST_F(WebMailMessageListTest, SortedPagesBeyondTheFirstAndTheRowIndexOfASelection) {
  for (int n = 1; n <= 30; n++) {
    // Arrival times 100 apart rule out ties, so the date order equals the number order.
    File("alice", "INBOX", Message("a@x.org", "b@x.org", "m" + std::to_string(n)), kFlagSeen, kBaseTime + n * 100);
  }
  const std::string id = Open("alice");
  EXPECT_EQ(Rows(Get(id)), Range(30, 11));
  EXPECT_EQ(Act(id, "acomp=wmel&act=batch&prm=next"), Range(10, 1));
  // Sorting keeps the page: the second page of the oldest first.
  EXPECT_EQ(Act(id, "acomp=wmel&act=srt&prm=date"), Range(21, 30));
  EXPECT_EQ(List(id)->GetBatchStart(), 20);
  Act(id, "acomp=wmel&act=batch&prm=start");
  // The first page now holds 1 to 20 with the oldest first, so message 7 stands at index 6.
  EXPECT_EQ(List(id)->FindRowIndex(7, nullptr), 6);
  // The answer for a message that isn't found is 20, one past the last row's index of 19, and not
  // -1.
  EXPECT_EQ(List(id)->FindRowIndex(25, nullptr), 20);  // not among the kept rows
}

TEST_F(WebMailMessageListTest, SearchesOneFolderOrEveryFolder) {
  MakeFolders("alice", {"Work"});
  File("alice", "INBOX", Message("Bob <bob@x.org>", "alice@example.test", "apple pie"));
  File("alice", "INBOX", Message("Carl <carl@x.org>", "alice@example.test", "banana"));
  File("alice", "INBOX", Message("Bob <bob@x.org>", "alice@example.test", "Apple tart"));
  File("alice", "Work", Message("Dora <dora@x.org>", "alice@example.test", "apple cider"));
  const std::string id = Open("alice");
  Act(id, "acomp=wmel&act=srt&prm=none");
  // A plain word is a subject search, in any case; the newest result first.
  EXPECT_EQ(Act(id, "acomp=wmel&act=se&prm=rfrsh&search=apple&searchwhere="), (Keys{"3", "1"}));
  EXPECT_STREQ(List(id)->GetSearchText().GetTextOrEmpty(), "apple");
  // A leading FROM turns the search to the sender; the plus sign is the form encoding of a space.
  EXPECT_EQ(Act(id, "acomp=wmel&act=se&prm=rfrsh&search=FROM+bob&searchwhere="), (Keys{"3", "1"}));
  EXPECT_EQ(Act(id, "acomp=wmel&act=se&prm=rfrsh&search=FROM+carl&searchwhere="), (Keys{"2"}));
  // Every folder: each row names its folder's place.
  const std::string inbox = std::to_string(PlaceOf("alice", "INBOX"));
  const std::string work = std::to_string(PlaceOf("alice", "Work"));
  // UID 1 occurs in both folders, so across folders a UID alone doesn't identify a message. That
  // is why the keys here carry the folder's position, while the keys of a one-folder search are
  // bare UIDs.
  EXPECT_EQ(Act(id, "acomp=wmel&act=se&prm=rfrsh&search=apple&searchwhere=*"), (Keys{"1:" + work, "3:" + inbox, "1:" + inbox}));
  // A form without the search fields leaves the search; an empty one ends it.
  EXPECT_EQ(Act(id, "acomp=wmel&act=se&prm=rfrsh"), (Keys{"1:" + work, "3:" + inbox, "1:" + inbox}));
  // The empty text ends the search even though the form still asks for every folder, and the rows
  // go back to bare keys of the selected folder.
  EXPECT_EQ(Act(id, "acomp=wmel&act=se&prm=rfrsh&search=&searchwhere=*"), (Keys{"3", "2", "1"}));
  EXPECT_EQ(List(id)->GetSearchText().GetLength(), 0);
  // A search starts at the first page; selecting a folder ends it.
  Act(id, "acomp=wmel&act=batch&prm=next");
  Act(id, "acomp=wmel&act=se&prm=rfrsh&search=banana&searchwhere=");
  EXPECT_EQ(List(id)->GetBatchStart(), 0);
  Post(id, "acomp=wmfl&act=sf&prm=" + FolderValue("Work"));
  EXPECT_EQ(List(id)->GetSearchText().GetLength(), 0);
}

TEST_F(WebMailMessageListTest, DeleteUndeleteFlagAndPurgeTheTickedMessages) {
  FileMany("alice", "INBOX", 5);
  const std::string id = Open("alice");
  // Messages can be named in several ways: by ticked fields such as "chk_2=2" or "chk4=4", or by a
  // number directly after the action, as in "del5" below.
  Post(id, "acomp=wmel&act=eml&prm=del&chk_2=2&chk_4=4");
  EXPECT_EQ(Flags("alice", "INBOX", 2) & kFlagDeleted, kFlagDeleted);
  EXPECT_EQ(Flags("alice", "INBOX", 4) & kFlagDeleted, kFlagDeleted);
  EXPECT_EQ(Flags("alice", "INBOX", 3) & kFlagDeleted, 0);
  Post(id, "acomp=wmel&act=eml&prm=del5");
  EXPECT_EQ(Flags("alice", "INBOX", 5) & kFlagDeleted, kFlagDeleted);
  Post(id, "acomp=wmel&act=eml&prm=undel&chk4=4");
  EXPECT_EQ(Flags("alice", "INBOX", 4) & kFlagDeleted, 0);
  Post(id, "acomp=wmel&act=eml&prm=undel5");
  EXPECT_EQ(Flags("alice", "INBOX", 5) & kFlagDeleted, 0);

  Post(id, "acomp=wmel&act=eml&prm=flg3");
  EXPECT_EQ(Flags("alice", "INBOX", 3) & kFlagFlagged, kFlagFlagged);
  Post(id, "acomp=wmel&act=eml&prm=unflg3");
  EXPECT_EQ(Flags("alice", "INBOX", 3) & kFlagFlagged, 0);
  Post(id, "acomp=wmel&act=eml&prm=flg1");
  // The flag is in the map on disk at once.
  {
    // A second folder object opened on the same path reads the saved map, so a flag set merely in
    // the live folder's memory would not show up here. It is closed again before the purge below.
    CMailFolder reread;
    ASSERT_EQ(reread.Open(Folder("alice", "INBOX")->GetPath(), "INBOX", true, false, kFolderOptionCompress), 0);
    uint8_t flags = 0;
    reread.GetFlagsByUID(1, flags);
    EXPECT_EQ(flags & kFlagFlagged, kFlagFlagged);
    reread.Close();
  }

  // Purge removes the deleted messages and the user's temporary messages of the folder.
  CEmailStore* temp = area->GetTempStore();
  // Stores a temporary message under a name made of the prefix for user and folder plus "temp0".
  // That prefix is all that ties it to a folder, so "Work" need not exist in this test. The item
  // file is created first and then handed over to the email, whose id must be the same name for
  // FindEmail to find it.
  const auto makeTemp = [temp](const char* user, const char* folder) {
    CStr name;
    BuildTempMessagePrefix(user, folder, name);
    name.Append("temp0");
    std::unique_ptr<CFileStream> stream = temp->GetQueue().CreateItemFile(kQzmlEmailTypeWord, name.GetTextOrEmpty());
    EXPECT_TRUE(stream != nullptr);
    auto email = std::make_unique<CEmail>();
    email->SetId(name.GetTextOrEmpty());
    const std::string text = Message("a@x.org", "b@x.org", "draft");
    stream->Write(static_cast<int32_t>(text.size()), text.data());
    EXPECT_EQ(email->AttachWrittenStream(std::move(stream)), 0);
    EXPECT_EQ(email->WriteStoreFile(), 0);
    return std::string(name.GetTextOrEmpty());
  };
  const std::string ownInbox = makeTemp("alice", "INBOX");
  const std::string ownWork = makeTemp("alice", "Work");
  const std::string otherInbox = makeTemp("bob", "INBOX");
  // Shows that the message can be found before the purge; without this, its absence afterwards
  // would prove nothing.
  ASSERT_NE(temp->FindEmail(ownInbox.c_str()), nullptr);
  Post(id, "acomp=wmel&act=eml&prm=purge");
  // Messages 4 and 5 were undeleted above, so 2 is the one still marked.
  EXPECT_EQ(UIDs("alice", "INBOX"), (std::vector<uint32_t>{1, 3, 4, 5}));
  EXPECT_EQ(temp->FindEmail(ownInbox.c_str()), nullptr);
  // The same user's temporary message for another folder stays, and so does another user's message
  // for a folder of the same name.
  EXPECT_NE(temp->FindEmail(ownWork.c_str()), nullptr);
  EXPECT_NE(temp->FindEmail(otherInbox.c_str()), nullptr);
}

TEST_F(WebMailMessageListTest, MoveAndCopyTheTickedMessagesIntoTheChosenFolder) {
  MakeFolders("alice", {"Work", "Archive"});
  for (const char* subject : {"one", "two", "three"}) File("alice", "INBOX", Message("a@x.org", "b@x.org", subject));
  const std::string id = Open("alice");
  Post(id, "acomp=wmel&act=eml&prm=copy&dlfolders=Work&chk_1=1&chk_3=3");
  // The copies are filed in message order, and message 2, which was not ticked, is left out.
  EXPECT_EQ(Subjects("alice", "Work"), (std::vector<std::string>{"one", "three"}));
  EXPECT_EQ(Flags("alice", "INBOX", 1) & kFlagDeleted, 0);
  // The folder chosen by its title ("Archive" for "archive") and a move: the sources are
  // marked deleted.
  Post(id, "acomp=wmel&act=eml&prm=move&dlfolders=ARCHIVE&chk_2=2");
  EXPECT_EQ(Subjects("alice", "Archive"), (std::vector<std::string>{"two"}));
  EXPECT_EQ(Flags("alice", "INBOX", 2) & kFlagDeleted, kFlagDeleted);
  // The selected folder itself is no target.
  Post(id, "acomp=wmel&act=eml&prm=move&dlfolders=inbox&chk_3=3");
  EXPECT_EQ(Flags("alice", "INBOX", 3) & kFlagDeleted, 0);
  // A move without purge marks its sources and leaves them in place, so message 2 is still
  // counted.
  EXPECT_EQ(UIDs("alice", "INBOX").size(), 3u);
}

TEST_F(WebMailMessageListTest, MoveByKeysTakesEachKeyFromItsOwnFolderOnceAndPurgesOnlyWhatWent) {
  MakeFolders("alice", {"Work", "Target"});
  for (int n = 1; n <= 4; n++) File("alice", "INBOX", Message("a@x.org", "b@x.org", "inbox" + std::to_string(n)));
  for (int n = 1; n <= 8; n++) File("alice", "Work", Message("a@x.org", "b@x.org", "work" + std::to_string(n)));
  const std::string work = std::to_string(PlaceOf("alice", "Work"));
  const std::string id = Open("alice");
  // UID 3 of the selected folder and UID 7 of Work; UID 3 is ticked as well and moves once.
  Post(id, "acomp=wmel&act=eml&prm=" + UrlEncoded("move3," + std::string("7:") + work + "toTarget") + "&chk_3=3");
  // Messages arrive in the order of the keys, and the ticked 3 adds no second copy.
  EXPECT_EQ(Subjects("alice", "Target"), (std::vector<std::string>{"inbox3", "work7"}));
  EXPECT_EQ(Flags("alice", "INBOX", 3) & kFlagDeleted, kFlagDeleted);
  EXPECT_EQ(Flags("alice", "Work", 7) & kFlagDeleted, kFlagDeleted);
  // Without "to" right after the keys nothing happens.
  Post(id, "acomp=wmel&act=eml&prm=move1xtoTarget");
  EXPECT_EQ(Subjects("alice", "Target").size(), 2u);

  // With purge, a key that went leaves its folder; one whose message could not be read
  // stays where it is (its record is missing here), though the key after it went.
  CMailFolderEntry unreadable;
  unreadable.word = Folder("alice", "Work")->GetNextUID();
  unreadable.recordId = 77;
  Folder("alice", "Work")->AddMessageEntry(unreadable);
  Folder("alice", "Work")->SaveMap();
  const std::string broken = std::to_string(unreadable.word) + ":" + work;
  // The unreadable key is put first on purpose: its failure must not stop the two keys after it.
  Post(id, "acomp=wmel&act=eml&prm=" + UrlEncoded("movepurge" + broken + ",2:" + work + ",1toTarget"));
  EXPECT_EQ(Subjects("alice", "Target"), (std::vector<std::string>{"inbox3", "work7", "work2", "inbox1"}));
  const std::vector<uint32_t> workLeft = UIDs("alice", "Work");
  EXPECT_NE(std::find(workLeft.begin(), workLeft.end(), unreadable.word), workLeft.end());
  EXPECT_EQ(std::find(workLeft.begin(), workLeft.end(), 2u), workLeft.end());
  // Message 3 has been marked deleted since the first move and still stays. Moving with purge
  // removes the messages that went, here 1, and not everything marked in the folder.
  EXPECT_EQ(UIDs("alice", "INBOX"), (std::vector<uint32_t>{2, 3, 4}));
}

TEST_F(WebMailMessageListTest, SendersOfTheTickedMessagesJoinTheAddressBook) {
  // The display name carries markup. In the stored contact "<script" is replaced by a space, so
  // next to the space already there the name becomes "Ann", two spaces and ">Lee".
  File("alice", "INBOX", Message("\"Ann <script>Lee\" <ann@x.org>", "alice@example.test", "hi"));
  File("alice", "INBOX", Message("bob@x.org", "alice@example.test", "yo"));
  File("alice", "INBOX", Message("\"=?utf-8?q?Z=C3=B6e?= == Roe\" <zoe@x.org>", "alice@example.test", "hey"));
  // The third sender's name is an encoded word in UTF-8. With the area set to the same charset,
  // the decoded name can be compared directly with the literal below.
  area->SetCharsetName("UTF-8");
  const std::string id = Open("alice");
  // No redraw is asked for.
  EXPECT_FALSE(Handle(id, "acomp=wmel&act=eml&prm=abadd&chk_1=1&chk_2=2"));
  CMailbox* mailbox = Mailbox("alice");
  ASSERT_NE(mailbox->FindContact("ann@x.org"), nullptr);
  EXPECT_STREQ(mailbox->FindContact("ann@x.org")->GetAttribute("name"), "Ann  >Lee");
  ASSERT_NE(mailbox->FindContact("bob@x.org"), nullptr);
  // The third message was not ticked. Its absence here also shows that the next request is what
  // adds it.
  EXPECT_EQ(mailbox->FindContact("zoe@x.org"), nullptr);
  // Nothing ticked: the selected message (the newest, selected at the first drawing).
  Handle(id, "acomp=wmel&act=eml&prm=abadd");
  ASSERT_NE(mailbox->FindContact("zoe@x.org"), nullptr);
  // The encoded word is decoded, and the "==" in the name is stored as a single "-".
  EXPECT_STREQ(mailbox->FindContact("zoe@x.org")->GetAttribute("name"), "Zöe - Roe");
  // The book is on disk.
  EXPECT_NE(ReadTestFile(std::string(mailbox->GetDirectory()) + kAddressBookFileName).find("zoe@x.org"), std::string::npos);
}

TEST_F(WebMailMessageListTest, OpeningAMessageMinimizesTheListAndTheViewStepsThroughIt) {
  FileMany("alice", "INBOX", 4);
  const std::string id = Open("alice");
  Act(id, "acomp=wmel&act=srt&prm=none");
  CWebMailMessageList* list = List(id);
  // With a number as its parameter this action opens that message; with "rfrsh" the same action
  // runs the search.
  EXPECT_TRUE(Handle(id, "acomp=wmel&act=se&prm=3"));
  EXPECT_EQ(list->GetSelectedMessage(), 3u);
  EXPECT_EQ(list->GetSizeState(), kComponentSizeMin);
  // A minimized list writes nothing.
  EXPECT_EQ(Rows(Get(id)), (Keys{"<no list>"}));
  // The view steps: "prev" is the row above (the next number up), "next" the one below.
  EXPECT_TRUE(Handle(id, "acomp=wmev&act=eml&prm=prev"));
  EXPECT_EQ(list->GetSelectedMessage(), 4u);
  // Message 4 is the top row, so the selection stays there, yet a redraw is still asked for.
  EXPECT_TRUE(Handle(id, "acomp=wmev&act=eml&prm=prev"));
  EXPECT_EQ(list->GetSelectedMessage(), 4u);
  // From 4 the steps lead to 3, 2 and 1, and the fourth one stays on the last row.
  for (int step = 0; step < 4; step++) Handle(id, "acomp=wmev&act=eml&prm=next");
  EXPECT_EQ(list->GetSelectedMessage(), 1u);
  // The view's size buttons bring the list back; "max" minimizes it again.
  EXPECT_TRUE(Handle(id, "acomp=wmev&act=SZE&prm=med"));
  EXPECT_EQ(list->GetSizeState(), kComponentSizeMed);
  EXPECT_FALSE(Handle(id, "acomp=wmev&act=eml&prm=next"));  // only while minimized
  EXPECT_TRUE(Handle(id, "acomp=wmev&act=SZE&prm=max"));
  EXPECT_EQ(list->GetSizeState(), kComponentSizeMin);
  // Sending from the view also brings the list back to its medium size.
  EXPECT_TRUE(Handle(id, "acomp=wmev&act=eml&prm=send"));
  EXPECT_EQ(list->GetSizeState(), kComponentSizeMed);
  // The selected message again: selected once more, the list minimized.
  EXPECT_TRUE(Handle(id, "acomp=wmel&act=se&prm=1"));
  EXPECT_EQ(list->GetSizeState(), kComponentSizeMin);
  // The message is already selected and the list already minimized, so the repeated request
  // changes nothing and asks for no redraw.
  EXPECT_FALSE(Handle(id, "acomp=wmel&act=se&prm=1"));
  // An AJAX request acts but asks for no drawing.
  Handle(id, "acomp=wmev&act=SZE&prm=med");
  // The list was just brought back to medium size, so an ordinary request would answer true here.
  // The false answer comes from the ajax parameter, and the selection below shows that the action
  // still ran.
  EXPECT_FALSE(Handle(id, "acomp=wmel&act=se&prm=2", "POST /?ajax=true"));
  EXPECT_EQ(list->GetSelectedMessage(), 2u);
}

TEST_F(WebMailMessageListTest, TheUsersListSettingsTakeEffect) {
  FileMany("alice", "INBOX", 12);
  const std::string id = Open("alice");
  CWebSession* session = server.FindSession(id.c_str(), false);
  session->GetUser()->SetField("emlviewlistcount", "5");
  // The page length is taken from the user's settings while a request is handled, so a changed
  // setting works in a running session without a new login.
  EXPECT_TRUE(Handle(id, "acomp=wmel&act=srt&prm=none"));
  EXPECT_EQ(List(id)->GetPageLength(), 5);
  // With 5 rows to a page the second one starts at offset 5, and 12 - 5 = 7 is its first row.
  EXPECT_EQ(Act(id, "acomp=wmel&act=batch&prm=next"), Range(7, 3));
  session->GetUser()->SetField("emlviewsnippet", "1");
  CTemplate snippets;
  ASSERT_EQ(snippets.LoadFromBuffer("<rows><?QZV_EMAIL_LIST[QZV_CONT,|]?></rows>", nullptr, "s"), 1);
  List(id)->SetTemplate(&snippets);
  const std::string page = Post(id, "acomp=wmel&act=batch&prm=start");
  EXPECT_TRUE(List(id)->GetSnippetFlag());
  // The test messages have bodies of 'b' characters, so a row starting with them shows text from
  // the body and not a key or header.
  EXPECT_NE(page.find("<rows>bbbb"), std::string::npos) << page;
}

TEST_F(WebMailMessageListTest, InAFolderSharedToReadOnlyDeleteAndFlagAreIgnored) {
  MakeFolders("bob", {"Shared", "Writable"});
  MakeFolders("alice", {"Mine"});
  File("bob", "Shared", Message("x@x.org", "bob@example.test", "shared one"));
  File("bob", "Writable", Message("x@x.org", "bob@example.test", "writable one"));
  // "r" lets alice list and read, while "w" also covers the flagging, deleting and filing tried at
  // the end. The messages above were put straight into bob's folders, so these rights played no
  // part in that.
  SetFolderShareRights(Folder("bob", "Shared"), "alice", "r");
  SetFolderShareRights(Folder("bob", "Writable"), "alice", "w");
  const std::string id = Open("alice");
  EXPECT_EQ(Act(id, "acomp=wmfl&act=sf&prm=" + FolderValue("Other Users/bob/Shared")), (Keys{"1"}));
  // A refused action answers false, as nothing has changed that would need drawing.
  EXPECT_FALSE(Handle(id, "acomp=wmel&act=eml&prm=del&chk_1=1"));
  EXPECT_FALSE(Handle(id, "acomp=wmel&act=eml&prm=flg1"));
  EXPECT_FALSE(Handle(id, "acomp=wmel&act=eml&prm=purge"));
  EXPECT_FALSE(Handle(id, "acomp=wmel&act=eml&prm=move&dlfolders=Mine&chk_1=1"));
  // Compares the whole flag byte, so any change to bob's message would show, not just the deleted
  // or flagged bit.
  EXPECT_EQ(Flags("bob", "Shared", 1), kFlagSeen);
  EXPECT_TRUE(UIDs("alice", "Mine").empty());
  // Copying out needs no right of its own.
  EXPECT_TRUE(Handle(id, "acomp=wmel&act=eml&prm=copy&dlfolders=Mine&chk_1=1"));
  EXPECT_EQ(Subjects("alice", "Mine"), (std::vector<std::string>{"shared one"}));
  // Filing into a folder that grants no "i" is refused.
  Post(id, "acomp=wmfl&act=sf&prm=" + FolderValue("Mine"));
  Post(id, "acomp=wmel&act=eml&prm=copy&dlfolders=" + UrlEncoded("Other Users/bob/Shared") + "&chk_1=1");
  EXPECT_EQ(UIDs("bob", "Shared").size(), 1u);
  // Writing rights allow both, and filing into the folder.
  Post(id, "acomp=wmel&act=eml&prm=copy&dlfolders=" + UrlEncoded("Other Users/bob/Writable") + "&chk_1=1");
  // The copy from Mine gets UID 2 in bob's folder, which is the message deleted below.
  EXPECT_EQ(Subjects("bob", "Writable"), (std::vector<std::string>{"writable one", "shared one"}));
  Post(id, "acomp=wmfl&act=sf&prm=" + FolderValue("Other Users/bob/Writable"));
  EXPECT_TRUE(Handle(id, "acomp=wmel&act=eml&prm=flg1"));
  EXPECT_TRUE(Handle(id, "acomp=wmel&act=eml&prm=del&chk_2=2"));
  EXPECT_EQ(Flags("bob", "Writable", 1) & kFlagFlagged, kFlagFlagged);
  EXPECT_EQ(Flags("bob", "Writable", 2) & kFlagDeleted, kFlagDeleted);
}

TEST_F(WebMailMessageListTest, NoRequestReachesAnotherUsersMailWithoutItsRights) {
  MakeFolders("bob", {"Private"});
  MakeFolders("alice", {"Mine"});
  File("bob", "INBOX", Message("x@x.org", "bob@example.test", "bob inbox"));
  File("bob", "Private", Message("x@x.org", "bob@example.test", "bob private"));
  File("alice", "INBOX", Message("x@x.org", "alice@example.test", "alice inbox"));
  // These positions are counted in bob's folder list but sent in alice's session, where the same
  // numbers can mean other folders or none.
  const std::string bobInbox = std::to_string(PlaceOf("bob", "INBOX"));
  const std::string bobPrivate = std::to_string(PlaceOf("bob", "Private"));
  const std::string id = Open("alice");
  // The stored text is kept so that the end of the test can show the message is unchanged, not
  // merely still present.
  const std::string before = ReadBack(*Folder("bob", "Private"), 1);
  // bob's keys name places in alice's own folder list.
  Post(id, "acomp=wmel&act=eml&prm=del&chk_1=1:" + bobInbox + "&chk_2=1:" + bobPrivate);
  Post(id, "acomp=wmel&act=eml&prm=flg1:" + bobPrivate);
  Post(id, "acomp=wmel&act=eml&prm=" + UrlEncoded("movepurge1:" + bobPrivate + "toMine"));
  EXPECT_EQ(Flags("bob", "INBOX", 1), kFlagSeen);
  EXPECT_EQ(Flags("bob", "Private", 1), kFlagSeen);
  EXPECT_EQ(UIDs("bob", "Private"), (std::vector<uint32_t>{1}));
  // bob's folders by path: nothing listed, nothing filed there.
  EXPECT_NE(Post(id, "acomp=wmfl&act=sf&prm=" + FolderValue("Other Users/bob/Private")).find("No Folder selected"),
            std::string::npos);
  // No folder is selected after the refused request, so no list is drawn at all and the search
  // across folders shows nothing of bob's.
  EXPECT_EQ(Act(id, "acomp=wmel&act=se&prm=rfrsh&search=bob&searchwhere=*"), (Keys{"<no list>"}));
  // Selects a folder again so that the next requests have a real source message. The only thing
  // left to stop them is the target.
  Post(id, "acomp=wmfl&act=sf&prm=" + FolderValue("INBOX"));
  Post(id, "acomp=wmel&act=eml&prm=" + UrlEncoded("move1toOther Users/bob/Private") + "&chk_1=1");
  Post(id, "acomp=wmel&act=eml&prm=copy&dlfolders=" + UrlEncoded("Other Users/bob/INBOX") + "&chk_1=1");
  Post(id, "acomp=wmel&act=eml&prm=move&dlfolders=" + UrlEncoded("Other Users/bob/Private") + "&chk_1=1");
  EXPECT_EQ(UIDs("bob", "Private"), (std::vector<uint32_t>{1}));
  EXPECT_EQ(UIDs("bob", "INBOX"), (std::vector<uint32_t>{1}));
  EXPECT_EQ(UIDs("alice", "INBOX"), (std::vector<uint32_t>{1}));
  EXPECT_EQ(ReadBack(*Folder("bob", "Private"), 1), before);
}

TEST_F(WebMailMessageListTest, ActionsWithoutTheSessionsSecureIdChangeNothing) {
  MakeFolders("alice", {"Work"});
  FileMany("alice", "INBOX", 3);
  // Gives the purge below something to remove. With no message marked deleted, a purge that went
  // through would leave the same three UIDs and go unnoticed.
  Folder("alice", "INBOX")->MarkDeletedByUID(3);
  const std::string id = Open("alice");
  for (const std::string& fields : std::vector<std::string>{
           "acomp=wmel&act=eml&prm=del&chk_1=1", "acomp=wmel&act=eml&prm=" + UrlEncoded("movepurge2toWork"),
        std::string("acomp=wmel&act=eml&prm=move&dlfolders=Work&chk_1=1"), std::string("acomp=wmel&act=eml&prm=purge"),
        std::string("acomp=wmel&act=eml&prm=abadd&chk_1=1"), std::string("acomp=wmel&act=eml&prm=flg1")}) {
    // Every action is tried as a POST without the secureid and as a GET with its fields in the
    // address. The folders are checked once after the loop, so a single action that got through
    // would fail the test.
    PostWithoutSecureId(id, fields);
    Request(id, "GET /?" + fields, "");
  }
  EXPECT_EQ(UIDs("alice", "INBOX"), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(Flags("alice", "INBOX", 1), kFlagSeen);
  EXPECT_TRUE(UIDs("alice", "Work").empty());
  EXPECT_EQ(Mailbox("alice")->FindContact("a@x.org"), nullptr);
}

TEST_F(WebMailMessageListTest, ThePagesTags) {
  // The names cover a nested folder, a lower-case name that is shown capitalized, and a name made
  // of characters that must be escaped in HTML.
  MakeFolders("alice", {"work/2024", "zeta", "<b>&\"x'"});
  MakeFolders("bob", {"Drop", "Look"});
  SetFolderShareRights(Folder("bob", "Drop"), "alice", "w");
  SetFolderShareRights(Folder("bob", "Look"), "alice", "r");
  // More than one page of messages, so the controls have a next page to link to.
  FileMany("alice", "work/2024", 25);
  CTemplate tags;
  // The square brackets around the tags are plain template text. They mark where one tag's output
  // ends and the next begins, so that even an empty result can be matched, as in "[up|]".
  ASSERT_EQ(tags.LoadFromBuffer(
                "[<?QZV_EMAILLISTHEADSORT[date,none,up,down]?>|<?QZV_EMAILLISTHEADSORT[size,,up,down]?>]"
                "[<?QZV_SEARCHWHERE?>|<?QZV_SEARCHWHERE*?>][<?QZV_SEARCHTEXT?>][<?QZV_SEARCH[on,off]?>]"
                "[<?QZV_FOLDER_SELECTED[<h2>,,,</h2>]?>][<?QZV_FOLDERLIST[(,)]?>][<?QZV_FOLDERLISTALL[(,)]?>]"
                "[<?QZV_ACLRIGHT!w[readonly]?>][<?QZV_EMAIL_LIST_CONTROLS[F,P,%d-%d, of %d,N,E,_]?>]"
                "[<?QZV_EMAIL_LIST_HEADINGS[i1,t1,l1,i2,t2,l2,i3,t3,l3,i4,t4,l4,i5,t5,l5,i6,t6,l6,i7,t7,l7,i8,t8,l8,i9,t9,l9]?>]"
                "[<?QZV_USER_NAME?>][<?QZV_NOSUCHTAG?>]",
                nullptr, "tags"),
            1);
  const std::string id = Open("alice", &tags);
  const std::string page = Post(id, "acomp=wmfl&act=sf&prm=" + FolderValue("work/2024"));
  const size_t start = page.find("<div id=\"cmpwmel\" data-component=\"wmel\">");
  ASSERT_NE(start, std::string::npos) << page;
  // The headings contain closing div tags of their own, so the cut looks for the first one after
  // the user name, which the template writes near its end.
  const std::string list = page.substr(start, page.find("</div>", page.find("[alice]", start)) - start);
  // Date is the active sort and writes its third option, "up"; size is inactive and writes its
  // empty second one. The slash in the link for work/2024 is encoded twice, first to %2F and then
  // to %252F. On the first page the first and previous controls have no link and show the
  // placeholder, hence the two underscores before "1-20 of 25". Of bob's folders Drop is offered
  // as a target, while the read-only Look is not.
  for (const std::string& piece : std::vector<std::string>{
           "[up|]",
           "[selected|]",
           "[][off]",
           "[<h2><a href=\"#\" data-comp=\"wmel\" data-act=\"sf\" data-prm=\"work\" class=\"fldrhead\">Work</a>\r\n/"
           "<a href=\"#\" data-comp=\"wmel\" data-act=\"sf\" data-prm=\"work%252F2024\" class=\"fldrhead\">2024</a>\r\n</h2>]",
           // Only folders the user may file into; the selected one left out of the first.
           "[(&lt;b&gt;&amp;&quot;x&#39;)(Drafts)(Inbox)(Other Users/bob/Drop)(Sent Items)(Zeta)]",
           "(Sent Items)(Work/2024)(Zeta)]",
           "[]",
           "[__1-20 of 25<a href=\"#\" data-comp=\"wmel\" data-act=\"batch\" data-prm=\"next\">N</a>",
           "<div id=\"i7\"><a href=\"#\" data-comp=\"wmel\" data-act=\"srt\" data-prm=\"date\" class=\"emllstsortheading\" title=\"t7\">"
           "l7<img src=\"img/up.gif\" alt=\"Up\"></a>\r\n</div>",
           "<div id=\"i1\"><a href=\"#\" data-comp=\"wmel\" data-act=\"srt\" data-prm=\"imp\" class=\"emllstsortheading\" title=\"t1\">l1</a>\r\n</div>",
           "[alice]",
           "[<!-- Unknown token: 'QZV_NOSUCHTAG' -->]",
       }) {
    EXPECT_NE(list.find(piece), std::string::npos) << piece << "\n" << list;
  }
  // A search text is written escaped; reversed sorting shows the fourth option; the
  // read-only share shows its text.
  const std::string searched = Post(id, "acomp=wmel&act=srt&prm=date&search=" + UrlEncoded("\"><script>x") + "&searchwhere=*");
  EXPECT_NE(searched.find("[down|][|selected][&quot;&gt;&lt;script&gt;x][on]"), std::string::npos) << searched;
  const std::string shared = Post(id, "acomp=wmfl&act=sf&prm=" + FolderValue("Other Users/bob/Look"));
  EXPECT_NE(shared.find("[readonly]"), std::string::npos) << shared;
  EXPECT_EQ(Post(id, "acomp=wmfl&act=sf&prm=" + FolderValue("Other Users/bob/Drop")).find("[readonly]"),
            std::string::npos);
}

TEST(WebMailMessageKeysTest, KeysReferencesAndSortSubjects) {
  CWebMailMessageList list("wmel", nullptr);
  CMailFolder selected;
  struct KeyCase {
    const char* text;
    uint32_t uid;
    bool keepsFolder;
  };
  // Without a mailbox every folder index names no folder; -1 and no index keep it.
  const KeyCase keys[] = {
      {"5", 5, true}, {"5:-1", 5, true}, {"5:2", 5, false}, {"5%3A2", 5, false}, {"5%3a2", 5, false},
      {"", 0, true},  {"x", 0, true},    {"7:", 7, true},   {"16777216", 0, true},
  };
  for (const KeyCase& c : keys) {
    // The call may replace this pointer, so every case starts again from the selected folder.
    CMailFolder* folder = &selected;
    EXPECT_EQ(list.ParseMessageKey(nullptr, c.text, folder), c.uid) << c.text;
    EXPECT_EQ(folder == &selected, c.keepsFolder) << c.text;
  }
  CMailFolder* folder = &selected;
  // With a value the key comes from the value, 12, and not from the 9 in the field name. Without
  // one, the number in the name is the key.
  EXPECT_EQ(list.ParseCheckedKey(nullptr, "chk_9=12", folder), 12u);
  EXPECT_EQ(list.ParseCheckedKey(nullptr, "chk13", folder), 13u);

  // The name is everything after the second colon, so later colons belong to it, as in "a:b". Text
  // with fewer than two colons is returned whole, "3:name" included.
  const std::pair<const char*, const char*> references[] = {
      {"3:1:name.pdf", "name.pdf"}, {"3:1:a:b", "a:b"}, {"3:name", "3:name"}, {"plain", "plain"}};
  for (const auto& [text, name] : references) {
    CStr out;
    ParseMessageRef(text, out);
    EXPECT_STREQ(out.GetTextOrEmpty(), name) << text;
  }
  // The index is the part between the two colons and must be a number throughout: an empty part
  // and "1x" both give -1, as does text without colons.
  const std::pair<const char*, int32_t> indexes[] = {{"3:12:name.pdf", 12}, {"3::name", -1}, {"3:1x:name", -1}, {"plain", -1}};
  for (const auto& [text, index] : indexes) {
    CStr out;
    // Starts at 0, so an expected -1 must have been written by the call.
    int32_t parsed = 0;
    ParseMessageRef(text, out, &parsed);
    EXPECT_EQ(parsed, index) << text;
  }

  // Prefixes are removed repeatedly and in any case, along with leading spaces, quotes and
  // brackets. A prefix counts when a colon, space or underscore follows: "Re union" becomes
  // "union", but "Report" stays whole. "Fwd" with nothing after it is kept, and "Sv:" isn't
  // treated as a prefix, so the removal stops there.
  const std::pair<const char*, const char*> subjects[] = {
      {"Re: Fw: [Potential SPAM] word", "word"},
      {"RE: FWD: fw: aw: Sv: x", "Sv: x"},
      {"  \"'`\x92_-=<{[( Re_quoted", "quoted"},
      {"[Potential SPAM]: Fwd hello", "hello"},
      {"Report", "Report"},
      {"Re union", "union"},
      {"Fwd", "Fwd"},
      {"", ""},
  };
  for (const auto& [text, sorted] : subjects) {
    // The subject is normalized in place, so each literal is first put into a string of its own.
    CStr subject(text);
    CWebMailMessageList::NormalizeSortSubject(subject);
    EXPECT_STREQ(subject.GetTextOrEmpty(), sorted) << text;
  }
}

}  // namespace
