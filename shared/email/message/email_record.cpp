// CEmail, store record: the 26-byte header, the raw message and the XML envelope that
// holds the envelope, the named properties and the parsed MIME structure. See email.h.
//
// Every value of the envelope is written escaped (XML escaping, bytes from 0x7F up as
// character references, which the parser's 8-bit text turns back into the same bytes):
// the HELO name comes from the SMTP client and the structure holds bytes of the message,
// and neither may close an element and add recipients or properties.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "shared/base/os/diagnostic_log.h"
#include "shared/base/streams/byte_stream.h"
#include "shared/base/strings/escapes.h"
#include "shared/email/message/email.h"
#include "shared/storage/objects/qzml_header.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/storage/xml/xml_node.h"

namespace {

constexpr char kTruncationMarker[] = "\r\n<!--Content Truncated-->\r\n";

// The longest envelope that is read. The structure a record saves is bounded by the
// parts and header fields a message may have, so every envelope written now is well
// below; a longer one was saved before those bounds by a mail of millions of parts, and
// reading it whole would hold its reader for seconds and take gigabytes.
constexpr int64_t kMaxEnvelopeBytes = 64 * 1024 * 1024;

CStr NodeText(const CXMLNode* node) {
  CStr text;
  if (node != nullptr) text.SetBytes(node->GetLength(), node->GetTextOrEmpty());
  return text;
}

void Assign(CStr& out, const CStr& text) { out = text; }
void Assign(CStr& out, const char* text) {
  out.Empty();
  if (text != nullptr) out.Append(text);
}

// The ten bytes of a length field: blanks, then decimal digits; -1 otherwise.
int64_t ParseLengthField(const char* bytes, int32_t count) {
  if (bytes == nullptr || count != 10) return -1;
  int32_t i = 0;
  while (i < count && bytes[i] == ' ') ++i;
  if (i == count) return -1;
  int64_t value = 0;
  for (; i < count; ++i) {
    if (bytes[i] < '0' || bytes[i] > '9') return -1;
    value = value * 10 + (bytes[i] - '0');
  }
  return value;
}

}  // namespace

void CEmail::AppendEscapedValue(CStr& out, const char* text) {
  if (text != nullptr) out.AppendEscaped(static_cast<int32_t>(std::strlen(text)), text, kXmlEscape);
}

void CEmail::AppendTextElement(CStr& out, const char* name, const char* text) {
  if (text == nullptr || *text == 0) return;
  out.AppendChar('<');
  out.Append(name);
  out.AppendChar('>');
  AppendEscapedValue(out, text);
  out.Append("</");
  out.Append(name);
  out.AppendChar('>');
}

void CEmail::AppendNumberElement(CStr& out, const char* name, int64_t value) {
  out.AppendFormat("<%s>%lld</%s>", name, static_cast<long long>(value), name);
}

void CEmail::AttachMessage(std::unique_ptr<CByteStream> stream) {
  SetStream(nullptr);
  messageStream = std::move(stream);
  streamIsRecord = false;
  if (!messageStream) return;
  auto* window = new CFileTextSpan(0, static_cast<int32_t>(messageStream->GetLength()));
  SetRawSource(messageStream.get(), &window);
}

void CEmail::AttachFile(std::unique_ptr<CFileStream>& stream) {
  std::unique_ptr<CByteStream> taken(stream.release());
  if (GetRawSource() == nullptr) {
    // A new e-mail from the object factory: the whole record is read.
    StoreReadRecordHeader(std::move(taken));
    return;
  }
  // The e-mail's record was moved or written anew while the e-mail lives: its message
  // is read on from the new file, and the envelope there (the state that the e-mail
  // itself holds, or an older one) is not read into it again.
  StoreLoad(std::move(taken));
}

