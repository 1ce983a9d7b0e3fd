// CHtmlDocument and CInlineImage (see html_document.h).
#include "shared/email/html/html_document.h"

#include <cstdlib>
#include <cstring>

#include "shared/base/files/whole_files.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str_search.h"
#include "shared/email/html/html_safe.h"
#include "shared/email/html/html_to_text.h"

namespace {

// Keeps a mail body as a string that knows whether it is HTML and which charset it names, and
// converts it in place. The document is itself the string, so a charset conversion fills a second
// buffer and then takes it over. The charset name is looked up in the head's meta tags on first
// need and then kept, so it has to be read while the tags are still in the text. Inline images are
// handed over as heap blocks and live as long as the document.
constexpr char kDefaultCharset[] = "iso-8859-1";
constexpr int32_t kMetaSearchWindow = 32768;
constexpr char kAttributeDelimiters[] = " \t\r\n";
constexpr char kQuotes[] = "\"'";

bool EqualsNoCase(const char* a, const char* b) {
  return std::strlen(a) == std::strlen(b) &&
         AsciiMemEqualNoCase(a, b, static_cast<int32_t>(std::strlen(a)));
}

bool BeginsWithNoCase(const char* text, const char* word) {
  return AsciiStrEqualNoCaseN(text, word, static_cast<int32_t>(std::strlen(word))) &&
         std::strlen(text) >= std::strlen(word);
}

// "iso-8859-1" and "ISO88591", but not "iso-8859-15" and its kin.
bool IsLatin1Name(const char* name) {
  for (const char* prefix : {"iso-8859-1", "iso88591"}) {
    if (BeginsWithNoCase(name, prefix)) {
      const char next = name[std::strlen(prefix)];
      return !(next >= '0' && next <= '9');
    }
  }
  return false;
}

}  // namespace

// Takes over the caller's block, which must come from malloc because the empty case releases it
// with free. A length of zero or less drops the block and clears the caller's pointer.
CInlineImage::CInlineImage(const char* contentId, int32_t length, char** data)
    : contentId(contentId) {
  if (data != nullptr && *data != nullptr && length > 0) {
    this->data.Adopt(length, length, data);
  } else if (data != nullptr) {
    free(*data);
    *data = nullptr;
  }
}

bool CInlineImage::SaveToFile(const char* folder, CStr* fileName) const {
  CStr name(contentId);
  name.SanitizeFileName(false, true);
  CStr path(folder);
  // An empty folder gets no '/', so the path stays relative instead of pointing at the root.
  if (path.LastChar() != '/' && path.GetLength() > 0) path.AppendChar('/');
  path.AppendCStr(name);
  // Handed out before the empty test, so the caller receives the cleaned name even when nothing is
  // written.
  if (fileName != nullptr) fileName->Assign(name);
  if (name.GetLength() == 0) return false;
  return WriteFileData(path.GetTextOrEmpty(), data.GetLength(), data.GetData(), "wb", 1, 0) > 0;
}

CHtmlDocument::~CHtmlDocument() {
  // The list holds plain pointers made by AddInlineImage; freeing the list alone would leak the
  // images.
  if (inlineImages) inlineImages->DeleteAll();
}

void CHtmlDocument::SetText(bool isHtml, CStr& text) {
  TakeBuffer(text);
  flags = isHtml ? (flags | kHtmlFlagIsHtml) : (flags & ~kHtmlFlagIsHtml);
}

// Consumes the heap string: it is deleted and the caller's pointer cleared. A null pointer leaves
// the document as it was.
void CHtmlDocument::SetTextFromHeap(bool isHtml, CStr** text) {
  if (text == nullptr || *text == nullptr) return;
  SetText(isHtml, **text);
  delete *text;
  *text = nullptr;
}

