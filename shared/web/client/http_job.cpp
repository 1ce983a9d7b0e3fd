// HTTP jobs: the URL, the request as it is sent piece by piece (head, upload parts,
// body stream), and the hooks and callback events of the outcome.
#include "shared/web/client/http_job.h"

#include <cstdlib>
#include <cstring>

#include "shared/base/hash/hash_key.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/platform/os_random.h"

namespace {

constexpr int32_t kBasicLoginMethod = 256;

// The bytes after the last '/' or '\\' of a path: what an upload calls its file.
const char* LeafOf(const char* path) {
  const char* leaf = path;
  for (const char* walk = path; *walk != 0; ++walk) {
    if (*walk == '/' || *walk == '\\') leaf = walk + 1;
  }
  return leaf;
}

// A file name as a quoted-string parameter value: quotes and backslashes escaped, line
// breaks dropped, so a name cannot end the part head early.
void AppendQuotedFileName(CStr& out, const char* name) {
  out.AppendChar('"');
  for (const char* walk = name; *walk != 0; ++walk) {
    if (*walk == '\r' || *walk == '\n') continue;
    if (*walk == '"' || *walk == '\\') out.AppendChar('\\');
    out.AppendChar(*walk);
  }
  out.AppendChar('"');
}

// Steps over a scheme prefix (ASCII case ignored); true when the text had it.
bool SkipPrefix(const char** cursor, const char* prefix) {
  const int32_t length = static_cast<int32_t>(strlen(prefix));
  if (!AsciiStrEqualNoCaseN(*cursor, prefix, length)) return false;
  *cursor += length;
  return true;
}

constexpr int32_t kReadOnlyMode = 0;

int32_t RandomBelow(int32_t limit) {
  uint32_t value = 0;
  if (!FillRandomBytes(&value, sizeof value)) return 0;
  return static_cast<int32_t>(value % static_cast<uint32_t>(limit));
}

}  // namespace

CHTTPJob::CHTTPJob() { request.mode = CHTTPClientRequest::kResponseToFile; }

CHTTPJob::CHTTPJob(void* jobOwner, const char* newUrl, const char* newName, const char* fileName)
    : owner(jobOwner) {
  if (newName != nullptr && *newName != 0) {
    name.AssignCString(newName);
  } else {
    name.Format("tmp_%u_%d", HashKeyValue(newUrl != nullptr ? newUrl : "", true),
                RandomBelow(65535));
  }
  if (fileName != nullptr && *fileName != 0) request.responseFileName.SetText(fileName);
  SetURL(newUrl);
  request.mode = CHTTPClientRequest::kResponseToFile;
}

CHTTPJob::~CHTTPJob() {
  if (ownsResponseFile && request.responseFile != nullptr) request.responseFile->Delete();
}

void CHTTPJob::SetURL(const char* newUrl) {
  const char* cursor = newUrl != nullptr ? newUrl : "";
  int32_t ssl = 0;
  int32_t port = 80;
  if (SkipPrefix(&cursor, "https://")) {
    ssl = 1;
    port = 443;
  } else if (!SkipPrefix(&cursor, "http://")) {
    SkipPrefix(&cursor, "webcal://");
  }
  const char* slash = strchr(cursor, '/');
  const char* hostEnd = slash != nullptr ? slash : cursor + strlen(cursor);
  const char* colon = static_cast<const char*>(memchr(cursor, ':', hostEnd - cursor));
  CStr host(static_cast<int32_t>((colon != nullptr ? colon : hostEnd) - cursor), cursor);
  if (colon != nullptr) port = atoi(colon + 1);
  endpoint.Set(host.GetTextOrEmpty(), port, ssl);
  request.SetHeader("Host", host.GetTextOrEmpty());
  request.SetPath(slash != nullptr ? slash : "/");
}

const CStr& CHTTPJob::GetURL() {
  url.AssignCString(endpoint.ssl == 1 ? "https://" : "http://");
  url.Append(endpoint.host.IsNotEmpty() ? endpoint.host.GetTextOrEmpty() : "localhost");
  const bool defaultPort = endpoint.ssl == 1 ? endpoint.port == 443 : endpoint.port == 80;
  if (!defaultPort) {
    url.AppendChar(':');
    url.AppendInt(endpoint.port);
  }
  url.AppendCStr(request.path);
  return url;
}

int32_t CHTTPJob::ReadResponseFile(CStr& out) {
  if ((request.mode & CHTTPClientRequest::kResponseToFile) == 0 || request.responseFile == nullptr) {
    return 0;
  }
  CFileStream& file = *request.responseFile;
  if (file.Open(0) != kStreamOk) return 0;
  const int64_t length = file.GetLength();
  if (length > kMaxResponseFileRead) {
    file.Close();
    return 0;
  }
  out.Empty();
  const int32_t read = file.ReadAll(out);
  file.Close();
  return read == kStreamOk ? 1 : 0;
}

void CHTTPJob::ResetForResend() {
  PrepareToSend();
  status = kHTTPJobStatusResend;
}

