// CMimeEntity, headers and values: construction, the tree, the Content-Type and
// Content-Transfer-Encoding classes, the value getters and setters, the added headers
// and the automatic-mail marks. See mime_entity.h.
#include "shared/email/mime/mime_entity.h"

#include <cstring>
#include <vector>

#include "shared/base/hash/hash_map.h"
#include "shared/base/mime/content_types.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str_search.h"
#include "shared/email/mime/mime_match.h"
#include "shared/email/mime/mime_part.h"

namespace {

// A zero byte is not white space, so loops that skip with this test stop at the end of the string.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The bytes of [from, to) with white space (and extra characters) trimmed at both ends.
void TrimmedCopy(const char* from, const char* to, const char* alsoTrim, CStr& out) {
  // The test for zero is needed because strchr also finds the terminator of the set, so a zero
  // byte would otherwise count as a character to trim.
  auto trims = [&](char c) { return IsSpace(c) || (c != 0 && alsoTrim && std::strchr(alsoTrim, c)); };
  while (from < to && trims(*from)) ++from;
  while (to > from && trims(to[-1])) --to;
  out.SetBytes(static_cast<int32_t>(to - from), from);
}

// The entries are compared as prefixes, so a type followed by parameters, such as "image/gif;
// name=a.gif", still matches.
constexpr const char* kBinaryTypes[] = {
    "image/jpeg", "application/pdf", "application/zip", "audio/x-mp3", "application/x-tar",
    "image/x-png", "application/x-gzip", "application/x-gzip-compressed", "application/x-gtar",
    "video/mpeg", "application/mac-binhex40", "application/x-stuffit", "image/gif"};

}  // namespace

bool IsTnefType(const char* text) { return StartsNoCase(text, "application/ms-tnef"); }
bool IsDeliveryStatusType(const char* text) { return StartsNoCase(text, "message/delivery-status"); }
bool IsRfc822Type(const char* text) { return StartsNoCase(text, "message/rfc822"); }
// There is no slash in the prefix, so the bare "multipart" that SetContentKind writes is accepted
// too. All the more specific multipart types below also pass this test.
bool IsMultipartType(const char* text) { return StartsNoCase(text, "multipart"); }
bool IsMultipartReportType(const char* text) { return StartsNoCase(text, "multipart/report"); }
bool IsMultipartAlternativeType(const char* text) { return StartsNoCase(text, "multipart/alternative"); }
bool IsMultipartRelatedType(const char* text) { return StartsNoCase(text, "multipart/related"); }
bool IsMultipartMixedType(const char* text) { return StartsNoCase(text, "multipart/mixed"); }

CMimeEntity::CMimeEntity() : delimiterBreak("\r\n") {}

CMimeEntity::~CMimeEntity() {
  // The map stores its values as untyped pointers, so the AddedHeader objects have to be deleted
  // here with their real type.
  if (addedHeaders) {
    for (CHashMapItem* item = addedHeaders->GetHead(); item != nullptr; item = item->next) {
      delete static_cast<AddedHeader*>(item->value);
    }
  }
}

// --- Tree ------------------------------------------------------------------------------

void CMimeEntity::InsertSubPart(CMimePart* part, int32_t index) {
  // The part belongs to this entity from here on. An index that is negative or past the end
  // appends: with three children, -1 and 3 both add at the end, while 0 puts the part first.
  if (part == nullptr) return;
  part->parent = this;
  // The new part is given the entity's stream, as content it has not copied is read from there.
  part->SetStream(stream);
  std::unique_ptr<CMimePart> owned(part);
  if (index < 0 || index >= GetSubPartCount()) {
    subParts.push_back(std::move(owned));
  } else {
    subParts.insert(subParts.begin() + index, std::move(owned));
  }
}

void CMimeEntity::DeleteSubParts() { subParts.clear(); }

void CMimeEntity::DetachSubParts() {
  // The parts are moved, not destroyed, so pointers to them held elsewhere stay valid and
  // RestoreDetachedPart can bring them back. DeleteSubParts, in contrast, frees them.
  for (auto& part : subParts) detachedParts.push_back(std::move(part));
  subParts.clear();
}

