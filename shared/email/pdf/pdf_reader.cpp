// CPdfReader and CPdfObject: the object index of a PDF document and the questions asked
// of each object, all by byte search inside the object's own text. See pdf_reader.h.
#include "shared/email/pdf/pdf_reader.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "shared/base/files/whole_files.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str_search.h"

namespace {

// Indexes a PDF's bytes as spans between keywords and answers questions about each span by
// searching it again on demand. Open indexes at once, while LoadFile leaves the list empty and the
// first GetObjectCount or GetObject fills it. Key and stream lookups go through FindInText, which
// works in document offsets and stops at the object's end. GetType stores the type and subtype
// that IsImageXObject and GetTypeAndSubtype reuse. Indexing again destroys the earlier
// CPdfObjects, so pointers from GetObject last only until the next Open, successful LoadFile or
// ScanObjects.
constexpr char kPdfMagic[] = "%PDF-";
constexpr char kObjKeyword[] = "obj";
constexpr char kEndObjKeyword[] = "endobj";
constexpr char kStreamKeyword[] = "stream";
constexpr char kEndStreamKeyword[] = "endstream";
// sizeof counts the terminating NUL, which must not be part of the search: "obj" gives 4 - 1 = 3.
constexpr int32_t kObjLength = sizeof kObjKeyword - 1;
constexpr int32_t kEndObjLength = sizeof kEndObjKeyword - 1;
constexpr int32_t kStreamKeywordLength = sizeof kStreamKeyword - 1;
// A stream's length as the image-spam test reads it: the distance between the keywords
// less this.
constexpr int32_t kStreamLengthSlack = 15;
// Inflated output is cut at this many times the stream buffer's capacity.
constexpr int32_t kInflateFactor = 10;

// Compares only the start, ignoring case, because GetDictValue returns the rest of the line and
// other entries may follow the value.
bool ValueBegins(const CStr& value, const char* prefix) {
  const int32_t n = static_cast<int32_t>(std::strlen(prefix));
  return value.GetLength() >= n && AsciiStrEqualNoCaseN(value.GetTextOrEmpty(), prefix, n);
}

// Blank, tab, LF, VT, FF and CR: the white space of the C locale.
bool IsAtoiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// What atoi makes of the bytes [from, end): leading white space, a sign, digits; the
// value saturates instead of overflowing.
int32_t ParseInt(const char* from, const char* end) {
  while (from < end && IsAtoiSpace(*from)) ++from;
  bool negative = false;
  if (from < end && (*from == '-' || *from == '+')) negative = *from++ == '-';
  int64_t value = 0;
  for (; from < end && *from >= '0' && *from <= '9'; ++from) {
    // Capped at 2147483648, one above INT32_MAX, so that "-2147483648" still comes out exactly.
    // The cap also keeps value * 10 far inside 64 bits however many digits follow; "9999999999"
    // ends as 2147483647.
    value = std::min<int64_t>(value * 10 + (*from - '0'), static_cast<int64_t>(INT32_MAX) + 1);
  }
  if (negative) return static_cast<int32_t>(-value);
  return static_cast<int32_t>(std::min<int64_t>(value, INT32_MAX));
}

}  // namespace

// --- CPdfObject -----------------------------------------------------------------------

const char* CPdfObject::Text() const {
  // Looked up on each call, since the object holds offsets and no pointer into the bytes.
  return reader != nullptr ? reader->GetBytes().GetData() : nullptr;
}

// Both from and the result count from the start of the document, not of the object. A start at or
// behind textEnd is a plain miss, so callers may pass a position just computed past a key.
int32_t CPdfObject::FindInText(int32_t from, int32_t keyLength, const char* key) const {
  const char* text = Text();
  if (text == nullptr || key == nullptr || keyLength <= 0 || from >= textEnd) return -1;
  const char* hit = MemFind(text + from, textEnd - from, key, keyLength);
  return hit != nullptr ? static_cast<int32_t>(hit - text) : -1;
}

int32_t CPdfObject::GetIntValue(int32_t keyLength, const char* key, int32_t* value) {
  const int32_t at = FindInText(textStart, keyLength, key);
  if (at < 0) return kPdfKeyMissing;
  // A key that ends the object would put the start one byte past textEnd; the clamp leaves
  // ParseInt an empty range, which reads as 0. A missing key leaves *value untouched.
  const int32_t from = std::min(at + keyLength + 1, textEnd);
  if (value != nullptr) *value = ParseInt(Text() + from, Text() + textEnd);
  return 0;
}

