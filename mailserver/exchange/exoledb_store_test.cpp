// The Exchange mailbox access point: opening a mailbox of the Maildir++ stand-in, and the
// error texts of the store.
#include "mailserver/exchange/exoledb_store.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "mailserver/exchange/exoledb_mailbox.h"
#include "mailserver/exchange/testing/exoledb_mailbox_tree.h"
#include "shared/base/lists/sz_list.h"

namespace {

// Checks the wording built for each kind of error code, the query text, and what OpenMailbox
// returns and hands out. The opening test goes through its states in order with one store and one
// mailbox pointer, adding folders to the tree as it goes, so its steps depend on those before
// them.
std::string Text(const CStr& text) { return text.GetTextOrEmpty(); }

// One case for each branch of ExOleDBErrorText. The last code shows up as a signed number:
// 0x8007053d read as a signed 32-bit value is -2147023555.
TEST(ExOleDBErrors, TextsOfTheCodes) {
  struct Case {
    uint32_t code;
    const char* text;
  } cases[] = {
      {0x800A0E7A,
       "Error 0x800a0e7a: Provider cannot be found, check Exchange 2k or higher is installed on "
       "the local machine"},
      {0x8055002B, "Error 0x8055002b: Processing ORDER BY clause in the SQL statement"},
      {0x80070002, "Error 0x80070002:The system cannot find the file specified."},
      {0x8007053D,
       "Error 0x8007053d:Error -2147023555, often this means the Exchange store is not mounted, "
       "or the service not running - sometimes caused  by low diskspace on the Exchange "
       "installed drive"},
  };
  for (const Case& c : cases) {
    CStr text("stale");
    EXPECT_EQ(ExOleDBErrorText(c.code, &text), -1);
    EXPECT_EQ(Text(text), c.text);
  }

  CExOleDBStore store;
  store.SetError("Couldn't bind", 0x80070002);
  EXPECT_EQ(Text(store.GetLastErrorText()),
            "Couldn't bind: The system cannot find the file specified. (0x80070002)");
  EXPECT_EQ(store.GetLastError(), 0x80070002u);
  // With code 0 the message stands alone, without a code in brackets, and the earlier code is
  // overwritten.
  store.SetError("Open Mailbox Exception", 0);
  EXPECT_EQ(Text(store.GetLastErrorText()), "Open Mailbox Exception");
  EXPECT_EQ(store.GetLastError(), 0u);
}

TEST(ExOleDBQueries, TemplatesTakeTheUrlAtEveryMark) {
  EXPECT_EQ(BuildExOleDBQuery(nullptr, "U", kExOleDBFolderQueryHead, kExOleDBFolderQueryTail),
            "select   \"DAV:href\", \"DAV:isfolder\", \"DAV:ishidden\", \"DAV:iscollection\" from "
            "scope ('deep traversal of \"U\"')  WHERE \"DAV:isfolder\" = true AND "
            "\"DAV:ishidden\" = false");
  EXPECT_EQ(BuildExOleDBQuery("", "U", "<", ">"), "<U>");
  // Both marks take the URL, head and tail are left out once there is a template, and the closing
  // % without an s stays.
  EXPECT_EQ(BuildExOleDBQuery("from \"%s\" or \"%s\" 100%", "U", "<", ">"),
            "from \"U\" or \"U\" 100%");
}

TEST(ExOleDBStoreOpen, AddressesProviderAndMailboxes) {
  ExOleDBMailboxTree tree;
  CExOleDBStore store;
  std::unique_ptr<CExOleDBMailbox> mailbox;
  CStr error;
  // No local part or no domain: nothing is made.
  for (const char* address : {"", "jm", "@example.test", "jm@"}) {
    error.Empty();
    EXPECT_EQ(store.OpenMailbox("admin", "secret", address, &mailbox, &error), kExOleDBNoMailbox)
        << address;
    EXPECT_EQ(Text(error), "No mailbox specified") << address;
    // Holds because the address is checked before the mailbox object is made.
    EXPECT_EQ(mailbox, nullptr);
  }
  // Without data/exchange/ there is no provider; the mailbox object is handed out anyway.
  EXPECT_EQ(store.OpenMailbox("", "", "jm@example.test", &mailbox, &error), kExOleDBFailed);
  EXPECT_EQ(Text(error), "Error 0x800a0e7a: Provider cannot be found, check Exchange 2k or higher "
                         "is installed on the local machine");
  ASSERT_NE(mailbox, nullptr);
  CSZList folders;
  EXPECT_EQ(mailbox->ListFolders(&folders), kExOleDBFailed);

  tree.MakeMailbox("example.test", "jm");
  // With the provider's folder now there, the error moves from the missing provider to the missing
  // mailbox.
  EXPECT_EQ(store.OpenMailbox("", "", "nobody@example.test", &mailbox, &error), kExOleDBFailed);
  EXPECT_EQ(Text(error), "Error 0x80070002:The system cannot find the file specified.");
  // Parts that would leave the mailbox's folder are refused, whatever lies there.
  std::filesystem::create_directories(tree.Folder() + "data/exchange/jm");
  // The 0x8007007b expected for these differs from the 0x80070002 of a mailbox not found, so a
  // refusal cannot be mistaken for a failed lookup. For "jm@." the folder just made would be found
  // if the dot were followed as a path.
  for (const char* address : {"jm@..", "jm@.", "a\\b@example.test", "..@example.test", "jm@a/b"}) {
    EXPECT_EQ(store.OpenMailbox("", "", address, &mailbox, &error), kExOleDBFailed) << address;
    EXPECT_EQ(Text(error), "Error 0x8007007b:The filename, directory name, or volume label syntax "
                           "is incorrect.")
        << address;
  }
  // Display name and brackets are dropped: only jm and example.test reach the URL.
  EXPECT_EQ(store.OpenMailbox("admin", "secret", "Jane Miller <jm@example.test>", &mailbox, &error), 0);
  EXPECT_EQ(Text(mailbox->GetMailboxUrl()), "file://./backofficestorage/admin/example.test/MBX/jm");
}

}  // namespace
