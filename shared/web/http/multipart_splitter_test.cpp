// Tests of CMultipartSplitter: bodies with several fields and files fed in every piece
// size, delimiters that are not delimiters, forged field names, cut-off and malformed
// bodies, and the limits.
#include "shared/web/http/multipart_splitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Feeds whole bodies to the splitter in pieces of chosen sizes and compares the variable text, the
// close flag and the files received with what is expected. MemoryFileSink plays the storage: it
// records each kept file, hands out paths numbered in order, and checks that writes and ends come
// only while a file is open. SplitBody drives one complete run, Feed by Feed and then Finish, and
// Part builds the text of one part, so the tests themselves are mostly tables of bodies and
// results.
struct StoredFile {
  std::string field;
  std::string fileName;
  std::string contentType;
  std::string data;
};

// Keeps file parts in memory; can be told to refuse new files or writes.
class MemoryFileSink : public CMultipartFileSink {
 public:
  bool BeginFile(const CStr& fieldName, const CStr& fileName,
                 const CStr& contentType) override {
    if (refuseFiles) return false;
    current = StoredFile{fieldName.GetTextOrEmpty(), fileName.GetTextOrEmpty(),
                         contentType.GetTextOrEmpty(), ""};
    open = true;
    return true;
  }
  bool WriteFile(int32_t count, const char* bytes) override {
    EXPECT_TRUE(open);
    // A refusal leaves the file open: the splitter must still call EndFile, this time with keep
    // false.
    if (refuseWrites) return false;
    current.data.append(bytes, count);
    return true;
  }
  const CXStr* EndFile(bool keep) override {
    EXPECT_TRUE(open);
    open = false;
    // Counts kept and dropped files alike, so a test can tell a file that was begun and dropped
    // from one that never began.
    ++ended;
    if (!keep) return nullptr;
    files.push_back(current);
    // The number is taken after the file was added, so the first kept file is "/up/1". The
    // returned pointer refers to this member, and the next kept file overwrites the text.
    path.SetText(("/up/" + std::to_string(files.size())).c_str());
    return &path;
  }

  bool refuseFiles = false;
  bool refuseWrites = false;
  bool open = false;
  int ended = 0;
  std::vector<StoredFile> files;

 private:
  StoredFile current;
  CXStr path;
};

struct Split {
  std::string variables;
  bool closed = false;
};

// The splitter holds limits and sink by reference. The default limits object lives until the call
// to this function is complete, which outlasts the splitter.
Split SplitBody(const std::string& body, const char* boundary, int32_t piece,
                MemoryFileSink& sink, const CHTTPRequestLimits& limits = CHTTPRequestLimits()) {
  CMultipartSplitter splitter(CStr(boundary), limits, sink);
  for (size_t offset = 0; offset < body.size(); offset += piece) {
    const int32_t count = static_cast<int32_t>(std::min<size_t>(piece, body.size() - offset));
    splitter.Feed(count, body.data() + offset);
  }
  Split split;
  split.closed = splitter.Finish();
  split.variables.assign(splitter.GetVariables().GetTextOrEmpty(),
                         splitter.GetVariables().GetLength());
  EXPECT_FALSE(sink.open);  // every file that began has ended
  return split;
}

// The CR LF at the end already belongs to the next delimiter, so another Part or "--XyZ--" has to
// follow for this part to be complete. extraHead must bring its own line end, because the empty
// line that closes the head comes right after it.
std::string Part(const std::string& disposition, const std::string& value,
                 const std::string& extraHead = "") {
  return "--XyZ\r\nContent-Disposition: " + disposition + "\r\n" + extraHead + "\r\n" + value +
         "\r\n";
}

