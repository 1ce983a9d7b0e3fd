// The HTTP client's connection: sending a job's request, reading and storing the response,
// redirects and the hand-back of the job to the client.
#include "shared/web/client/http_client_connection.h"

#include <cstdlib>
#include <cstring>

#include "shared/base/files/file_name_sanitise.h"
#include "shared/base/files/temp_names.h"
#include "shared/base/files/unique_names.h"
#include "shared/base/state/state.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/escapes.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/strings/xstr.h"
#include "shared/net/multiplexer/client_state_machine.h"
#include "shared/net/socket/net_results.h"
#include "shared/platform/file_system.h"
#include "shared/web/client/http_client.h"
#include "shared/web/client/http_job.h"

namespace {

// Carries one job through a connection: the request goes out in pieces, the head is parsed, the
// body is stored plain or chunk by chunk, and the outcome goes back to the client. OnState sends
// until the job has no more to format; ReadResponse then feeds ParseHead and SaveResponse, and
// OnResponse chooses between retry, failure, redirect and completion. These steps share the
// per-response fields, which ClearJobLink resets together. Paths that give up the job end in
// ReleaseJob, because the job list may by then have queued or ended it.
constexpr int32_t kCreateOrEmptyMode = 3;
constexpr int32_t kMaxChunkSizeDigits = 8;
constexpr int32_t kResponseTooLargeCode = -10003;

// Where a response head ends: behind the earlier of "\n\n" and "\n\r\n"; -1 when neither
// has arrived.
int32_t HeadEnd(const CStr& buffer) {
  const char* data = buffer.GetData();
  const int32_t length = buffer.GetLength();
  for (int32_t at = 0; at < length; ++at) {
    if (data[at] != '\n') continue;
    if (at + 1 < length && data[at + 1] == '\n') return at + 2;
    // For "\r\n\r\n" the first LF is at 1, followed by CR at 2 and LF at 3, so the result is 4,
    // the length of the head with its empty line.
    if (at + 2 < length && data[at + 1] == '\r' && data[at + 2] == '\n') return at + 3;
  }
  return -1;
}

// Whether value (a header's value, up to its line's end) holds word, ASCII case ignored.
bool ValueHasWordNoCase(const char* value, const char* word) {
  if (value == nullptr) return false;
  const int32_t wordLength = static_cast<int32_t>(strlen(word));
  // The word is tried at each position, so "chunked" is also found in "gzip, chunked".
  for (const char* walk = value; *walk != 0 && *walk != '\r' && *walk != '\n'; ++walk) {
    if (AsciiStrEqualNoCaseN(walk, word, wordLength)) return true;
  }
  return false;
}

// Finds needle in the count bytes at haystack, ASCII case ignored.
const char* FindNoCaseIn(const char* haystack, int32_t count, const char* needle) {
  return MemFindNoCase(haystack, count, needle, static_cast<int32_t>(strlen(needle)));
}

// A meta refresh in a piece of HTML: the text after "URL=" behind "http-equiv=", with
// leading quotes and blanks skipped, up to a quote, CR, LF or TAB.
bool FindRefreshURL(const char* bytes, int32_t count, CStr& out) {
  const char* equiv = FindNoCaseIn(bytes, count, "http-equiv=");
  if (equiv == nullptr) return false;
  // The search for "URL=" starts at the "http-equiv=" match, so an earlier "URL=" in the page is
  // not taken.
  const int32_t rest = count - static_cast<int32_t>(equiv - bytes);
  const char* target = FindNoCaseIn(equiv, rest, "URL=");
  if (target == nullptr) return false;
  const char* end = bytes + count;
  target += 4;
  while (target < end && (*target == '"' || *target == '\'' || *target == ' ')) ++target;
  // strchr also finds the terminator of its set, so a zero byte ends the address as a quote does.
  const char* stop = target;
  while (stop < end && strchr("\"'\r\n\t", *stop) == nullptr) ++stop;
  out.SetBytes(static_cast<int32_t>(stop - target), target);
  return true;
}

bool SameEndpoint(const CHostPort& before, const CHostPort& after) {
  // Comparing one character more than the length takes in the terminator. Otherwise "a.com" would
  // equal "a.com.au", and cookies and credentials would follow the redirect there.
  return AsciiStrEqualNoCaseN(before.host.GetTextOrEmpty(), after.host.GetTextOrEmpty(),
                              before.host.GetLength() + 1) &&
         before.port == after.port && before.ssl == after.ssl;
}

// "name=value" of every Set-Cookie line of the head, joined with "; ".
void CollectCookies(const CStr& head, CStr& out) {
  const char* walk = head.GetTextOrEmpty();
  while (*walk != 0) {
    const char* lineEnd = strchr(walk, '\n');
    const char* stop = lineEnd != nullptr ? lineEnd : walk + strlen(walk);
    if (strncmp(walk, "Set-Cookie:", 11) == 0) {
      const char* value = walk + 11;
      while (value < stop && *value == ' ') ++value;
      const char* valueEnd = value;
      while (valueEnd < stop && *valueEnd != ';' && *valueEnd != '\r') ++valueEnd;
      if (valueEnd > value) {
        if (out.IsNotEmpty()) out.Append("; ");
        out.AppendBytes(static_cast<int32_t>(valueEnd - value), value);
      }
    }
    walk = lineEnd != nullptr ? lineEnd + 1 : stop;
  }
}

}  // namespace

