// The shape-text training tool: record files of line lengths become agent files of
// shape tokens, and the spam shape agent is trained against the wanted one.
#include "mailserver/spam/spam_shape_text.h"

#include <cstring>
#include <memory>

#include "mailserver/spam/pattern_agent.h"
#include "mailserver/spam/spam_text_tests.h"
#include "shared/base/files/file_handles.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/streams/file_stream.h"
#include "shared/base/strings/str.h"
#include "shared/base/tokens/token_table.h"
#include "shared/storage/records/record_bytes.h"

namespace {

constexpr int32_t kShapeTableBuckets = 10000;
constexpr int32_t kShapeMinimumSavedCount = 2;
constexpr int32_t kShapeMinimumDocuments = 50;
constexpr int32_t kShapeMinimumTotalCount = 2;
constexpr int32_t kFileReadOnly = 0;

// Reads exactly n bytes at the stream's position into out.
bool ReadExactly(CByteStream& stream, int32_t n, uint8_t* out) {
  // The count is compared as well as the status, so a short read fails instead of leaving part of
  // out unset. The bytes are copied because the stream hands back only a pointer to them.
  int32_t count = 0;
  const char* data = nullptr;
  if (stream.ReadBytes(n, &count, &data) != kStreamOk || count != n || data == nullptr) return false;
  std::memcpy(out, data, static_cast<size_t>(n));
  return true;
}

bool WriteAgentText(const CStr& path, const CStr& text) {
  return WriteFileData(path.GetTextOrEmpty(), text.GetLength(), text.GetTextOrEmpty(), "wb", 1, 0) ==
         text.GetLength();
}

}  // namespace

// The head is 7 bytes, 3 of magic and 4 of count, so a record with n = 2 takes 7 + 8 = 15 bytes.
// The caller's values array must hold kShapeRecordValues entries.
int32_t ReadShapeRecord(CByteStream& stream, int32_t& n, int32_t* values) {
  uint8_t head[7];
  if (!ReadExactly(stream, 7, head) || std::memcmp(head, kShapeRecordMagic, 3) != 0) return 0;
  n = static_cast<int32_t>(GetLe32(head + 3));
  // A negative count would pass both size checks below and come back as a record that was read.
  if (n < 0) return 0;
  if (n > kShapeRecordValues) {
    // More lengths than a token can use: pass the record over, unless it is cut short.
    const int64_t next = stream.Tell() + 4 * static_cast<int64_t>(n);
    // The end is computed in 64 bits, since four times a large count overflows int32_t. With n =
    // 13 the stream moves on 52 bytes; landing exactly at the end of the file is allowed, and the
    // next call then returns 0.
    if (next > stream.GetLength() || stream.Seek(next) != kStreamOk) return 0;
    return -1;
  }
  uint8_t bytes[4 * kShapeRecordValues];
  // A count of 0 is a valid record without lengths and returns 1.
  if (n > 0 && !ReadExactly(stream, 4 * n, bytes)) return 0;
  for (int32_t i = 0; i < n; i++) values[i] = static_cast<int32_t>(GetLe32(bytes + 4 * i));
  return 1;
}

// Damage after some good records ends the loop like the end of the file does: the files are still
// written from what was read, and -1 is left for a file that does not open.
int32_t BuildShapeTextAgentFile(const char* path) {
  CFileStream stream;
  if (stream.OpenPath(path, kFileReadOnly) != kStreamOk) return -1;
  CTokenTable table(kShapeTableBuckets);
  long documents = 0;
  int32_t n = 0;
  int32_t values[kShapeRecordValues];
  for (int32_t read; (read = ReadShapeRecord(stream, n, values)) != 0;) {
    // Records passed over are not counted as documents, whereas a record whose lengths make no
    // token is.
    if (read < 0) continue;
    documents++;
    CStr token;
    if (MakeShapeToken(n, values, token)) table.AddCount(token.GetTextOrEmpty(), 1);
  }
  stream.Close();
  CStr text;
  text.Format("<qzvml><type>agent</type><training ><documents>%ld</documents><wordcounts>", documents);
  table.WriteText(text, kShapeMinimumSavedCount, false);
  text.Append("</wordcounts></training></qzvml>");
  CStr agentPath(path);
  agentPath.Append(".qzml");
  WriteAgentText(agentPath, text);
  // The readable copy breaks the lines at semicolons and leaves text itself unchanged; its path
  // extends the one already ending in ".qzml".
  CStr readable(text);
  readable.ReplaceAll(";", "\n");
  agentPath.Append(".txt");
  WriteAgentText(agentPath, readable);
  return static_cast<int32_t>(documents);
}

// A null or empty folder means the current directory, and "data" becomes "data/". Both agent files
// are built first because the agents below load them.
void TestSpamShapeText(const char* folder, CStr& report) {
  CStr base(folder != nullptr && *folder != 0 ? folder : "./");
  if (base.LastChar() != '/') base.AppendChar('/');
  for (const char* name : {kNonSpamShapeFile, kSpamShapeFile}) {
    CStr path(base);
    path.Append(name);
    const int32_t documents = BuildShapeTextAgentFile(path.GetTextOrEmpty());
    if (documents < 0) {
      report.AppendFormat("%s: cannot be read\n", path.GetTextOrEmpty());
    } else {
      report.AppendFormat("%s: %ld records\n", path.GetTextOrEmpty(), static_cast<long>(documents));
    }
  }
  CStr spamPath(base);
  spamPath.Append(kSpamShapeFile);
  spamPath.Append(".qzml");
  CStr wantedPath(base);
  wantedPath.Append(kNonSpamShapeFile);
  wantedPath.Append(".qzml");
  auto spam = std::make_unique<CPatternAgent>(spamPath.GetTextOrEmpty(), "SPAMShape", "SPAMShape",
                                              base.GetTextOrEmpty());
  auto wanted = std::make_unique<CPatternAgent>(wantedPath.GetTextOrEmpty(), "NonSPAMShape", "NonSPAMShape",
                                                base.GetTextOrEmpty());
  spam->LoadFile(true, true);
  wanted->LoadFile(true, true);
  // The limits are set before Train so that they are in place when it runs.
  spam->minimumDocuments = kShapeMinimumDocuments;
  spam->minimumTotalCount = kShapeMinimumTotalCount;
  // The array only borrows the wanted agent, which its unique_ptr keeps alive past the training.
  CPatternAgent* others[] = {wanted.get()};
  spam->Train(true, 1, others, nullptr);
  if (!spam->SaveFile(false)) report.AppendFormat("%s: cannot be written\n", spamPath.GetTextOrEmpty());
}