int32_t CHtmlDocument::ConvertToText() {
  if (!IsHtml()) return 0;
  flags &= ~kHtmlFlagIsHtml;
  // Must come before HtmlToText, which works on the text whose meta tag GetCharset may still have
  // to read. UTF-8 text is down to one byte per character by then.
  ApplyCharset(GetCharset(true));
  HtmlToText(*this);
  return 0;
}

int32_t CHtmlDocument::ConvertToHtml() {
  flags |= kHtmlFlagIsHtml;
  TextToHtml(*this);
  return 0;
}

void CHtmlDocument::FindMetaCharset() {
  const char* text = GetData();
  if (text == nullptr) return;
  const int32_t window = length < kMetaSearchWindow ? length : kMetaSearchWindow;
  const char* headStart;
  const char* headEnd;
  // Without a "/head" tag inside the window no charset is looked for; the tag's start also bounds
  // the search below, so a meta tag in the body does not count.
  if (!FindHtmlTag(text, window, 5, "/head", 1, ">", &headStart, &headEnd)) return;
  const char* from = text;
  const char* tagStart;
  const char* tagEnd;
  while (FindHtmlTag(from, static_cast<int32_t>(headStart - from), 4, "meta", 1, ">", &tagStart,
                     &tagEnd)) {
    // Moves on before any of the tests can skip the tag, or the same tag would be found again
    // without end.
    from = tagEnd;
    const int32_t tagLength = static_cast<int32_t>(tagEnd - tagStart);
    std::unique_ptr<CStr> equiv =
        GetHtmlAttributeValue(tagStart, tagLength, 10, "http-equiv", '=', kQuotes,
                              kAttributeDelimiters);
    if (!equiv || !BeginsWithNoCase(equiv->GetTextOrEmpty(), "Content-Type")) continue;
    std::unique_ptr<CStr> content = GetHtmlAttributeValue(tagStart, tagLength, 7, "content",
                                                          '=', kQuotes, kAttributeDelimiters);
    if (!content) continue;
    const char* value = content->GetTextOrEmpty();
    if (!BeginsWithNoCase(value, "text/html")) continue;
    // Steps over "text/html" (9 bytes), then over the separators: "text/html; charset=utf-8"
    // arrives at "charset=", whose 8 bytes are skipped to leave "utf-8".
    value += 9;
    while (*value == ' ' || *value == ';' || *value == '\t' || *value == '\r' || *value == '\n') {
      ++value;
    }
    if (!BeginsWithNoCase(value, "charset=")) continue;
    charset.AssignCString(value + 8);
    flags |= kHtmlFlagMetaCharset;
    return;
  }
}

const char* CHtmlDocument::GetCharset(bool useDefault) {
  if (charset.GetLength() == 0) FindMetaCharset();
  // The default is stored like a found name, so later calls no longer search; only the meta flag
  // tells the two apart.
  if (charset.GetLength() == 0 && useDefault) charset.AssignCString(kDefaultCharset);
  return charset.GetTextOrEmpty();
}

bool CHtmlDocument::HasMetaCharset() {
  if (charset.GetLength() == 0) GetCharset(false);
  return (flags & kHtmlFlagMetaCharset) != 0;
}

