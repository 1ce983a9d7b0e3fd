// The folder list page in process: the order of the folders, the tree with open and
// closed branches (a closed Work hides its folders but not Work2), titles, the selected
// position, the tags of rows and script entries, the depth limit, shared folders, and
// folder names that try to run script.
#include "mailserver/webapps/webmail/web_mail_folder_list.h"

#include <gtest/gtest.h>

#include <list>
#include <regex>
#include <string>
#include <vector>

#include "mailserver/webapps/webmail/testing/webmail_fixture.h"
#include "shared/web/templates/template.h"

namespace {

// Rows as "<depth>:<title>:<button image>" and entries as "<id>,<parent>,<path>,<shared>".
constexpr char kTestPage[] =
    "<?QZV_FOLDER_DEFAULTLIST[<%QZV_SPACING%>:<%QZV_FOLDERTITLE%>:<%QZV_FOLDERBUTTON%>\n]?>"
    "<?QZV_FOLDER_LIST[<%QZV_SPACING%>:<%QZV_FOLDERTITLE%>:<%QZV_FOLDERBUTTON%>\n]?>"
    "selected=<?QZV_FOLDERSELECTEDID?>\n"
    "<?QZV_FOLDER_JSLIST[entry <%QZV_FOLDERID%>,<%QZV_FOLDERPARENTID%>,<%QZV_FOLDERPATH%>,<%QZV_FOLDERSHARED%>\n]?>";

// Tests that post actions draw the session's own page, taken with FolderList(id) after a Get,
// while tests that only draw build a local page on the fixture's area. Act changes the session's
// page, so a local page would not show its effect.
class WebMailFolderListTest : public WebMailFixture {
 protected:
  // The page drawn for the user's session with the template.
  std::string Draw(CWebMailFolderList& page, const std::string& id, const char* text = kTestPage) {
    CTemplate& used = templates.emplace_back();
    EXPECT_EQ(used.LoadFromBuffer(text, nullptr, "test"), 1);
    page.SetTemplate(&used);
    // The context carries only the session and null for its other two arguments, so this drawing
    // depends on the session and on the state the page already holds.
    CWebSession* session = server.FindSession(id.c_str(), false);
    CWebRequestContext ctx(session, nullptr, nullptr);
    CStr out;
    EXPECT_TRUE(page.RenderBody(ctx, out));
    return out.GetTextOrEmpty();
  }
  // The rows of a drawing, "<depth>:<title>:<image>" each.
  static std::vector<std::string> Rows(const std::string& drawn) {
    std::vector<std::string> rows;
    // A match stops at the image's closing quote and leaves the newline unread, because the next
    // row needs that newline as its own start. Titles must hold no ":" or they would not match,
    // and the "selected=" and "entry" lines are passed over since they do not begin with digits.
    const std::regex row("(?:^|\\n)([0-9]+):([^:\\n]*):[^\\n]*?src=\"img/([a-z]+)\\.gif\"");
    for (std::sregex_iterator it(drawn.begin(), drawn.end(), row), end; it != end; ++it) {
      // The spacing is in steps of kWebMailFolderIndent (16), so it is divided back into a depth:
      // 0 gives 0, 16 gives 1 and 176 gives 11.
      rows.push_back(std::to_string(std::stoi((*it)[1]) / kWebMailFolderIndent) + ":" + (*it)[2].str() + ":" +
                     (*it)[3].str());
    }
    return rows;
  }
  static std::vector<std::string> Entries(const std::string& drawn) {
    std::vector<std::string> entries;
    const std::regex entry("entry ([^\\n]*)");
    for (std::sregex_iterator it(drawn.begin(), drawn.end(), entry), end; it != end; ++it) entries.push_back((*it)[1]);
    return entries;
  }
  // The action travels as a posted form in the session, as a browser would send it, and the
  // response is dropped. Callers draw the page again to see the new state.
  void Act(CWebMailFolderList& page, const std::string& id, const std::string& act, const std::string& path) {
    Post(id, "acomp=wmfl&act=" + act + "&prm=" + FolderValue(path));
    (void)page;
  }