// The binary data is built with an explicit length of 29 because it starts with a zero byte. It
// also ends in CR LF, so two line ends stand before the next delimiter: the first must stay in the
// file and the second must not. The "late" part comes after the close delimiter and so must not
// appear in the result.
TEST(MultipartSplitterTest, SplitsFieldsAndFilesInAnyPieces) {
  // Look-alikes of the delimiter: another case, a shorter prefix, no line start.
  const std::string binary("\0\r\n-XyZ\r\n--xyz\r\n--Xy\r\nXyZ--\r\n", 29);
  const std::string body =
      "preamble\r\n" +
      Part("form-data; name=\"subject\"", "Hello & good=bye") +
      Part("form-data; name=\"att\"; filename=\"a b.txt\"", "file one",
           "Content-Type: text/plain\r\n") +
      Part("form-data; name=\"att\"; filename=\"C:\\dir\\two.bin\"", binary,
           "content-type:  application/octet-stream \r\n") +
      Part("form-data; name=\"empty\"; filename=\"\"", "") +
      Part("form-data; name=\"item\"", "1") + Part("form-data; name=item", "2") +
      "--XyZ--\r\nepilogue --XyZ\r\nContent-Disposition: form-data; name=\"late\"\r\n\r\nx\r\n";
  const std::string expected =
      "&subject=Hello%20%26%20good%3Dbye"
      "&att=a%20b%2Etxt&atttempfile=/up/1"
      "&att=C%3A%5Cdir%5Ctwo%2Ebin&atttempfile=/up/2"
      "&empty=&item=1&item=2";
  // The delimiter here has 7 bytes, so the sizes lie below, at and above its length, and the last
  // one passes the whole body in a single feed. The result must be the same for all of them.
  for (int32_t piece : {1, 2, 3, 7, 9, 64, 1 << 20}) {
    MemoryFileSink sink;
    Split split = SplitBody(body, "XyZ", piece, sink);
    EXPECT_TRUE(split.closed) << piece;
    EXPECT_EQ(expected, split.variables) << piece;
    ASSERT_EQ(2u, sink.files.size()) << piece;
    EXPECT_EQ("att", sink.files[0].field);
    EXPECT_EQ("a b.txt", sink.files[0].fileName);
    EXPECT_EQ("text/plain", sink.files[0].contentType);
    EXPECT_EQ("file one", sink.files[0].data);
    EXPECT_EQ("C:\\dir\\two.bin", sink.files[1].fileName);  // as sent
    EXPECT_EQ("application/octet-stream", sink.files[1].contentType);
    EXPECT_EQ(binary, sink.files[1].data) << piece;
  }
}

// Each row gives a body, the variable text that must remain and whether the close delimiter was
// reached. A failure does not undo the parts completed before it: in the cut-off and junk rows
// "&a=1" stays while the later part is missing. The first row also opens with its delimiter at the
// very start, which matches because the window begins with a CR LF of its own.
TEST(MultipartSplitterTest, ReadsBodiesOfEveryShape) {
  const struct {
    const char* what;
    std::string body;
    std::string variables;
    bool closed;
  } cases[] = {
      {"no preamble, padding after delimiters, headers in any case",
       "--XyZ \t\r\ncontent-disposition:form-data;NAME=a\r\n\r\n1\r\n--XyZ--", "&a=1", true},
      {"a part with no head, or no disposition, or another disposition, is skipped",
       "--XyZ\r\n\r\nnaked\r\n--XyZ\r\nContent-Type: text/plain\r\n\r\nx\r\n" +
           Part("attachment; name=\"b\"", "2") + Part("form-data; filename=\"f\"", "3") +
           Part("form-data; name=\"c\"", "4") + "--XyZ--",
       "&c=4", true},
      {"field names that would forge variables are dropped",
       Part("form-data; name=\"a&secureid=1\"", "x") + Part("form-data; name=\"a=b\"", "x") +
           Part("form-data; name=\"atttempfile\"", "/etc/passwd") +
           Part("form-data; name=\"ATTTempFile\"; filename=\"x\"", "x") +
           Part("form-data; name=\"\"", "x") + Part("form-data; name=\"ok\"", "y") + "--XyZ--",
       "&ok=y", true},
      {"a value may span lines and hold the boundary where no delimiter can stand",
       Part("form-data; name=\"t\"", "XyZ --XyZ\n--XyZ\r\n-XyZ") + "--XyZ--",
       "&t=XyZ%20%2D%2DXyZ%0A%2D%2DXyZ%0D%0A%2DXyZ", true},
      {"the last part is dropped when the body is cut off",
       Part("form-data; name=\"a\"", "1") + "--XyZ\r\nContent-Disposition: form-data; "
                                            "name=\"b\"\r\n\r\nunfinished",
       "&a=1", false},
      {"a head that never ends", "--XyZ\r\nContent-Disposition: form-data; name=\"a\"",
       "", false},
      {"no delimiter at all", "just text", "", false},
      {"padding up to its limit", "--XyZ" + std::string(256, ' ') +
           "\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--XyZ--", "&a=1", true},
      {"endless padding", "--XyZ" + std::string(257, ' ') +
           "\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--XyZ--", "", false},
      {"junk after a delimiter ends the splitting",
       Part("form-data; name=\"a\"", "1") + "--XyZjunk\r\n" + Part("form-data; name=\"b\"", "2"),
       "&a=1", false},
  };
  for (const auto& c : cases) {
    // Single bytes split every delimiter and head end between feeds, and the largest size splits
    // none.
    for (int32_t piece : {1, 5, 1 << 20}) {
      MemoryFileSink sink;
      Split split = SplitBody(c.body, "XyZ", piece, sink);
      EXPECT_EQ(c.variables, split.variables) << c.what << " in " << piece;
      EXPECT_EQ(c.closed, split.closed) << c.what << " in " << piece;
      // The two parts with a file name in this table have no usable field name, so they must be
      // skipped before the sink is asked.
      EXPECT_TRUE(sink.files.empty()) << c.what;
    }
  }
}

