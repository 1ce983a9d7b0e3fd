// CEmail, summary: one "eml" element that describes a message for lists and indexes
// (identifier, time, size, client IP, recipients, From, envelope sender, subject and the
// findings that components stored as properties), and the same values as plain text
// for full-text indexing. See email.h.
//
// Security: every value, the identifier and the "ipcode" finding included, is escaped:
// recipients, addresses and the subject come from the message and its SMTP client, and
// must not be able to close the element and add others.
#include <strings.h>

#include <cctype>
#include <cstring>

#include "shared/email/message/email.h"

namespace {

// Findings that are long lists or internal bookkeeping, not worth a summary.
constexpr const char* kUnsummarisedProperties[] = {
    "urlhosts", "urllookups", "matchterms", "urllookupstart", "matchtext",
    "urls",     "spf",        "ipcode",     "processed"};

bool IsSummarised(const char* name) {
  for (const char* skipped : kUnsummarisedProperties) {
    if (strcasecmp(name, skipped) == 0) return false;
  }
  return true;
}

// A property name becomes an element name, which cannot be escaped: only names made of
// letters, digits, '_', '-' and '.' (beginning with a letter or '_') are written.
bool IsPlainElementName(const char* name) {
  if (name == nullptr || !(std::isalpha(static_cast<unsigned char>(*name)) || *name == '_')) return false;
  for (const char* c = name; *c != 0; ++c) {
    if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '_' && *c != '-' && *c != '.') return false;
  }
  return true;
}

// The text with every byte of `from` replaced by a blank (replace) or left out.
CStr Cleaned(const char* text, const char* from, bool replace) {
  CStr out;
  for (const char* c = text; *c != 0; ++c) {
    if (std::strchr(from, *c) == nullptr) {
      out.AppendChar(*c);
    } else if (replace) {
      out.AppendChar(' ');
    }
  }
  return out;
}

void AppendPlain(CStr* text, const char* value) {
  if (text == nullptr || value == nullptr) return;
  text->Append(value);
  text->AppendChar(',');
}

}  // namespace

int32_t CEmail::WriteSummaryXml(CStr& xml, CStr* text) {
  xml.Append("<eml uid=\"");
  AppendEscapedValue(xml, GetId());
  xml.AppendChar('"');
  if (GetFileTime() != 0) xml.AppendIntAttribute("date", GetFileTime());
  if (GetMessageSize() != 0) xml.AppendIntAttribute("size", GetMessageSize());
  if (const char* ip = GetClientIp()) {
    xml.Append(" ip=\"");
    AppendEscapedValue(xml, ip);
    xml.AppendChar('"');
    AppendPlain(text, ip);
  }
  xml.Append(" rcpt=\"");
  for (int32_t i = 0; i < GetRecipientCount(); ++i) {
    if (i > 0) xml.AppendChar(',');
    AppendEscapedValue(xml, GetRecipient(i));
    AppendPlain(text, GetRecipient(i));
  }
  xml.AppendChar('"');
  const char* ipcode = GetProperty("ipcode");
  if (ipcode != nullptr && *ipcode != 0) {
    xml.Append(" ipcode=\"");
    AppendEscapedValue(xml, ipcode);
    xml.AppendChar('"');
  }
  xml.AppendChar('>');

  auto appendAddress = [&](const char* name, CEmailAddress* address) {
    if (address == nullptr) return;
    const char* addressText = address->GetAddress();
    const char* display = address->GetDisplayName();
    // A bare address reads back with itself as its name: that is no display name.
    if (display != nullptr && addressText != nullptr && std::strcmp(display, addressText) == 0) {
      display = nullptr;
    }
    xml.AppendFormat("<%s value=\"", name);
    AppendEscapedValue(xml, addressText);
    if (display != nullptr && *display != 0) {
      xml.Append("\">");
      AppendEscapedValue(xml, display);
      xml.AppendFormat("</%s>", name);
    } else {
      xml.Append("\" />");
    }
    AppendPlain(text, addressText);
    AppendPlain(text, display);
  };
  appendAddress("from", GetFrom());
  appendAddress("sndr", GetSender());

  const char* subject = GetDecodedSubject();
  if (subject != nullptr && *subject != 0) {
    CStr cleaned = Cleaned(subject, "'\"\r\n\\", true);
    AppendTextElement(xml, "subj", cleaned.GetTextOrEmpty());
    AppendPlain(text, cleaned.GetTextOrEmpty());
  }
  for (int32_t i = 0; i < GetPropertyCount(); ++i) {
    CNameValuePair* pair = GetPropertyAt(i);
    if (pair == nullptr || pair->value.GetLength() == 0) continue;
    const char* name = pair->name.GetTextOrEmpty();
    if (!IsSummarised(name) || !IsPlainElementName(name)) continue;
    CStr value = Cleaned(pair->value.GetTextOrEmpty(), "\r\n\t", false);
    xml.AppendFormat("<%s>", name);
    AppendEscapedValue(xml, value.GetTextOrEmpty());
    xml.AppendFormat("</%s>", name);
    AppendPlain(text, value.GetTextOrEmpty());
  }
  xml.Append("</eml>\n");
  return 1;
}
