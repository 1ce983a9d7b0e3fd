// The path argument of MAIL FROM and RCPT TO and its parameters (see smtp_path.h).
#include "mailserver/smtp/smtp_path.h"

#include <cctype>
#include <cstring>
#include <string>
#include <strings.h>
#include <string_view>

#include "shared/base/strings/utf8_text.h"
#include "shared/email/addresses/email_address.h"
#include "shared/platform/net_socket.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The characters of an atom (RFC 5322 atext).
bool IsAtomText(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr;
}

// Atoms joined by single dots: what a local part may be without quotes.
bool IsDotString(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (size_t at = 0; at < text.size(); at++) {
    if (text[at] == '.' ? text[at + 1] == '.' : !IsAtomText(text[at])) return false;
  }
  return true;
}

// The end of a quoted string that opens at `at` (the offset behind its closing quote), or
// npos when it is not closed; a backslash takes the next character as it is.
size_t QuotedStringEnd(std::string_view text, size_t at) {
  for (size_t next = at + 1; next < text.size(); next++) {
    if (text[next] == '\\') {
      next++;
    } else if (text[next] == '"') {
      return next + 1;
    }
  }
  return std::string_view::npos;
}

// What a mailbox may hold outside a quoted local part: no control character, no blank
// (a reader of the address would end it there), well-formed UTF-8.
SMTPPathResult CheckMailboxText(std::string_view text) {
  if (!IsPlainUtf8Text(text.data(), static_cast<int32_t>(text.size()))) return kSMTPPathBadBytes;
  return text.find(' ') == std::string_view::npos ? kSMTPPathOk : kSMTPPathBlank;
}

// What a quoted local part may not hold although RFC 5321 allows it: a quoted pair (the
// backslash), the "@" that every reader of an address takes for the start of its domain,
// the brackets that end a path, and the "," and ":" that part the recipient routes an
// e-mail stores ("recipient:server:port:option,...").
constexpr char kRefusedInQuotes[] = "\\@<>,:";

// A mailbox whose local part needs its quotes ("john doe"@example.org): the quoted string
// ends at `end`, "@" and the domain follow.
SMTPPathResult ReadQuotedMailbox(std::string_view text, size_t end, CStr& mailbox) {
  const std::string_view quoted = text.substr(1, end - 2);
  if (quoted.empty() || quoted.find_first_of(kRefusedInQuotes) != std::string_view::npos) {
    return kSMTPPathQuotedLocalPart;
  }
  if (!IsPlainUtf8Text(quoted.data(), static_cast<int32_t>(quoted.size()))) return kSMTPPathBadBytes;
  if (const SMTPPathResult checked = CheckMailboxText(text.substr(end)); checked != kSMTPPathOk) return checked;
  mailbox.SetBytes(static_cast<int32_t>(text.size()), text.data());
  return kSMTPPathOk;
}

// Local part "@" domain. An unquoted mailbox is handed on as it is (its address check
// comes later) when CheckMailboxText passes it; a quote may only open the local part.
// A quoted local part that is a dot-string loses its quotes (the same mailbox); any other
// keeps them and is handed on byte for byte as it came, blanks inside the quotes too.
SMTPPathResult ReadMailbox(std::string_view text, CStr& mailbox) {
  if (text.empty() || text.front() != '"') {
    if (text.find('"') != std::string_view::npos) return kSMTPPathSyntax;
    if (const SMTPPathResult checked = CheckMailboxText(text); checked != kSMTPPathOk) return checked;
    mailbox.SetBytes(static_cast<int32_t>(text.size()), text.data());
    return kSMTPPathOk;
  }
  const size_t end = QuotedStringEnd(text, 0);
  if (end == std::string_view::npos) return kSMTPPathSyntax;
  const std::string_view rest = text.substr(end);
  if (rest.empty() || rest.front() != '@' || rest.find('"') != std::string_view::npos) return kSMTPPathSyntax;
  std::string content;
  for (size_t at = 1; at + 1 < end; at++) {
    if (text[at] == '\\') at++;
    content.push_back(text[at]);
  }
  if (!IsDotString(content)) return ReadQuotedMailbox(text, end, mailbox);
  content.append(rest);
  if (const SMTPPathResult checked = CheckMailboxText(content); checked != kSMTPPathOk) return checked;
  mailbox.SetBytes(static_cast<int32_t>(content.size()), content.data());
  return kSMTPPathOk;
}

// What follows the path: its parameters, without the blanks before them.
void KeepParameters(std::string_view rest, CStr* parameters) {
  if (parameters == nullptr) return;
  while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
  parameters->SetBytes(static_cast<int32_t>(rest.size()), rest.data());
}

bool IsKeyword(std::string_view keyword) {
  if (keyword.empty() || std::isalnum(static_cast<unsigned char>(keyword.front())) == 0) return false;
  for (char c : keyword) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-') return false;
  }
  return true;
}

// esmtp-value: printable US-ASCII but "=" (RFC 5321 4.1.2).
bool IsParameterValue(std::string_view value) {
  if (value.empty()) return false;
  for (char c : value) {
    if (c < 33 || c > 126 || c == '=') return false;
  }
  return true;
}

}  // namespace

