// The webmail area and the page base in process: the page factory's names, the folder
// selection by name and by index, the INBOX a first drawing makes and selects, the
// decoding of posted values, folder sharing (paths, listing, levels), and that pages act
// only on a POST of the session's own page.
#include "mailserver/webapps/webmail/web_mail_area.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mailserver/webapps/webmail/testing/webmail_fixture.h"
#include "mailserver/webapps/webmail/web_mail_folder_list.h"
#include "mailserver/webapps/webmail/web_mail_sharing.h"
#include "shared/stores/folders/data_acl.h"

namespace {

// Drives the webmail area, its folder list page and the sharing helpers in process, partly by
// direct calls and partly by requests sent through the fixture. LogIn gives the session id that
// Get, Post and FolderList take, and the tests that inspect a session's page draw it with Get
// before they ask FolderList for it. Several tests walk a table of inputs and expected results.
// Folders and mailboxes are compared by pointer where it matters whose they are, so an equal name
// in another mailbox does not pass.
class WebMailAreaTest : public WebMailFixture {};

TEST_F(WebMailAreaTest, ThePageFactoryKnowsItsPagesByTheirFirstFourLettersIgnoringCase) {
  // Four letters must match from the start: "wmflextra" still gives the folder list, "wmf" is one
  // letter short, and "xwmfl" has the right letters one place too late.
  const struct {
    const char* name;
    bool folderList;
  } rows[] = {
      {"wmfl", true}, {"WMFL", true}, {"wmflextra", true}, {"WmFl", true},
      {"wmf", false}, {"xwmfl", false}, {"", false}, {"webmail", false},
  };
  CWebSession session;
  for (const auto& row : rows) {
    std::unique_ptr<CWebComponent> page(area->CreateComponent(&session, row.name));
    // A dynamic_cast of a null pointer gives null, so a name that yields no page at all also
    // counts as "not the folder list".
    EXPECT_EQ(dynamic_cast<CWebMailFolderList*>(page.get()) != nullptr, row.folderList) << row.name;
    if (page != nullptr) {
      EXPECT_EQ(page->GetTemplate(), area->GetFolderListTemplate());
      EXPECT_EQ(page->GetSizeState(), kComponentSizeMed);
    }
  }
  EXPECT_EQ(area->CreateComponent(&session, nullptr), nullptr);
}

TEST_F(WebMailAreaTest, SelectFolderTakesNamesAndIndicesAndKeepsTheMessageForTheSameName) {
  MakeFolders("alice", {"Work", "Private"});
  CMailbox* mailbox = Mailbox("alice");
  // The mailbox is asked which folder stands at index 0, because the "#0" rows must resolve to
  // that name.
  const char* first = mailbox->GetFolderNameAt(0);
  ASSERT_NE(first, nullptr);
  CWebMailFolderList page("wmfl", area);
  // The rows run in order against one page, so each starts from the selection the row before it
  // left. "WORK" after "Work" is no change and keeps the first spelling. "#0" is replaced by the
  // folder's name, while "#99", "#x" and "#" match no index and stay selected as the text itself.
  const struct {
    const char* text;
    int32_t changed;
    const char* selected;
    bool messageKept;
  } rows[] = {
      {"Work", 1, "Work", false},
      {"WORK", 0, "Work", true},
      {"#0", 1, first, false},
      {"#0", 0, first, true},
      {"#99", 1, "#99", false},
      {"#x", 1, "#x", false},
      {"#", 1, "#", false},
      {"Other Users/bob/INBOX", 1, "Other Users/bob/INBOX", false},
  };
  for (const auto& row : rows) {
    // Message 42 is selected again before each row, so a 0 afterwards shows that SelectFolder
    // dropped it.
    page.SelectMessage(42, nullptr);
    EXPECT_EQ(page.SelectFolder(mailbox, row.text), row.changed) << row.text;
    EXPECT_STREQ(page.GetSelectedFolderText(), row.selected) << row.text;
    EXPECT_EQ(page.GetSelectedMessage(), row.messageKept ? 42u : 0u) << row.text;
  }
}

TEST_F(WebMailAreaTest, TheFirstDrawingMakesAndSelectsTheInbox) {
  // A mailbox made with no folders at all.
  ASSERT_EQ(root.CreateMailboxFor("carl@example.test"), 0);
  CMailbox* mailbox = Mailbox("carl");
  // The delete has to succeed: with the INBOX still there, the drawing below would have nothing to
  // make.
  ASSERT_EQ(mailbox->DeleteFolder("INBOX"), kMailboxOk);
  const std::string id = LogIn("carl");
  const std::string page = Get(id);
  // The page shows the title, which CapitaliseFolderTitle turns from "INBOX" into "Inbox"; the
  // selection keeps the stored name.
  EXPECT_NE(page.find("Inbox"), std::string::npos) << page;
  CWebMailFolderList* list = FolderList(id);
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->GetSelectedFolderText(), "INBOX");
  EXPECT_NE(mailbox->FindOpenFolder("INBOX"), nullptr);
}

