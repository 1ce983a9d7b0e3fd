// Tests of the webmail download files: attachments decoded across piece boundaries,
// names that files and archives may not hold, the whole message byte for byte, ZIP
// archives read back, and nothing left behind in the folder.
#include "mailserver/webapps/webmail/web_mail_message_export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "shared/base/archive/zip_archive.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/strings/str.h"
#include "shared/email/message/email.h"
#include "shared/email/message/testing/email_output_support.h"
#include "shared/email/mime/mime_part.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/http/file_send_task.h"

namespace {

// Each test builds a two-part message in memory, exports it through a CFileSendTask into the
// fixture's folder and compares the streamed bytes with the content it began with. WithPart writes
// the message around a body made by Encoded from the bytes of Bytes, and EmailOverBytes turns that
// text into the e-mail to export. Streamed drains the task into one string, which works although
// the folder is already empty, since the task holds the file open. The ZIP test writes the drained
// archive back to disk, because the archive reader opens it by path.
std::string Streamed(CFileSendTask& task) {
  CSendBuffer buffer(0);
  while (task.Fill(buffer) != 0) {
  }
  return std::string(buffer.GetTextOrEmpty(), static_cast<size_t>(buffer.GetLength()));
}

std::string Bytes(size_t count) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

std::string Encoded(const std::string& bytes, bool base64) {
  CStr text;
  // The length is passed along because the content may hold zero bytes, which would end a C string
  // early.
  text.SetBytes(static_cast<int32_t>(bytes.size()), bytes.data());
  if (base64) {
    text.Base64Encode(true);
  } else {
    text.QuotedPrintableEncode();
  }
  return std::string(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()));
}

std::string WithPart(const std::string& name, const std::string& encoding, const std::string& content) {
  // The subject decodes to "café / ../report", so an entry name made from it has a slash and a
  // dot-dot to lose.
  return "From: a@example.org\r\nTo: b@example.org\r\nSubject: =?UTF-8?Q?caf=C3=A9_/_../report?=\r\n"
         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"zz\"\r\n\r\n--zz\r\n"
         "Content-Type: text/plain\r\n\r\nsee attached\r\n--zz\r\nContent-Type: application/octet-stream\r\n"
         "Content-Transfer-Encoding: " + encoding + "\r\nContent-Disposition: attachment; filename=\"" + name +
         "\"\r\n\r\n" + content + "\r\n--zz--\r\n";
}

class WebMailExportTest : public ::testing::Test {
 protected:
  bool FolderIsEmpty() const { return std::filesystem::is_empty(folder.Path()); }
  ScopedTestFolder folder;
};

TEST_F(WebMailExportTest, AttachmentsAreDecodedWholeAcrossPiecesAndNothingStaysBehind) {
  // Above 0x20000 bytes each, in both encodings, with names no file may hold.
  // Quoted-printable carries text: its line ends are CR LF.
  const std::string binary = Bytes(0x20000 * 2 + 1234);
  std::string text = binary;
  for (size_t n = 0; n < text.size(); n++) {
    // Stray CR and LF go first, so that the only line ends are the pairs set below; the '=' put in
    // their place must itself be escaped by the encoding.
    if (text[n] == '\r' || text[n] == '\n') text[n] = '=';
  }
  // Two bytes replace two, so the length stays; pairs land at 95, 192, 289 and so on, and the
  // bound keeps the second byte inside the text.
  for (size_t n = 95; n + 1 < text.size(); n += 97) text.replace(n, 2, "\r\n");
  for (const auto& [encoding, base64] : {std::pair{"base64", true}, std::pair{"quoted-printable", false}}) {
    const std::string& bytes = base64 ? binary : text;
    // A name beyond the 255 bytes a file name may have, too.
    for (const std::string& name : {std::string("a:b/c?.bin"), std::string("../../.profile"), std::string("caf\xC3\xA9.bin"),
                                   std::string(300, 'n') + ".bin"}) {
      auto email = EmailOverBytes(WithPart(name, encoding, Encoded(bytes, base64)));
      CMimePart* part = email->FindFirstAttachment(0);
      ASSERT_NE(part, nullptr);
      CFileSendTask task;
      const int64_t size = ExportMailboxMessage(task, *email, part, false, folder.Path().c_str());
      // Both contents are 2 * 131072 + 1234 = 263378 bytes long; the size counts decoded bytes,
      // not the longer encoded body.
      EXPECT_EQ(size, static_cast<int64_t>(bytes.size())) << encoding << " " << name;
      EXPECT_TRUE(FolderIsEmpty()) << "the file is unlinked once the task holds it";
      // A plain comparison keeps a failure from printing a quarter of a megabyte of binary data.
      EXPECT_TRUE(Streamed(task) == bytes) << encoding << " " << name;
    }
  }
}

