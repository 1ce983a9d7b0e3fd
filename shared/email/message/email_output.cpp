// CEmail, output: the message as it leaves the system (SMTP delivery, copies into other
// stores, ".eml" files, attachment to another message). The e-mail rebuilds its header
// block: its own Received line, a Message-ID when the message needs one, the message's
// header lines with every edited field written in place of its own line, edited fields
// that had no line, then the added headers. The body and parts come from the MIME
// entity's output with their edits. See email.h.
//
// Security: edited values come from processes, settings and other messages. A line
// break inside a value is written as a fold of the same field, so no value can start a
// header field of its own or end the header block early.
#include <strings.h>

#include <cstring>
#include <ctime>

#include "shared/base/files/whole_files.h"
#include "shared/email/message/email.h"
#include "shared/email/message/message_id.h"

namespace {

// The edited fields in the order in which fields without a line of their own are
// appended.
enum EditedField : int32_t {
  kFieldReplyTo,
  kFieldSubject,
  kFieldFrom,
  kFieldCc,
  kFieldTo,
  kFieldReturnPath,
  kFieldDate,
  kFieldCount
};

constexpr const char* kFieldNames[kFieldCount] = {"Reply-To:", "Subject:", "From:", "Cc:",
                                                  "To:", "Return-Path:", "Date:"};

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

// The value with every run of line breaks written as CR LF and a TAB put after it when
// the next line does not begin with a blank or TAB; breaks at the end are dropped.
void AppendFoldedValue(CStr& out, const char* value) {
  const char* at = value;
  while (*at != 0) {
    const char* run = at;
    while (*run != 0 && !IsLineBreak(*run)) ++run;
    out.AppendBytes(static_cast<int32_t>(run - at), at);
    at = run;
    while (IsLineBreak(*at)) ++at;
    if (at == run || *at == 0) continue;
    out.Append("\r\n");
    if (*at != ' ' && *at != '\t') out.AppendChar('\t');
  }
}

// The display name between double quotes, its quotes and backslashes escaped. A name
// of encoded words stays bare: readers decode encoded words only outside quotes.
void AppendDisplayName(CStr& out, const char* name) {
  if (std::strstr(name, "=?") != nullptr && std::strpbrk(name, "\"\\,;:<>@()[]") == nullptr) {
    out.Append(name);
    return;
  }
  out.AppendChar('"');
  for (const char* at = name; *at != 0; ++at) {
    if (*at == '"' || *at == '\\') out.AppendChar('\\');
    out.AppendChar(*at);
  }
  out.AppendChar('"');
}

bool HasText(const char* text) { return text != nullptr && *text != 0; }

// A header block read the way its lines are split into fields: a line with a colon
// starts a field, which goes on over the lines that begin with a blank, TAB or double
// quote; any other line is no field. The offset of the first line that is no field (-1
// when every line belongs to a field); fields receives the number of fields before it.
int32_t FindFirstStrayLine(const char* text, int32_t n, int32_t& fields) {
  fields = 0;
  bool inField = false;
  int32_t at = 0;
  while (at < n) {
    int32_t end = at;
    while (end < n && !IsLineBreak(text[end])) ++end;
    const bool continuation = inField && text[at] != 0 && std::strchr("\t \"", text[at]) != nullptr;
    if (!continuation) {
      if (std::memchr(text + at, ':', static_cast<size_t>(end - at)) == nullptr) return at;
      inField = true;
      ++fields;
    }
    at = end;
    while (at < n && IsLineBreak(text[at])) ++at;
  }
  return -1;
}

}  // namespace

void CEmail::AppendHeaderLine(CStr& out, const char* value, const char* name) {
  if (value == nullptr) return;
  out.Append(name);
  out.AppendChar(' ');
  AppendFoldedValue(out, value);
  out.Append("\r\n");
}

void CEmail::AppendAddressValue(CStr& out, CEmailAddress* address) {
  if (address == nullptr) return;
  const char* name = address->GetRawDisplayName();
  const char* text = address->GetAddress();
  // The parser gives an address without a name its own text as the name.
  if (HasText(name) && !(HasText(text) && strcasecmp(name, text) == 0)) {
    AppendDisplayName(out, name);
    out.AppendChar(' ');
  }
  if (HasText(text)) {
    out.AppendChar('<');
    out.Append(text);
    out.AppendChar('>');
  }
}

void CEmail::AppendAddressListValue(CStr& out, CEmailAddressList* list) {
  if (list == nullptr) return;
  for (int32_t i = 0; i < list->count; ++i) {
    if (i > 0) out.Append(",\r\n\t");
    AppendAddressValue(out, list->items[i]);
  }
}

void CEmail::AppendReceivedHeader(CStr& out) const {
  if (receivedText.GetLength() > 0) AppendHeaderLine(out, receivedText.GetTextOrEmpty(), "Received:");
}