int32_t CPdfObject::GetDictValue(int32_t keyLength, const char* key, CStr& value) {
  const int32_t at = FindInText(textStart, keyLength, key);
  if (at < 0) return kPdfKeyMissing;
  // Needs no clamp: if this lies at or past textEnd, the search for the LF fails and the key
  // counts as missing.
  const int32_t from = at + keyLength + 1;
  const int32_t lineEnd = FindInText(from, 1, "\n");
  if (lineEnd < 0) return kPdfKeyMissing;
  value.SetBytes(lineEnd - from, Text() + from);
  return 0;
}

int32_t CPdfObject::GetType() {
  if (reader == nullptr || Text() == nullptr || textEnd <= textStart) return kPdfNothing;
  CStr value;
  // Without a readable /Type the object is still marked as classified, so the cached getters do
  // not search again. The -1 exit above leaves type at 0 and a later call tries again.
  if (GetDictValue(5, "/Type", value) != 0) {
    type = kPdfTypeOther;
    return kPdfKeyMissing;
  }
  if (ValueBegins(value, "/Catalog")) {
    // "/Pages" must be tested before "/Page", which is a prefix of it; the other way round page
    // trees would be classified as pages.
    type = kPdfTypeCatalog;
  } else if (ValueBegins(value, "/Pages")) {
    type = kPdfTypePages;
  } else if (ValueBegins(value, "/Page")) {
    type = kPdfTypePage;
  } else if (ValueBegins(value, "/Font") || ValueBegins(value, "/XObject")) {
    type = ValueBegins(value, "/Font") ? kPdfTypeFont : kPdfTypeXObject;
    // IsImage returns a subtype code, 1 or 2, not a truth value. For the other types subtype keeps
    // its initial 0.
    subtype = IsImage();
  } else {
    type = kPdfTypeOther;
  }
  return 0;
}

int32_t CPdfObject::IsImage() {
  CStr value;
  if (GetDictValue(8, "/Subtype", value) == 0 && ValueBegins(value, "/Image")) return kPdfSubtypeImage;
  return kPdfSubtypeOther;
}

bool CPdfObject::IsImageXObject() {
  // 0 means not classified yet; the type codes start at 1.
  if (type == 0) GetType();
  return type == kPdfTypeXObject && subtype == kPdfSubtypeImage;
}

void CPdfObject::GetTypeAndSubtype(int32_t* typeOut, int32_t* subtypeOut) {
  if (type == 0) GetType();
  if (typeOut != nullptr) *typeOut = type;
  if (subtypeOut != nullptr) *subtypeOut = subtype;
}

// The search for "endstream" starts at the "stream" hit. If the object has only "endstream", the
// first search hits the tail of that word, the second finds nothing, and the result is false.
bool CPdfObject::FindStream(int32_t* streamAt, int32_t* endAt) const {
  *streamAt = FindInText(textStart, kStreamKeywordLength, kStreamKeyword);
  if (*streamAt < 0) return false;
  *endAt = FindInText(*streamAt, sizeof kEndStreamKeyword - 1, kEndStreamKeyword);
  return *endAt >= 0;
}

int32_t CPdfObject::GetStreamLength() {
  int32_t streamAt = 0;
  int32_t endAt = 0;
  if (!FindStream(&streamAt, &endAt)) return 0;
  // With "stream", LF, 26 bytes and LF the keywords are 34 apart, which gives 19. Distances under
  // 15 would go negative and become 0.
  return std::max(0, endAt - streamAt - kStreamLengthSlack);
}

int32_t CPdfObject::ReadStreamBytes(CStr& out) {
  int32_t streamAt = 0;
  int32_t endAt = 0;
  if (!FindStream(&streamAt, &endAt)) return kPdfNothing;
  const char* text = Text();
  // The data begins behind "stream" and its line end (CR LF or LF) and ends before the
  // line end in front of "endstream".
  int32_t from = streamAt + kStreamKeywordLength;
  if (from < endAt && text[from] == '\r') ++from;
  if (from < endAt && text[from] == '\n') ++from;
  int32_t to = endAt;
  // Comparing with from keeps the two ends from crossing: in "stream\nendstream" the single LF is
  // already taken at the front, and the data is empty.
  if (to > from && text[to - 1] == '\n') --to;
  if (to > from && text[to - 1] == '\r') --to;
  out.SetBytes(to - from, text + from);
  return 0;
}