TEST_F(WebMailExportTest, TheWholeMessageIsTheStoredBytes) {
  const std::string text = WithPart("x.bin", "base64", Encoded(Bytes(5000), true));
  auto email = EmailOverBytes(text);
  CFileSendTask task;
  EXPECT_EQ(ExportMailboxMessage(task, *email, nullptr, false, folder.Path().c_str()), static_cast<int64_t>(text.size()));
  EXPECT_EQ(Streamed(task), text);
  EXPECT_TRUE(FolderIsEmpty());
}

TEST_F(WebMailExportTest, ZippedDownloadsHoldOneSafeEntryAndAreAsLongAsTheArchive) {
  const std::string bytes = Bytes(0x20000 + 77);
  const std::string longName = std::string(300, 'n') + ".profile";
  struct Case {
    bool whole;
    std::string name;
  };
  for (const Case& c : {Case{false, "../../.profile"}, Case{true, "../../.profile"}, Case{false, longName}}) {
    const std::string text = WithPart(c.name, "base64", Encoded(bytes, true));
    // A whole-message archive must hold the encoded source text, an attachment's archive the
    // decoded bytes.
    const std::string content = c.whole ? text : bytes;
    auto email = EmailOverBytes(text);
    CFileSendTask task;
    const int64_t size = ExportMailboxMessage(task, *email, c.whole ? nullptr : email->FindFirstAttachment(0), true,
                                              folder.Path().c_str());
    const std::string archive = Streamed(task);
    EXPECT_EQ(size, static_cast<int64_t>(archive.size()));
    EXPECT_TRUE(FolderIsEmpty());
    const std::string path = folder.Join("back.zip");
    ASSERT_EQ(WriteFileData(path.c_str(), static_cast<int32_t>(archive.size()), archive.data(), "wb", 1, 0),
              static_cast<int32_t>(archive.size()));
    CZipArchive zip;
    ASSERT_EQ(zip.Open(path.c_str(), kZipOpenRead), 0);
    CStr data;
    char* name = nullptr;
    ASSERT_EQ(zip.ReadFirstEntry(&data, &name), 0);
    const std::string entry = name != nullptr ? name : "";
    // The entry's name is the caller's to free, so it is copied into a string first.
    free(name);
    EXPECT_EQ(entry.find('/'), std::string::npos) << entry;
    EXPECT_EQ(entry.find(".."), std::string::npos) << entry;
    // An empty name would pass here, as entry[0] is then the terminating zero; the check for
    // emptiness follows below.
    EXPECT_NE(entry[0], '.') << entry;
    // A name longer than a file's may be is cut.
    if (c.name != longName) {
      // Together with the check on the first character this means that ".profile" survives with
      // something in front of it.
      EXPECT_NE(entry.rfind(c.whole ? ".eml" : ".profile"), std::string::npos) << entry;
    }
    EXPECT_FALSE(entry.empty());
    EXPECT_TRUE(std::string(data.GetTextOrEmpty(), static_cast<size_t>(data.GetLength())) == content);
    EXPECT_NE(zip.ReadNextEntry(nullptr, nullptr), 0) << "one entry";
    zip.Close();
    // The copy has to go before the next case, which expects an empty folder again.
    std::filesystem::remove(path);
  }
}

TEST_F(WebMailExportTest, AnExportThatCannotBeWrittenSaysSo) {
  auto email = EmailOverBytes(WithPart("x.bin", "base64", Encoded("abc", true)));
  for (bool zip : {false, true}) {
    CFileSendTask task;
    // The folder does not exist, so no file can be made in it, and the export has to answer -1
    // instead of a size.
    EXPECT_EQ(ExportMailboxMessage(task, *email, nullptr, zip, folder.Join("missing").c_str()), -1);
    EXPECT_EQ(ExportMailboxMessage(task, *email, email->FindFirstAttachment(0), zip, ""), -1);
  }
}

}  // namespace
