// The path argument of MAIL FROM and RCPT TO (see smtp_path.h).
#include "mailserver/smtp/smtp_path.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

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

// Local part "@" domain. An unquoted mailbox is handed on as it is (its address check
// comes later); a quote may only open the local part.
SMTPPathResult ReadMailbox(std::string_view text, CStr& mailbox) {
  if (text.empty() || text.front() != '"') {
    if (text.find('"') != std::string_view::npos) return kSMTPPathSyntax;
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
  if (!IsDotString(content)) return kSMTPPathQuotedLocalPart;
  content.append(rest);
  mailbox.SetBytes(static_cast<int32_t>(content.size()), content.data());
  return kSMTPPathOk;
}

}  // namespace

SMTPPathResult ParseSMTPPath(const char* argument, CStr& mailbox) {
  mailbox.Empty();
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
