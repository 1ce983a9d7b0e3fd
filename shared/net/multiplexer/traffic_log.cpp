// CTrafficLog: opening the file safely and writing its records.
#include "shared/net/multiplexer/traffic_log.h"

#include <algorithm>
#include <cstring>

#include "shared/base/files/file_name_sanitise.h"

namespace {

// Writes one connection's traffic to a file that is reopened for each session. Open builds the
// path, opens the file and resets the per-session state; the two write methods then pass their
// bytes through the masker into scratch, and WriteRecord puts scratch on disk behind a time and id
// head. Because scratch is shared, it has to be refilled before each WriteRecord call. Writes and
// closes without an open file do nothing.
constexpr uint32_t kFolderMode = 0700;

}  // namespace

bool CTrafficLog::Open(const char* folder, const char* prefix, const CStr& id, TimeValue now) {
  file.reset();
  CStr name(prefix != nullptr ? prefix : "");
  SanitiseFileName(name, false, false);
  CStr path(folder != nullptr ? folder : "");
  // The folder is joined without a separator, so it must bring its own: "logs/", "in" and "7" give
  // "logs/in.7.dat".
  path.AppendCStr(name);
  path.AppendChar('.');
  path.AppendCStr(id);
  path.Append(".dat");

  const bool append = openedBefore;
  const uint32_t flags = append ? (kFsOpenWrite | kFsOpenAppend | kFsOpenCreate | kFsOpenNoFollow)
                                : (kFsOpenReadWrite | kFsOpenCreate | kFsOpenTruncate |
                                   kFsOpenNoFollow);
  FsError error = FsError::kNone;
  int descriptor = FsOpenDescriptor(path.GetTextOrEmpty(), flags, kFileMode, &error);
  // Only a missing folder earns a second try. The result of creating it is not checked, as the
  // second open decides.
  if (descriptor < 0 && error == FsError::kNotFound && folder != nullptr && *folder != 0) {
    FsMakeDirectory(folder, kFolderMode);
    descriptor = FsOpenDescriptor(path.GetTextOrEmpty(), flags, kFileMode, &error);
  }
  if (descriptor < 0) return false;
  FILE* stream = FsStreamFromDescriptor(descriptor, append ? "ab" : "wb+");
  if (stream == nullptr) return false;
  file.reset(stream);
  // A file left from an earlier run may have been readable by others.
  FsStreamChangePermissions(stream, kFileMode);
  // Set only after success, so a failed first Open leaves the next one still truncating.
  openedBefore = true;
  // A line or SASL exchange left unfinished by the last session would otherwise decide how this
  // one is masked.
  masker.Reset();
  byteCount = 0;
  scratch.Format("\r\n--\r\nNew connection %ld\r\n--\r\n", static_cast<long>(now));
  fwrite(scratch.GetData(), 1, static_cast<size_t>(scratch.GetLength()), file.get());
  fflush(file.get());
  return true;
}

void CTrafficLog::WriteRecord(TimeValue now, const CStr& id, const char* arrow,
                              int32_t shown, const char* trailer) {
  CStr head;
  head.Format("%ld:%s%s", static_cast<long>(now), id.GetTextOrEmpty(), arrow);
  fwrite(head.GetData(), 1, static_cast<size_t>(head.GetLength()), file.get());
  // Nothing is shown when a piece merely continues a secret whose marker is already written; the
  // head still records it.
  if (shown > 0) fwrite(scratch.GetData(), 1, static_cast<size_t>(shown), file.get());
  if (trailer != nullptr) fwrite(trailer, 1, strlen(trailer), file.get());
  // Counts masked text without head or trailer: "PASS secret" with CR LF is 13 bytes but adds 10.
  byteCount += shown;
  // Each record reaches the file at once: the log is read while sessions run, and a
  // crash must not take the last records with it.
  fflush(file.get());
}

void CTrafficLog::WriteSent(TimeValue now, const CStr& id, const char* bytes, int32_t count,
                            bool abbreviate) {
  if (!IsOpen() || bytes == nullptr || count <= 0) return;
  scratch.Empty();
  // The masker sees every byte, so its line state stays right even when little is shown.
  masker.Mask(CTrafficLogMasker::kSent, bytes, count, scratch);
  if (!abbreviate) {
    WriteRecord(now, id, "<-", scratch.GetLength(), nullptr);
    return;
  }
  CStr trailer;
  // The trailer gives the size before masking and cutting: 5000 plain bytes show 16, then
  // "...[5000]...".
  trailer.Format("...[%ld]...\r\n", static_cast<long>(count));
  WriteRecord(now, id, "<-", std::min(scratch.GetLength(), kAbbreviatedBytes),
              trailer.GetTextOrEmpty());
}

void CTrafficLog::WriteReceived(TimeValue now, const CStr& id, const char* bytes,
                                int32_t count) {
  if (!IsOpen() || bytes == nullptr || count <= 0) return;
  scratch.Empty();
  masker.Mask(CTrafficLogMasker::kReceived, bytes, count, scratch);
  WriteRecord(now, id, "->", scratch.GetLength(), nullptr);
}

void CTrafficLog::WriteClose(const CStr& id) {
  if (!IsOpen()) return;
  scratch.Format("\r\n%sClosed\r\n", id.GetTextOrEmpty());
  fwrite(scratch.GetData(), 1, static_cast<size_t>(scratch.GetLength()), file.get());
  FsCloseStream(&file);
}