int32_t CPdfObject::DecodeStream(CStr& out) {
  const int32_t classified = GetType();
  // A missing /Type is accepted, as a stream can be read without one.
  if (classified != 0 && classified != kPdfKeyMissing) return classified;
  CStr filter;
  GetDictValue(7, "/Filter", filter);
  CStr raw;
  if (ReadStreamBytes(raw) != 0) return kPdfNothing;
  // Searching the whole line also finds a name inside an array such as "[ /FlateDecode ]". A
  // missing /Filter leaves the string empty and takes this branch too.
  if (filter.FindText("LZWDecode") != nullptr || filter.FindText("FlateDecode") == nullptr) {
    out = std::move(raw);
    return 0;
  }
  const int64_t room = static_cast<int64_t>(std::max(raw.GetCapacity(), 1)) * kInflateFactor;
  CStr inflated(static_cast<int32_t>(std::min<int64_t>(room, INT32_MAX - 1)));
  if (inflated.GetData() == nullptr) return kPdfNothing;
  // Zeroed fields make zlib use its default allocators; inflateInit reads them.
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return kPdfNothing;
  zs.next_in = reinterpret_cast<Bytef*>(raw.GetData());
  zs.avail_in = static_cast<uInt>(raw.GetLength());
  zs.next_out = reinterpret_cast<Bytef*>(inflated.GetData());
  zs.avail_out = static_cast<uInt>(inflated.GetCapacity() - 1);
  // A single call with all input and all room; Z_BUF_ERROR then means that one of the two ran out.
  const int result = inflate(&zs, Z_FINISH);
  const int32_t produced = static_cast<int32_t>(zs.total_out);
  inflateEnd(&zs);
  // A stream cut short or longer than the room still gives what was inflated.
  if (result != Z_STREAM_END && result != Z_BUF_ERROR && result != Z_OK) return kPdfNothing;
  out.SetBytes(produced, inflated.GetData());
  return 0;
}

// --- CPdfReader -----------------------------------------------------------------------

int32_t CPdfReader::Open(const CStr& bytes) {
  // The length test protects the memcmp. On failure the earlier document and index stay as they
  // were.
  if (bytes.GetLength() < 5 || std::memcmp(bytes.GetData(), kPdfMagic, 5) != 0) return kPdfNotPdf;
  document = CBinStr(bytes.GetLength(), bytes.GetData());
  ScanObjects();
  return 0;
}

int32_t CPdfReader::LoadFile(const char* path) {
  if (path == nullptr || *path == 0) return kPdfBadIndex;
  std::unique_ptr<CStr> content = ReadFileToStr(path, nullptr, nullptr, "rb");
  if (!content || content->GetLength() == 0) return kPdfUnreadable;
  // The old objects hold offsets into the bytes replaced next, so they go first.
  objects.clear();
  document = std::move(*content);
  return 0;
}

int32_t CPdfReader::ScanObjects() {
  objects.clear();
  const char* text = document.GetData();
  const int32_t length = document.GetLength();
  if (text == nullptr || length == 0) return 0;
  const char* end = text + length;
  const char* obj = MemFind(text, length, kObjKeyword, kObjLength);
  while (obj != nullptr) {
    const char* start = obj + kObjLength;
    const char* endObj = MemFind(start, static_cast<int32_t>(end - start), kEndObjKeyword, kEndObjLength);
    // No "endobj" from here on means that no later object can be complete either.
    if (endObj == nullptr) break;
    if (endObj > start) {
      objects.push_back(std::make_unique<CPdfObject>(this, static_cast<int32_t>(start - text),
                                                     static_cast<int32_t>(endObj - text)));
    }
    // The search resumes behind the whole "endobj"; otherwise the "obj" inside it would open a
    // false object.
    const char* after = endObj + kEndObjLength;
    obj = MemFind(after, static_cast<int32_t>(end - after), kObjKeyword, kObjLength);
  }
  return static_cast<int32_t>(objects.size());
}

int32_t CPdfReader::GetObjectCount() {
  // An empty list means not indexed yet, as after LoadFile, or no objects, in which case each call
  // scans again.
  if (objects.empty()) ScanObjects();
  return static_cast<int32_t>(objects.size());
}

int32_t CPdfReader::GetObject(int32_t index, CPdfObject** object) {
  if (index < 0 || index >= GetObjectCount()) return kPdfBadIndex;
  // The reader keeps ownership. A null object pointer only checks the index.
  if (object != nullptr) *object = objects[static_cast<size_t>(index)].get();
  return 0;
}