TEST_F(WebMailAreaTest, AUserWithoutAMailboxSeesNoMailbox) {
  const std::string page = Get(LogIn("carl"));
  EXPECT_NE(page.find(kWebMailNoMailbox), std::string::npos) << page;
  // Drawing the page must not create the missing mailbox as a side effect.
  EXPECT_EQ(root.FindMailbox("carl@example.test"), nullptr);
}

TEST_F(WebMailAreaTest, ASwitchedOffAreaServesNoPage) {
  const std::string id = LogIn("alice");
  // The area is switched off after the login, so a session that already exists meets the refusal;
  // the same id is served again once the value is back at 1.
  area->enabled = 0;
  const std::string page = Get(id);
  // rfind with start position 0 can match only at the very beginning, so this checks the status
  // line and not a mention further down.
  EXPECT_EQ(page.rfind("HTTP/1.1 404", 0), 0u) << page;
  EXPECT_EQ(page.find("cmpwmfl"), std::string::npos);
  EXPECT_FALSE(area->AcceptsUser(server.FindSession(id.c_str(), false)->GetUser()));
  area->enabled = 1;
  EXPECT_NE(Get(id).find("cmpwmfl"), std::string::npos);
}

TEST_F(WebMailAreaTest, DecodeFormValueUndoesTwoUrlEncodingsAndLatinEntities) {
  // Exactly two decodings are undone: "A%252FB" becomes "A%2FB" and then "A/B", while "a%252541"
  // stops at "a%41". A decoded zero byte ends the text, so "ab%2500cd" leaves "ab", and "%2500"
  // leaves nothing and returns false.
  const struct {
    const char* posted;
    const char* decoded;
    bool nonEmpty;
  } rows[] = {
      {"Work", "Work", true},
      {"A%252FB", "A/B", true},
      {"Caf&eacute;", "Caf\xE9", true},
      {"a%252541", "a%41", true},
      {"ab%2500cd", "ab", true},
      {"", "", false},
      {"%2500", "", false},
  };
  for (const auto& row : rows) {
    CStr out;
    EXPECT_EQ(DecodeFormValue(row.posted, out), row.nonEmpty) << row.posted;
    EXPECT_STREQ(out.GetTextOrEmpty(), row.decoded) << row.posted;
  }
}

TEST_F(WebMailAreaTest, ShareLevelsAreTheLetterSetsHeldInFull) {
  // A level counts only when its whole letter set is there, in any order: "wiptelr" lacks the s
  // and so gives neither w nor r. "lrswipkxtea" has the sets for w and r but lacks c and d, so it
  // does not reach a.
  const struct {
    const char* letters;
    const char* levels;
  } rows[] = {
      {"lrs", "r"},         {"wiptelrs", "wr"},  {"cxkdawiptelrs", "awr"}, {"srlepitwadkxc", "awr"},
      {"lr", ""},           {"", ""},            {"wiptelr", ""},         {"lrswipkxtea", "wr"},
  };
  for (const auto& row : rows) {
    CStr text(row.letters);
    ACLToShareRights(text);
    EXPECT_STREQ(text.GetTextOrEmpty(), row.levels) << row.letters;
  }
}

