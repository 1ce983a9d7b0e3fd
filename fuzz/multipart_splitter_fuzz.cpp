// libFuzzer target: the multipart/form-data splitter (CMultipartSplitter) over any body
// and boundary, fed whole and in pieces.
//
// Input: byte 0 is the boundary's length (bits 0-3, plus one) and chooses small limits
// (bit 4); byte 1 chooses the piece size (plus one); then the boundary's bytes, then the
// body.
// Checks beyond "no crash and no sanitizer report" (a failed check aborts):
//   - pieces make no difference: the same variables, files and end;
//   - every file begun is ended once, and only kept files are named in the variables;
//   - the variable text stays within its limit and never holds a forged "tempfile"
//     variable: each one names a file the sink kept, in order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shared/web/http/multipart_splitter.h"

namespace {

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

class MemorySink : public CMultipartFileSink {
 public:
  bool BeginFile(const CStr& fieldName, const CStr& fileName, const CStr&) override {
    Check(!open, "a file begins only after the last one ended");
    Check(fieldName.GetLength() > 0 && fileName.GetLength() > 0, "a file has both names");
    open = true;
    current.clear();
    return true;
  }
  bool WriteFile(int32_t count, const char* bytes) override {
    Check(open && count > 0, "bytes go to an open file");
    current.append(bytes, count);
    return true;
  }
  const CXStr* EndFile(bool keep) override {
    Check(open, "only an open file ends");
    open = false;
    if (!keep) return nullptr;
    files.push_back(current);
    path.SetText(("<kept" + std::to_string(files.size()) + ">").c_str());
    return &path;
  }

  bool open = false;
  std::string current;
  std::vector<std::string> files;
  CXStr path;
};

struct Result {
  std::string variables;
  std::vector<std::string> files;
  bool closed;
};

Result Split(const CStr& boundary, const CHTTPRequestLimits& limits, const char* body,
             int32_t length, int32_t piece) {
  MemorySink sink;
  CMultipartSplitter splitter(boundary, limits, sink);
  for (int32_t offset = 0; offset < length; offset += piece) {
    splitter.Feed(std::min(piece, length - offset), body + offset);
  }
  Result result;
  result.closed = splitter.Finish();
  Check(!sink.open, "no file is left open");
  result.variables.assign(splitter.GetVariables().GetTextOrEmpty(),
                          splitter.GetVariables().GetLength());
  result.files = sink.files;
  return result;
}

// Every "...tempfile=" variable names the next kept file.
void CheckTempFileVariables(const Result& result) {
  size_t kept = 0;
  size_t start = 0;
  while (start < result.variables.size()) {
    size_t end = result.variables.find('&', start + 1);
    if (end == std::string::npos) end = result.variables.size();
    const std::string variable = result.variables.substr(start + 1, end - start - 1);
    const size_t equals = variable.find('=');
    const std::string key = variable.substr(0, equals);
    std::string lower = key;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.size() >= 8 && lower.compare(lower.size() - 8, 8, "tempfile") == 0) {
      ++kept;
      Check(equals != std::string::npos &&
                variable.substr(equals + 1) == "<kept" + std::to_string(kept) + ">",
            "a tempfile variable names a kept file");
    }
    start = end;
  }
  Check(kept == result.files.size(), "every kept file is named once");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 1 << 18) return 0;
  const int32_t boundaryLength = (data[0] & 15) + 1;
  if (size < static_cast<size_t>(2 + boundaryLength)) return 0;
  CHTTPRequestLimits limits;
  if ((data[0] & 16) != 0) {
    limits.maxBodyBytes = 200;
    limits.maxUploadedFiles = 2;
    limits.maxPartHeadBytes = 80;
  }
  const int32_t piece = data[1] + 1;
  const CStr boundary(boundaryLength, data + 2);
  const char* body = reinterpret_cast<const char*>(data + 2 + boundaryLength);
  const int32_t length = static_cast<int32_t>(size - 2 - boundaryLength);

  const Result whole = Split(boundary, limits, body, length, std::max(length, 1));
  const Result pieces = Split(boundary, limits, body, length, piece);
  Check(whole.variables == pieces.variables && whole.files == pieces.files &&
            whole.closed == pieces.closed,
        "pieces make no difference");
  Check(static_cast<int64_t>(whole.variables.size()) <= limits.maxBodyBytes,
        "the variables stay within their limit");
  Check(static_cast<int32_t>(whole.files.size()) <= limits.maxUploadedFiles,
        "no more files than allowed");
  CheckTempFileVariables(whole);
  return 0;
}