bool CMimeEntity::RestoreDetachedPart(CMimePart* part) {
  for (auto it = detachedParts.begin(); it != detachedParts.end(); ++it) {
    if (it->get() != part) continue;
    // The part returns at the end of the list, whatever its place was before. Its address does not
    // change, so the argument can still be used after the move.
    subParts.push_back(std::move(*it));
    // Erasing invalidates the iterator, which is why the loop is left by the return below and not
    // continued.
    detachedParts.erase(it);
    part->SetActive(1);
    return true;
  }
  return false;
}

CMimePart* CMimeEntity::GetSubPartAt(int32_t index) const {
  if (index < 0 || index >= GetSubPartCount()) return nullptr;
  return subParts[static_cast<size_t>(index)].get();
}

CMimePart* CMimeEntity::TakeSubPartAt(int32_t index) {
  if (index < 0 || index >= GetSubPartCount()) return nullptr;
  // Release comes before erase, otherwise erasing the slot would delete the part. The caller owns
  // the result, and its parent link is cleared so that it no longer leads back into this tree.
  CMimePart* part = subParts[static_cast<size_t>(index)].release();
  subParts.erase(subParts.begin() + index);
  part->parent = nullptr;
  return part;
}

CMimeEntity* CMimeEntity::Root() {
  CMimeEntity* top = this;
  while (top->parent != nullptr) top = top->parent;
  return top;
}

int32_t CMimeEntity::GetDepth() const {
  // The root has depth 0, its direct children 1, and so on.
  int32_t depth = 0;
  for (const CMimeEntity* up = parent; up != nullptr; up = up->parent) ++depth;
  return depth;
}

// --- Header lines ------------------------------------------------------------------------

int32_t CMimeEntity::GetHeaderLineCount() {
  // Header lines are parsed on demand, so each method that looks at them has to call this first.
  // Afterwards headerLines can still be null.
  ParseHeaders();
  return headerLines ? headerLines->GetPartCount() : 0;
}

const char* CMimeEntity::GetHeaderLine(int32_t index) {
  ParseHeaders();
  return headerLines ? headerLines->GetPartAt(index) : nullptr;
}

const char* CMimeEntity::LastHeaderLine(const char* name) {
  ParseHeaders();
  if (!headerLines) return nullptr;
  // The last line of that name counts when a header is repeated, whereas FindHeaderLine takes the
  // first. The result includes the header name, and callers skip it by its fixed length, for
  // example 13 for "Content-Type:".
  return headerLines->GetPart(name, static_cast<int32_t>(std::strlen(name)), kFindLastPart);
}

const char* CMimeEntity::FindHeaderLine(int32_t nameLength, const char* name) {
  if (name == nullptr || nameLength <= 0) return nullptr;
  ParseHeaders();
  if (headerLines) {
    const char* line = headerLines->GetPart(name, nameLength, kFindFirstPart);
    if (line != nullptr) return line;
  }
  // The name need not be terminated, so a copy of exactly nameLength bytes is made for the lookup.
  // The added headers are consulted last: a line of the parsed message wins.
  CStr key(nameLength, name);
  return GetAddedHeader(key.GetTextOrEmpty());
}

const char* CMimeEntity::FindHeaderValue(int32_t nameLength, const char* name) {
  if (name == nullptr || nameLength <= 0) return nullptr;
  ParseHeaders();
  if (headerLines) {
    const char* line = headerLines->GetPart(name, nameLength, kFindFirstPart);
    // The value starts right behind the name that was passed, so a name without its colon leaves
    // the colon in the result, and the blank after the colon is kept.
    if (line != nullptr) return line + nameLength;
  }
  CStr key(nameLength, name);
  return GetAddedHeader(key.GetTextOrEmpty());
}