TEST_F(WebMailAreaTest, SetFolderShareRightsWritesTheFirstLevelsLettersAndSavesThem) {
  MakeFolders("bob", {"Projects"});
  CMailFolder* folder = Mailbox("bob")->GetFolder("Projects");
  // Which level wins does not depend on its place in the text: "raw" starts with r and still
  // stores the full set of a. The rows write to the same folder and user, one after the other.
  const struct {
    const char* levels;
    const char* rights;
  } rows[] = {{"r", "lrs"}, {"wr", "wiptelrs"}, {"raw", "cxkdawiptelrs"}, {"x", "cxkdawiptelrs"}};
  for (const auto& row : rows) {
    SetFolderShareRights(folder, "alice", row.levels);
    // A new CDataACL is built from the folder's path, so the check reads the saved rights and not
    // those held by the folder object.
    CDataACL stored(folder->GetPath());
    CStr rights;
    ASSERT_EQ(stored.GetRights("alice", rights), 0) << row.levels;
    CStr expected(row.rights);
    CDataACL::NormaliseRights(expected);
    // Containment in both directions means equal sets, whatever order the letters are stored in.
    EXPECT_TRUE(RightsContainAll(rights.GetTextOrEmpty(), expected.GetTextOrEmpty()) == 1 &&
                RightsContainAll(expected.GetTextOrEmpty(), rights.GetTextOrEmpty()) == 1)
        << row.levels << ": " << rights.GetTextOrEmpty();
  }
  // A null folder and an empty user name must be tolerated; these two calls have no result to
  // check beyond returning.
  SetFolderShareRights(nullptr, "alice", "r");
  SetFolderShareRights(folder, "", "r");
}

TEST_F(WebMailAreaTest, SharedPathsResolveOnlyWithTheRight) {
  MakeFolders("bob", {"Projects", "Team/Plans"});
  MakeFolders("alice", {"Other users/bob/Projects"});
  Share("bob", "Projects", "alice", "lrs");
  Share("bob", "Team/Plans", "alice", "l");
  CMailbox* alice = Mailbox("alice");
  CMailbox* bob = Mailbox("bob");
  // shared tells that the path lies under the other users' prefix, even when no folder is found.
  // The name after the owner ignores case ("projects"), the prefix does not. The right asked for
  // must be among those granted: Team/Plans was shared with "l" alone, so 'l' finds it and 'r'
  // does not.
  const struct {
    const char* path;
    char right;
    bool found;
    bool shared;
    CMailbox* owner;
  } rows[] = {
      {"Other Users/bob/Projects", 'r', true, true, bob},
      {"Other Users/bob/projects", 'r', true, true, bob},
      {"Other Users/bob/Projects", 'i', false, true, nullptr},
      {"Other Users/bob/Team/Plans", 'r', false, true, nullptr},
      {"Other Users/bob/Team/Plans", 'l', true, true, bob},
      {"Other Users/bob/INBOX", 'r', false, true, nullptr},
      {"Other Users/bob", 'r', false, true, nullptr},
      {"Other Users/bob/", 'r', false, true, nullptr},
      {"Other Users/nobody/Projects", 'r', false, true, nullptr},
      {"Other Users/carl/INBOX", 'r', false, true, nullptr},
      // The prefix in other case names an own folder.
      {"Other users/bob/Projects", 'r', true, false, alice},
      {"Projects", 'r', false, false, nullptr},
      {"INBOX", 'r', true, false, alice},
  };
  for (const auto& row : rows) {
    // Each row gets its own session, so a mailbox opened for one path cannot be mistaken for the
    // result of the next.
    CMailboxSession session;
    bool shared = false;
    CMailFolder* folder = GetSharedMailboxPath(*area, alice, row.path, &session, "alice", row.right, shared);
    EXPECT_EQ(folder != nullptr, row.found) << row.path << " " << row.right;
    EXPECT_EQ(shared, row.shared) << row.path;
    if (folder != nullptr && row.owner == bob) {
      EXPECT_EQ(session.GetMailbox(), bob) << row.path;
      EXPECT_STREQ(session.GetName(), kWebMailSessionClient);
    } else {
      // An own folder or a refused path must leave no mailbox in the session.
      EXPECT_EQ(session.GetMailbox(), nullptr) << row.path;
    }
  }
  // Selecting an own folder lets the other user's mailbox go.
  CMailboxSession session;
  bool shared = false;
  ASSERT_NE(GetSharedMailboxPath(*area, alice, "Other Users/bob/Projects", &session, "alice", 'r', shared), nullptr);
  // bob's mailbox lists a client while the session holds it, which gives the null check at the end
  // its meaning.
  ASSERT_NE(bob->ListClientNames(), nullptr);
  ASSERT_NE(GetSharedMailboxPath(*area, alice, "INBOX", &session, "alice", 'r', shared), nullptr);
  EXPECT_EQ(session.GetMailbox(), nullptr);
  EXPECT_EQ(bob->ListClientNames(), nullptr);
}

