// Searching and fetching archived e-mails (see archive_retrieval.h).
#include "mailserver/archive/archive_retrieval.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "mailserver/app/archive_client/archive_query_conditions.h"
#include "shared/base/strings/escapes.h"
#include "shared/base/streams/byte_stream.h"
#include "shared/storage/objects/qzml_header.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/web/archive/archive_client_key.h"
#include "shared/web/archive/archive_protocol.h"
#include "shared/web/client/web_client.h"

namespace {

bool IsEmptyText(const CStr& text) { return text.GetLength() == 0; }

// Only the value is encoded, so the name must be one that needs no encoding. The leading '&' means
// the text can only follow a query that already has a parameter.
void AppendEncoded(const char* name, const CStr& value, CStr& out) {
  CStr encoded(value.GetTextOrEmpty());
  encoded.UrlEncode();
  out.AppendChar('&');
  out.Append(name);
  out.AppendChar('=');
  out.AppendCStr(encoded);
}

// Both bounds go out as plain decimal numbers joined by a hyphen: 10240 and 20480 become
// "10240-20480".
void AppendRange(const char* name, int64_t low, int64_t high, CStr& out) {
  out.AppendChar('&');
  out.Append(name);
  out.AppendChar('=');
  out.AppendInt64(low);
  out.AppendChar('-');
  out.AppendInt64(high);
}

// The addresses of a comma-separated attribute value, trimmed, empty ones left out.
void AddAddresses(const char* list, CSZList& out) {
  if (list == nullptr) return;
  std::string text(list);
  size_t start = 0;
  // The last piece sets start to one past the size, which ends the loop. Equality must still enter
  // it: an empty text or a trailing comma gives one empty piece, which is then left out.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    CStr address;
    address.SetBytes(static_cast<int32_t>(end - start), text.data() + start);
    address.Trim();
    if (address.GetLength() > 0) out.Add(address.GetTextOrEmpty());
    start = end + 1;
  }
}

// The value must not be null, since its length is measured. It is escaped, so that an address
// holding '<' or '&' cannot break the envelope; the name is written as it is.
void AppendElement(CStr& out, const char* name, const char* value) {
  out.AppendChar('<');
  out.Append(name);
  out.AppendChar('>');
  out.AppendEscaped(static_cast<int32_t>(std::strlen(value)), value, kXmlEscape);
  out.Append("</");
  out.Append(name);
  out.AppendChar('>');
}

// The index's name for a sort of the page: its "From" heading sorts by the From address,
// which the index calls "sender"; the other headings' names are the index's own.
const char* IndexSortKey(const char* sort) {
  // Only the whole key is compared, with and without its leading minus; any other text goes on
  // unchanged and is URL-encoded by the caller.
  if (std::strcmp(sort, "from") == 0) return "sender";
  if (std::strcmp(sort, "-from") == 0) return "-sender";
  return sort;
}

}  // namespace