CHTTPClientConnection::CHTTPClientConnection() = default;

CHTTPClientConnection::~CHTTPClientConnection() = default;

// Null when the owner is unset or is not a CHTTPClient; callers check for it.
CHTTPClient* CHTTPClientConnection::Client() const { return dynamic_cast<CHTTPClient*>(owner); }

// Each state names its successor and its state on failure. Only connect tells the two apart: a
// failed connect goes through kFailed, which settles the job before the disconnect.
void CHTTPClientConnection::CreateStateMachine() {
  SetStateMachine(std::make_unique<CMultiplexerClientStateMachine>(this, kConnect, kDisconnect));
  AddState(std::make_unique<CState>(kConnect, kRequest, kFailed, "connect"));
  AddState(std::make_unique<CState>(kRequest, kDisconnect, kDisconnect, "request"));
  AddState(std::make_unique<CState>(kFailed, kDisconnect, kDisconnect, "failed"));
  AddState(std::make_unique<CState>(kDisconnect, kDisconnect, kDisconnect, "disconnect"));
  SetTimeouts(kStateTimeoutSeconds);
}

void CHTTPClientConnection::GetStatusText(CStr& out) {
  out.Append("<uri>");
  if (job != nullptr) {
    // A path may hold '&' or '<', which would break the surrounding markup unescaped.
    out.AppendEscaped(job->request.path.GetLength(), job->request.path.GetData(), kXmlEscape);
  }
  out.Append("</uri>");
}

void CHTTPClientConnection::SetJob(CHTTPJob* newJob) {
  job = newJob;
  if (job != nullptr) {
    endpoint.CopyFrom(job->endpoint);
    job->PrepareToSend();
  }
  ClearSendBuffer();
  // Resets the response fields but leaves the job just set in place.
  ClearJobLink();
}

int32_t CHTTPClientConnection::HandleState(CState* state) { return state->id; }

int32_t CHTTPClientConnection::OnState(CState* state) {
  if (state->id == kRequest) {
    if (job == nullptr) return kDisconnect;
    // The next piece only once the last one is out, so a large upload never sits in
    // memory whole.
    if (sendBuffer.UnsentBytes() > 0) {
      SetSending(1);
      return kRequest;
    }
    sendBuffer.DropSent();
    // A non-zero result means more of the request is to come, so the state stays and the next
    // piece is formatted once this one is sent.
    const int32_t more = job->FormatRequest(sendBuffer);
    SetSending(1);
    if (more != 0) return kRequest;
    SetReceiving(1);
    // Whatever arrived before the request was complete is dropped, so that parsing starts with the
    // answer to this request.
    ClearReceiveBuffer();
    stateMachine->awaitingResponse = 1;
    return kRequest;
  }
  if (state->id == kFailed) {
    // Bytes may still wait unparsed in the buffer. Reading them first lets a response that is
    // already whole finish the job instead of costing a retry.
    if (receiveBuffer.GetLength() > 0 && job != nullptr) {
      int32_t ok = 0;
      CStr ignored;
      ReadResponse(state, &ok, &ignored);
    }
    if (headParsed && job != nullptr && IsResponseComplete()) {
      FinishJob(false);
    } else if (job != nullptr) {
      FailTransfer(-4, "Timeout");
    }
    return kDisconnect;
  }
  return state->next;
}

