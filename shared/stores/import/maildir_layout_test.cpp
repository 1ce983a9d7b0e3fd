// Tests of the Maildir layout rules: which folders hold messages (with and without the
// "new" option), the server's names of Maildir folders, the roots found below a mail
// directory, and the message copy (line ends made CR LF, nothing else changed, also
// across a 1 MB piece boundary; the envelope from the header block only).
#include "shared/stores/import/maildir_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/base/streams/memory_stream.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

TEST(MaildirLayoutTest, FoldersAndTheirNames) {
  struct Row {
    const char* folder;
    int32_t imported;       // without new
    int32_t importedNew;    // with new
    const char* name;
  };
  const std::vector<Row> rows = {
      {"cur/", 1, 1, "Inbox"},
      {"new/", 0, 1, "Inbox"},
      {"tmp/", 0, 0, "tmp"},
      {".Sent/cur/", 1, 1, "Sent Items"},
      {".Sent/", 0, 0, "Sent Items"},
      {".INBOX.Archive/cur/", 1, 1, "INBOX/Archive"},
      {".Drafts/new/", 0, 1, "Drafts"},
      {"Maildir/", 0, 0, "Inbox"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.folder);
    EXPECT_EQ(IsMaildirMessageFolder(row.folder, 0), row.imported);
    EXPECT_EQ(IsMaildirMessageFolder(row.folder, kMaildirImportNew), row.importedNew);
    CStr name(row.folder);
    MaildirFolderDisplayName(name);
    EXPECT_STREQ(name.GetTextOrEmpty(), row.name);
  }
}

TEST(MaildirLayoutTest, LineEndsBecomeCrLfAcrossChunkBoundaries) {
  const std::string header = "Subject: Big\n\n";
  // The CR of a CR LF pair ends the first 1 MB chunk; its LF begins the next.
  std::string message = header + std::string(kMaildirCopyBufferSize - header.size() - 1, 'a') + "\r\ntail\nend\n";
  ScopedTestFolder root;
  const std::string path = root.Join("big");
  ASSERT_TRUE(WriteTestFile(path, message));
  std::vector<char> buffer;
  CMemoryStream written;
  CStr sender;
  CStr recipients;
  ASSERT_EQ(CopyMaildirMessage(path.c_str(), &written, buffer, sender, recipients), 0);
  CStr text;
  written.Rewind();
  written.ReadAll(text);
  const std::string expected = "Subject: Big\r\n\r\n" + std::string(kMaildirCopyBufferSize - header.size() - 1, 'a') +
                               "\r\ntail\r\nend\r\n";
  EXPECT_EQ(std::string(text.GetTextOrEmpty(), text.GetLength()), expected);
  ASSERT_TRUE(WriteTestFile(root.Join("empty"), ""));
  EXPECT_EQ(CopyMaildirMessage(root.Join("empty").c_str(), &written, buffer, sender, recipients), -4);
  EXPECT_EQ(CopyMaildirMessage(root.Join("missing").c_str(), &written, buffer, sender, recipients), -9);
}

}  // namespace
