// DescribeMimeTree: see mime_tree_report.h.
#include "shared/email/mime/mime_tree_report.h"

#include <openssl/sha.h>

#include <cstring>

#include "shared/base/streams/byte_stream.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/quoted_printable.h"
#include "shared/base/strings/str_search.h"
#include "shared/email/mime/mime_entity.h"
#include "shared/email/mime/mime_part.h"

namespace {

// The value of a parameter ("filename", "name") of a header value, unquoted.
std::string Parameter(const char* value, const char* name) {
  // Both lookups in Describe may pass a header that is absent, and null then counts as a parameter
  // that is not there.
  if (value == nullptr) return "";
  size_t n = std::strlen(name);
  for (const char* at = value; (at = StrFindNoCaseN(at, name, static_cast<int32_t>(n))) != nullptr; ++at) {
    // A hit counts only at the start of the value or behind a blank, ";" or line break. Looking
    // for "name" in `x; filename=a; name=b` therefore skips the tail of "filename" and gives "b".
    bool starts = at == value || std::strchr(" \t;\r\n", at[-1]) != nullptr;
    const char* rest = at + n;
    while (*rest == ' ' || *rest == '\t') ++rest;
    if (!starts || *rest != '=') continue;
    ++rest;
    while (*rest == ' ' || *rest == '\t' || *rest == '\r' || *rest == '\n') ++rest;
    if (*rest == '"') {
      // A quoted value may contain blanks and semicolons. Without a closing quote it runs to the
      // end of the header.
      const char* end = std::strchr(rest + 1, '"');
      return std::string(rest + 1, end ? end : rest + std::strlen(rest));
    }
    return std::string(rest, std::strcspn(rest, "; \t\r\n"));
  }
  return "";
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(AsciiToLower(static_cast<unsigned char>(c)));
  return text;
}

void Describe(CMimeEntity& entity, int depth, bool inDigest, std::string& out) {
  CStr media;
  entity.GetMediaType(media);
  std::string type = Lower(media.GetTextOrEmpty());
  size_t slash = type.find('/');
  // A type needs text on both sides of the slash: "text", "/plain" and "text/" all fall back to
  // the default.
  if (type.empty() || slash == std::string::npos || slash == 0 || slash + 1 == type.size()) {
    type = inDigest ? "message/rfc822" : "text/plain";
  }
  std::string line = std::to_string(depth) + "\t" + type + "\t" + Lower(entity.GetCharset()) + "\t";
  std::string name = Parameter(entity.GetContentDisposition(), "filename");
  if (name.empty()) name = Parameter(entity.GetContentType(), "name");
  line += name + "\t";
  if (entity.IsMultipart(kWalkMessages)) {
    // The container's line goes out before its children's, so the report lists a parent ahead of
    // its parts. The digest default reaches direct children only, since each level passes on its
    // own flag.
    out += line + "-\t-\n";
    bool digest = type == "multipart/digest";
    for (CMimePart* part = entity.GetFirstSubPart(kWalkMessages); part != nullptr;
         part = entity.GetNextSubPart(part, kWalkMessages)) {
      Describe(*part, depth + 1, digest, out);
    }
    return;
  }
  CStr payload;
  DecodedPayload(entity, payload);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(payload.GetTextOrEmpty()),
         static_cast<size_t>(payload.GetLength()), digest);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : digest) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  out += line + std::to_string(payload.GetLength()) + "\t" + hex + "\n";
}

}  // namespace

void DecodedPayload(CMimeEntity& entity, CStr& out) {
  // Emptied first, so an entity without content reports length 0 and the hash of no bytes.
  out.Empty();
  std::unique_ptr<CStr> content = entity.ReadContent(0, -1);
  if (!content) return;
  // The line break before a delimiter belongs to the delimiter, not to the part.
  const CFileTextSpan* raw = entity.GetRawSource();
  CByteStream* stream = entity.GetStream();
  int32_t available = 0;
  const char* next = (raw != nullptr && stream != nullptr)
                         ? stream->GetBytesAt(raw->GetOffset() + raw->GetLength(), 2, &available)
                         : nullptr;
  // Two dashes right behind the entity's raw span mark a delimiter. For "abc\r\n--b" the content
  // "abc\r\n" shrinks from 5 bytes to 3. This comes before decoding, as the other branches would
  // keep the break and change length and hash.
  if (next != nullptr && available == 2 && next[0] == '-' && next[1] == '-') {
    int32_t n = content->GetLength();
    const char* data = content->GetData();
    if (n >= 2 && data[n - 2] == '\r' && data[n - 1] == '\n') content->KeepMid(0, n - 2);
    else if (n >= 1 && data[n - 1] == '\n') content->KeepMid(0, n - 1);
  }
  if (entity.IsBase64()) {
    content->Base64Decode(nullptr);
    out = *content;
  } else if (entity.IsQuotedPrintable()) {
    g_quotedPrintable.Decode(content->GetLength(), content->GetTextOrEmpty(), out);
  } else {
    out = *content;
  }
}

// The root has depth 0 and no digest around it; text already in out stays in front.
void DescribeMimeTree(CMimeEntity& top, std::string& out) { Describe(top, 0, false, out); }