void CMimeEntity::RemoveHeader(const char* name) {
  if (name == nullptr || *name == 0) return;
  ParseHeaders();
  if (!headerLines) return;
  int32_t n = static_cast<int32_t>(std::strlen(name));
  // Looking first keeps the call free of effects when the header is absent: the message is not
  // marked as modified. Headers set through SetHeader are not touched here.
  if (headerLines->FindPart(name, n, kFindFirstPart, nullptr, 0) < 0) return;
  headerLines->RemovePartsByPrefix(name, n, kRemoveFromFront | kRemoveEveryMatch);
  headerLinesRemoved = 1;
  SetModified(1);
}

void CMimeEntity::RemoveHeaderLineAt(int32_t index) {
  ParseHeaders();
  if (!headerLines || headerLines->GetPartAt(index) == nullptr) return;
  headerLines->ClearPartAt(index);
  headerLinesRemoved = 1;
  SetModified(1);
}

// --- Added headers -----------------------------------------------------------------------

void CMimeEntity::SetHeader(const char* name, const char* value) {
  if (name == nullptr || *name == 0) return;
  CStr key(name);
  // Names are stored with their colon, so "X-Foo" and "X-Foo:" reach the same entry.
  // GetAddedHeader does not add it, so its callers must pass the colon themselves.
  if (key.LastChar() != ':') key.AppendChar(':');
  // Four buckets: a part rarely carries more than a handful of added headers. The map
  // is case-insensitive, so "X-Foo" and "x-foo" are one header.
  if (!addedHeaders) addedHeaders = std::make_unique<CHashMap>(4);
  CHashMapItem* item = addedHeaders->Find(key.GetTextOrEmpty());
  AddedHeader* header = item ? static_cast<AddedHeader*>(item->value) : nullptr;
  // A header that exists already keeps its entry and gets a new value, so setting it twice does
  // not write it twice. The spelling of the first call stays.
  if (header == nullptr) {
    header = new AddedHeader;
    header->name = key;
    addedHeaders->Add(key.GetTextOrEmpty(), header);
  }
  // A null value is stored as empty text; the header is then still written out, with nothing after
  // the colon.
  header->value.AssignCString(value != nullptr ? value : "");
  SetModified(1);
}

const char* CMimeEntity::GetAddedHeader(const char* name) const {
  if (!addedHeaders || name == nullptr) return nullptr;
  CHashMapItem* item = addedHeaders->Find(name);
  return item ? static_cast<AddedHeader*>(item->value)->value.GetTextOrEmpty() : nullptr;
}

void CMimeEntity::RemoveAddedHeader(const char* name) {
  if (!addedHeaders || name == nullptr) return;
  CStr key(name);
  if (key.LastChar() != ':') key.AppendChar(':');
  CHashMapItem* item = addedHeaders->Remove(key.GetTextOrEmpty());
  // Remove hands back the unlinked item, and both the item and its value are freed here. Entries
  // still in the map at the end have their values freed by the destructor.
  if (item == nullptr) return;
  delete static_cast<AddedHeader*>(item->value);
  delete item;
}

int32_t CMimeEntity::RemoveAddedHeaderPrefix(const char* prefix) {
  if (!addedHeaders || prefix == nullptr) return 0;
  // The names are collected as copies first, because removing a header deletes the very item the
  // walk would need to find its successor.
  std::vector<CStr> names;
  for (CHashMapItem* item = addedHeaders->GetHead(); item != nullptr; item = item->next) {
    const CStr& name = static_cast<AddedHeader*>(item->value)->name;
    if (StartsNoCase(name.GetTextOrEmpty(), prefix)) names.push_back(name);
  }
  for (const CStr& name : names) RemoveAddedHeader(name.GetTextOrEmpty());
  return static_cast<int32_t>(names.size());
}

int32_t CMimeEntity::GetAddedHeaderCount() const { return addedHeaders ? addedHeaders->GetCount() : 0; }

void CMimeEntity::AppendAddedHeaders(CStr& out) const {
  if (!addedHeaders) return;
  for (CHashMapItem* item = addedHeaders->GetHead(); item != nullptr; item = item->next) {
    auto* header = static_cast<AddedHeader*>(item->value);
    out.AppendCStr(header->name);
    // The stored name ends in its colon, so a blank is all that is missing: "X-A:" and "b" become
    // "X-A: b".
    out.AppendChar(' ');
    out.AppendCStr(header->value);
    out.Append("\r\n");
  }
}