bool CEmail::StoreLoad(std::unique_ptr<CByteStream> stream) {
  ReleaseFile();
  CStr* window = nullptr;
  if (!stream || stream->Seek(kQzmlLengthOffset) != kStreamOk ||
      stream->Read(10, &window) != kStreamOk || window == nullptr) {
    return false;
  }
  const int64_t length = ParseLengthField(window->GetData(), window->GetLength());
  if (length < 0 || length > stream->GetLength() - kQzmlHeaderSize || length > INT32_MAX) return false;
  const CFileTextSpan* raw = GetRawSource();
  if (raw != nullptr && raw->GetOffset() == 0 && raw->GetLength() == length) {
    // The same message: the parsed structure stays valid over the new file.
    stream->SetBase(kQzmlHeaderSize);
    messageStream = std::move(stream);
    SetStream(messageStream.get());
    return true;
  }
  AttachRecord(std::move(stream), length);
  return true;
}

void CEmail::ReleaseFile() {
  // The tree keeps its parsed values; only the stream goes, before its file moves.
  SetStream(nullptr);
  messageStream.reset();
}

int32_t CEmail::LoadFrom(std::unique_ptr<CFileStream>& stream) {
  std::unique_ptr<CByteStream> taken(stream.release());
  return LoadRecord(std::move(taken)) ? 1 : 0;
}

bool CEmail::StoreReadRecordHeader(std::unique_ptr<CByteStream> stream) {
  if (!stream) return false;
  CStr* window = nullptr;
  if (stream->Seek(kQzmlLengthOffset) != kStreamOk ||
      stream->Read(10, &window) != kStreamOk || window == nullptr) {
    return false;
  }
  int64_t length = ParseLengthField(window->GetData(), window->GetLength());
  stream->SetBase(kQzmlHeaderSize);
  if (length < 0 || length > stream->GetLength() || length > INT32_MAX) return false;
  if (stream->GetLength() - length > kMaxEnvelopeBytes) {
    // Refused, so that its queue or store sets the record aside, where the message stays.
    WriteDiagnosticLine("A stored e-mail's envelope of %lld bytes is longer than the %lld bytes that are read",
                        static_cast<long long>(stream->GetLength() - length),
                        static_cast<long long>(kMaxEnvelopeBytes));
    return false;
  }
  CStr envelope;
  if (stream->Seek(length) != kStreamOk || stream->ReadAll(envelope) != kStreamOk) return false;
  AttachRecord(std::move(stream), length);
  // A record that ends behind the message is whole: it has no envelope data. A broken
  // envelope keeps what was read before the break; one without any element is no
  // envelope, and the record is refused so that its queue sets it aside rather than
  // hand on a message that lost its recipients.
  bool read = true;
  if (envelope.GetLength() > 0) {
    CXMLDocument document;
    document.Parse(envelope.GetLength(), envelope.GetData());
    if (document.root) {
      ReadMeta(document.root.get());
    } else {
      read = false;
    }
  }
  SetModified(0);
  return read;
}

int32_t CEmail::WriteTo(CByteStream& stream, int32_t limit) {
  if (WriteQzmlHeader(stream, kQzmlEmailTypeWord, kQzmlLengthUnknown) != kStreamOk) return 0;
  const int64_t size = GetMessageSize();
  const bool cut = limit >= 0 && size > limit;
  const int64_t copied = cut ? limit : size;
  for (int64_t done = 0; done < copied;) {
    int32_t piece = static_cast<int32_t>(std::min<int64_t>(kMimeWindow, copied - done));
    std::unique_ptr<CStr> bytes = ReadRawRange(done, piece);
    if (!bytes || bytes->GetLength() != piece) return 0;
    if (stream.Write(piece, bytes->GetData()) != kStreamOk) return 0;
    done += piece;
  }
  if (cut && stream.WriteText(kTruncationMarker) != kStreamOk) return 0;
  if (stream.WriteLengthField(kQzmlLengthOffset, stream.GetLength() - kQzmlHeaderSize) !=
      kStreamOk) {
    return 0;
  }
  CStr envelope;
  WriteEnvelope(envelope);
  if (stream.Write(envelope.GetLength(), envelope.GetData()) != kStreamOk) return 0;
  // The record now holds the raw message.
  SetRawContent(0);
  return 1;
}