void BuildArchiveQueryPath(const ArchiveQuery& query, const char* restriction, TimeValue now, CStr& path,
                           CStr& conditions) {
  path.AssignCString("/?action=query&flags=255&index=eml&sort=");
  CStr sort(IndexSortKey(query.sort.GetTextOrEmpty()));
  sort.UrlEncode();
  path.AppendCStr(sort);
  path.Append("&batchstart=");
  path.AppendInt(query.batchStart);
  if (query.batchLength != 0) {
    path.Append("&batchlength=");
    path.AppendInt(query.batchLength);
  }
  // Conditions are gathered apart from the path, so that their length tells below whether the
  // search has any, and the caller can log them alone.
  conditions.Empty();
  if (!IsEmptyText(query.text)) AppendEncoded(kArchiveVarContent, query.text, conditions);
  if (!IsEmptyText(query.subject)) AppendEncoded(kArchiveVarSubject, query.subject, conditions);
  // The flag alone adds nothing: at least one date must be set too. A missing upper date becomes
  // the open bound, a missing lower one stays 0.
  if (query.dateFlag != 0 && (query.dateMin != 0 || query.dateMax != 0)) {
    AppendRange(kArchiveVarDate, query.dateMin, query.dateMax != 0 ? query.dateMax : kArchiveOpenDateBound,
                conditions);
  }
  if (!IsEmptyText(query.sizeMinKB) || !IsEmptyText(query.sizeMaxKB)) {
    // A text that does not start with a number reads as 0, the same as no bound; if both read as
    // 0, no size condition is sent.
    const int64_t minimum = std::strtoll(query.sizeMinKB.GetTextOrEmpty(), nullptr, 10);
    const int64_t maximum = std::strtoll(query.sizeMaxKB.GetTextOrEmpty(), nullptr, 10);
    if (minimum != 0 || maximum != 0) {
      const int64_t low = minimum * 1024;
      int64_t high = maximum * 1024;
      // A missing or reversed maximum becomes open. From 10 and 5 KB come 10240 and 5120 bytes, so
      // the range runs from 10240 to the open bound; from 0 and 5 KB it is 0 to 5120.
      if (high < low || high == 0) high = kArchiveOpenSizeBound;
      AppendRange(kArchiveVarSize, low, high, conditions);
    }
  }
  if (!IsEmptyText(query.recipient)) AppendEncoded(kArchiveVarRecipient, query.recipient, conditions);
  if (!IsEmptyText(query.sender)) AppendEncoded(kArchiveVarSender, query.sender, conditions);
  // Must come before the restriction is added: a restriction is no condition of the user's, and a
  // search with nothing else still gets the default range. With now at 1000000 that is 395200 to
  // 1000000.
  if (conditions.GetLength() == 0) AppendRange(kArchiveVarDate, now - kArchiveDefaultQuerySeconds, now, conditions);
  if (restriction != nullptr) AppendEncoded(kArchiveVarRestrict, CStr(restriction), conditions);
  path.AppendCStr(conditions);
}

// Cuts the message out of the reply first and parses only the rest as XML, so the content of the
// e-mail never reaches the parser. Returns 0 with the e-mail unchanged when the rest does not
// parse or has no result element.
int32_t ParseArchivedEmailReply(const CStr& body, ArchivedEmail& email) {
  // Built with the explicit length, so that a zero byte inside the message does not end the text.
  const std::string text(body.GetTextOrEmpty(), static_cast<size_t>(body.GetLength()));
  std::string envelope = text;
  std::string message;
  const size_t open = text.find(kArchiveCDataOpen);
  if (open != std::string::npos) {
    const size_t start = open + std::strlen(kArchiveCDataOpen);
    // Searched from the end, because a message that was split into several sections holds closing
    // marks of its own; the last one ends it.
    size_t end = text.rfind(kArchiveCDataClose);
    size_t after = end == std::string::npos ? std::string::npos : end + std::strlen(kArchiveCDataClose);
    // Without a closing mark behind the opening one, the message runs up to the result's end tag,
    // or to the end of the reply. The end tag stays in the envelope, which needs it to parse.
    if (end == std::string::npos || end < start) {
      end = text.rfind("</result");
      if (end == std::string::npos || end < start) end = text.size();
      after = end;
    }
    message = text.substr(start, end - start);
    envelope = text.substr(0, open) + text.substr(after);
    // The service writes a "]]>" of the message as two sections; join them again.
    const std::string split = kArchiveCDataSplit;
    // The search goes on behind the three characters just put in, so joined text is not looked at
    // again.
    for (size_t at = message.find(split); at != std::string::npos; at = message.find(split, at + 3)) {
      message.replace(at, split.size(), kArchiveCDataClose);
    }
  }
  CXMLDocument document;
  if (document.Parse(static_cast<int32_t>(envelope.size()), envelope.c_str()) != 0 || document.root == nullptr) {
    return 0;
  }
  // The result may be the root itself or lie deeper in the reply.
  CXMLNode* result = document.root->IsNamed(kArchiveResultTag)
                         ? document.root.get()
                         : document.root->FindChild(kArchiveResultTag, CXMLNode::kFromFirstChild, CXMLNode::kSearchDepth);
  if (result == nullptr) return 0;
  email.message.SetBytes(static_cast<int32_t>(message.size()), message.data());
  const char* from = result->GetAttribute(kArchiveAttrFrom);
  email.sender.AssignCString(from != nullptr ? from : "");
  email.sender.Trim();
  // Recipients are added to those already in the list, so the caller should pass a fresh
  // ArchivedEmail.
  AddAddresses(result->GetAttribute(kArchiveAttrRecipient), email.recipients);
  return 1;
}