void CMimeEntity::AddHeaderLine(const char* line) {
  if (line == nullptr || *line == 0) return;
  const char* colon = std::strchr(line, ':');
  if (colon == nullptr) return;
  // These three headers live in members of their own and not in the map. Sent through SetHeader
  // they would be written as additional headers, and getters such as GetContentType would not see
  // them. The offsets 13, 20 and 26 are the lengths of the names with their colons.
  if (StartsNoCase(line, "Content-Type:")) return SetContentType(line + 13);
  if (StartsNoCase(line, "Content-Disposition:")) return SetContentDisposition(line + 20);
  if (StartsNoCase(line, "Content-Transfer-Encoding:")) return SetTransferEncoding(line + 26);
  // The count includes the colon. "X-A: b" gives the name "X-A:" and the value "b"; a single blank
  // is dropped, the one AppendAddedHeaders puts back.
  CStr name(static_cast<int32_t>(colon - line + 1), line);
  const char* value = colon + 1;
  if (*value == ' ') ++value;
  SetHeader(name.GetTextOrEmpty(), value);
}

// --- Values -------------------------------------------------------------------------------

void CMimeEntity::ReplaceValue(CTextSpan& holder, const char* text, int32_t count) {
  // Setters change their value through here, so that a changed message is marked as modified.
  SetModified(1);
  holder.SetCopy(text, count);
}

const char* CMimeEntity::GetContentType() {
  if (!contentTypeParsed && !contentTypeEdited) {
    // The flag is set before the lookup, so a message without the header is searched once and not
    // on each call. A value that was set by hand is never overwritten by the parsed one.
    contentTypeParsed = 1;
    const char* line = LastHeaderLine("Content-Type:");
    if (line != nullptr) {
      const char* value = line + 13;
      while (IsSpace(*value)) ++value;
      const char* end = value + std::strlen(value);
      // The boundary is held apart from the type so that it can be replaced alone. From
      // "multipart/mixed; boundary=\"abc\"" the type keeps "multipart/mixed;", semicolon included,
      // and the boundary becomes "abc".
      const char* at = IsMultipartType(value) ? StrFindNoCaseN(value, "boundary", 8) : nullptr;
      if (at == nullptr) {
        contentType.SetCopy(value, static_cast<int32_t>(end - value));
      } else {
        CStr typeValue;
        TrimmedCopy(value, at, nullptr, typeValue);
        contentType.SetCopy(typeValue.GetTextOrEmpty(), typeValue.GetLength());
        const char* b = at + 8;
        while (*b == ' ' || *b == '\t' || *b == '=') ++b;
        while (IsSpace(*b)) ++b;
        // A quoted boundary runs to its closing quote and may contain semicolons. An unquoted one
        // ends at a semicolon, a tab or a line break.
        bool quoted = *b == '"';
        if (quoted) ++b;
        const char* e = b;
        while (*e != 0 && (quoted ? *e != '"' : (*e != '\r' && *e != '\n' && *e != '\t' && *e != ';'))) ++e;
        CStr boundaryValue;
        TrimmedCopy(b, e, "\"", boundaryValue);
        // An empty boundary is not stored, so GetBoundary reports null for it just as for a
        // missing one.
        if (boundaryValue.IsNotEmpty()) boundary.SetCopy(boundaryValue.GetTextOrEmpty(), boundaryValue.GetLength());
      }
    }
  }
  return contentType.GetData();
}

const char* CMimeEntity::GetMediaType(CStr& out) {
  // The output is cleared first, so that it does not keep an earlier value when there is no
  // content type and null is returned.
  out.Empty();
  const char* value = GetContentType();
  if (value == nullptr) return nullptr;
  // Parameters are cut off at the first semicolon or line break: "Text/HTML; charset=x" gives
  // "text/html". The returned pointer is to the caller's string and lives as long as it does.
  size_t n = std::strcspn(value, "\r\n;");
  out.SetBytes(static_cast<int32_t>(n), value);
  for (int32_t i = 0; i < out.GetLength(); ++i) {
    out.GetData()[i] = static_cast<char>(AsciiToLower(static_cast<unsigned char>(out.GetData()[i])));
  }
  out.Trim();
  return out.GetTextOrEmpty();
}