void CEmail::WriteEnvelope(CStr& out) {
  out.Append("<qzvml><type>email</type>");
  AppendTextElement(out, "uid", GetIdOrNull());
  if (messageIdSet) AppendTextElement(out, "mid", messageId.GetTextOrEmpty());
  AppendTextElement(out, "helo", GetHelo());
  AppendTextElement(out, "clientip", GetClientIp());
  WriteMeta(out);
  AppendNumberElement(out, "emailtype", emailType);
  AppendNumberElement(out, "emaildir", direction);
  out.Append("</qzvml>");
}

// `<addr> "display name"` or `addr`, escaped, which the address parser reads back. The
// brackets stand also when there is no address ("<> ..."): a display name alone would be
// searched for an address when read, and a stranger's header junk become the sender.
void CEmail::AppendAddressElement(CStr& out, const char* name, CEmailAddress* address) {
  if (address == nullptr) return;
  out.AppendFormat("<%s>", name);
  const char* text = address->GetAddress();
  const char* display = address->GetDisplayName();
  if (display != nullptr && *display != 0) {
    out.Append("&lt;");
    AppendEscapedValue(out, text);
    out.Append("&gt; ");
    out.Append("&quot;");
    AppendEscapedValue(out, display);
    out.Append("&quot;");
  } else {
    AppendEscapedValue(out, text);
  }
  out.AppendFormat("</%s>", name);
}

// An unedited subject points at its value in the header block (its text is the
// message's own); an edited one is written as text.
void CEmail::AppendSubjectElement(CStr& out) {
  if (subjectEdited) {
    AppendTextElement(out, "subject", subject.GetTextOrEmpty());
    return;
  }
  static const char kSubject[] = "Subject:";
  const char* value = FindHeaderValue(sizeof kSubject - 1, kSubject);
  if (value == nullptr) return;
  value += std::strspn(value, " \t\r\n");
  size_t length = std::strlen(value);
  while (length > 0 && (value[length - 1] == '\r' || value[length - 1] == '\n')) --length;
  const int64_t offset = HeaderTextOffset(value);
  // The value of an added header has no span; its "xheader" element keeps it.
  if (offset < 0) return;
  out.Append("<subject");
  out.AppendIntAttribute("pointer", offset);
  out.AppendIntAttribute("length", static_cast<int64_t>(length));
  out.Append("/>");
}

void CEmail::WriteMeta(CStr& out) {
  if (GetRawSource() != nullptr && GetMessageSize() > 0) WriteContentParts(out);
  AppendSubjectElement(out);
  AppendAddressElement(out, "replyto", replyTo.get());
  if (toEdited && toList) {
    for (int32_t i = 0; i < toList->count; ++i) AppendAddressElement(out, "to", toList->items[i]);
  }
  if (ccEdited && ccList) {
    for (int32_t i = 0; i < ccList->count; ++i) AppendAddressElement(out, "cc", ccList->items[i]);
  }
  if (fromEdited) AppendAddressElement(out, "from", from.get());
  AppendAddressElement(out, "sender", sender.get());
  AppendTextElement(out, "returnpath", GetReturnPath());
  if (date != 0 && dateEdited) {
    if (dateStamped) {
      out.AppendFormat("<date stamp=\"1\">%lld</date>", static_cast<long long>(date));
    } else {
      AppendNumberElement(out, "date", date);
    }
  }
  if (receiveDate != 0) AppendNumberElement(out, "recvdate", receiveDate);
  for (const CStr& recipient : recipients) AppendTextElement(out, "rcptto", recipient.GetTextOrEmpty());
  for (int32_t i = 0; i < properties.GetCount(); ++i) {
    CNameValuePair* pair = properties.GetAt(i);
    if (pair == nullptr) continue;
    out.Append("<meta name=\"");
    AppendEscapedValue(out, pair->name.GetTextOrEmpty());
    out.Append("\" value=\"");
    AppendEscapedValue(out, pair->value.GetTextOrEmpty());
    out.Append("\" />");
  }
}

bool CEmail::HasSavedStructure(CXMLNode* root) {
  // A stored e-mail of any length saves at least its header split; a record that a
  // producer filled with the message and envelope data alone (an archived e-mail fetched
  // for a page, an import) saves none, and its body still lies behind the header block.
  for (const char* name : {"headers", "smtppayload", "content", "contentpart"}) {
    if (root->FindChild(name) != nullptr) return true;
  }
  return false;
}