void CEmail::BuildReceivedHeader(const char* hostName, const char* detail) {
  const char* ip = GetClientIp();
  if (ip == nullptr) return;
  const char* heloName = GetHelo();
  receivedText.Empty();
  receivedText.Append("from ");
  receivedText.Append(heloName != nullptr ? heloName : ip);
  receivedText.Append(" (");
  receivedText.Append(ip);
  receivedText.Append(") by ");
  receivedText.Append(hostName != nullptr ? hostName : "");
  receivedText.Append(" (");
  receivedText.Append(detail != nullptr ? detail : "");
  receivedText.Append(");\r\n          ");
  CStr stamp;
  stamp.SetDateTime(receiveDate != 0 ? receiveDate : static_cast<int64_t>(std::time(nullptr)), true, true);
  receivedText.AppendCStr(stamp);
}

CEmailAddress* CEmail::OutputFromAddress() {
  if (from && HasText(from->GetAddress())) return from.get();
  if (sender && HasText(sender->GetAddress())) return sender.get();
  return nullptr;
}

// Writes the edited value of the field and answers true, or answers false when the
// field is not edited (the message's own line stands). An edited From with no address
// to write is handled by writing nothing.
int32_t CEmail::AppendEditedField(CStr& out, int32_t field) {
  CStr value;
  switch (field) {
    case kFieldReplyTo:
      if (!replyToEdited || !replyTo) return 0;
      AppendAddressValue(value, replyTo.get());
      break;
    case kFieldSubject:
      if (!subjectEdited) return 0;
      value = subject;
      break;
    case kFieldFrom: {
      if (!fromEdited) return 0;
      CEmailAddress* address = OutputFromAddress();
      if (address == nullptr) return 1;
      AppendAddressValue(value, address);
      break;
    }
    case kFieldCc:
      if (!ccEdited || !ccList) return 0;
      AppendAddressListValue(value, ccList.get());
      break;
    case kFieldTo:
      if (!toEdited || !toList) return 0;
      AppendAddressListValue(value, toList.get());
      break;
    case kFieldReturnPath:
      if (!returnPathEdited || returnPath.GetLength() == 0) return 0;
      // A path is an address in angle brackets; the value is kept without them.
      if (returnPath.GetData()[0] != '<') value.AppendChar('<');
      value.AppendCStr(returnPath);
      if (returnPath.GetData()[0] != '<') value.AppendChar('>');
      break;
    case kFieldDate:
      if (!dateEdited || date <= 0) return 0;
      value.SetDateTime(date, true, true);
      break;
    default:
      return 0;
  }
  AppendHeaderLine(out, value.GetTextOrEmpty(), kFieldNames[field]);
  return 1;
}

std::unique_ptr<CStr> CEmail::ReadStrayHeaderText(int32_t& fieldCount) {
  fieldCount = GetHeaderLineCount();
  const CFileTextSpan* block = GetHeaderBlock();
  const CFileTextSpan* raw = GetRawSource();
  if (block == nullptr || raw == nullptr || block->GetOffset() < 0 || block->GetLength() <= 0) return nullptr;
  const int64_t blockStart = block->GetOffset() - raw->GetOffset();
  std::unique_ptr<CStr> text = ReadRawRange(blockStart, block->GetLength());
  if (!text) return nullptr;
  int32_t fields = 0;
  const int32_t stray = FindFirstStrayLine(text->GetData(), text->GetLength(), fields);
  if (stray < 0) return nullptr;
  if (fields < fieldCount) fieldCount = fields;
  // Up to the body, the blank line between them included; a block without body runs to
  // the end of the message.
  const int64_t end = GetBodyStart() >= 0 ? GetBodyStart() - raw->GetOffset() : raw->GetLength();
  return ReadRawRange(blockStart + stray, static_cast<int32_t>(end - blockStart - stray));
}

void CEmail::WriteMessageIdLine(CStr& out, int32_t fieldCount) {
  static const char kName[] = "Message-ID:";
  bool hasLine = GetAddedHeader(kName) != nullptr;
  for (int32_t i = 0; i < fieldCount && !hasLine; ++i) {
    const char* line = GetHeaderLine(i);
    hasLine = line != nullptr && strncasecmp(line, kName, sizeof kName - 1) == 0;
  }
  if (!messageIdSet && hasLine) return;  // the message's own line is written with the others
  CStr made;
  const char* id = GetMessageId();
  if (!HasText(id)) {
    const int64_t when = GetDate(false);
    made = GenerateMessageId(GetSenderDomain(), when > 0 ? when : 0);
    id = made.GetTextOrEmpty();
    if (keepMadeMessageId) SetMessageId(id);
  }
  CStr value("<");
  value.Append(id);
  value.AppendChar('>');
  AppendHeaderLine(out, value.GetTextOrEmpty(), kName);
}