TEST_F(WebMailAreaTest, SharedFoldersAreListedAfterTheOwnOnesWithTheirParents) {
  MakeFolders("bob", {"Projects", "Secret"});
  Share("bob", "Projects", "alice", "lrs");
  Share("bob", "Secret", "carl", "lrs");
  std::unique_ptr<CUser> alice;
  ASSERT_EQ(db->FindUser("alice", alice, false), 0);
  // Each name is followed by "|", so one comparison covers the order, the count and the spelling;
  // a null list gives an empty text.
  const auto join = [](const std::unique_ptr<CSZList>& list) {
    std::string text;
    for (int32_t i = 0; list != nullptr && i < list->GetCount(); i++) text += std::string(list->GetAt(i)) + "|";
    return text;
  };
  // The last argument adds the parents "Other Users" and "Other Users/bob", which are no folders
  // of their own. Secret was shared with carl and must not show up for alice.
  EXPECT_EQ(join(area->ListSharedFolders(Mailbox("alice"), alice.get(), 0, true)),
            "INBOX|Drafts|Sent Items|Other Users|Other Users/bob|Other Users/bob/Projects|");
  EXPECT_EQ(join(area->ListSharedFolders(Mailbox("alice"), alice.get(), 0, false)), "INBOX|Drafts|Sent Items|Other Users/bob/Projects|");
  // Projects was shared with "lrs", so asking for 'w' drops it, and its parents go with it.
  EXPECT_EQ(join(area->ListSharedFolders(Mailbox("alice"), alice.get(), 'w', true)), "INBOX|Drafts|Sent Items|");
  EXPECT_EQ(join(area->ListSharedFolders(Mailbox("alice"), nullptr, 0, true)), "INBOX|Drafts|Sent Items|");
  EXPECT_EQ(area->ListSharedFolders(nullptr, alice.get(), 0, true), nullptr);
}

