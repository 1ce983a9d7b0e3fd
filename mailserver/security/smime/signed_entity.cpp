// The entity an S/MIME signature covers (see signed_entity.h).
#include "mailserver/security/smime/signed_entity.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "shared/base/strings/quoted_printable.h"
#include "shared/base/strings/str.h"

namespace {

constexpr char kCrLf[] = "\r\n";
// The longest line SMTP carries, without its CR LF.
constexpr size_t kLongestLine = 998;
// Deeper nesting is left as it is.
constexpr int kMaxDepth = 32;

// Every line end (CR LF, a lone LF or CR) as CR LF.
std::string Canonical(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (size_t at = 0; at < text.size(); at++) {
    if (text[at] == '\r') {
      out += kCrLf;
      if (at + 1 < text.size() && text[at + 1] == '\n') at++;
    } else if (text[at] == '\n') {
      out += kCrLf;
    } else {
      out.push_back(text[at]);
    }
  }
  return out;
}

bool IsSevenBitSafe(std::string_view body) {
  size_t lineStart = 0;
  for (size_t at = 0; at < body.size(); at++) {
    const auto byte = static_cast<unsigned char>(body[at]);
    if (byte == 0 || byte > 127) return false;
    if (byte == '\n') {
      lineStart = at + 1;
    } else if (byte != '\r' && at - lineStart >= kLongestLine) {
      return false;
    }
  }
  return true;
}

// The header fields of a block, each with its folded lines and its CR LF.
std::vector<std::string> SplitFields(std::string_view block) {
  std::vector<std::string> fields;
  size_t at = 0;
  while (at < block.size()) {
    size_t end = block.find(kCrLf, at);
    while (end != std::string_view::npos && end + 2 < block.size() &&
           (block[end + 2] == ' ' || block[end + 2] == '\t')) {
      end = block.find(kCrLf, end + 2);
    }
    end = end == std::string_view::npos ? block.size() : end + 2;
    fields.emplace_back(block.substr(at, end - at));
    at = end;
  }
  return fields;
}

bool FieldIs(const std::string& field, const char* name) {
  const size_t length = std::char_traits<char>::length(name);
  if (field.size() <= length || strncasecmp(field.c_str(), name, length) != 0) return false;
  size_t at = length;
  while (at < field.size() && (field[at] == ' ' || field[at] == '\t')) at++;
  return at < field.size() && field[at] == ':';
}

// The value of a field, unfolded and trimmed.
std::string FieldValue(const std::string& field) {
  std::string value;
  for (size_t at = field.find(':') + 1; at < field.size(); at++) {
    if (field[at] != '\r' && field[at] != '\n') value.push_back(field[at]);
  }
  const size_t first = value.find_first_not_of(" \t");
  const size_t last = value.find_last_not_of(" \t");
  return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
}

// The value of the last field of the name ("" when there is none).
std::string LastValue(const std::vector<std::string>& fields, const char* name) {
  std::string value;
  for (const std::string& field : fields) {
    if (FieldIs(field, name)) value = FieldValue(field);
  }
  return value;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// "type/subtype" of a Content-Type value, lower-cased.
std::string MediaType(const std::string& value) {
  std::string type = Lower(value.substr(0, value.find(';')));
  const size_t last = type.find_last_not_of(" \t");
  return last == std::string::npos ? std::string() : type.substr(0, last + 1);
}

// A parameter of a Content-Type value (quoted or a token), "" when absent.
std::string Parameter(const std::string& value, const char* name) {
  const std::string lower = Lower(value);
  const std::string key = std::string(name) + "=";
  for (size_t at = lower.find(';'); at != std::string::npos; at = lower.find(';', at + 1)) {
    size_t start = lower.find_first_not_of(" \t", at + 1);
    if (start == std::string::npos || lower.compare(start, key.size(), key) != 0) continue;
    start += key.size();
    if (start < value.size() && value[start] == '"') {
      const size_t close = value.find('"', start + 1);
      return value.substr(start + 1, close == std::string::npos ? std::string::npos : close - start - 1);
    }
    const size_t end = value.find_first_of("; \t", start);
    return value.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
  return std::string();
}

std::string Encoded(std::string_view body, bool quotedPrintable) {
  // A final line end belongs to the text; it stays a line end rather than an escape.
  const bool endsLine = body.size() >= 2 && body.compare(body.size() - 2, 2, kCrLf) == 0;
  const std::string_view content = endsLine ? body.substr(0, body.size() - 2) : body;
  CStr out;
  if (quotedPrintable) {
    g_quotedPrintable.Encode(static_cast<int32_t>(content.size()), content.data(), out);
  } else {
    out.SetBytes(static_cast<int32_t>(content.size()), content.data());
    out.ToBase64(true);
  }
  std::string text(out.GetTextOrEmpty(), static_cast<size_t>(out.GetLength()));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (endsLine) text += kCrLf;
  return text;
}

std::string Entity(std::string_view text, int depth);

// A multipart body with every part made safe; the delimiters, the preamble and the
// epilogue stay as they were. A delimiter line is "--" and the boundary, with "--" behind
// it for the last, then only blanks; the CR LF before it belongs to it.
std::string MultipartBody(std::string_view body, const std::string& boundary, int depth) {
  const std::string dashes = "--" + boundary;
  std::string out;
  size_t copied = 0;  // body bytes already in out
  size_t partStart = std::string_view::npos;
  for (size_t line = 0; line < body.size();) {
    size_t end = body.find(kCrLf, line);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view text = body.substr(line, end - line);
    bool delimiter = false;
    bool last = false;
    if (text.compare(0, dashes.size(), dashes) == 0) {
      std::string_view rest = text.substr(dashes.size());
      last = rest.compare(0, 2, "--") == 0;
      if (last) rest.remove_prefix(2);
      delimiter = rest.find_first_not_of(" \t") == std::string_view::npos;
    }
    if (delimiter) {
      const size_t contentEnd = line >= 2 ? line - 2 : line;
      if (partStart != std::string_view::npos && contentEnd >= partStart) {
        out.append(body.substr(copied, partStart - copied));
        out.append(Entity(body.substr(partStart, contentEnd - partStart), depth + 1));
        copied = contentEnd;
      }
      partStart = last ? std::string_view::npos : std::min(end + 2, body.size());
      if (last) break;
    }
    line = end + 2;
  }
  if (partStart != std::string_view::npos && partStart < body.size()) {
    // No closing delimiter: the last part runs to the end.
    out.append(body.substr(copied, partStart - copied));
    out.append(Entity(body.substr(partStart), depth + 1));
    copied = body.size();
  }
  out.append(body.substr(std::min(copied, body.size())));
  return out;
}

// Header fields and body, the body made safe as its type allows.
std::string SafeEntity(std::vector<std::string> fields, std::string_view body, bool hasBody, int depth) {
  const std::string type = LastValue(fields, "Content-Type");
  const std::string media = MediaType(type);
  const std::string encoding = Lower(LastValue(fields, "Content-Transfer-Encoding"));
  std::string newBody(body);
  if (depth < kMaxDepth && media.rfind("multipart/", 0) == 0 && !Parameter(type, "boundary").empty()) {
    newBody = MultipartBody(body, Parameter(type, "boundary"), depth);
  } else if (depth < kMaxDepth && media == "message/rfc822") {
    newBody = Entity(body, depth + 1);
  } else if ((encoding.empty() || encoding == "7bit" || encoding == "8bit" || encoding == "binary") &&
             media.rfind("multipart/", 0) != 0 && media.rfind("message/", 0) != 0 && !IsSevenBitSafe(body)) {
    const bool text = media.empty() || media.rfind("text/", 0) == 0;
    std::erase_if(fields, [](const std::string& field) { return FieldIs(field, "Content-Transfer-Encoding"); });
    fields.push_back(text ? "Content-Transfer-Encoding: quoted-printable\r\n" : "Content-Transfer-Encoding: base64\r\n");
    newBody = Encoded(body, text);
  }
  std::string out;
  for (const std::string& field : fields) out += field;
  if (hasBody) out += kCrLf + newBody;
  return out;
}

// An entity's text (header block, blank line, body) made safe.
std::string Entity(std::string_view text, int depth) {
  if (text.compare(0, 2, kCrLf) == 0) return SafeEntity({}, text.substr(2), true, depth);
  const size_t blank = text.find("\r\n\r\n");
  if (blank == std::string_view::npos) return SafeEntity(SplitFields(text), std::string_view(), false, depth);
  return SafeEntity(SplitFields(text.substr(0, blank + 2)), text.substr(blank + 4), true, depth);
}

}  // namespace

std::string SignedEntityOf(const std::string& message) {
  const std::string canonical = Canonical(message);
  const size_t blank = canonical.find("\r\n\r\n");
  const std::string_view whole(canonical);
  const std::string_view block = blank == std::string::npos ? whole : whole.substr(0, blank + 2);
  const std::string_view body = blank == std::string::npos ? std::string_view() : whole.substr(blank + 4);
  std::vector<std::string> content;
  for (std::string& field : SplitFields(block)) {
    if (strncasecmp(field.c_str(), "Content-", 8) == 0) content.push_back(std::move(field));
  }
  if (LastValue(content, "Content-Type").empty()) content.insert(content.begin(), "Content-Type: text/plain\r\n");
  return SafeEntity(std::move(content), body, true, 0);
}
