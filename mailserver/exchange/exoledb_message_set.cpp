// Message sets of the Exchange mailbox queries and the reading of their messages,
// journal reports unpacked (see exoledb_message_set.h).
#include "mailserver/exchange/exoledb_message_set.h"

#include <cstring>
#include <utility>

#include "mailserver/exchange/exoledb_store.h"
#include "shared/base/streams/byte_stream.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/time/date_parse.h"

namespace {


// Walks the rows of a message query and copies the current message into a stream, taking journal
// reports apart on the way. Load puts the cursor on the first row; MoveNext advances it, while the
// reading methods leave it in place. Reading finds and opens the file, looks at the first piece to
// choose between skipping, plain copying and unpacking, and then continues on the same stream. For
// a journal report, the buffer passed between the marker searches holds what was read but not yet
// used. Failure details go to the store, and the methods themselves return a short result code.
constexpr char kJournalReportMark[] = "Content-Identifer: ExJournalReport";
constexpr char kMultipartMixed[] = "Content-Type: multipart/mixed;";
constexpr char kBoundaryParameter[] = "boundary=";
constexpr char kHeaderEnd[] = "\r\n\r\n";
constexpr char kWelcomeSubject[] = "Subject: Welcome to Microsoft Office Outlook 2003";
constexpr char kWelcomeTo[] = "To: \"New Outlook User\" <>";
constexpr char kWelcomeSenderName[] = "Outlook 2003 Team";
constexpr char kWelcomeSenderDomain[] = "@microsoft.com";

size_t FindNoCase(const std::string& text, const char* word, size_t from = 0) {
  const size_t length = std::strlen(word);
  if (length == 0) return from <= text.size() ? from : std::string::npos;
  for (size_t at = from; at + length <= text.size(); at++) {
    if (AsciiMemEqualNoCase(text.data() + at, word, static_cast<int32_t>(length))) return at;
  }
  return std::string::npos;
}

// Continues the search behind each replacement, so inserted text is not replaced again.
void ReplaceAllNoCase(std::string& text, const char* word, const char* replacement) {
  const size_t length = std::strlen(word);
  const size_t replacementLength = std::strlen(replacement);
  for (size_t at = FindNoCase(text, word); at != std::string::npos;
       at = FindNoCase(text, word, at + replacementLength)) {
    text.replace(at, length, replacement);
  }
}

std::string Trimmed(const std::string& text, const char* set) {
  const size_t first = text.find_first_not_of(set);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(set) - first + 1);
}

