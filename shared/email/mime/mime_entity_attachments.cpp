// CMimeEntity and CMimePart, attachments: which parts count as attachments for a
// caller's flags, the walk that hands them back one at a time through every container
// level, attachment names, and the expansion of TNEF parts. See mime_entity.h and
// mime_part.h.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <utility>
#include <vector>

#include "shared/base/mime/mime_type_table.h"
#include "shared/base/strings/base64.h"
#include "shared/base/strings/header_lines.h"
#include "shared/email/headers/charset_str.h"
#include "shared/email/mime/mime_match.h"
#include "shared/email/mime/mime_part.h"
#include "shared/email/tnef/tnef_message.h"

namespace {

std::atomic<bool> g_archiveRules{false};

bool IsAppleDouble(CMimeEntity* part) { return StartsNoCase(part->GetContentType(), "multipart/appledouble"); }

// The forwarded message's name read from its own header block.
void NameFromForwardedSubject(CMimeEntity* part, CStr& name) {
  std::unique_ptr<CStr> head = part->ReadContent(0, 16384);
  if (!head) return;
  const char* text = head->GetTextOrEmpty();
  int32_t length = head->GetLength();
  int32_t start = 0;
  while (start < length && (text[start] == '\r' || text[start] == '\n')) ++start;
  // The header block ends at the first empty line.
  int32_t end = length;
  for (int32_t i = start; i < length; ++i) {
    if (text[i] == '\n' && (i == start || (i + 1 < length && text[i + 1] == '\n') ||
                            (i + 2 < length && text[i + 1] == '\r' && text[i + 2] == '\n'))) {
      end = i + 1;
      break;
    }
  }
  CHeaderLines lines;
  lines.SetBytes(end - start, text + start, true);
  const char* value = lines.GetValue(8, "Subject:");
  if (value == nullptr) return;
  if (*value == ' ') ++value;
  size_t n = std::strcspn(value, "\r\n");
  if (n > 0) {
    name.SetBytes(static_cast<int32_t>(n), value);
    name.Append(".eml");
  }
}

// The value of a name parameter: quoted, up to the closing quote; unquoted, to the end
// of the header value.
void ParameterValue(const char* at, CStr& out) {
  if (at[0] == '3' && (at[1] == 'D' || at[1] == 'd')) at += 2;
  while (*at == ' ' || *at == '\r' || *at == '\n' || *at == '\t') ++at;
  if (*at == '"' || *at == '\'') {
    char quote = *at++;
    const char* end = at;
    while (*end != 0 && !(*end == quote && end[-1] != '\\')) ++end;
    out.SetBytes(static_cast<int32_t>(end - at), at);
    return;
  }
  size_t n = std::strlen(at);
  while (n > 0 && (at[n - 1] == ' ' || at[n - 1] == '\t' || at[n - 1] == '\r' || at[n - 1] == '\n')) --n;
  out.SetBytes(static_cast<int32_t>(n), at);
}


// An RFC 2231 parameter ("filename*=UTF-8''r%C3%A9sum%C3%A9.exe", or continued as
// "name*0*=...; name*1=...") as one encoded word in Q form, so that the name decoder
// turns it into text like any other encoded name. False when the header has none.
bool ExtendedParameterValue(const char* header, const char* name, CStr& out) {
  if (header == nullptr) return false;
  const size_t nameLength = std::strlen(name);
  std::vector<std::pair<int32_t, CStr>> sections;  // (section number, Q-encoded bytes)
  CStr charset;
  for (const char* at = header; (at = StrFindNoCaseN(at, name, static_cast<int32_t>(nameLength))) != nullptr;
       at += nameLength) {
    // A parameter name begins after ';' or white space.
    if (at != header && std::strchr("; \t\r\n", at[-1]) == nullptr) continue;
    const char* cursor = at + nameLength;
    if (*cursor != '*') continue;
    ++cursor;
    int32_t section = 0;
    while (*cursor >= '0' && *cursor <= '9' && section < 1000) section = section * 10 + (*cursor++ - '0');
    const bool encoded = *cursor == '*' || cursor[-1] == '*';
    if (*cursor == '*') ++cursor;
    if (*cursor != '=') continue;
    ++cursor;
    CStr value;
    ParameterValue(cursor, value);
    const char* text = value.GetTextOrEmpty();
    size_t length = std::strcspn(text, ";");
    if (encoded && section == 0) {
      // charset'language'value
      const char* first = std::strchr(text, '\'');
      const char* second = first != nullptr ? std::strchr(first + 1, '\'') : nullptr;
      if (second != nullptr && second < text + length) {
        charset.SetBytes(static_cast<int32_t>(first - text), text);
        length -= static_cast<size_t>(second + 1 - text);
        text = second + 1;
      }
    }
    CStr encodedBytes;
    for (size_t i = 0; i < length; ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (encoded && c == '%' && i + 2 < length && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
        encodedBytes.AppendFormat("=%c%c", text[i + 1], text[i + 2]);
        i += 2;
      } else if (c <= ' ' || c >= 0x7F || c == '=' || c == '?' || c == '_') {
        encodedBytes.AppendFormat("=%02X", c);
      } else {
        encodedBytes.AppendBytes(1, text + i);
      }
    }
    sections.emplace_back(section, std::move(encodedBytes));
  }
  if (sections.empty()) return false;
  std::stable_sort(sections.begin(), sections.end(),
                   [](const auto& left, const auto& right) { return left.first < right.first; });
  out.Empty();
  out.AppendFormat("=?%s?Q?", charset.GetLength() > 0 ? charset.GetTextOrEmpty() : "us-ascii");
  for (const auto& each : sections) out.AppendCStr(each.second);
  out.Append("?=");
  return true;
}

}  // namespace