void CEmail::WriteHeaderBlock(CStr& out) {
  // A line of the header block that is no field ends the header for every reader: it
  // and what follows it are written as they came, after the rebuilt header, so that no
  // byte of the message is lost.
  int32_t count = 0;
  std::unique_ptr<CStr> stray = ReadStrayHeaderText(count);
  AppendReceivedHeader(out);
  WriteMessageIdLine(out, count);
  int32_t written = 0;
  int32_t present = 0;
  int32_t mimeWritten = 0;
  for (int32_t i = 0; i < count; ++i) {
    const char* line = GetHeaderLine(i);
    if (line == nullptr) continue;  // removed
    bool replaced = false;
    for (int32_t field = 0; field < kFieldCount && !replaced; ++field) {
      const char* name = kFieldNames[field];
      if (strncasecmp(line, name, std::strlen(name)) != 0) continue;
      present |= 1 << field;
      // The author's Date stands; the record's time only fills in for a missing one.
      if (field == kFieldDate && dateStamped) continue;
      // Every line of a replaced field is replaced, so two To lines give the list twice.
      if (AppendEditedField(out, field)) {
        written |= 1 << field;
        replaced = true;
      }
    }
    if (!replaced) WriteHeaderLine(i, out, mimeWritten);
  }
  WriteMimeHeaders(out, mimeWritten);
  for (int32_t field = 0; field < kFieldCount; ++field) {
    if (field == kFieldDate && dateStamped && (present & (1 << field))) continue;
    if (!(written & (1 << field))) AppendEditedField(out, field);
  }
  AppendAddedHeaders(out);
  out.Append("\r\n");
  if (stray) out.AppendCStr(*stray);
}

bool CEmail::AppendNextOutputChunk(CStr& out) {
  if (OutputHeadersWritten()) return AppendNextPartChunk(nullptr, out);
  MarkOutputHeadersWritten();
  WriteHeaderBlock(out);
  return true;
}

std::unique_ptr<CStr> CEmail::GetNextOutputChunk() {
  auto chunk = std::make_unique<CStr>();
  keepMadeMessageId = true;
  const bool more = AppendNextOutputChunk(*chunk);
  keepMadeMessageId = false;
  return more ? std::move(chunk) : nullptr;
}

int32_t CEmail::WriteHeaders(CStr* target) {
  if (target == nullptr) return 0;
  const int32_t before = target->GetLength();
  // A piece that adds nothing (an empty body) is not the end: go on to the next.
  while (target->GetLength() == before && AppendNextOutputChunk(*target)) {
  }
  return target->GetLength() - before;
}

void CEmail::EnsureMessageId() {
  if (HasText(GetMessageId())) return;
  CEmailAddress* firstTo = GetToAddress(0);
  CStr digest;
  BuildDigestMessageId(GetFromAddressText(), firstTo != nullptr ? firstTo->GetAddress() : nullptr,
                       GetSubject(), GetDate(false), GetMessageSize(), digest, false);
  SetMessageId(digest.GetTextOrEmpty());
}

bool CEmail::SaveAsEmlFile(const char* path) {
  if (!HasText(path)) return false;
  RewindOutput();
  CStr all;
  while (std::unique_ptr<CStr> chunk = GetNextOutputChunk()) all.AppendCStr(*chunk);
  return WriteFileData(path, all.GetLength(), all.GetData(), "wb", 1, 0) == all.GetLength();
}

int32_t CEmail::AttachEmailAsPart(CEmail* other) {
  if (other == nullptr) return 0;
  other->RewindOutput();
  CStr all;
  bool eightBit = false;
  while (std::unique_ptr<CStr> chunk = other->GetNextOutputChunk()) all.AppendCStr(*chunk);
  for (int32_t i = 0; i < all.GetLength() && !eightBit; ++i) {
    eightBit = static_cast<unsigned char>(all.GetData()[i]) >= 0x80;
  }
  AddPartFromText(kContentRfc822, eightBit ? kEncoding8Bit : kEncoding7Bit, all.GetTextOrEmpty(), nullptr,
                  kMultipartMixed);
  return 0;
}

int32_t CEmail::SetSimpleBody(int32_t contentKind, int32_t encodingKind, const char* text) {
  SetContentKind(contentKind);
  SetTransferEncodingKind(encodingKind);
  CStr body(text != nullptr ? text : "");
  SetBodyText(body);
  return 0;
}

void CEmail::AppendRecipients(CStr& out) const {
  for (size_t i = 0; i < recipients.size(); ++i) {
    if (i > 0) out.Append(", ");
    out.AppendCStr(recipients[i]);
  }
}

CStr CEmail::BuildSummaryText() {
  const char* senderText = GetSenderAddress(true);
  CStr out("Subject: ");
  out.Append(GetDecodedSubject());
  out.Append("\r\nFrom: ");
  out.Append(senderText != nullptr ? senderText : "");
  out.Append("\r\nTo: ");
  AppendRecipients(out);
  out.Append("\r\n\r\n");
  return out;
}

CStr CEmail::BuildEnvelopeLines() {
  const char* senderText = GetSenderAddress(true);
  CStr out("X-Sender: ");
  out.Append(senderText != nullptr ? senderText : "");
  out.Append("\r\nX-RcptTo: ");
  AppendRecipients(out);
  out.Append("\r\n");
  return out;
}