SMTPPathResult ParseSMTPPath(const char* argument, CStr& mailbox, CStr* parameters) {
  mailbox.Empty();
  if (parameters != nullptr) parameters->Empty();
  std::string_view text(argument != nullptr ? argument : "");
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  size_t open = std::string_view::npos;
  for (size_t at = 0; at < text.size() && open == std::string_view::npos; at++) {
    if (text[at] == '"') {
      at = QuotedStringEnd(text, at);
      if (at == std::string_view::npos) break;
      at--;
    } else if (text[at] == '<') {
      open = at;
    } else if (text[at] == '>') {
      return kSMTPPathSyntax;
    }
  }
  if (open == std::string_view::npos) {
    // A bare address: up to the first blank outside a quoted string.
    size_t end = 0;
    while (end < text.size() && !IsBlank(text[end])) {
      if (text[end] == '"') {
        end = QuotedStringEnd(text, end);
        if (end == std::string_view::npos) return kSMTPPathSyntax;
      } else {
        end++;
      }
    }
    KeepParameters(text.substr(end), parameters);
    return ReadMailbox(text.substr(0, end), mailbox);
  }
  // The path ends at the first ">" outside a quoted string; parameters may follow a blank.
  size_t close = std::string_view::npos;
  for (size_t at = open + 1; at < text.size() && close == std::string_view::npos; at++) {
    if (text[at] == '"') {
      at = QuotedStringEnd(text, at);
      if (at == std::string_view::npos) return kSMTPPathSyntax;
      at--;
    } else if (text[at] == '<') {
      return kSMTPPathSyntax;
    } else if (text[at] == '>') {
      close = at;
    }
  }
  if (close == std::string_view::npos) return kSMTPPathSyntax;
  if (close + 1 < text.size() && !IsBlank(text[close + 1])) return kSMTPPathSyntax;
  KeepParameters(text.substr(close + 1), parameters);
  std::string_view inner = text.substr(open + 1, close - open - 1);
  while (!inner.empty() && IsBlank(inner.front())) inner.remove_prefix(1);
  while (!inner.empty() && IsBlank(inner.back())) inner.remove_suffix(1);
  // A source route ("@relay.example,@other.example:") is accepted and ignored.
  if (!inner.empty() && inner.front() == '@') {
    const size_t colon = inner.find(':');
    if (colon == std::string_view::npos) return kSMTPPathSyntax;
    inner.remove_prefix(colon + 1);
  }
  return ReadMailbox(inner, mailbox);
}

bool IsWithinMailboxLimits(const char* mailbox, size_t maxLocalPart) {
  const std::string_view text(mailbox != nullptr ? mailbox : "");
  const size_t at = text.rfind('@');
  const std::string_view local = at == std::string_view::npos ? text : text.substr(0, at);
  const std::string_view domain = at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
  return local.size() <= maxLocalPart && domain.size() <= kMaxDomainOctets;
}

bool IsWithinSenderLimits(const char* mailbox) {
  const size_t length = mailbox != nullptr ? strlen(mailbox) : 0;
  // "<" and ">" count: the limit is the path's.
  return length + 2 <= kMaxPathOctets && IsWithinMailboxLimits(mailbox, kMaxPathOctets);
}

bool IsIPv6AddressLiteral(const char* domain) {
  constexpr std::string_view kTag = "[IPv6:";
  const std::string_view text(domain != nullptr ? domain : "");
  if (text.size() <= kTag.size() + 1 || text.back() != ']' ||
      strncasecmp(text.data(), kTag.data(), kTag.size()) != 0) {
    return false;
  }
  const std::string address(text.substr(kTag.size(), text.size() - kTag.size() - 1));
  return IsIPv6AddressText(address.c_str());
}

SMTPPathResult ReadSMTPParameters(const char* argument, const char* const* offered,
                                  std::vector<SMTPParameter>& parameters) {
  parameters.clear();
  std::string_view text(argument != nullptr ? argument : "");
  while (!text.empty()) {
    if (IsBlank(text.front())) {
      text.remove_prefix(1);
      continue;
    }
    size_t end = 0;
    while (end < text.size() && !IsBlank(text[end])) end++;
    const std::string_view item = text.substr(0, end);
    text.remove_prefix(end);
    const size_t equals = item.find('=');
    const std::string_view keyword = item.substr(0, equals);
    if (!IsKeyword(keyword)) return kSMTPPathSyntax;
    SMTPParameter parameter;
    if (equals != std::string_view::npos) {
      if (!IsParameterValue(item.substr(equals + 1))) return kSMTPPathSyntax;
      parameter.value.assign(item.substr(equals + 1));
    }
    for (char c : keyword) parameter.keyword.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    bool known = false;
    for (const char* const* name = offered; name != nullptr && *name != nullptr && !known; name++) {
      known = parameter.keyword == *name;
    }
    if (!known) return kSMTPPathUnknownParameter;
    parameters.push_back(std::move(parameter));
  }
  return kSMTPPathOk;
}

bool IsValidSenderAddress(const char* address) {
  if (address == nullptr) return false;
  if (IsValidAddressText(address, false)) return true;
  const char* at = strrchr(address, '@');
  if (at == nullptr || !IsIPv6AddressLiteral(at + 1)) return false;
  // The local part meets the checks of any other address: those of one on an IPv4 host.
  const std::string onIPv4 = std::string(address, static_cast<size_t>(at - address)) + "@[192.0.2.1]";
  return IsValidAddressText(onIPv4.c_str(), false);
}
