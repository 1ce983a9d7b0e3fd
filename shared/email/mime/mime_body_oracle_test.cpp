// The body-text search and the attachment walk against Python's email package over the
// test_email messages of libpython3.11-testsuite and the committed mpack/swaks/
// quoted-printable messages, also as LF-only copies: the chosen body part, its charset
// and decoded bytes, and each attachment's type, name and decoded bytes.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "shared/base/streams/file_stream.h"
#include "shared/email/html/html_document.h"
#include "shared/email/mime/mime_part.h"
#include "shared/email/testing/python_body_oracle.h"
#include "shared/email/testing/python_email_oracle.h"
#include "shared/email/testing/python_mime_oracle.h"

namespace {

// Messages where the walk's rules and Python's differ by design, with the reason.
const std::map<std::string, const char*> kKnownDifferences = {
    {"msg_08.txt", "an empty text part is no body and the search goes on (Python takes it)"},
    {"msg_09.txt", "an empty text part is no body and the search goes on (Python takes it)"},
    {"msg_12.txt", "an empty text part is no body and the search goes on (Python takes it)"},
    {"msg_12a.txt", "an empty text part is no body and the search goes on (Python takes it)"},
    {"msg_18.txt", "a text part without content is no body (Python: an empty body)"},
    {"msg_11.txt", "forwarded messages are searched for a body (Python's get_body does not enter them)"},
    {"msg_46.txt", "forwarded messages are searched for a body (Python's get_body does not enter them)"},
    {"msg_28.txt", "forwarded messages are searched for a body (Python's get_body does not enter them)"},
    {"msg_30.txt", "forwarded messages are searched for a body (Python's get_body does not enter them)"},
    {"msg_14.txt", "a Content-Type of \"text\" is not text/plain (Python: text/plain)"},
    {"msg_26.txt", "the Content-Type name comes before the disposition's filename"},
    {"msg_36.txt", "message/external-body is a leaf (Python: a container)"},
    {"msg_19.txt", "a first line without a colon still starts a header block ended by a blank line"},
    {"msg_24.txt", "a multipart without its delimiters stays a container (Python: text)"},
    {"msg_33.txt", "RFC 2231 parameters (boundary*=) are not decoded"},
    {"msg_35.txt", "a message without a blank line is all header block"},
    {"msg_38.txt", "a delimiter followed by blanks is not a delimiter"},
};

// Writes two lower-case digits for each byte, the high half first, so a byte of 0x3F becomes "3f".
// The result is compared as text with the digest in Python's line, so the case of the digits
// matters.
std::string Sha256(const char* data, size_t length) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data), length, digest);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : digest) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return hex;
}