TEST(MultipartSplitterTest, DropsWhatTheSinkOrTheLimitsRefuse) {
  const std::string body = Part("form-data; name=\"f\"; filename=\"a\"", "data") +
                           Part("form-data; name=\"v\"", "value") + "--XyZ--";
  {
    MemoryFileSink sink;
    sink.refuseFiles = true;
    EXPECT_EQ("&v=value", SplitBody(body, "XyZ", 3, sink).variables);
    // A refused file never began, so the splitter must not end it.
    EXPECT_EQ(0, sink.ended);
  }
  {
    MemoryFileSink sink;
    sink.refuseWrites = true;
    EXPECT_EQ("&v=value", SplitBody(body, "XyZ", 3, sink).variables);
    EXPECT_EQ(1, sink.ended);  // begun, then ended without being kept
  }
  {
    // The variable text may reach the limit exactly; a value that passes it is dropped,
    // the parts after it still count.
    CHTTPRequestLimits limits;
    const std::string fits = "&a=" + std::string(20, 'x');
    // The limit is 27 bytes: 23 for "&a=" with its 20 letters and 4 for "&c=1". "&b=" brings the
    // text to 26, its 30 letters do not fit, and the cut goes back to 23, which leaves exactly the
    // room that "c" needs.
    limits.maxBodyBytes = static_cast<int32_t>(fits.size() + std::string("&c=1").size());
    const std::string values = Part("form-data; name=\"a\"", std::string(20, 'x')) +
                               Part("form-data; name=\"b\"", std::string(30, 'y')) +
                               Part("form-data; name=\"c\"", "1") + "--XyZ--";
    MemoryFileSink sink;
    EXPECT_EQ(fits + "&c=1", SplitBody(values, "XyZ", 4, sink, limits).variables);
  }
  {
    CHTTPRequestLimits limits;
    limits.maxUploadedFiles = 1;
    const std::string files = Part("form-data; name=\"f\"; filename=\"1\"", "one") +
                              Part("form-data; name=\"g\"; filename=\"2\"", "two") + "--XyZ--";
    MemoryFileSink sink;
    // The second file is skipped without a trace: neither its name nor a path appears in the
    // variables.
    EXPECT_EQ("&f=1&ftempfile=/up/1", SplitBody(files, "XyZ", 4, sink, limits).variables);
    EXPECT_EQ(1u, sink.files.size());
  }
  {
    CHTTPRequestLimits limits;
    const std::string head = "Content-Disposition: form-data; name=\"a\"\r\n";
    // The limit equals the head with its last CR LF but without the empty line, so this head just
    // passes. The name "aa" makes the other head one byte longer; the splitting then fails before
    // the part begins, and no variables are written.
    limits.maxPartHeadBytes = static_cast<int32_t>(head.size());
    MemoryFileSink sink;
    EXPECT_EQ("&a=1", SplitBody("--XyZ\r\n" + head + "\r\n1\r\n--XyZ--", "XyZ", 2, sink,
                                limits).variables);
    const std::string longer = "Content-Disposition: form-data; name=\"aa\"\r\n";
    EXPECT_EQ("", SplitBody("--XyZ\r\n" + longer + "\r\n1\r\n--XyZ--", "XyZ", 2, sink,
                            limits).variables);
  }
}

}  // namespace
