// CHtmlDocument: the body text of a mail being assembled for display, indexing or
// filtering: the text itself (the CStr), its charset, flags and the message's inline
// images; and CInlineImage, one such image.
//
// Interface: SetText / SetTextFromHeap, ConvertToText, ConvertToHtml, GetCharset,
// HasMetaCharset, ApplyCharset, ConvertFromCharset, SetCharsetUtf8, AddInlineImage,
// GetInlineImages, MakeSafe / UndoMakeSafe, MarkExternalLinks; CInlineImage::SaveToFile.
//
// The charset is the one the document was given, or the one its meta tag declares
// (searched once, in the first 32 KB, before "</head>"); text bytes are Windows-1252,
// and only UTF-8 and ISO-8859-1 are converted here (the converters of the charset layer
// handle the rest).
#ifndef SHARED_EMAIL_HTML_HTML_DOCUMENT_H
#define SHARED_EMAIL_HTML_HTML_DOCUMENT_H

#include <cstdint>
#include <memory>

#include "shared/base/lists/extendible_list.h"
#include "shared/base/strings/str.h"
#include "shared/email/html/html_scan.h"

class CInlineImage {
 public:
  // Takes over *data (malloc'ed, `length` bytes) and nulls the caller's pointer.
  CInlineImage(const char* contentId, int32_t length, char** data);
  virtual ~CInlineImage() = default;

  const CStr& GetContentId() const { return contentId; }
  const CStr& GetData() const { return data; }

  // Writes the bytes to the folder under the content id made safe as a file name, which
  // *fileName receives. True when bytes were written.
  bool SaveToFile(const char* folder, CStr* fileName) const;

 private:
  CStr contentId;
  CStr data;
};

using CInlineImageList = CExtendibleList<CInlineImage>;

class CHtmlDocument : public CStr {
 public:
  CHtmlDocument() = default;
  CHtmlDocument(const CHtmlDocument&) = delete;
  CHtmlDocument& operator=(const CHtmlDocument&) = delete;
  ~CHtmlDocument() override;

  // Takes over the buffer of `text` (left empty) as the document text.
  void SetText(bool isHtml, CStr& text);
  // The same for a heap string, which is deleted; *text is nulled.
  void SetTextFromHeap(bool isHtml, CStr** text);

  bool IsHtml() const { return (flags & kHtmlFlagIsHtml) != 0; }
  uint32_t GetFlags() const { return flags; }

  // HTML to text (after decoding UTF-8 when the charset says so); plain text to HTML.
  int32_t ConvertToText();
  int32_t ConvertToHtml();

  // The stored charset, else the one of a meta tag; "iso-8859-1" with useDefault when
  // there is none.
  const char* GetCharset(bool useDefault);
  void SetCharset(const char* charset) { this->charset.AssignCString(charset); }
  bool HasMetaCharset();

  // With "utf-8"/"utf8" (null: the document's charset): UTF-8 to one byte per character,
  // "?" above 255; true. Other charsets leave the text alone: false.
  bool ApplyCharset(const char* charsetName);
  // ISO-8859-1 to UTF-8; true for an empty text too. Other charsets: false, unchanged.
  bool ConvertFromCharset(const char* charsetName);
  // ConvertFromCharset, then the meta tag and the charset say UTF-8.
  void SetCharsetUtf8(const char* charsetName);

  // Takes over *data (malloc'ed) and nulls the caller's pointer.
  void AddInlineImage(const char* contentId, int32_t length, char** data);
  const CInlineImageList* GetInlineImages() const { return inlineImages.get(); }

  // See html_safe.h; each leaves the document marked as HTML.
  void MakeSafe(uint32_t safeFlags);
  void UndoMakeSafe(uint32_t safeFlags);
  void MarkExternalLinks(uint32_t linkFlags, const char* targetName);

 private:
  void FindMetaCharset();

  CStr charset;
  uint32_t flags = 0;
  std::unique_ptr<CInlineImageList> inlineImages;
};

#endif  // SHARED_EMAIL_HTML_HTML_DOCUMENT_H