void CMimeEntity::SetArchiveAttachmentRules(bool on) { g_archiveRules.store(on); }
bool CMimeEntity::UsesArchiveAttachmentRules() { return g_archiveRules.load(); }

bool CMimeEntity::IsAttachment(int32_t flags) {
  const bool archive = UsesArchiveAttachmentRules();
  const char* disposition = GetContentDisposition();
  const bool attachment = StartsNoCase(disposition, "attachment");
  const bool image = (flags & kAttachImages) != 0 && IsImageType();
  if (StartsNoCase(disposition, "inline") && ((flags & kAttachInline) != 0 || image)) {
    return !IsMultipart(kWalkMessages);
  }
  const char* type = GetContentType();
  if (!attachment) {
    const char* id = FindHeaderValue(11, "Content-ID:");
    while (id != nullptr && (*id == ' ' || *id == '\t')) ++id;
    if (id != nullptr && *id != 0 && *id != '\r' && *id != '\n') {
      if (type != nullptr && StartsNoCase(type, "text/html")) {
        if (!archive && (flags & kAttachHtmlWithId) != 0) return true;
        if (archive) return false;
      } else {
        if ((flags & kAttachInline) != 0 || image) return true;
        if (archive) return false;
      }
    }
  }
  if (type == nullptr) return attachment;
  if ((flags & kAttachMessages) != 0 && StartsNoCase(type, "message/rfc822")) return true;
  if (image) return true;
  if ((flags & kAttachDeliveryStatus) != 0 && ClassifyContentType() == kContentDeliveryStatus) return true;
  // A multipart/signed names its signature type in its protocol parameter; it is the
  // container of the signature, not one.
  if (IsSignaturePart() && !IsMultipart(kWalkMessages)) return (flags & kAttachSignatures) != 0;
  if (ContainsNoCase(type, "name=")) return true;
  return attachment;
}

bool CMimeEntity::IsEnteredContainer(int32_t flags) {
  if (IsMultipartMixed()) return true;
  const bool archive = UsesArchiveAttachmentRules();
  if (IsMultipartAlternative()) return !archive && (flags & kAttachEnterAlternative) != 0;
  if (IsMultipartRelated()) {
    return (flags & kAttachImages) != 0 || (!archive && (flags & kAttachEnterAlternative) != 0);
  }
  return false;
}

// One sub-part of this container: itself when it counts, else the first attachment
// inside it when it is a container the flags enter, or the data fork of an appledouble
// pair. A hit is marked and remembers the multipart it was found in.
CMimePart* CMimeEntity::OfferSubPart(CMimePart* part, int32_t flags) {
  if (part->IsAttachment(flags)) {
    part->attachmentMark = 1;
    part->container = this;
    return part;
  }
  if (IsAppleDouble(part)) {
    CMimePart* first = part->GetFirstSubPart(0);
    CMimePart* data = first ? part->GetNextSubPart(first, 0) : nullptr;
    if (data != nullptr && data->IsAttachment(flags)) {
      data->attachmentMark = 1;
      data->container = part;
      return data;
    }
    return nullptr;
  }
  if (part->IsEnteredContainer(flags)) return part->FindFirstBelow(flags);
  return nullptr;
}

CMimePart* CMimeEntity::FindFirstBelow(int32_t flags) {
  for (CMimePart* part = GetFirstSubPart(flags); part != nullptr; part = GetNextSubPart(part, flags)) {
    CMimePart* hit = OfferSubPart(part, flags);
    if (hit != nullptr) return hit;
  }
  return nullptr;
}

CMimePart* CMimeEntity::FindFirstAttachment(int32_t flags) {
  auto* self = dynamic_cast<CMimePart*>(this);
  if (self != nullptr && IsAttachment(flags)) {
    self->attachmentMark = 1;
    self->container = nullptr;
    return self;
  }
  return FindFirstBelow(flags);
}