const char* CMimeEntity::GetCharset() {
  if (!charsetKnown) {
    // The result is remembered even when no charset was found. SetContentType clears this mark, as
    // a new type may bring another charset.
    charsetKnown = 1;
    const char* value = GetContentType();
    const char* at = value ? StrFindNoCaseN(value, "charset=", 8) : nullptr;
    if (at != nullptr) {
      at += 8;
      while (IsSpace(*at)) ++at;
      const char* end = at;
      if (*at == '"') {
        end = std::strchr(at + 1, '"');
        // Without a closing quote the rest of the value is taken. The opening quote is still part
        // of the range and is removed by the trimming below.
        if (end == nullptr) end = at + std::strlen(at);
      } else {
        end = at + std::strcspn(at, ";\r\n\t ");
      }
      TrimmedCopy(at, end, "\"", charset);
    }
  }
  // A missing charset gives an empty string, not null, unlike GetBoundary.
  return charset.GetTextOrEmpty();
}

const char* CMimeEntity::GetBoundary() {
  // The call is needed for its side effect as well: reading the content type is what fills in the
  // boundary.
  if (GetContentType() == nullptr) return nullptr;
  return boundary.GetLength() > 0 ? boundary.GetData() : nullptr;
}

const char* CMimeEntity::GetTransferEncoding() {
  if (!transferEncodingParsed && !transferEncodingEdited) {
    transferEncodingParsed = 1;
    const char* line = LastHeaderLine("Content-Transfer-Encoding:");
    if (line != nullptr) {
      CStr value;
      const char* start = line + 26;
      // The semicolon is trimmed too, so "base64;" is stored as "base64".
      TrimmedCopy(start, start + std::strlen(start), ";", value);
      transferEncoding.SetCopy(value.GetTextOrEmpty(), value.GetLength());
    }
  }
  return transferEncoding.GetData();
}

const char* CMimeEntity::GetContentDisposition() {
  if (!dispositionParsed && !dispositionEdited) {
    dispositionParsed = 1;
    const char* line = LastHeaderLine("Content-Disposition:");
    if (line != nullptr) {
      const char* value = line + 20;
      while (IsSpace(*value)) ++value;
      disposition.SetCopy(value, -1);
    }
  }
  return disposition.GetData();
}

void CMimeEntity::SetMimeVersion(const char* text) {
  if (text == nullptr) return;
  ReplaceValue(mimeVersion, text, -1);
}

void CMimeEntity::SetTransferEncodingKind(int32_t kind) {
  switch (kind) {
    case kEncoding7Bit: return SetTransferEncoding("7bit");
    case kEncoding8Bit: return SetTransferEncoding("8bit");
    case kEncodingBase64: return SetTransferEncoding("base64");
    case kEncodingQuotedPrintable: return SetTransferEncoding("quoted-printable");
    default: return SetTransferEncoding("UNKNOWN");
  }
}

void CMimeEntity::SetTransferEncoding(const char* text) {
  if (text == nullptr) return;
  GetTransferEncoding();
  CStr value;
  TrimmedCopy(text, text + std::strlen(text), nullptr, value);
  ReplaceValue(transferEncoding, value.GetTextOrEmpty(), value.GetLength());
  // From here on the getter no longer reads the header line, so the value set stays in force.
  transferEncodingEdited = 1;
}

void CMimeEntity::SetBoundary(const char* text) {
  if (text == nullptr) return;
  // The header has to be parsed before the new boundary is stored. This method sets no edited
  // mark, so a later first call of GetContentType would otherwise replace the new boundary with
  // the one from the header.
  GetContentType();
  ReplaceValue(boundary, text, -1);
}