bool CHTTPClientConnection::IsResponseComplete() const {
  if (!headParsed) return false;
  if (bodyComplete) return true;
  // A body with neither length nor chunks ends where the connection does.
  return !chunked && contentLength < 0;
}

// Answers 0 while the head is not whole and leaves the buffer as it is, so the next call searches
// it again. Interim heads are removed and the loop goes on with what follows them.
int32_t CHTTPClientConnection::ParseHead() {
  for (;;) {
    const int32_t end = HeadEnd(receiveBuffer);
    if (end < 0) return 0;
    const char* data = receiveBuffer.GetData();
    const char* version = FindNoCaseIn(data, end, "HTTP/1.");
    const char* lineEnd = static_cast<const char*>(memchr(data, '\n', end));
    // "HTTP/1." is seven characters, then come the minor digit and a space, so the status starts
    // at offset 9: "HTTP/1.1 200 OK" gives 200. The match must lie on the first line and the head
    // must reach past that offset.
    if (version == nullptr || version > lineEnd || version + 9 >= data + end) return -1;
    status = atoi(version + 9);
    if (status >= 100 && status < 200) {
      // An interim answer (100 Continue): the real head follows.
      receiveBuffer.ReplaceRange(end, 0, 0, nullptr);
      continue;
    }
    CHTTPClientRequest& request = job->request;
    const char* statusStart = version + 9;
    request.SetStatus(status, static_cast<int32_t>(lineEnd - statusStart), statusStart);
    // The head is stored before its length and transfer coding are asked of the request, and
    // before the buffer that data points into is cut.
    request.SetResponseHead(end, data);
    headParsed = 1;
    contentLength = request.GetContentLength();
    chunked = ValueHasWordNoCase(request.GetHeaderValue("Transfer-Encoding:"), "chunked") ? 1 : 0;
    // These answers have no body whatever their headers say; waiting for a Content-Length given to
    // a HEAD request would never end. The count of 5 includes the terminator, so only the exact
    // method matches.
    const bool noBody = status == 304 || status == 204 ||
                        AsciiStrEqualNoCaseN(request.method.GetTextOrEmpty(), "HEAD", 5);
    if (noBody || (!chunked && contentLength == 0)) bodyComplete = true;
    // Only the head is removed: body bytes that came with it stay for ReadResponse.
    receiveBuffer.ReplaceRange(end, 0, 0, nullptr);
    return 1;
  }
}

// Returns 1 when reading is over and 0 while more is expected; code tells success (1) from failure
// (0) and decides the branch in OnResponse. A body with neither length nor chunks keeps answering
// 0 here and is completed when the connection closes.
int32_t CHTTPClientConnection::ReadResponse(CState* state, int32_t* code, CStr* text) {
  (void)state;
  (void)text;
  *code = 1;
  if (socket == nullptr || job == nullptr) {
    *code = 0;
    return 1;
  }
  if (!headParsed) {
    const int32_t parsed = ParseHead();
    if (parsed == 0) return 0;
    if (parsed < 0) {
      *code = 0;
      return 1;
    }
  }
  if (!bodyComplete && receiveBuffer.GetLength() > 0) {
    const int32_t saved = SaveResponse(receiveBuffer.GetLength(), receiveBuffer.GetData());
    // The bytes are now stored, or kept in chunkBuffer when a chunk is incomplete, so emptying the
    // buffer here prevents storing them twice.
    ClearReceiveBuffer();
    if (saved < 0) {
      *code = 0;
      return 1;
    }
    job->OnData();
  } else if (bodyComplete) {
    // Bytes behind the end of the body belong to no response and are discarded.
    ClearReceiveBuffer();
  }
  return bodyComplete ? 1 : 0;
}

int32_t CHTTPClientConnection::SaveResponse(int32_t count, const char* bytes) {
  // Chunks take precedence: with both headers present Content-Length is not used.
  if (chunked) return SaveChunked(count, bytes);
  int32_t wanted = count;
  if (contentLength >= 0 && storedBytes + wanted > contentLength) {
    // With a length of 100, 90 bytes stored and 30 arriving, only 10 are written; the total
    // reaches 100 and the body is complete.
    wanted = static_cast<int32_t>(contentLength - storedBytes);
  }
  if (StoreBody(wanted, bytes) < 0) return -1;
  if (contentLength >= 0 && storedBytes >= contentLength) bodyComplete = true;
  return 0;
}