// Continues after the current part in the multipart it was found in; when that one is
// exhausted, after that multipart in its own parent, and so on up to this root, so that
// attachments behind nested containers are all found.
CMimePart* CMimeEntity::FindNextAttachment(CMimePart* current, int32_t flags) {
  if (current == nullptr || current == this) return nullptr;
  CMimeEntity* in = current->container != nullptr ? current->container : current->GetParent();
  CMimeEntity* after = current;
  while (in != nullptr) {
    // An appledouble pair gives only its data fork: go on behind the pair.
    if (IsAppleDouble(in) && in != this) {
      after = in;
      in = in->GetParent();
      continue;
    }
    auto* afterPart = static_cast<CMimePart*>(after);
    for (CMimePart* part = in->GetNextSubPart(afterPart, flags); part != nullptr;
         part = in->GetNextSubPart(part, flags)) {
      CMimePart* hit = in->OfferSubPart(part, flags);
      if (hit != nullptr) return hit;
    }
    if (in == this) return nullptr;
    after = in;
    in = in->GetParent();
  }
  return nullptr;
}

CMimePart* CMimeEntity::ExpandTnef(CMimePart* tnefPart) {
  if (tnefPart == nullptr || !tnefPart->IsTnef()) return tnefPart;
  CStr whole;
  if (!tnefPart->DecodeContentTo(whole)) return tnefPart;
  std::unique_ptr<CTnefMessage> message;
  ParseTnef(&whole, &message);
  if (!message) return tnefPart;
  CMimePart* first = nullptr;
  for (int32_t i = 0; i < message->GetAttachmentCount(); ++i) {
    int32_t size = message->GetAttachmentSize(i);
    if (size <= 0) continue;
    CStr name;
    message->GetAttachmentFileName(i, name);
    char* encoded = nullptr;
    int32_t n = Base64EncodeLines(message->GetAttachmentBytes(i), size, &encoded, true);
    if (encoded == nullptr) continue;
    auto* content = new CStr(n, encoded);
    std::free(encoded);
    const char* type = CMimeTypeTable::kDefaultType;
    char* extension = StrDupExtension(name.GetTextOrEmpty());
    if (extension != nullptr) {
      type = CMimeTypeTable::TypeForExtension(extension);
      std::free(extension);
    }
    CMimePart* made = nullptr;
    AddAttachment(type, "base64", name.GetTextOrEmpty(), &content, nullptr, &made);
    delete content;
    if (first == nullptr) first = made;
  }
  return first != nullptr ? first : tnefPart;
}

const char* CMimePart::GetAttachmentName() {
  if (rawAttachmentName.GetLength() == 0) {
    CStr name;
    if (IsMessageRfc822()) {
      const char* line = FindHeaderLine(20, "Content-Description:");
      // The last Content-Description line counts.
      for (int32_t i = 0; i < GetHeaderLineCount(); ++i) {
        const char* each = GetHeaderLine(i);
        if (each != nullptr && StartsNoCase(each, "Content-Description:")) line = each;
      }
      if (line != nullptr) {
        const char* value = line + 20;
        while (*value == ' ' || *value == '\t') ++value;
        size_t n = std::strcspn(value, "\r\n");
        name.SetBytes(static_cast<int32_t>(n), value);
        name.Append(".eml");
      } else {
        NameFromForwardedSubject(this, name);
      }
      if (name.GetLength() == 0) name.AssignCString("noname.eml");
    } else {
      const char* type = GetContentType();
      const char* at = type ? StrFindNoCaseN(type, "name=", 5) : nullptr;
      if (at != nullptr) {
        ParameterValue(at + 5, name);
      } else {
        const char* disposition = GetContentDisposition();
        at = disposition ? StrFindNoCaseN(disposition, "filename=", 9) : nullptr;
        if (at != nullptr) ParameterValue(at + 9, name);
      }
      if (at == nullptr && (ExtendedParameterValue(GetContentDisposition(), "filename", name) ||
                            ExtendedParameterValue(type, "name", name))) {
        at = name.GetTextOrEmpty();
      }
      if (at == nullptr) {
        const char* subject = FindHeaderValue(8, "Subject:");
        if (subject != nullptr) {
          while (*subject == ' ' || *subject == '\t') ++subject;
          CCharsetStr text(subject);
          text.ReplaceAll("\r\n\t", "");
          text.DecodeToCharset("UTF-8");
          name.AppendCStr(text);
          name.Append(".");
        } else {
          name.AssignCString("attachment.");
        }
        CStr media;
        GetMediaType(media);
        const char* extension = CMimeTypeTable::FindType(media.GetTextOrEmpty());
        if (extension != nullptr) name.Append(extension);
      }
    }
    rawAttachmentName.TakeBuffer(name);
  }
  CCharsetStr decoded(rawAttachmentName);
  decoded.DecodeToCharset(nullptr);
  attachmentNameText.TakeBuffer(decoded);
  return rawAttachmentName.GetTextOrEmpty();
}

const char* CMimePart::GetAttachmentNameText() {
  GetAttachmentName();
  return attachmentNameText.GetTextOrEmpty();
}

const char* CMimePart::GetAttachmentExtension() {
  const char* text = GetAttachmentNameText();
  return std::strrchr(text, '.');
}

void CMimePart::AppendAttachmentName(CStr& out) const { out.AppendCStr(attachmentNameText); }