// Writes the message and then its envelope, and sets the length field last. A failed write returns
// 0 at once and leaves what was written so far in the stream, not rewound.
int32_t WriteArchivedEmailRecord(const ArchivedEmail& email, CByteStream& stream, int32_t writeHeader) {
  if (writeHeader != 0 && WriteQzmlHeader(stream, kQzmlEmailTypeWord, kQzmlLengthUnknown) != kStreamOk) {
    return 0;
  }
  if (email.message.GetLength() > 0 && stream.Write(email.message.GetLength(), email.message.GetData()) != kStreamOk) return 0;
  CStr envelope("<qzvml><type>email</type>");
  AppendElement(envelope, "sender", email.sender.GetTextOrEmpty());
  for (int32_t index = 0; index < email.recipients.GetCount(); index++) {
    AppendElement(envelope, "rcptto", email.recipients.GetAt(index));
  }
  envelope.Append("</qzvml>");
  if (stream.Write(envelope.GetLength(), envelope.GetData()) != kStreamOk) return 0;
  // Counts the message alone, without the envelope behind it, which is how the two can be told
  // apart. It is written even when writeHeader is 0, so the stream must then already begin with a
  // header.
  if (stream.WriteLengthField(kQzmlLengthOffset, email.message.GetLength()) != kStreamOk) return 0;
  stream.Seek(0);
  return 1;
}

// The status is set on failure as well, so the caller can tell a refused connection from a late
// answer; body changes only on success. A 200 with an empty reply still returns 0.
int32_t FetchArchiveQuery(const char* url, CStr& body, int32_t& status, int32_t connectSeconds,
                          int32_t answerSeconds, const char* clientKey) {
  CWebClient client(false, nullptr);
  client.SetMaxBodyBytes(kArchiveReplyMaxBytes);
  client.SetURL(url);
  if (clientKey != nullptr && *clientKey != '\0') client.request.SetHeader(kArchiveClientKeyHeader, clientKey);
  std::unique_ptr<CStr> reply;
  status = client.ExecuteWinInet(nullptr, &reply, connectSeconds, answerSeconds);
  if (status != 200 || reply == nullptr || reply->GetLength() == 0) return 0;
  body.TakeBuffer(*reply);
  return 1;
}

int32_t FetchArchivedEmail(const char* host, int32_t port, const char* reference, ArchivedEmail& email,
                           int32_t seconds, const char* clientKey) {
  // Without a host or a reference no request is made.
  if (host == nullptr || reference == nullptr || *reference == '\0') return 0;
  CStr url("http://");
  url.Append(host);
  url.AppendChar(':');
  url.AppendInt(port);
  url.Append("/?action=emlget");
  AppendEncoded(kArchiveVarRef, CStr(reference), url);
  CWebClient client(false, nullptr);
  client.SetMaxBodyBytes(kArchiveReplyMaxBytes);
  client.SetURL(url.GetTextOrEmpty());
  if (clientKey != nullptr && *clientKey != '\0') client.request.SetHeader(kArchiveClientKeyHeader, clientKey);
  std::unique_ptr<CStr> body;
  // The same number of seconds limits the connecting and the answer, each on its own.
  if (client.ExecuteWinInet(nullptr, &body, seconds, seconds) != 200 || body == nullptr ||
      body->GetLength() == 0) {
    return 0;
  }
  return ParseArchivedEmailReply(*body, email);
}

int32_t GetArchivedEmail(const char* host, int32_t port, const char* reference, CByteStream& stream,
                         int32_t writeHeader, const char* clientKey) {
  ArchivedEmail email;
  // The e-mail is fetched and parsed in memory before anything is written, so a failed fetch
  // leaves the stream as it was.
  if (FetchArchivedEmail(host, port, reference, email, kArchiveFetchSeconds, clientKey) != 1) return 0;
  return WriteArchivedEmailRecord(email, stream, writeHeader);
}