// Input is cut at arbitrary points, so it gathers in chunkBuffer and each pass takes one whole
// chunk or trailer line off its front. 0 means no error, not that the body is complete; -1 means
// an unusable body.
int32_t CHTTPClientConnection::SaveChunked(int32_t count, const char* bytes) {
  chunkBuffer.AppendBytes(count, bytes);
  for (;;) {
    // Read afresh on each pass, because ReplaceRange changes the buffer.
    const char* data = chunkBuffer.GetData();
    const int32_t length = chunkBuffer.GetLength();
    // Tested before line ends are skipped below, since here an empty line is the end mark.
    if (chunkTrailers) {
      // After the last chunk: trailer lines up to an empty line end the body.
      const char* lineEnd = static_cast<const char*>(memchr(data, '\n', length));
      if (lineEnd == nullptr) return 0;
      const int32_t lineLength = static_cast<int32_t>(lineEnd - data) + 1;
      const bool empty = lineLength == 1 || (lineLength == 2 && data[0] == '\r');
      chunkBuffer.ReplaceRange(lineLength, 0, 0, nullptr);
      if (empty) {
        bodyComplete = true;
        chunkBuffer.Empty();
        return 0;
      }
      continue;
    }
    // Skips the CRLF behind the previous chunk's data, which stays in the buffer when that chunk
    // is removed.
    int32_t at = 0;
    while (at < length && (data[at] == '\r' || data[at] == '\n')) ++at;
    if (at >= length) return 0;
    int64_t size = 0;
    int32_t digits = 0;
    // Allows a ninth digit to be read so that an overlong size is seen and refused below instead
    // of being cut to eight. "1A" gives 1 * 16 + 10 = 26.
    while (at + digits < length && digits <= kMaxChunkSizeDigits) {
      const char c = data[at + digits];
      int value;
      if (c >= '0' && c <= '9') {
        value = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        value = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        value = c - 'A' + 10;
      } else {
        // The number ends at the first other character, such as CR or the ';' before a chunk
        // extension.
        break;
      }
      size = size * 16 + value;
      ++digits;
    }
    if (digits > kMaxChunkSizeDigits) return -1;
    const char* sizeLineEnd =
        static_cast<const char*>(memchr(data + at, '\n', static_cast<size_t>(length - at)));
    if (sizeLineEnd == nullptr) {
      // A size line that never ends is no chunk.
      return length - at > 1024 ? -1 : 0;
    }
    if (digits == 0) return -1;
    // For "5\r\nhello\r\n" the LF is at 2 and the data starts at 3; 8 bytes are removed and the
    // final CRLF is left for the next pass.
    const int32_t dataStart = static_cast<int32_t>(sizeLineEnd - data) + 1;
    if (size == 0) {
      chunkBuffer.ReplaceRange(dataStart, 0, 0, nullptr);
      chunkTrailers = true;
      continue;
    }
    if (length - dataStart < size) return 0;  // the chunk is not whole yet
    // The size fits 32 bits here: it is no larger than the buffered length, which is itself an
    // int32_t.
    const int32_t chunkLength = static_cast<int32_t>(size);
    // The first refresh address found is kept; later chunks are not searched.
    if (refreshURL.GetLength() == 0) FindRefreshURL(data + dataStart, chunkLength, refreshURL);
    if (StoreBody(chunkLength, data + dataStart) < 0) return -1;
    chunkBuffer.ReplaceRange(dataStart + chunkLength, 0, 0, nullptr);
  }
}

int32_t CHTTPClientConnection::StoreBody(int32_t count, const char* bytes) {
  if (count <= 0) return 0;
  CHTTPClient* client = Client();
  const int64_t limit = client != nullptr ? client->maxResponseBytes : CHTTPClient::kDefaultMaxResponseBytes;
  // A piece that would pass the limit is refused whole, and tooLarge lets OnResponse tell this
  // from an ordinary failure.
  if (storedBytes + count > limit) {
    tooLarge = true;
    return -1;
  }
  CHTTPClientRequest& request = job->request;
  if ((request.mode & CHTTPClientRequest::kResponseToFile) != 0) {
    // The file is opened with the first body bytes, so a response without a body opens none.
    if (responseFile == nullptr && !OpenResponseFile()) return -1;
    if (responseFile->Write(count, bytes) != kStreamOk) return -1;
  } else {
    if (request.responseBody == nullptr) request.NewResponseBody();
    request.responseBody->AppendBytes(count, bytes);
  }
  storedBytes += count;
  return 0;
}