// Turns UTF-8 into Latin-1, one byte per character. Any other charset returns false with the text
// untouched; a null name means the document's own.
bool CHtmlDocument::ApplyCharset(const char* charsetName) {
  const char* name = charsetName != nullptr ? charsetName : GetCharset(true);
  if (!EqualsNoCase(name, "utf-8") && !EqualsNoCase(name, "utf8")) return false;
  if (length == 0) return true;
  // Room enough, as each round reads at least one byte and writes exactly one.
  CStr out(length + 1);
  const unsigned char* position = reinterpret_cast<const unsigned char*>(data);
  const unsigned char* end = position + length;
  while (position < end) {
    const unsigned char lead = *position++;
    if (lead < 0x80) {
      out.AppendChar(static_cast<char>(lead));
      continue;
    }
    int32_t continuations;
    uint32_t codePoint;
    if (lead >= 0xC0 && lead <= 0xDF) {
      continuations = 1;
      codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      continuations = 2;
      codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
      continuations = 3;
      codePoint = lead & 0x07;
    } else if (lead >= 0xF8 && lead <= 0xFB) {
      continuations = 4;
      codePoint = lead & 0x03;
    } else if (lead >= 0xFC && lead <= 0xFD) {
      continuations = 5;
      codePoint = lead & 0x01;
    } else {
      continuations = 4;
      codePoint = 0x100;  // no character: becomes "?"
    }
    int32_t taken = 0;
    // Stops at the first byte that is no continuation and leaves it for the next round: C3 41
    // gives "?A". For C3 A9 the lead leaves 3, and 3 << 6 | 29 is E9.
    while (taken < continuations && position < end && (*position & 0xC0) == 0x80) {
      codePoint = (codePoint << 6) | (*position++ & 0x3F);
      ++taken;
    }
    // A cut-off sequence, an overlong zero and anything above Latin-1 read as "?".
    const bool whole = taken == continuations || lead < 0xC0 || lead > 0xFD;
    out.AppendChar(whole && codePoint != 0 && codePoint <= 0xFF ? static_cast<char>(codePoint)
                                                                : '?');
  }
  TakeBuffer(out);
  return true;
}

// The way back from ApplyCharset, for Latin-1 names only. Here a null name is refused, not
// replaced by the document's own, though empty text succeeds under any name.
bool CHtmlDocument::ConvertFromCharset(const char* charsetName) {
  if (length == 0) return true;
  if (charsetName == nullptr || !IsLatin1Name(charsetName)) return false;
  CStr out(length * 4 + 1);
  for (int32_t index = 0; index < length; ++index) {
    const unsigned char c = static_cast<unsigned char>(data[index]);
    if (c < 0x80) {
      out.AppendChar(static_cast<char>(c));
    } else {
      // Two bytes hold all of 80 to FF: E9 becomes C0 | 3 = C3 and 80 | 29 = A9.
      const char pair[2] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
      out.AppendBytes(2, pair);
    }
  }
  TakeBuffer(out);
  return true;
}

void CHtmlDocument::SetCharsetUtf8(const char* charsetName) {
  CStr oldCharset(charsetName != nullptr ? charsetName : GetCharset(true));
  // If the bytes were not converted, the meta tag and the stored name must stay too, or they would
  // no longer describe the text.
  if (!ConvertFromCharset(oldCharset.GetTextOrEmpty())) return;
  if ((flags & kHtmlFlagMetaCharset) != 0 && oldCharset.GetLength() > 0) {
    // The '=' and the closing quote tie the match to an attribute's end, so the charset's name in
    // running text is left alone: =iso-8859-1" becomes =UTF-8".
    CStr pattern("=");
    pattern.AppendCStr(oldCharset);
    pattern.AppendChar('"');
    ReplaceAllUsing(pattern.GetTextOrEmpty(), "=UTF-8\"", StrFindNoCaseForwarder);
  }
  charset.AssignCString("UTF-8");
}

void CHtmlDocument::AddInlineImage(const char* contentId, int32_t dataLength, char** data) {
  if (!inlineImages) inlineImages = std::make_unique<CInlineImageList>();
  inlineImages->SetAt(-1, new CInlineImage(contentId, dataLength, data));
}

void CHtmlDocument::MakeSafe(uint32_t safeFlags) {
  MakeHtmlSafe(*this, safeFlags);
  // Set even if the text came in as plain text, so a later ConvertToText does not return early.
  flags |= kHtmlFlagIsHtml;
}

void CHtmlDocument::UndoMakeSafe(uint32_t safeFlags) { UndoMakeHtmlSafe(*this, safeFlags); }

void CHtmlDocument::MarkExternalLinks(uint32_t linkFlags, const char* targetName) {
  MarkExternalLinksInText(*this, linkFlags, targetName);
  flags |= kHtmlFlagIsHtml;
}