  // Pages keep a pointer to their template, and a std::list never moves its elements when it
  // grows, so templates from earlier drawings stay valid. As a fixture member the list also
  // outlives the pages that are local to a test body.
  std::list<CTemplate> templates;
};

TEST_F(WebMailFolderListTest, FoldersComeInboxDraftsSentThenTheRestSortedIgnoringCase) {
  // The names are given out of order and in mixed case. A plain byte order would put "Other Users"
  // before "beta"; ignoring case puts it between "beta" and "work".
  MakeFolders("alice", {"zeta", "work", "Archive", "INBOX/Sub", "Sent Items/2024", "Drafts/Old", "beta"});
  MakeFolders("bob", {"Projects"});
  Share("bob", "Projects", "alice", "lrs");
  const std::string id = LogIn("alice");
  CWebMailFolderList page("wmfl", area);
  const std::string drawn = Draw(page, id);
  // Entries cover folders in closed branches too, and their ids run on through all groups. A
  // parent id of -1 marks the top level; Projects (10) leads to bob (9), then to Other Users (8),
  // then to -1.
  EXPECT_EQ(Entries(drawn),
            (std::vector<std::string>{"0,-1,INBOX,false", "1,0,INBOX/Sub,false", "2,-1,Drafts,false",
                                      "3,2,Drafts/Old,false", "4,-1,Sent Items,false", "5,4,Sent Items/2024,false",
                                      "6,-1,Archive,false", "7,-1,beta,false", "8,-1,Other Users,true",
                                      "9,8,Other Users/bob,true", "10,9,Other Users/bob/Projects,true",
                                      "11,-1,work,false", "12,-1,zeta,false"}))
      << drawn;
  // The INBOX is selected at the first drawing, and it is first.
  EXPECT_NE(drawn.find("selected=0\n"), std::string::npos) << drawn;
  // Closed branches show their parents only; titles are capitalised.
  EXPECT_EQ(Rows(drawn), (std::vector<std::string>{"0:Inbox:expand", "0:Drafts:expand", "0:Sent Items:expand",
                                                   "0:Archive:fldr", "0:Beta:fldr", "0:Other Users:expand",
                                                   "0:Work:fldr", "0:Zeta:fldr"}))
      << drawn;
}

TEST_F(WebMailFolderListTest, AClosedBranchHidesItsFoldersButNotASiblingThatBeginsWithItsName) {
  MakeFolders("alice", {"Work", "Work/Reports", "Work/Reports/2024", "Work2", "Workshop"});
  const std::string id = LogIn("alice");
  Get(id);
  CWebMailFolderList* page = FolderList(id);
  ASSERT_NE(page, nullptr);
  // The image tells the state of a branch: "fldr" has no sub-folders, "expand" is closed and
  // "collapse" is open.
  EXPECT_EQ(Rows(Draw(*page, id)), (std::vector<std::string>{"0:Inbox:fldr", "0:Drafts:fldr", "0:Sent Items:fldr",
                                                              "0:Work:expand", "0:Work2:fldr", "0:Workshop:fldr"}));
  // Opening Work shows only its direct sub-folder. Reports has a branch of its own, still closed,
  // so 2024 stays hidden.
  Act(*page, id, "ef", "Work");
  EXPECT_EQ(Rows(Draw(*page, id)),
            (std::vector<std::string>{"0:Inbox:fldr", "0:Drafts:fldr", "0:Sent Items:fldr", "0:Work:collapse",
                                      "1:Reports:expand", "0:Work2:fldr", "0:Workshop:fldr"}));
  // Selecting a folder opens its branch as well, so 2024 appears without an "ef" for Reports.
  Act(*page, id, "sf", "Work/Reports");
  EXPECT_EQ(Rows(Draw(*page, id)),
            (std::vector<std::string>{"0:Inbox:fldr", "0:Drafts:fldr", "0:Sent Items:fldr", "0:Work:collapse",
                                      "1:Reports:collapse", "2:2024:fldr", "0:Work2:fldr", "0:Workshop:fldr"}));
  // Closing Work hides the whole subtree, although Reports was opened and never closed itself.
  Act(*page, id, "cf", "Work");
  EXPECT_EQ(Rows(Draw(*page, id)), (std::vector<std::string>{"0:Inbox:fldr", "0:Drafts:fldr", "0:Sent Items:fldr",
                                                              "0:Work:expand", "0:Work2:fldr", "0:Workshop:fldr"}));
}

TEST_F(WebMailFolderListTest, TheSelectedPositionAndTheTagsOfRowsAndEntries) {
  MakeFolders("alice", {"work", "Lone/Child"});
  Share("alice", "work", "bob", "lrs");
  const std::string id = LogIn("alice");
  CWebMailFolderList page("wmfl", area);
  // The folder is stored as "work", so the selection has to match ignoring case.
  page.SelectFolder(Mailbox("alice"), "WORK");
  constexpr char kTags[] =
      "<?QZV_FOLDER_LIST[[<%QZV_FOLDERTITLE%>|<%QZV_SELECTED%>|<%QZV_FOLDERID%>|<%QZV_FOLDERPARENTID%>|"
      "<%QZV_NOSUCHTAG%>|<%OTHER%>]]?>"
      "=<?QZV_FOLDERSELECTEDID?>="
      "<?QZV_FOLDER_JSLIST[{<%QZV_FOLDERTITLEJS%>|<%QZV_FOLDERPATHJS%>|<%QZV_FOLDERPATHESC%>|<%QZV_FOLDERSHARED%>|"
      "<%QZV_NOSUCHTAG%>}]?>";
  // Rows and entries treat unknown tags differently: a row writes nothing for them, which leaves
  // the two empty fields at its end, while an entry writes "<!-- ? -->".
  const std::string drawn = Draw(page, id, kTags);
  // A name below a parent without an entry stands for that parent.
  EXPECT_NE(drawn.find("[Lone||0|0||]"), std::string::npos) << drawn;
  // This template draws only the second list, whose rows count from 0, so Work is row 1 here. A
  // top-level row has parent 0, where a script entry has -1.
  EXPECT_NE(drawn.find("[Work|select|1|0||]"), std::string::npos) << drawn;
  // The selected position counts script entries, not rows: INBOX 0, Drafts 1, Sent Items 2,
  // Lone/Child 3, work 4. Lone takes no number because it has no entry.
  EXPECT_NE(drawn.find("=4="), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("{Child|Lone/Child|Lone%2FChild|false|<!-- ? -->}"), std::string::npos) << drawn;
  // Only the title is capitalised; the path keeps the stored spelling, which later requests send
  // back. The shared flag is also true for a folder that the user shares with others.
  EXPECT_NE(drawn.find("{Work|work|work|true|<!-- ? -->}"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("{Inbox|INBOX|INBOX|false|<!-- ? -->}"), std::string::npos) << drawn;

  // A selected name that the mailbox does not have gives -1 rather than the position of some other
  // folder.
  page.SelectFolder(Mailbox("alice"), "Gone");
  EXPECT_NE(Draw(page, id, kTags).find("=-1="), std::string::npos);
}

TEST_F(WebMailFolderListTest, BranchesDeeperThanTwelveLevelsAreCut) {
  std::string path = "L0";
  std::vector<std::string> paths = {path};
  // Builds a single chain of 15 folders, L0 to L14, three more than the limit lets through.
  for (int level = 1; level < 15; level++) {
    path += "/L" + std::to_string(level);
    paths.push_back(path);
  }
  for (const std::string& folder : paths) MakeFolders("alice", {folder.c_str()});
  const std::string id = LogIn("alice");
  Get(id);
  CWebMailFolderList* page = FolderList(id);
  ASSERT_NE(page, nullptr);
  // Every branch is opened, so the depth limit alone can hide a row.
  for (const std::string& folder : paths) Act(*page, id, "ef", folder);
  const std::vector<std::string> rows = Rows(Draw(*page, id));
  // Three rows are INBOX, Drafts and Sent Items, and twelve are L0 to L11 at depths 0 to 11.
  ASSERT_EQ(rows.size(), 3u + 12u);
  // L11 still shows the image of an open branch, although its sub-folder lies below the limit and
  // is not drawn.
  EXPECT_EQ(rows.back(), "11:L11:collapse");
}

// The "/" of "</script>" makes the name a path: a folder "script>&" below a parent
// "<img ...>'<" that has no entry of its own.
TEST_F(WebMailFolderListTest, FolderNamesAreEscapedEverywhereThePageWritesThem) {
  // The name holds all five characters that HTML escaping must replace, and a "</script>" that
  // would end a script block.
  const char* hostile = "<img src=x onerror=\"alert(1)\">'</script>&";
  MakeFolders("alice", {hostile});
  MakeFolders("bob", {hostile});
  Share("bob", hostile, "alice", "lrs");
  const std::string id = LogIn("alice");
  Get(id);
  Post(id, "acomp=wmfl&act=ef&prm=" + FolderValue("<img src=x onerror=\"alert(1)\">'<"));
  const std::string page = Post(id, "acomp=wmfl&act=ef&prm=" + FolderValue("Other Users"));
  // The checks start at the folder section, so markup that the page writes before it cannot affect
  // them.
  const size_t body = page.find("<section id=\"webmailfolders\">");
  ASSERT_NE(body, std::string::npos) << page;
  const std::string list = page.substr(body);
  EXPECT_EQ(list.find("<img src=x"), std::string::npos) << list;
  EXPECT_EQ(list.find("</script>&"), std::string::npos) << list;
  // The word onerror may remain as text; what must not appear is the raw quote after it, which
  // would make it a working attribute.
  EXPECT_EQ(list.find("onerror=\""), std::string::npos) << list;
  // A row's title has its spaces written as "&nbsp;", while the attribute values checked below
  // keep plain spaces.
  EXPECT_NE(list.find(">&lt;img&nbsp;src=x&nbsp;onerror=&quot;alert(1)&quot;&gt;&#39;&lt;</a>"), std::string::npos)
      << list;
  // The folder below the cut name has no row of its own, but its entry of the page's
  // folder data, in attribute values that nothing ends early.
  EXPECT_NE(list.find("data-title=\"Script&gt;&amp;\" data-path=\"&lt;img src=x onerror=&quot;alert(1)&quot;&gt;&#39;"
                      "&lt;/script&gt;&amp;\""),
            std::string::npos)
      << list;
  // The same name shared by bob reaches alice's page below "Other Users/bob/" and needs the same
  // escaping there.
  EXPECT_NE(list.find("data-path=\"Other Users/bob/&lt;img src=x onerror=&quot;alert(1)&quot;&gt;&#39;&lt;/script&gt;"
                      "&amp;\""),
            std::string::npos)
      << list;
}

}  // namespace