bool CHTTPClientConnection::OpenResponseFile() {
  CXStr path;
  CHTTPClientRequest& request = job->request;
  // Remembered for ClearJobLink, which deletes a file named here but only closes one the job
  // named.
  ownsResponseFileName = request.responseFileName.GetLength() == 0;
  if (!ownsResponseFileName) {
    path.SetText(request.responseFileName.GetTextOrEmpty());
  } else {
    CXStr leaf(job->name.GetTextOrEmpty());
    leaf.Append(".tmp");
    // Sanitised before the folder and its slash are put in front, so only the job's name is
    // altered.
    SanitiseFileNameBuf(leaf, false, false);
    // Only this process reads the responses it keeps there.
    if (!EnsureProgramTempFolder()) return false;
    FsMakeDirectory(kHTTPClientTempFolder, 0700);
    path.SetText(kHTTPClientTempFolder);
    path.AppendChar('/');
    path.Append(leaf.GetTextOrEmpty());
    MakeUniqueFileName(path, false);
  }
  responseFile = std::make_unique<CFileStream>();
  if (responseFile->OpenPath(path.GetTextOrEmpty(), kCreateOrEmptyMode) != kStreamOk) {
    responseFile.reset();
    return false;
  }
  return true;
}

// Any status other than 200 with a refresh address or 301 to 303 ends the job as completed, a 404
// included. So does a redirect that FollowRedirect turns down.
int32_t CHTTPClientConnection::OnResponse(CState* state, int32_t code, const CStr& text) {
  (void)text;
  if (code == 0) {
    if (tooLarge) {
      // The same request would only fill the same bytes again: no retry.
      CHTTPClient* client = Client();
      if (client != nullptr && job != nullptr) {
        client->OnJobFailed(&job, 0, kResponseTooLargeCode, "Response too large");
      }
      ReleaseJob();
      return state->next;
    }
    FailTransfer(-1, "Comms Error");
    return state->next;
  }
  bool redirected = false;
  if (status == 200 && refreshURL.GetLength() > 0) {
    redirected = FollowRedirect(refreshURL.GetTextOrEmpty(), 200) != 0;
  } else if (status == 301 || status == 302 || status == 303) {
    redirected = FollowRedirect(refreshURL.GetTextOrEmpty(), status) != 0;
  }
  FinishJob(redirected);
  ClearReceiveBuffer();
  return state->next;
}

// Rewrites the job for the new address and returns 1, or returns 0 and leaves its address alone.
// It does not send: FinishJob(true) puts the job back in the queue. With kMaxRedirects at 3, a
// fourth redirect is not followed and its response becomes the result.
int32_t CHTTPClientConnection::FollowRedirect(const char* target, int32_t redirectStatus) {
  CHTTPClient* client = Client();
  if (job == nullptr || client == nullptr || job->redirects >= kMaxRedirects) return 0;
  CHTTPClientRequest& request = job->request;
  CStr cookies;
  // Taken while the old head is still there, before the job is changed and reset.
  if (request.responseHead != nullptr) CollectCookies(*request.responseHead, cookies);

  CStr location;
  // For these statuses the address comes from the Location header and target is ignored; target
  // serves the meta refresh only.
  if (redirectStatus >= 301 && redirectStatus <= 303) {
    const char* value = request.GetHeaderValue("Location:");
    if (value != nullptr) {
      location.AssignCString(value);
      location.TruncateAtFirstAnyOf("\r\n\t");
    }
  } else {
    location.AssignCString(target != nullptr ? target : "");
  }
  location.Trim();
  if (location.GetLength() == 0) return 0;
  const char* scheme = strstr(location.GetTextOrEmpty(), "://");
  if (scheme != nullptr) {
    const char* text = location.GetTextOrEmpty();
    const bool known = AsciiStrEqualNoCaseN(text, "http://", 7) ||
                       AsciiStrEqualNoCaseN(text, "https://", 8) ||
                       AsciiStrEqualNoCaseN(text, "webcal://", 9);
    if (!known) return 0;
  }

  // A copy, because SetURL below may change the job's endpoint that it is compared with.
  const CHostPort before(job->endpoint.host.GetTextOrEmpty(), job->endpoint.port,
                         job->endpoint.ssl);
  // Must precede the change of address, after which the old host name could no longer be read from
  // the job.
  client->RemoveActiveHost(job->endpoint.host.GetTextOrEmpty());
  if (scheme != nullptr) {
    job->SetURL(location.GetTextOrEmpty());
  } else if (location.GetTextOrEmpty()[0] == '/') {
    request.SetPath(location.GetTextOrEmpty());
  } else {
    // A relative address replaces the part behind the last '/': "c.html" on "/a/b.html" gives
    // "/a/c.html". A path without a slash gives "/c.html".
    CStr path(request.path);
    const char* last = strrchr(path.GetTextOrEmpty(), '/');
    path.SetBytes(last != nullptr ? static_cast<int32_t>(last - path.GetData()) : 0, path.GetData());
    path.AppendChar('/');
    path.AppendCStr(location);
    request.SetPath(path.GetTextOrEmpty());
  }
  if (SameEndpoint(before, job->endpoint)) {
    if (cookies.IsNotEmpty()) request.SetHeader("Cookie", cookies.GetTextOrEmpty());
  } else {
    // Credentials and cookies belong to the server that set or asked for them.
    request.RemoveHeader("Cookie");
    request.RemoveHeader("Authorization");
    job->login.Set(0, nullptr, nullptr, job->login.flags, nullptr);
  }
  job->redirects++;
  // Marks the new host, so that the removal in RequeueJob has its matching entry.
  client->AddActiveHost(job->endpoint.host.GetTextOrEmpty());
  // Drops the redirect's own body, so that the next response starts with a byte count of zero and
  // no open file.
  ClearJobLink();
  job->ResetForResend();
  return 1;
}

