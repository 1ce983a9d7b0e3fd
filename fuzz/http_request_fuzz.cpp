// libFuzzer target: HTTP requests as a connection receives them (CHTTPRequestReader) and
// everything a page may ask of the loaded request (CHTTPRequest), multipart uploads
// included.
//
// Input: byte 0 chooses the piece size the bytes arrive in (bits 0-5, plus one) and small
// limits (bit 6); byte 1 is where the raw text is cut for the second, unchecked load;
// the rest is what the client sends.
// Checks beyond "no crash and no sanitizer report" (a failed check aborts):
//   - the reader ends the same whether the bytes come whole or in pieces: the same state
//     and refusal status, and for a request that is not refused the same bytes taken,
//     request text, head length and body file content (a refused one is answered and
//     closed, so what was taken before the refusal is seen by nobody);
//   - it never takes more than it was given, nor holds more than its limits allow;
//   - every file a request made in the temp folder is gone once the request is reset.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_folder.h"
#include "shared/web/http/http_request.h"
#include "shared/web/http/http_request_reader.h"

namespace {

std::string tempFolder;

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

int CountEntries(const std::string& folder) {
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(directory)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
  }
  closedir(directory);
  return count;
}

struct Outcome {
  CHTTPRequestReader::State state;
  int32_t status = 0;
  int32_t used = 0;
  std::string text;
  int32_t headLength = 0;
  std::string body;  // of the body file
  std::unique_ptr<CHTTPBodyFile> bodyFile;
};

std::string ReadAll(CHTTPBodyFile& file) {
  std::string bytes;
  Check(file.Rewind(), "a body file rewinds");
  const char* data = nullptr;
  int32_t count = 0;
  while ((count = file.Read(65536, &data)) > 0) bytes.append(data, count);
  Check(count == 0, "a body file reads back");
  return bytes;
}

Outcome Read(CHTTPRequestReader& reader, const char* bytes, int32_t size, int32_t piece,
             const CHTTPRequestLimits& limits) {
  Outcome outcome;
  while (outcome.used < size) {
    const int32_t count = std::min(piece, size - outcome.used);
    const int32_t used = reader.Feed(count, bytes + outcome.used);
    Check(used >= 0 && used <= count, "the reader takes at most what it is given");
    outcome.used += used;
    if (used < count) break;
  }
  outcome.state = reader.GetState();
  outcome.status = reader.GetRefusalStatus();
  outcome.text.assign(reader.GetRequestText().GetTextOrEmpty(),
                      reader.GetRequestText().GetLength());
  Check(static_cast<int64_t>(outcome.text.size()) <=
            int64_t{limits.maxHeadBytes} + limits.maxBodyBytes,
        "the request text stays within the limits");
  outcome.headLength = reader.GetHeadLength();
  outcome.bodyFile = reader.TakeBodyFile();
  if (outcome.bodyFile != nullptr) {
    outcome.body = ReadAll(*outcome.bodyFile);
    Check(static_cast<int64_t>(outcome.body.size()) <= limits.maxUploadBytes,
          "an upload stays within its limit");
  }
  return outcome;
}

// Everything a page may ask; results only feed the sanitizers.
void AskEverything(CHTTPRequest& request) {
  request.GetPath();
  request.GetQueryString();
  for (const char* name : {"User-Agent:", "Host", "Content-type:", "Cookie:", "X"}) {
    request.GetHeader(static_cast<int32_t>(std::strlen(name)), name);
  }
  CStr cookie;
  request.GetCookie(8, "secureid", cookie);
  for (const char* name : {"a", "x", "item", "file", "secureid", "filetempfile"}) {
    const int32_t length = static_cast<int32_t>(std::strlen(name));
    request.GetQueryVar(length, name, true);
    request.GetPostVar(length, name, false);
    request.GetPostVar(length, name, true);
    request.FindPostVar(length, name);
    request.HasPostVar(length, name);
    request.HasImageButton(length, name);
    request.GetPostVarsWithPrefix(length, name);
    request.FindUploadedFile(length, name);
  }
  for (int32_t i = 0; i < request.GetQueryVarCount(); ++i) request.GetQueryVarAt(i);
  for (int32_t i = 0; i < request.GetPostVarCount(); ++i) {
    request.GetPostVarAt(i);
    request.GetPostValueAt(i);
  }
  for (int32_t i = 0; i < request.GetUploadedFileCount(); ++i) {
    CHTTPUploadedFile* file = request.GetUploadedFile(i);
    Check(file != nullptr, "every counted upload is there");
    Check(access(file->tempPath.GetTextOrEmpty(), F_OK) == 0, "an upload's file exists");
  }
  request.GetUserAgentFacts();
  request.GetUserAgentText();
  CStr described;
  request.DescribeParams(described);
  Check(std::strpbrk(described.GetTextOrEmpty(), "\r\n") == nullptr,
        "a parameter description is one line");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  (void)argc;
  (void)argv;
  tempFolder = FuzzProcessFolder("fuzz-http");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 1 << 18) return 0;
  const int32_t piece = (data[0] & 63) + 1;
  CHTTPRequestLimits limits;
  if ((data[0] & 64) != 0) {
    limits.maxHeadBytes = 200;
    limits.maxBodyBytes = 300;
    limits.maxUploadBytes = 400;
    limits.maxChunkLineBytes = 40;
    limits.maxVariables = 8;
    limits.maxUploadedFiles = 2;
    limits.maxPartHeadBytes = 100;
  }
  const char* bytes = reinterpret_cast<const char*>(data + 2);
  const int32_t length = static_cast<int32_t>(size - 2);

  CHTTPRequestReader whole(limits, tempFolder.c_str());
  CHTTPRequestReader pieces(limits, tempFolder.c_str());
  Outcome first = Read(whole, bytes, length, length > 0 ? length : 1, limits);
  Outcome second = Read(pieces, bytes, length, piece, limits);
  Check(first.state == second.state && first.status == second.status,
        "pieces make no difference to the outcome");
  // A refused request is answered with its status and the connection closed: what the
  // reader took or held before it refused is never seen, so only a request that stands
  // must match byte for byte.
  if (first.state != CHTTPRequestReader::State::kFailed) {
    Check(first.used == second.used && first.text == second.text &&
              first.headLength == second.headLength && first.body == second.body &&
              (first.bodyFile == nullptr) == (second.bodyFile == nullptr),
          "pieces make no difference to the request");
  }
  Check((first.state == CHTTPRequestReader::State::kFailed) == (first.status != 0),
        "a refusal has a status");

  CHTTPRequest request(limits, tempFolder.c_str());
  if (first.state == CHTTPRequestReader::State::kComplete) {
    request.Load(0, "127.0.0.1", first.headLength, &whole.GetRequestText(), &first.bodyFile);
    AskEverything(request);
  }
  // Any text at all may reach Load: cut the raw bytes anywhere.
  CStr raw(length, bytes);
  request.Load(1, "::1", data[1] % (length + 2) - 1, &raw, nullptr);
  AskEverything(request);
  request.Reset();
  first.bodyFile.reset();
  second.bodyFile.reset();
  Check(CountEntries(tempFolder) == 0, "no file is left behind");
  return 0;
}