void CMimeEntity::SetContentKind(int32_t kind) {
  const char* text = "UNDEFINED";
  switch (kind) {
    case kContentTextPlain: text = "text/plain"; break;
    case kContentTextHtml: text = "text/html"; break;
    case kContentMultipart: text = "multipart"; break;
    case kContentRfc822: text = "message/rfc822"; break;
    case kContentTextUtf8: text = "text/plain; charset=UTF-8"; break;
    case kContentTextLatin1: text = "text/plain; charset=iso-8859-1"; break;
    case kContentMultipartReport: text = "report-type"; break;
    case kContentBuiltReport: text = "multipart/report;boundary=\"reportboundary_0\""; break;
    default: kind = 0; break;
  }
  SetContentType(text);
  // This must follow SetContentType, which resets the class. It keeps distinctions the text alone
  // does not give: "text/plain; charset=UTF-8" would be classified as kContentTextPlain, not
  // kContentTextUtf8. An unknown kind leaves 0, so the class is worked out on the next request.
  contentClass = kind;
}

void CMimeEntity::SetContentType(const char* text) {
  if (text == nullptr || *text == 0) return;
  // The old header is read first because the edited mark set below stops later parsing. This way a
  // new type without a boundary keeps the boundary of the message, as when an alternative is
  // turned into related.
  GetContentType();
  CStr copy(text);
  if (copy.GetLength() >= 9 && StartsNoCase(text, "Multipart")) {
    const char* at = StrFindNoCaseN(copy.GetData(), "boundary", 8);
    if (at != nullptr) {
      // Nine characters cover "boundary" and the "=". If the text ends right after the word, that
      // lies one past the terminator, so the pointer is pulled back to the end.
      const char* b = at + 9;
      if (b > copy.GetData() + copy.GetLength()) b = copy.GetData() + copy.GetLength();
      while (*b == '"') ++b;
      const char* e = b + std::strlen(b);
      while (e > b && (e[-1] == '\r' || e[-1] == '\n' || e[-1] == '"')) --e;
      // The boundary must be copied before the text is shortened, as both pointers lead into that
      // buffer. "multipart/report;boundary=\"reportboundary_0\"" is split into "multipart/report;"
      // and "reportboundary_0".
      boundary.SetCopy(b, static_cast<int32_t>(e - b));
      copy.KeepMid(0, static_cast<int32_t>(at - copy.GetData()));
    }
  }
  CStr value;
  TrimmedCopy(copy.GetTextOrEmpty(), copy.GetTextOrEmpty() + copy.GetLength(), nullptr, value);
  ReplaceValue(contentType, value.GetTextOrEmpty(), value.GetLength());
  contentTypeEdited = 1;
  // The class and the charset are derived from the type, so their remembered results are dropped
  // along with the old value.
  contentClass = 0;
  charsetKnown = 0;
  charset.Empty();
}

bool CMimeEntity::IsDeliveryStatusReport() {
  if (ClassifyContentType() != kContentMultipartReport) return false;
  const char* value = GetContentType();
  const char* at = value ? StrFindNoCaseN(value, "report-type", 11) : nullptr;
  // Position 11 is the "=" and the value starts at 12. The test for zero keeps the comparison from
  // starting beyond the end when the text stops after "report-type".
  return at != nullptr && at[11] != 0 && StartsNoCase(at + 12, "delivery-status");
}

void CMimeEntity::SetDispositionKind(int32_t kind, const char* fileName) {
  // 1 stands for attachment and 2 for inline; any other kind leaves the disposition as it was.
  // With a file name the value becomes, for example, "attachment;\r\n\tfilename=\"n.txt\"".
  if (kind != 1 && kind != 2) return;
  CStr value(kind == 1 ? "attachment" : "inline");
  if (fileName != nullptr && *fileName != 0) {
    value.Append(";\r\n\tfilename=\"");
    value.Append(fileName);
    value.AppendChar('"');
  }
  SetContentDisposition(value.GetTextOrEmpty());
}