// The welcome message Outlook 2003 left in every new mailbox: its subject, its sender
// (the team's name with a Microsoft address) and its empty recipient, all in the head.
bool IsOutlookWelcome(const std::string& head) {
  if (FindNoCase(head, kWelcomeSubject) == std::string::npos ||
      FindNoCase(head, kWelcomeTo) == std::string::npos) {
    return false;
  }
  // "From:" may also occur inside other header text, so each occurrence is tried until one line
  // holds both the team's name and the address domain.
  for (size_t at = FindNoCase(head, "From:"); at != std::string::npos; at = FindNoCase(head, "From:", at + 5)) {
    const std::string line = head.substr(at, head.find_first_of("\r\n", at) - at);
    if (FindNoCase(line, kWelcomeSenderName) != std::string::npos &&
        FindNoCase(line, kWelcomeSenderDomain) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// The text behind label up to the line's end, trimmed; empty without the label or the
// line end.
std::string LineValue(const std::string& text, const char* label, const char* trim) {
  // Takes the first occurrence of the label anywhere in the text, not only at the start of a line.
  const size_t at = FindNoCase(text, label);
  if (at == std::string::npos) return "";
  const size_t start = at + std::strlen(label);
  const size_t end = text.find_first_of("\r\n", start);
  if (end == std::string::npos) return "";
  return Trimmed(text.substr(start, end - start), trim);
}

// A null file counts as success, so a caller can read a message for its envelope fields alone.
bool WriteTo(CByteStream* file, const char* bytes, size_t count) {
  return file == nullptr || count == 0 || file->Write(static_cast<int32_t>(count), bytes) == kStreamOk;
}

// Each output string is optional; a null pointer is passed over.
void SetText(CStr* out, const std::string& text) {
  if (out != nullptr) out->SetBytes(static_cast<int32_t>(text.size()), text.data());
}

}  // namespace

// Returns the marker's position in buffer, reading further pieces as needed; the marker itself
// stays there for the caller to erase. Without a file everything read is kept in the buffer, which
// is how the envelope is collected. With a file, the bytes before the marker are written out as
// they pass. A result of npos means that the stream ended or failed first, and *more is then
// false.
size_t FindMarkerInStream(const std::string& marker, CExOleDBMessageStream& stream,
                          std::string& buffer, CByteStream* file, bool* more, bool* writeFailed) {
  size_t found = buffer.find(marker);
  char piece[kExOleDBReadPiece];
  while (found == std::string::npos && *more) {
    const int32_t count = stream.Read(piece, kExOleDBReadPiece);
    if (count <= 0) {
      *more = false;
      break;
    }
    // Only the new bytes and a marker's length before them can hold a new match.
    const size_t from = buffer.size() >= marker.size() ? buffer.size() - marker.size() + 1 : 0;
    buffer.append(piece, static_cast<size_t>(count));
    // With a marker of 4 bytes and 10 bytes buffered before the append, the search starts at 7: a
    // match there uses three old bytes and at least one new one.
    found = buffer.find(marker, from);
    if (found == std::string::npos && file != nullptr && buffer.size() > marker.size()) {
      // Keep a marker's length, so that a marker split between two pieces is found.
      const size_t written = buffer.size() - marker.size();
      // A failed write is only noted. The search goes on, and the caller checks the flag
      // afterwards.
      if (!WriteTo(file, buffer.data(), written)) *writeFailed = true;
      // With 20 bytes buffered and a marker of 4, 16 are written and 4 remain, so the buffer stays
      // small however long the message is.
      buffer.erase(0, written);
    }
  }
  if (found != std::string::npos && file != nullptr && !WriteTo(file, buffer.data(), found)) {
    *writeFailed = true;
  }
  return found;
}

CExOleDBMessageSet::CExOleDBMessageSet(CExOleDBStore* owner) : store(owner) {}

// Replaces any earlier result and opens the set again, also after reading past the end has closed
// it.
void CExOleDBMessageSet::Load(std::vector<ExOleDBRow> newRows) {
  rows = std::move(newRows);
  count = static_cast<int32_t>(rows.size());
  current = 0;
  open = true;
}

// With three rows, the calls return 0, 0 and then kExOleDBEnd. Further calls give kExOleDBEnd
// without moving the cursor.
int32_t CExOleDBMessageSet::MoveNext() {
  if (AtEnd()) return kExOleDBEnd;
  ++current;
  return AtEnd() ? kExOleDBEnd : 0;
}

int32_t CExOleDBMessageSet::GetDates(TimeValue* date, TimeValue* received) {
  *date = 0;
  *received = 0;
  if (!open) return kExOleDBFailed;
  // Reading past the end closes the set: this call reports kExOleDBEnd, later ones kExOleDBFailed
  // until the next Load. GetEmail does the same.
  if (AtEnd()) {
    open = false;
    return kExOleDBEnd;
  }
  const ExOleDBRow& row = rows[current];
  *date = ParseDateTime(("US(" + row.date + ")").c_str());
  *received = ParseDateTime(("US(" + row.received + ")").c_str());
  // A missing Date header, or one parsed as 0, falls back to the received time.
  if (*date == 0) *date = *received;
  return 0;
}

int32_t CExOleDBMessageSet::GetEmail(CStr* href, CByteStream* file, CStr* messageId, CStr* sender,
                                     CStr* recipients) {
  if (!open) return kExOleDBFailed;
  if (AtEnd()) {
    open = false;
    return kExOleDBEnd;
  }
  // Set before the message is read, so the caller knows the URL of a message that then fails.
  SetText(href, rows[current].href);
  return ReadMessageAt(rows[current].href.c_str(), rows[current].path, file, messageId, sender,
                       recipients);
}

// Removes the file but leaves its row and the cursor alone, so the caller still has to call
// MoveNext.
int32_t CExOleDBMessageSet::DeleteCurrent() {
  if (AtEnd()) return kExOleDBEnd;
  const uint32_t code = ExOleDBDeleteMessage(rows[current].href.c_str(), rows[current].path);
  if (code == 0) return 0;
  CStr text;
  ExOleDBErrorText(code, &text);
  store->SetError(("GetEmail Error:" + std::string(text.GetTextOrEmpty())).c_str(), code);
  return kExOleDBFailed;
}

int32_t CExOleDBMessageSet::ReadMessage(const char* url, CByteStream* file, CStr* messageId,
                                        CStr* sender, CStr* recipients) {
  // Without a hint the message is searched for by its URL in the folder's directories.
  return ReadMessageAt(url, "", file, messageId, sender, recipients);
}

int32_t CExOleDBMessageSet::ReadMessageAt(const char* url, const std::string& hint, CByteStream* file,
                                          CStr* messageId, CStr* sender, CStr* recipients) {
  // Cleared first, so that no failure below leaves values of the previous message behind. An
  // ordinary message leaves them empty; only a journal report fills them.
  SetText(messageId, "");
  SetText(sender, "");
  SetText(recipients, "");
  if (url == nullptr) return kExOleDBFailed;
  std::string path = hint;
  CExOleDBMessageStream stream;
  // The path from the listing goes in as a hint and comes back as the file's present place, which
  // may differ if its flags have changed.
  uint32_t code = ExOleDBFindMessage(url, &path);
  if (code == 0) code = stream.Open(path.c_str());
  if (code != 0) {
    store->SetError("Couldn't bind", code);
    return kExOleDBFailed;
  }
  char piece[kExOleDBReadPiece];
  int32_t count = stream.Read(piece, kExOleDBReadPiece);
  if (count < 0) {
    store->SetError("Couldn't read", kExOleDBReadFault);
    return kExOleDBFailed;
  }
  // A copy: piece keeps the same bytes, and the plain copy loop below writes them first.
  std::string buffer(piece, static_cast<size_t>(count));
  bool more = count > 0;
  // The welcome message is reported as failed before anything is written, and no error is set in
  // the store for it.
  if (IsOutlookWelcome(buffer)) return kExOleDBFailed;
  if (FindNoCase(buffer, kJournalReportMark) != std::string::npos) {
    return ReadJournalReport(stream, buffer, &more, file, messageId, sender, recipients);
  }
  // An ordinary message, copied as it comes. A read that fails half-way is a failure,
  // not a shorter message.
  while (count > 0) {
    if (!WriteTo(file, piece, static_cast<size_t>(count))) {
      store->SetError("Couldn't write", kExOleDBWriteFault);
      return kExOleDBFailed;
    }
    count = stream.Read(piece, kExOleDBReadPiece);
  }
  if (count < 0) {
    store->SetError("Couldn't read", kExOleDBReadFault);
    return kExOleDBFailed;
  }
  return 0;
}

int32_t CExOleDBMessageSet::ReadJournalReport(CExOleDBMessageStream& stream, std::string& buffer,
                                              bool* more, CByteStream* file, CStr* messageId,
                                              CStr* sender, CStr* recipients) {
  // The type and its boundary must both stand in the first piece, as buffer holds nothing more
  // yet. The parameter is looked for behind the type, so an earlier "boundary=" is not picked up.
  const size_t type = FindNoCase(buffer, kMultipartMixed);
  const size_t parameter = type == std::string::npos ? type : buffer.find(kBoundaryParameter, type);
  if (parameter == std::string::npos) return kExOleDBFailed;
  const size_t start = parameter + std::strlen(kBoundaryParameter);
  // Relies on the stream ending each line with CR LF, whatever the file itself uses.
  const size_t lineEnd = buffer.find('\r', start);
  if (lineEnd == std::string::npos) return kExOleDBFailed;
  std::string boundary = buffer.substr(start, lineEnd - start);
  // A quoted boundary ends at its closing quote, whatever parameter follows it.
  if (!boundary.empty() && boundary[0] == '"' && boundary.find('"', 1) != std::string::npos) {
    // The value "abc"; charset=x, with its quotes, becomes abc, and the marker searched for is
    // then --abc.
    boundary = boundary.substr(1, boundary.find('"', 1) - 1);
  }
  boundary = Trimmed(boundary, "\" \r\n\t");
  if (boundary.empty()) return kExOleDBFailed;
  const std::string marker = "--" + boundary;

  bool writeFailed = false;
  // Finds the first marker; what stands before it, the report's own header included, is dropped by
  // the erase below.
  size_t at = FindMarkerInStream(marker, stream, buffer, nullptr, more, &writeFailed);
  if (at == std::string::npos) return kExOleDBFailed;
  buffer.erase(0, at + marker.size());
  at = FindMarkerInStream(marker, stream, buffer, nullptr, more, &writeFailed);
  if (at == std::string::npos) return kExOleDBFailed;
  // The text between the first and second markers is the report's envelope: the part that names
  // sender, message ID and recipients.
  std::string envelope = buffer.substr(0, at);
  buffer.erase(0, at + marker.size());
  // Skips the header of the second part. What follows its blank line is the enclosed message, the
  // only thing that reaches the file.
  at = FindMarkerInStream(kHeaderEnd, stream, buffer, nullptr, more, &writeFailed);
  if (at == std::string::npos) return kExOleDBFailed;
  buffer.erase(0, at + std::strlen(kHeaderEnd));
  // The line break in front of the closing marker belongs to the marker (RFC 2046), not
  // to the enclosed message.
  at = FindMarkerInStream("\r\n" + marker, stream, buffer, file, more, &writeFailed);
  if (writeFailed) {
    store->SetError("Couldn't write", kExOleDBWriteFault);
    return kExOleDBFailed;
  }

  // An HTML envelope is made text; a plain one keeps its "<...>" (its Message-ID).
  const size_t envelopeHeadEnd = envelope.find(kHeaderEnd);
  // Only the envelope's own header decides. Without a blank line the whole envelope is searched.
  if (FindNoCase(envelope.substr(0, envelopeHeadEnd), "text/html") != std::string::npos) {
    // Has to come before the tags are removed: LineValue needs the line breaks to tell where a
    // value ends.
    ReplaceAllNoCase(envelope, "<BR>", "\r\n");
    for (size_t open = envelope.find('<'); open != std::string::npos; open = envelope.find('<', open)) {
      const size_t close = envelope.find('>', open);
      if (close == std::string::npos) break;
      // The search resumes at the same position, where the next tag may now begin.
      envelope.erase(open, close - open + 1);
    }
    ReplaceAllNoCase(envelope, "&nbsp;", " ");
    ReplaceAllNoCase(envelope, "&quot;", "\"");
    // Decoded only after the tags are gone. "&lt;a@b&gt;" turned into "<a@b>" any earlier would be
    // removed as a tag, and the message ID with it.
    ReplaceAllNoCase(envelope, "&lt;", "<");
    ReplaceAllNoCase(envelope, "&gt;", ">");
  }
  SetText(sender, LineValue(envelope, "Sender:", " \t\r\n"));
  // The angle brackets are in the trim set, so "<a@b>" is given as "a@b".
  SetText(messageId, LineValue(envelope, "Message-ID:", "<> \r\n\t"));
  const size_t list = FindNoCase(envelope, "Recipients:");
  if (list != std::string::npos) {
    // Takes everything to the end of the envelope, because the list may run over several lines.
    SetText(recipients, Trimmed(envelope.substr(list + std::strlen("Recipients:")), " \t\r\n"));
  }
  // Without the closing marker the enclosed message is incomplete and the call fails, although the
  // envelope fields are already set.
  return at == std::string::npos ? kExOleDBFailed : 0;
}