int32_t CHTTPClientConnection::FinishJob(bool redirected) {
  CHTTPClient* client = Client();
  if (job == nullptr || client == nullptr) {
    ReleaseJob();
    return 0;
  }
  if (redirected) {
    client->RequeueJob(job);
  } else {
    // Set before StoreResult and OnComplete, so the job already knows whether the file name was
    // made up here.
    job->ownsResponseFile = ownsResponseFileName;
    // The file is passed by address so that the job can take it; one still held when ReleaseJob
    // runs is deleted or closed.
    job->StoreResult(storedBytes, &responseFile);
    job->OnComplete();
    client->OnJobDone(&job);
  }
  ReleaseJob();
  return 1;
}

void CHTTPClientConnection::FailTransfer(int32_t code, const char* text) {
  CHTTPClient* client = Client();
  if (client != nullptr && job != nullptr) {
    // Only exhausted retries are reported as a failure. The link is cut in either case, since a
    // retried job may later go to another connection.
    if (client->RetryJob(job, GetTime()) == kJobRetriesExhausted) {
      client->OnJobFailed(&job, 0, code, text);
    }
  }
  ReleaseJob();
}

void CHTTPClientConnection::NotifyOwner(int32_t code) {
  (void)code;
  CHTTPClient* client = Client();
  // Does nothing for a connection without a job, so a second call after ReleaseJob cannot retry
  // the same job twice.
  if (job != nullptr && client != nullptr) {
    if (client->RetryJob(job, GetTime()) == kJobRetriesExhausted) {
      status = -4;
      client->OnJobFailed(&job, 1, -1, "Timeout while awaiting data");
    }
  }
  ReleaseJob();
}

void CHTTPClientConnection::OnTerminate() {
  // A state that lasted too long: the job is tried again or fails, and the connection
  // goes back to the pool.
  NotifyOwner(kNetIdleTimeout);
  ResetMachine();
}

// Forgets the job without deleting it, as the client's list owns it. Harmless when the slot is
// already null.
void CHTTPClientConnection::ReleaseJob() {
  status = -4;
  ClearJobLink();
  job = nullptr;
}

void CHTTPClientConnection::ClearJobLink() {
  status = -4;
  refreshURL.Empty();
  // -1 stands for no length given, which differs from 0, an empty body.
  contentLength = -1;
  chunked = 0;
  headParsed = 0;
  chunkBuffer.Empty();
  storedBytes = 0;
  bodyComplete = false;
  chunkTrailers = false;
  tooLarge = false;
  if (responseFile != nullptr) {
    // A response that was not handed to the job is no response: its file goes, unless
    // it is the file the job's owner named.
    if (ownsResponseFileName) {
      responseFile->Delete();
    } else {
      responseFile->Close();
    }
    responseFile.reset();
  }
  // Cleared last, because the branch above needs it to choose between deleting and closing.
  ownsResponseFileName = false;
}