void CMimeEntity::SetContentDisposition(const char* text) {
  if (text == nullptr) return;
  GetContentDisposition();
  const char* value = text;
  while (IsSpace(*value)) ++value;
  ReplaceValue(disposition, value, -1);
  dispositionEdited = 1;
}

// --- Classes ------------------------------------------------------------------------------

int32_t CMimeEntity::ClassifyContentType() {
  // 0 means not classified yet. SetContentType puts it back to 0, which makes the next call work
  // out the class and the flags anew.
  if (contentClass != 0) return contentClass;
  const char* value = GetContentType();
  alternative = related = mixed = 0;
  // A missing or empty content type counts as plain text, the default that MIME prescribes.
  if (value == nullptr || *value == 0 || StartsNoCase(value, "text/plain") ||
      StartsNoCase(value, "text/text")) {
    contentClass = kContentTextPlain;
  } else if (StartsNoCase(value, "text/htm")) {
    contentClass = kContentTextHtml;
  } else if (IsMultipartReportType(value)) {
    // The report test has to come before the general one, since "multipart/report" also starts
    // with "multipart" and would end up as kContentMultipart.
    contentClass = kContentMultipartReport;
  } else if (IsMultipartType(value)) {
    contentClass = kContentMultipart;
    alternative = IsMultipartAlternativeType(value);
    related = IsMultipartRelatedType(value);
    mixed = IsMultipartMixedType(value);
  } else if (IsRfc822Type(value)) {
    contentClass = kContentRfc822;
  } else if (IsDeliveryStatusType(value)) {
    contentClass = kContentDeliveryStatus;
  } else if (IsTnefType(value)) {
    contentClass = kContentTnef;
  } else {
    contentClass = kContentOther;
  }
  // S/MIME types in the form of RFC 8551 and in the older "x-" form.
  isSigned = ContainsNoCase(value, "multipart/signed") || ContainsNoCase(value, "application/x-pkcs7-signature") ||
             ContainsNoCase(value, "application/pkcs7-signature");
  // The two S/MIME marks exist beside the class and do not replace it: "multipart/encrypted" still
  // has the class kContentMultipart, so its parts can be walked as usual.
  encrypted = ContainsNoCase(value, "multipart/encrypted") || ContainsNoCase(value, "application/x-pkcs7-mime") ||
              ContainsNoCase(value, "application/pkcs7-mime");
  return contentClass;
}

int32_t CMimeEntity::ClassifyTransferEncoding() {
  // The class is worked out once and then remembered, with 0 standing for not yet known. A value
  // that fits none of the four names becomes kEncodingOther.
  if (transferEncodingClass != 0) return transferEncodingClass;
  const char* value = GetTransferEncoding();
  if (StartsNoCase(value, "7bit")) transferEncodingClass = kEncoding7Bit;
  else if (StartsNoCase(value, "8bit")) transferEncodingClass = kEncoding8Bit;
  else if (StartsNoCase(value, "base64")) transferEncodingClass = kEncodingBase64;
  else if (StartsNoCase(value, "quoted-printable")) transferEncodingClass = kEncodingQuotedPrintable;
  else transferEncodingClass = kEncodingOther;
  return transferEncodingClass;
}

bool CMimeEntity::IsMultipart(int includeMessages) {
  int32_t kind = ClassifyContentType();
  if (kind == kContentMultipart || kind == kContentBuiltReport) return true;
  // A multipart/report counts as a container only when messages are included, like message/rfc822.
  // Callers that want to see the parts of a received report must therefore pass a nonzero
  // argument.
  return includeMessages != 0 && (kind == kContentRfc822 || kind == kContentMultipartReport);
}

bool CMimeEntity::IsSignaturePart() {
  const char* value = GetContentType();
  return ContainsNoCase(value, "application/x-pkcs7-signature") ||
         ContainsNoCase(value, "application/pkcs7-signature") ||
         ContainsNoCase(value, "application/pgp-signature");
}

CMimePart* CMimeEntity::GetSignedContentPart() {
  if (!IsSigned() || !IsMultipart(1)) return nullptr;
  // In a signed multipart the first part is the content that was signed and the signature follows
  // it, so the first child is the answer.
  return GetFirstSubPart(kWalkMessages);
}