void CHTTPJob::PrepareToSend() {
  formatted = 0;
  currentOp = 0;
  CloseUploadFile();
  if (request.bodyStream != nullptr) request.bodyStream->Seek(0);
  request.ResetResponse();
}

void CHTTPJob::StoreResult(int64_t length, std::unique_ptr<CFileStream>* stream) {
  request.SetResponseFile(length, stream);
}

void CHTTPJob::OnData() {
  DataStoredHook();
  if (callback != nullptr) callback->OnHTTPJobEvent(kHTTPJobDataStored, this);
}

void CHTTPJob::OnComplete() {
  CompletedHook();
  if (callback != nullptr) callback->OnHTTPJobEvent(kHTTPJobCompleted, this);
}

void CHTTPJob::NotifyEvent16() {
  Event16Hook();
  if (callback != nullptr) callback->OnHTTPJobEvent(kHTTPJobEvent16, this);
}

void CHTTPJob::OnFailed(int32_t kind, int32_t failure, const char* text) {
  FailedHook(kind, failure, text);
  SetError(failure, text, -1);
  if (callback != nullptr) callback->OnHTTPJobEvent(kHTTPJobFailed, this);
  CloseUploadFile();
}

int32_t CHTTPJob::FormatRequest(CStr& out) {
  const bool uploads = GetOpCount() > 0;
  if (formatted == 0) {
    if (uploads) {
      request.SetMethod("POST");
      // Parts of unknown total length: only chunked coding tells the server where the
      // body ends.
      request.SetVersion("HTTP/1.1");
      if (boundary.GetLength() == 0) {
        boundary.AssignCString(kHTTPUploadBoundary);
        uint32_t random[2] = {0, 0};
        FillRandomBytes(random, sizeof random);
        boundary.AppendHex(random[0]);
        boundary.AppendHex(random[1]);
      }
      CStr type("multipart/form-data; boundary=");
      type.AppendCStr(boundary);
      request.SetContentType(type.GetTextOrEmpty());
      request.SetHeader("Transfer-Encoding", "chunked");
      currentOp = 0;
    }
    if (request.version.FindTextNoCase("HTTP/1.1") != nullptr) {
      // One response per connection: the connection ends after it.
      request.SetHeader("Connection", "close");
    }
    if (login.mechanisms == kBasicLoginMethod) {
      CStr credentials(login.userName.GetTextOrEmpty());
      credentials.AppendChar(':');
      credentials.Append(login.password.GetTextOrEmpty());
      credentials.ToBase64(false);
      CStr value("Basic ");
      value.AppendCStr(credentials);
      request.SetHeader("Authorization", value.GetTextOrEmpty());
    }
    request.Format(endpoint.host.GetTextOrEmpty(), out);
    formatted = 1;
    if (uploads) return 1;
  }
  if (uploads) return FormatUploadPiece(out);
  if (request.bodyStream != nullptr) {
    CStr* window = nullptr;
    if (request.bodyStream->Read(kBodyStreamPiece, &window) != kStreamOk || window == nullptr) return 0;
    out.AppendCStr(*window);
    return window->GetLength() == kBodyStreamPiece ? 1 : 0;
  }
  return 0;
}

int32_t CHTTPJob::FormatUploadPiece(CStr& out) {
  if (currentOp >= GetOpCount()) {
    CStr closing("\r\n--");
    closing.AppendCStr(boundary);
    closing.Append("--\r\n");
    AppendChunk(out, closing.GetLength(), closing.GetData());
    out.Append("0\r\n\r\n");
    return 0;
  }
  auto* part = dynamic_cast<CHTTPUploadFileOp*>(GetOp(currentOp));
  if (part == nullptr || part->path.GetLength() == 0) {
    currentOp++;
    return 1;
  }
  if (uploadFile == nullptr) {
    CStr head;
    if (currentOp > 0) head.Append("\r\n");
    head.Append("--");
    head.AppendCStr(boundary);
    head.Append("\r\nContent-Disposition: form-data; name=\"file");
    head.AppendInt(currentOp + 1);
    head.Append("\"; filename=");
    AppendQuotedFileName(head, LeafOf(part->path.GetTextOrEmpty()));
    head.Append("\r\nContent-Type: application/octet-stream\r\n\r\n");
    AppendChunk(out, head.GetLength(), head.GetData());
    uploadFile = std::make_unique<CDiskFile>(part->path.GetTextOrEmpty());
    if (!uploadFile->Open(kReadOnlyMode)) {
      // The part goes out empty and the next file follows.
      CloseUploadFile();
      currentOp++;
      return 1;
    }
  }
  CStr piece;
  const int32_t read = uploadFile->ReadInto(kUploadPiece - 1, piece);
  if (read > 0) AppendChunk(out, piece.GetLength(), piece.GetData());
  if (read < kUploadPiece - 1) {
    CloseUploadFile();
    currentOp++;
  }
  return 1;
}

void CHTTPJob::AppendChunk(CStr& out, int32_t count, const char* bytes) {
  if (count <= 0) return;
  out.AppendFormat("%x\r\n", static_cast<unsigned>(count));
  out.AppendBytes(count, bytes);
  out.Append("\r\n");
}