void CEmail::ReadMeta(CXMLNode* root) {
  if (GetRawSource() != nullptr && HasSavedStructure(root)) ReadContentParts(root);
  if (CXMLNode* node = root->FindChild("uid")) Assign(id, NodeText(node));
  if (CXMLNode* node = root->FindChild("mid")) SetMessageId(NodeText(node).GetTextOrEmpty());
  if (CXMLNode* node = root->FindChild("helo")) Assign(helo, NodeText(node));
  if (CXMLNode* node = root->FindChild("clientip")) Assign(clientIp, NodeText(node));
  if (CXMLNode* node = root->FindChild("sender")) {
    CStr text = NodeText(node);
    SetSender(text.GetTextOrEmpty());
  }
  if (CXMLNode* node = root->FindChild("from")) SetFrom(NodeText(node).GetTextOrEmpty());
  if (CXMLNode* node = root->FindChild("returnpath")) {
    SetReturnPath(NodeText(node).GetTextOrEmpty());
  }
  if (CXMLNode* node = root->FindChild("date")) {
    const int64_t value = std::atoll(node->GetTextOrEmpty());
    if (value > 0) SetDate(value);
    if (value > 0 && node->GetAttribute("stamp") != nullptr) dateStamped = true;
  }
  // Only the text form: the pointer form names the header's own value, read again.
  if (CXMLNode* node = root->FindChild("subject")) {
    if (node->GetAttribute("pointer") == nullptr) SetSubject(NodeText(node).GetTextOrEmpty());
  }
  if (CXMLNode* node = root->FindChild("replyto")) SetReplyTo(NodeText(node).GetTextOrEmpty());
  // A stored list is the whole edited list: it replaces the header's.
  ReadAddressList(root, "to", toList, toEdited);
  ReadAddressList(root, "cc", ccList, ccEdited);
  if (CXMLNode* node = root->FindChild("recvdate")) receiveDate = std::atoll(node->GetTextOrEmpty());
  for (CXMLNode* node = root->FindChild("rcptto"); node != nullptr;
       node = node->NextSibling("rcptto")) {
    CStr text = NodeText(node);
    AddRecipient(text.GetTextOrEmpty());
  }
  // Recipients of one domain stand together, so delivery can take them in one session.
  SortRecipientsByDomain();
  if (CXMLNode* node = root->FindChild("emailtype")) emailType = std::atoi(node->GetTextOrEmpty());
  if (CXMLNode* node = root->FindChild("emaildir")) direction = std::atoi(node->GetTextOrEmpty());
  MakeIdIfMissing();
  for (CXMLNode* node = root->FindChild("meta"); node != nullptr;
       node = node->NextSibling("meta")) {
    SetProperty(node->GetAttribute("name"), node->GetAttribute("value"));
  }
}

void CEmail::ReadAddressList(CXMLNode* root, const char* name,
                             std::unique_ptr<CEmailAddressList>& list, bool& edited) {
  CXMLNode* node = root->FindChild(name);
  if (node == nullptr) return;
  list = std::make_unique<CEmailAddressList>();
  edited = true;
  for (; node != nullptr; node = node->NextSibling(name)) list->AddText(NodeText(node).GetTextOrEmpty());
}

void CEmail::MakeIdIfMissing() {
  if (id.GetLength() > 0) return;
  // The first address of From, envelope sender and first To that has a text.
  const char* base = nullptr;
  CEmailAddress* firstTo = GetToAddress(0);
  for (const char* candidate : {GetFromAddressText(), GetSenderAddress(),
                                firstTo != nullptr ? firstTo->GetAddress() : nullptr}) {
    if (candidate != nullptr && *candidate != 0) {
      base = candidate;
      break;
    }
  }
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%x", static_cast<unsigned>(std::time(nullptr)));
  CStr made;
  if (base != nullptr) made.Append(base);
  made.Append(stamp);
  ReplaceIdCharacters(made);
  Assign(id, made.GetTextOrEmpty());
}