CMimePart* CMimeEntity::FindSignaturePart() {
  for (CMimePart* part = GetFirstSubPart(kWalkMessages); part != nullptr;
       part = GetNextSubPart(part, kWalkMessages)) {
    // The first match in walking order is returned. A message that carries no signature part
    // yields null, which GetSignatureContentType passes on.
    if (part->IsSignaturePart()) return part;
  }
  return nullptr;
}

const char* CMimeEntity::GetSignatureContentType() {
  CMimePart* part = FindSignaturePart();
  return part ? part->GetContentType() : nullptr;
}

bool CMimeEntity::Is7BitOrUnencoded() {
  int32_t kind = ClassifyTransferEncoding();
  // kEncodingOther is what classification gives when no known name is found, so unknown encodings
  // are treated like unencoded content here.
  return kind == kEncoding7Bit || kind == kEncodingOther;
}

bool CMimeEntity::IsImageType() {
  const char* value = GetContentType();
  return value != nullptr && IsImageContentType(value);
}

int32_t CMimeEntity::GetImageKind() {
  const char* value = GetContentType();
  // 5 is the answer for no known image kind, both without a content type and when none of the
  // words occur.
  if (value == nullptr) return 5;
  // The whole value is searched, parameters included, so "application/octet-stream;
  // name=\"a.png\"" gives 1. The order decides when several words occur: a type image/png with the
  // name "gif.png" gives 0.
  if (ContainsNoCase(value, "gif")) return 0;
  if (ContainsNoCase(value, "png")) return 1;
  if (ContainsNoCase(value, "jpg") || ContainsNoCase(value, "jpeg")) return 2;
  if (ContainsNoCase(value, "bmp")) return 3;
  return 5;
}

bool CMimeEntity::IsBinaryAttachmentType() {
  const char* value = GetContentType();
  for (const char* type : kBinaryTypes) {
    if (StartsNoCase(value, type)) return true;
  }
  return false;
}

bool CMimeEntity::IsInlineDisposition() {
  const char* value = GetContentDisposition();
  return value != nullptr && std::strstr(value, "inline;") != nullptr;
}

// --- Automatic mail ------------------------------------------------------------------------

void CMimeEntity::MarkAutoReplied() {
  // These are the three headers IsAutoGeneratedMail looks for, one for each of its flag bits. That
  // check reads parsed header lines, so the marks count once the message has been written and read
  // again.
  SetHeader("Auto-Submitted:", "auto-replied");
  SetHeader("Precedence:", "bulk");
  SetHeader("X-Auto-Response-Suppress:", "DR, NDR, RN, NRN, OOF, AutoReply");
}

bool CMimeEntity::IsAutoGeneratedMail(int32_t flags) {
  // Each bit switches on one check and a single hit is enough: 7 asks for all three, and with 0
  // the answer is false.
  if (flags & 1) {
    if (ContainsNoCase(LastHeaderLine("Auto-Submitted:"), "auto-replied")) return true;
  }
  if (flags & 2) {
    const char* line = LastHeaderLine("Precedence:");
    // Mailing list traffic counts as automatic as well, not just bulk mail.
    if (ContainsNoCase(line, "list") || ContainsNoCase(line, "bulk")) return true;
  }
  if (flags & 4) {
    const char* line = LastHeaderLine("X-Auto-Response-Suppress:");
    for (const char* word : {"DR", "NDR", "RN", "NRN", "AutoReply", "OOF"}) {
      // The words are searched as substrings, so "NDR" is already found through "DR".
      if (ContainsNoCase(line, word)) return true;
    }
  }
  return false;
}

bool CMimeEntity::IsAutoSubmittedGenerated() {
  return ContainsNoCase(LastHeaderLine("Auto-Submitted:"), "auto-generated");
}

// The result is the whole header line with its name, not just the value, and null if the message
// has no such line.
const char* CMimeEntity::GetPrecedence() { return LastHeaderLine("Precedence:"); }