// Every action needs a POST carrying the session's own "secureid", the form token its
// pages write: the cookie alone (a form of another site), another session's token or id,
// or the token in a GET changes nothing. The page carries the token and never the id.
TEST_F(WebMailAreaTest, ActionsRunOnlyForThePostOfTheSessionsOwnPage) {
  MakeFolders("alice", {"Work", "Work/Reports"});
  const std::string id = LogIn("alice");
  const std::string other = LogIn("bob");
  const std::string shown = Get(id);
  EXPECT_NE(shown.find("NAME=\"secureid\" VALUE=\"" + FormToken(id) + "\""), std::string::npos) << shown;
  EXPECT_EQ(shown.find(id), std::string::npos) << shown;
  CWebMailFolderList* list = FolderList(id);
  ASSERT_NE(list, nullptr);
  const std::string select = "acomp=wmfl&act=sf&prm=" + FolderValue("Work");
  PostWithoutSecureId(id, select);
  // Both the id and the form token of bob's session are tried under alice's cookie.
  for (const std::string& foreign : {other, FormToken(other)}) {
    Request(id, "POST /", "secureid=" + UrlEncoded(foreign) + "&" + select);
  }
  Get(id, "?secureid=" + UrlEncoded(FormToken(id)) + "&" + select);
  EXPECT_STREQ(list->GetSelectedFolderText(), "INBOX");
  // The list of open folders is made by the first Open, so null shows that none of the refused
  // requests got that far.
  EXPECT_EQ(list->GetOpenFolders(), nullptr);

  const std::string page = Post(id, select);
  EXPECT_STREQ(list->GetSelectedFolderText(), "Work");
  ASSERT_NE(list->GetOpenFolders(), nullptr);
  EXPECT_TRUE(list->GetOpenFolders()->ContainsNoCase("Work"));
  // Selecting a folder also opens its branch, which is why the child's title is now on the page.
  EXPECT_NE(page.find("Reports"), std::string::npos);
  // The lower-case "work" must close the branch that was opened as "Work".
  Post(id, "acomp=wmfl&act=cf&prm=" + FolderValue("work"));
  EXPECT_FALSE(list->GetOpenFolders()->ContainsNoCase("Work"));
  Post(id, "acomp=wmfl&act=ef&prm=" + FolderValue("Work"));
  EXPECT_TRUE(list->GetOpenFolders()->ContainsNoCase("Work"));
  // "acomp" must be there and not empty; any page's name does.
  Post(id, "acomp=&act=sf&prm=" + FolderValue("INBOX"));
  EXPECT_STREQ(list->GetSelectedFolderText(), "Work");
  Post(id, "acomp=wmel&act=sf&prm=" + FolderValue("INBOX"));
  EXPECT_STREQ(list->GetSelectedFolderText(), "INBOX");
}

// Names, indices and paths of another user's folders show nothing of them without a
// right: an index names a folder of the user's own mailbox only.
TEST_F(WebMailAreaTest, AUserNeverReachesAnotherUsersFoldersWithoutARight) {
  MakeFolders("bob", {"Bobs Plans"});
  const std::string id = LogIn("alice");
  Get(id);
  CWebMailFolderList* list = FolderList(id);
  ASSERT_NE(list, nullptr);
  std::unique_ptr<CUser> alice;
  ASSERT_EQ(db->FindUser("alice", alice, false), 0);
  // The names cover a path without a right, a bare name from bob's mailbox, indices, and dots that
  // try to climb out of a mailbox.
  for (const char* posted : {"Other Users/bob/INBOX", "Other Users/bob/Bobs Plans", "Bobs Plans", "#1", "#2", "#3",
                             "Other Users/bob", "../bob", "Other Users/bob/../alice/INBOX"}) {
    const std::string page = Post(id, "acomp=wmfl&act=sf&prm=" + FolderValue(posted));
    EXPECT_EQ(page.find("Bobs Plans"), std::string::npos) << posted;
    bool shared = false;
    CMailFolder* folder = list->GetSelectedFolder(alice.get(), Mailbox("alice"), shared);
    // A posted value may well resolve to a folder, but then it has to be the very object alice's
    // own mailbox holds under that name.
    if (folder != nullptr) {
      EXPECT_EQ(folder, Mailbox("alice")->FindOpenFolder(folder->GetName())) << posted;
    }
    EXPECT_EQ(folder != nullptr && Mailbox("bob")->FindOpenFolder(folder->GetName()) == folder, false) << posted;
    // A refused path must not leave bob's mailbox held by alice's session either.
    EXPECT_EQ(Mailbox("bob")->ListClientNames(), nullptr) << posted;
  }
}

}  // namespace
