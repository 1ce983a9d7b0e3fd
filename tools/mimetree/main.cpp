// mimetree: prints the MIME tree of each message file, one line per part (depth,
// media type, charset, file name, decoded length, SHA-256 of the decoded payload), or,
// with --write, writes one message back to standard output from its parsed tree.
//
// Usage: mimetree FILE...      mimetree --write FILE
#include <cstdio>
#include <cstring>
#include <string>

#include "shared/base/streams/file_stream.h"
#include "shared/email/mime/file_text_span.h"
#include "shared/email/mime/mime_part.h"
#include "shared/email/mime/mime_tree_report.h"

namespace {

// Walks every part so that the written message comes from the parsed tree.
void WalkAll(CMimeEntity& entity) {
  for (CMimePart* part = entity.GetFirstSubPart(kWalkMessages); part != nullptr;
       part = entity.GetNextSubPart(part, kWalkMessages)) {
    WalkAll(*part);
  }
}

bool Open(const char* path, CFileStream& stream, CMimePart& top) {
  if (stream.OpenPath(path, 0) != 0) {
    std::fprintf(stderr, "mimetree: cannot open %s\n", path);
    return false;
  }
  int64_t length = stream.GetLength();
  if (length > INT32_MAX) {
    std::fprintf(stderr, "mimetree: %s is too large\n", path);
    return false;
  }
  auto* window = new CFileTextSpan(0, static_cast<int32_t>(length));
  top.SetRawSource(&stream, &window);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--write") == 0) {
    CFileStream stream;
    CMimePart top;
    if (!Open(argv[2], stream, top)) return 1;
    WalkAll(top);
    top.RewindOutput();
    CStr piece;
    while (top.AppendNextPartChunk(nullptr, piece)) {
      std::fwrite(piece.GetTextOrEmpty(), 1, static_cast<size_t>(piece.GetLength()), stdout);
      piece.Empty();
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: mimetree FILE...\n       mimetree --write FILE\n");
    return 2;
  }
  int result = 0;
  for (int i = 1; i < argc; ++i) {
    CFileStream stream;
    CMimePart top;
    if (!Open(argv[i], stream, top)) {
      result = 1;
      continue;
    }
    std::string lines;
    DescribeMimeTree(top, lines);
    if (argc > 2) std::printf("%s\n", argv[i]);
    std::fputs(lines.c_str(), stdout);
  }
  return result;
}
