// The MIME parser against Python's email package over the test_email messages of
// libpython3.11-testsuite and the committed mpack/swaks/quoted-printable messages, also
// as LF-only copies: same tree, types, charsets, file names and decoded payloads, and
// unedited output equal to the input.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "shared/base/streams/file_stream.h"
#include "shared/email/mime/mime_part.h"
#include "shared/email/mime/mime_tree_report.h"
#include "shared/email/testing/python_email_oracle.h"
#include "shared/email/testing/python_mime_oracle.h"
#include "shared/storage/xml/xml_document.h"

namespace {

// Messages where the two readers differ by design, with the reason.
const std::map<std::string, const char*> kKnownDifferences = {
    {"msg_02.txt", "parts of multipart/digest are not walked as message/rfc822"},
    {"msg_30.txt", "parts of multipart/digest are not walked as message/rfc822"},
    {"msg_34.txt", "parts of multipart/digest are not walked as message/rfc822"},
    {"msg_06.txt", "a header block that ends the message has no body (Python: one line break)"},
    {"msg_15.txt", "a multipart without its delimiters stays a container (Python: text)"},
    {"msg_17.txt", "a multipart without a boundary stays a container (Python: text)"},
    {"msg_25.txt", "a multipart without its delimiters stays a container (Python: text)"},
    {"msg_31.txt", "a multipart without a boundary stays a container (Python: text)"},
    {"msg_39.txt", "a multipart without its delimiters stays a container (Python: text)"},
    {"msg_41.txt", "a multipart without its delimiters stays a container (Python: text)"},
    {"msg_42.txt", "a multipart without its delimiters stays a container (Python: text)"},
    {"msg_16.txt", "message/delivery-status is a leaf (Python: a list of header blocks)"},
    {"msg_43.txt", "message/delivery-status is a leaf (Python: a list of header blocks)"},
    {"msg_36.txt", "message/external-body is a leaf (Python: a container)"},
    {"msg_19.txt", "a first line without a colon still starts a header block ended by a blank line"},
    {"msg_35.txt", "a message without a blank line is all header block"},
    {"msg_26.txt", "Python turns CR LF into LF in undecoded text payloads"},
    {"qp_soft_breaks.eml", "Python turns CR LF into LF in quoted-printable text payloads"},
    {"msg_32.txt", "RFC 2231 parameters (charset*=) are not decoded"},
    {"msg_33.txt", "RFC 2231 parameters (boundary*=) are not decoded"},
    {"msg_38.txt", "a delimiter followed by blanks is not a delimiter"},
};

// The three tests below take their messages from this list, the line feed test by way of copies,
// so a change to it also moves the counts they assert.
std::vector<std::string> MessageFiles() { return OracleMessageFiles(kPythonEmailTestData, QZV_MIME_TESTDATA); }

// A path without a slash comes back whole: rfind gives npos, and npos + 1 wraps to 0.
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Compares the trees of the files with Python's; the number that agreed.
int CompareTreesWithPython(const std::vector<std::string>& files) {
  const std::map<std::string, std::string> expected = RunMimeOracle(files);
  EXPECT_EQ(expected.size(), files.size()) << "python3 did not answer for every message";
  // The lookups below use expected.at, which throws on a path without an answer. Returning 0 also
  // fails the callers' checks on the count.
  if (expected.size() != files.size()) return 0;
  int agreed = 0;
  for (const std::string& path : files) {
    // Declared before the part that reads from it, so it is destroyed after it.
    CFileStream stream;
    EXPECT_EQ(stream.OpenPath(path.c_str(), 0), 0) << path;
    CMimePart top;
    auto* window = new CFileTextSpan(0, static_cast<int32_t>(stream.GetLength()));
    top.SetRawSource(&stream, &window);
    std::string tree;
    DescribeMimeTree(top, tree);
    // The lookup goes by base name, so the folder a message lies in does not matter. A listed
    // message skips only the tree comparison; its output must still equal the file.
    auto known = kKnownDifferences.find(BaseName(path));
    if (known == kKnownDifferences.end()) {
      EXPECT_EQ(tree, expected.at(path)) << path;
      ++agreed;
    }
    CStr written;
    top.WriteAll(written);
    // The string is built from pointer and length, so a NUL byte in a message does not cut the
    // comparison short.
    EXPECT_EQ(std::string(written.GetTextOrEmpty(), static_cast<size_t>(written.GetLength())), ReadTestFile(path))
        << "unedited output differs from " << path;
  }
  return agreed;
}

TEST(MimeOracle, TreesAgreeWithPythonAndOutputEqualsInput) {
  const std::vector<std::string> files = MessageFiles();
  ASSERT_GE(files.size(), 50u) << "the test_email data of libpython3.11-testsuite is missing";
  // Listed messages do not count. The map has 21 names, so 51 files with all of them present leave
  // exactly 30; a new entry in the map can bring the count below the limit.
  EXPECT_GE(CompareTreesWithPython(files), 30);
}

// The same messages stored with LF line ends, quoted-printable soft breaks among them.
TEST(MimeOracle, TreesOfLineFeedCopiesAgreeWithPython) {
  ScopedTestFolder folder;
  const std::vector<std::string> copies = LineFeedCopies(MessageFiles(), folder);
  // Without a lower limit an empty list would pass, as 0 equals 0 in the next check.
  ASSERT_GE(copies.size(), 3u);
  // Equality holds only while no copy has a base name listed in kKnownDifferences, since those are
  // not counted.
  EXPECT_EQ(CompareTreesWithPython(copies), static_cast<int>(copies.size()));
}

// The structure saved after a partial or whole walk rebuilds the same tree and output
// over the same stream, without parsing the message again.
TEST(MimeStoredStructure, RebuildsTreeAndOutput) {
  for (const std::string& path : MessageFiles()) {
    // The partial walk asks for the first part only, so the structure is saved while later parts
    // may still be unparsed.
    for (bool wholeWalk : {false, true}) {
      CFileStream stream;
      ASSERT_EQ(stream.OpenPath(path.c_str(), 0), 0) << path;
      const int32_t length = static_cast<int32_t>(stream.GetLength());
      CMimePart top;
      auto* window = new CFileTextSpan(0, length);
      top.SetRawSource(&stream, &window);
      std::string tree;
      if (wholeWalk) DescribeMimeTree(top, tree);
      else top.GetFirstSubPart(kWalkMessages);
      // The ampersand and angle brackets must be escaped when saved; written raw, they would break
      // the XML or change the value read back.
      top.SetHeader("X-Saved", "a &quoted <value>");
      // WriteContentParts adds to the string it is given, so the test supplies the root element
      // that ReadContentParts later receives.
      CStr saved("<qzvml>");
      top.WriteContentParts(saved);
      saved.Append("</qzvml>");
      CXMLDocument document;
      CStr error;
      ASSERT_EQ(document.Parse(saved.GetLength(), saved.GetData(), &error), 0) << path << " " << error.GetTextOrEmpty();
      CMimePart restored;
      auto* again = new CFileTextSpan(0, length);
      restored.SetRawSource(&stream, &again);
      restored.ReadContentParts(document.root.get());
      // The field was set without a colon but is looked up with one.
      EXPECT_STREQ(restored.GetAddedHeader("X-Saved:"), "a &quoted <value>");
      CStr before, after;
      // Both outputs are taken before the trees are described, because describing walks the parts
      // and would complete a partial walk before its output was compared.
      top.WriteAll(before);
      restored.WriteAll(after);
      EXPECT_EQ(std::string(after.GetTextOrEmpty(), after.GetLength()), std::string(before.GetTextOrEmpty(), before.GetLength()))
          << path;
      std::string restoredTree;
      DescribeMimeTree(restored, restoredTree);
      // After a whole walk the string still holds the first description. The assignment empties it
      // and yields the same string as the output argument.
      DescribeMimeTree(top, tree = "");
      EXPECT_EQ(restoredTree, tree) << path;
    }
  }
}

}  // namespace