// Contents carry the line break that precedes the next delimiter; Python's payloads do
// not. Either form matches.
bool SameBytes(const CStr& ours, const std::string& pythonSha) {
  std::string bytes(ours.GetTextOrEmpty(), static_cast<size_t>(ours.GetLength()));
  // The whole content is tried first, then the content less one line break at its end. For
  // "text\r\n" the candidates are "text\r\n", "text" and "text\r". No more than one break is ever
  // taken off, so surplus blank lines still count as a mismatch.
  if (Sha256(bytes.data(), bytes.size()) == pythonSha) return true;
  for (const char* end : {"\r\n", "\n"}) {
    size_t n = std::char_traits<char>::length(end);
    if (bytes.size() >= n && bytes.compare(bytes.size() - n, n, end) == 0 &&
        Sha256(bytes.data(), bytes.size() - n) == pythonSha) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> Fields(const std::string& line) { return OracleSplit(line, ' '); }

std::string Lower(std::string text) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 have where char is signed.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// What our reader finds, as a list of mismatch descriptions against Python's lines.
std::string Compare(const std::string& path, const std::string& expected) {
  std::string problems;
  std::vector<std::string> lines = OracleSplit(expected, '\n');
  // The stream is declared before the part that reads from it, so it is destroyed after that part.
  CFileStream stream;
  if (stream.OpenPath(path.c_str(), 0) != 0) return "cannot open";
  CMimePart top;
  auto* window = new CFileTextSpan(0, static_cast<int32_t>(stream.GetLength()));
  top.SetRawSource(&stream, &window);

  CHtmlDocument document;
  CStr charset;
  int32_t found = top.GetBodyText(document, &charset, kBodyKeepHtml | kBodyEnterRelated, nullptr);
  // The first line describes the body. Two fields with "-" as the second mean that Python found
  // none; four fields hold the type, charset and digest from the second on.
  std::vector<std::string> body = lines.empty() ? std::vector<std::string>{} : Fields(lines[0]);
  if (body.size() == 2 && body[1] == "-") {
    // GetBodyText returns 0 when it has found a body, so here 0 is the mismatch.
    if (found == 0) problems += "body found, Python has none; ";
  } else if (body.size() == 4) {
    if (found != 0) problems += "no body; ";
    else {
      if ((document.IsHtml() ? "text/html" : "text/plain") != body[1]) problems += "body type; ";
      std::string ours = charset.GetLength() > 0 ? Lower(charset.GetTextOrEmpty()) : "-";
      // A missing charset on our side is written as "-" and also passes for Python's "us-ascii",
      // the default for text that names none.
      if (ours != body[2] && !(ours == "-" && body[2] == "us-ascii")) problems += "body charset " + ours + "; ";
      if (!SameBytes(document, body[3])) problems += "body bytes; ";
    }
  }
  size_t at = 1;
  for (CMimePart* part = top.FindFirstAttachment(kAttachEnterAlternative); part != nullptr;
       part = top.FindNextAttachment(part, kAttachEnterAlternative)) {
    if (at >= lines.size()) {
      problems += "extra attachment; ";
      break;
    }
    std::vector<std::string> att = Fields(lines[at++]);
    // A line without four fields uses up its attachment but is not compared.
    if (att.size() != 4) continue;
    CStr media;
    part->GetMediaType(media);
    if (media.GetTextOrEmpty() != att[1]) problems += std::string("attachment type ") + media.GetTextOrEmpty() + "; ";
    // Names are compared in hexadecimal, so that a blank inside a name cannot split the line into
    // more fields.
    if (OracleHex(part->GetAttachmentName()) != att[2]) problems += std::string("name ") + part->GetAttachmentName() + "; ";
    CStr bytes;
    part->DecodeContentTo(bytes);
    // A "-" in place of the digest means there are no bytes to compare, only the type and name.
    if (att[3] != "-" && !SameBytes(bytes, att[3])) problems += "attachment bytes; ";
  }
  // Lines left over are attachments that Python lists and the walk did not reach.
  if (at < lines.size()) problems += "missing attachment; ";
  return problems;
}

// Compares the files' bodies and attachments with Python's; the number that agreed.
int CompareBodiesWithPython(const std::vector<std::string>& files) {
  const std::map<std::string, std::string> expected = RunPerFileOracle(kBodyOracleScript, files);
  EXPECT_EQ(expected.size(), files.size()) << "python3 did not answer for every message";
  // Stops here because the lookup by path below throws for a file that has no answer.
  if (expected.size() != files.size()) return 0;
  int agreed = 0;
  for (const std::string& path : files) {
    std::string name = path.substr(path.rfind('/') + 1);
    // "lf-msg_26.txt" is looked up as "msg_26.txt", so one entry in the table covers both forms.
    if (name.rfind("lf-", 0) == 0) name.erase(0, 3);  // an LF-only copy differs as its original
    std::string problems = Compare(path, expected.at(path));
    if (kKnownDifferences.count(name) != 0) {
      // A listed message must still differ, so an entry that has become outdated fails the test.
      // Listed messages are not part of the returned number, whether they differ or not.
      EXPECT_NE(problems, "") << name << " now agrees: drop it from the known differences";
      continue;
    }
    EXPECT_EQ(problems, "") << path << "\n" << expected.at(path);
    if (problems.empty()) ++agreed;
  }
  return agreed;
}

TEST(MimeBodyOracle, BodyAndAttachmentsAgreeWithPython) {
  const std::vector<std::string> files = OracleMessageFiles(kPythonEmailTestData, QZV_MIME_TESTDATA);
  ASSERT_GE(files.size(), 50u) << "the test_email data of libpython3.11-testsuite is missing";
  // A lower bound on real agreement: without it the test could pass with nearly every message
  // listed as a known difference.
  EXPECT_GE(CompareBodiesWithPython(files), 30);
}

// The same messages stored with LF line ends, quoted-printable soft breaks among them.
TEST(MimeBodyOracle, LineFeedCopiesAgreeWithPython) {
  ScopedTestFolder folder;
  const std::vector<std::string> copies =
      LineFeedCopies(OracleMessageFiles(kPythonEmailTestData, QZV_MIME_TESTDATA), folder);
  ASSERT_GE(copies.size(), 3u);
  // An exact count, unlike the bound above: one copy is of a listed message and is not counted,
  // and the others must all agree.
  EXPECT_EQ(CompareBodiesWithPython(copies), static_cast<int>(copies.size()) - 1);  // msg_26.txt
}

}  // namespace
