// CEmail, raw import: an RFC 822 message without an envelope (an ".eml" file) becomes an
// e-mail whose envelope is rebuilt from its header lines. See email.h.
//
// Security: the identifier names the e-mail's file in its store, and it is built from
// header text; it is base64-encoded and then cleared of every byte a file name must not
// hold, so no header can steer the file's path.
#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "shared/base/files/file_queries.h"
#include "shared/base/streams/byte_stream.h"
#include "shared/base/streams/file_stream.h"
#include "shared/email/addresses/email_address_list.h"
#include "shared/email/message/email.h"

namespace {

std::atomic<uint32_t> importCounter{0};

// The value of the first header line of that name (colon included), or null.
const char* FirstValue(CEmail& email, const char* name) {
  return email.FindHeaderValue(static_cast<int32_t>(std::strlen(name)), name);
}

// The text without the characters of the set at both ends.
CStr Trimmed(const char* text, size_t length, const char* set) {
  while (length > 0 && std::strchr(set, *text) != nullptr) {
    ++text;
    --length;
  }
  while (length > 0 && std::strchr(set, text[length - 1]) != nullptr) --length;
  return CStr(static_cast<int32_t>(length), text);
}

}  // namespace

int32_t CEmail::ImportFromFile(std::unique_ptr<CByteStream> stream) {
  int64_t time = 0;
  int64_t size = 0;
  if (stream) {
    size = stream->GetLength();
    if (const auto* file = dynamic_cast<const CFileStream*>(stream.get())) {
      time = GetFileModifiedTime(file->GetPath());
    }
  }
  return ImportRawMessage(time, size, std::move(stream)) ? 1 : 0;
}

bool CEmail::ImportRawMessage(int64_t time, int64_t size, std::unique_ptr<CByteStream> stream) {
  if (!stream) return false;
  SetRawContent(1);
  AttachMessage(std::move(stream));
  ParseHeaders();
  const unsigned timePart = static_cast<unsigned>(time % 65535);
  const unsigned sizePart = static_cast<unsigned>(size % 65535);

  CStr made;
  const char* idSource = FirstValue(*this, "Message-ID:");
  if (idSource == nullptr) idSource = FirstValue(*this, "References:");
  if (idSource != nullptr) {
    made.AppendFormat("%x%x", timePart, sizePart);
    const char* cut = std::strstr(idSource, "<qzvml>");
    size_t length = cut != nullptr ? static_cast<size_t>(cut - idSource) : std::strlen(idSource);
    CStr value(static_cast<int32_t>(length), idSource);
    made.Append(value.GetTextOrEmpty());
    made = Trimmed(made.GetTextOrEmpty(), static_cast<size_t>(made.GetLength()), " \"<>\r\n\t");
    if (made.GetLength() > 80) made = CStr(80, made.GetData());
    ReplaceIdCharacters(made);
  }

  const char* senderValue = FirstValue(*this, "X-Sender:");
  if (senderValue == nullptr) senderValue = FirstValue(*this, "From:");
  if (senderValue != nullptr) {
    CStr text = Trimmed(senderValue, std::strlen(senderValue), " \t\r\n");
    SetSender(text.GetTextOrEmpty());
  }
  receiveDate = static_cast<int64_t>(std::time(nullptr));

  for (int32_t i = 0; i < GetHeaderLineCount(); ++i) {
    const char* line = GetHeaderLine(i);
    if (line == nullptr || *line == 0) continue;
    if (strncasecmp(line, "Received:", 9) == 0) {
      const char* forClause = strcasestr(line, "for ");
      if (forClause == nullptr) continue;
      forClause += 4;
      CStr text(static_cast<int32_t>(std::strcspn(forClause, " \r\n\t;")), forClause);
      if (!IsValidAddressText(text.GetTextOrEmpty(), false)) continue;
      CEmailAddress address(text.GetTextOrEmpty(), nullptr);
      SetModified(1);
      AddRecipient(address.GetAddress());
    } else if (strncasecmp(line, "X-Apparently-To:", 16) == 0 ||
               strncasecmp(line, "Delivered-To:", 13) == 0) {
      const char* value = std::strchr(line, ':') + 1;
      if (*value != 0) ++value;  // from the second character behind the colon
      CStr text = Trimmed(value, std::strlen(value), " \t\r\n");
      if (text.GetLength() == 0) continue;
      CEmailAddress address(text.GetTextOrEmpty(), nullptr);
      SetModified(1);
      AddRecipient(address.GetAddress());
    }
  }
  SetModified(1);

  if (made.GetLength() == 0) {
    made.AppendFormat("%x.%x", timePart, sizePart);
    CEmailAddress* named = GetFrom();
    if (named != nullptr && named->GetAddress() != nullptr) made.Append(named->GetAddress());
    ReplaceIdCharacters(made);
  }
  // Unique and safe as a file name: counter and time, base64, then the strict clean-up.
  if (made.GetLength() > 64) made = CStr(64, made.GetData());
  made.AppendFormat("%u%lld", importCounter.fetch_add(1) + 1,
                    static_cast<long long>(std::time(nullptr)));
  made.Base64Encode(true);
  made.SanitizeFileName(true, true);
  for (int32_t i = 0; i < made.GetLength(); ++i) {
    unsigned char c = static_cast<unsigned char>(made.GetData()[i]);
    if (c >= 127) made.GetData()[i] = '_';
    else if (c <= 32) made.GetData()[i] = '0';
  }
  SetId(made.GetTextOrEmpty());
  GetDecodedSubject();

  if (GetRecipientCount() == 0) {
    for (const char* name : {"To:", "Cc:"}) {
      const char* value = FirstValue(*this, name);
      if (value == nullptr) continue;
      CStr text(value);
      CEmailAddressList list;
      list.Parse(text.GetData());
      for (int32_t i = 0; i < list.count; ++i) {
        const char* address = list.GetAddressAt(i);
        if (address == nullptr || *address == 0) continue;
        SetModified(1);
        AddRecipient(address);
      }
    }
  }
  SetProperty("trust", "untrusted");
  return true;
}
