// Tests of the mbox import source: an mbox file written by Python's mailbox.mbox (3,000
// mails, separators across the 1 MB pieces, a line longer than a piece, the last mail
// without a final line feed) gives exactly the messages mailbox.mbox lists, each its
// get_bytes with CR LF line ends; and the small cases that
// writers other than Python make (bytes before the first separator, no separator at all,
// CR LF files), and a path that is no file.
#include "shared/stores/import/mbox_import.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/email/message/email.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/stores/import/testing/python_mbox.h"

namespace {

struct Given {
  std::string raw;
  int32_t flags = 0;
};

std::vector<Given> ReadAll(CMboxImport& source, std::vector<std::string>* folders = nullptr) {
  std::vector<Given> out;
  CStr name;
  while (source.NextFolder(name)) {
    if (folders != nullptr) folders->push_back(name.GetTextOrEmpty());
    int32_t flags = -1;
    while (std::unique_ptr<CEmail> email = source.NextMessage(flags)) {
      std::unique_ptr<CStr> raw = email->ReadRawRange(0, static_cast<int32_t>(email->GetRawLength()));
      out.push_back(Given{raw ? std::string(raw->GetTextOrEmpty(), raw->GetLength()) : "", flags});
    }
  }
  return out;
}

TEST(MboxImportTest, EveryMessagePythonWroteAsItReadsIt) {
  ScopedTestFolder base;
  const std::string path = base.Join("bob.mbox");
  std::vector<PythonMboxMessage> expected;
  ASSERT_EQ(WritePythonMbox(path, 3000, 1767261600, expected), "");
  CMboxImport source;
  ASSERT_EQ(source.Open(path.c_str()), 0);
  std::vector<std::string> folders;
  const std::vector<Given> given = ReadAll(source, &folders);
  EXPECT_EQ(folders, std::vector<std::string>{"INBOX"});
  ASSERT_EQ(given.size(), expected.size());
  int wrong = 0;
  for (size_t at = 0; at < given.size() && wrong < 5; at++) {
    SCOPED_TRACE(at);
    const std::string want = LineFeedsToCrLf(expected[at].bytes);
    if (given[at].raw != want) {
      wrong++;
      ADD_FAILURE() << "length " << given[at].raw.size() << " for " << want.size() << ", begins "
                    << given[at].raw.substr(0, 60);
    }
    EXPECT_EQ(given[at].flags, 0);
  }
  EXPECT_EQ(wrong, 0);
}

TEST(MboxImportTest, FilesOfOtherWriters) {
  struct Row {
    const char* content;
    std::vector<std::string> messages;
  };
  const Row rows[] = {
      // Bytes before the first separator are no message; CR LF stays CR LF.
      {"junk\r\nFrom a@x Thu Jan  1 10:00:00 2026\r\nSubject: one\r\n\r\nbody\r\n"
       "From b@x Thu Jan  1 10:01:00 2026\r\nSubject: two\r\n\r\nbody\r\n",
       {"Subject: one\r\n\r\nbody\r\n", "Subject: two\r\n\r\nbody\r\n"}},
      // Without an empty line before the next separator the last line is kept whole.
      {"From a@x Thu Jan  1 10:00:00 2026\nSubject: one\n\nbody\nFrom b@x Thu Jan  1 10:01:00 2026\nSubject: two\n\n",
       {"Subject: one\r\n\r\nbody\r\n", "Subject: two\r\n"}},
      {"no separator at all\n", {}},
  };
  ScopedTestFolder base;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.content);
    ASSERT_TRUE(WriteTestFile(base.Join("box"), row.content));
    CMboxImport source;
    ASSERT_EQ(source.Open(base.Join("box").c_str()), 0);
    std::vector<std::string> raws;
    for (const Given& given : ReadAll(source)) raws.push_back(given.raw);
    EXPECT_EQ(raws, row.messages);
  }
  CMboxImport source;
  EXPECT_EQ(source.Open(base.Join("missing").c_str()), -9);
  EXPECT_EQ(source.Open(base.Path().c_str()), -9);
  CStr name;
  EXPECT_FALSE(source.NextFolder(name));
}

}  // namespace
