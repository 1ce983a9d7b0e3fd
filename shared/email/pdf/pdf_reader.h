// CPdfReader and CPdfObject: a minimal reader of PDF files that cuts a document's bytes
// into the objects between "obj" and "endobj" and answers a few questions about each by
// plain byte search: its /Type and /Subtype, integer entries such as /Width and
// /Height, and the length and bytes of its stream. The spam filter uses it to spot PDF
// attachments that are little more than one large image. It does not parse PDF syntax
// and extracts no text.
//
// Interface:
//   CPdfReader::Open(bytes)        -5 unless the bytes begin with "%PDF-"; else copies and
//                                  indexes them, 0
//   CPdfReader::LoadFile(path)     the whole file as the document bytes (no check, no
//                                  index): -4 no path, -6 unreadable or empty, 0
//   GetObjectCount, GetObject(index, &object)    (-4 for an index out of range)
//   CPdfObject::GetIntValue, GetDictValue        -3 when the key is missing
//   CPdfObject::GetType, IsImage, IsImageXObject, GetTypeAndSubtype
//   CPdfObject::GetStreamLength, ReadStreamBytes, DecodeStream (FlateDecode through zlib)
//
// Invariants: an object is two offsets into its reader's bytes (the text from just after
// "obj" to the start of the following "endobj") and a pointer back to the reader, which
// owns it and outlives it; indexing copies nothing.
//
// Security: the bytes come from mail attachments. Every search, number read and copy stays
// inside the object's own text, so a truncated or hostile file cannot make the reader
// read past its bytes; a stream whose keywords stand too close together has length 0;
// inflated output is capped at ten times the stream buffer.
#ifndef SHARED_EMAIL_PDF_PDF_READER_H
#define SHARED_EMAIL_PDF_PDF_READER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/strings/str.h"

class CPdfReader;

// Object types of GetType.
inline constexpr int32_t kPdfTypeOther = 1;
inline constexpr int32_t kPdfTypeCatalog = 2;
inline constexpr int32_t kPdfTypePages = 3;
inline constexpr int32_t kPdfTypePage = 4;
inline constexpr int32_t kPdfTypeFont = 5;
inline constexpr int32_t kPdfTypeXObject = 6;
// Subtypes (fonts and XObjects only).
inline constexpr int32_t kPdfSubtypeOther = 1;
inline constexpr int32_t kPdfSubtypeImage = 2;

// Results.
inline constexpr int32_t kPdfNothing = -1;        // no text, or a keyword is missing
inline constexpr int32_t kPdfKeyMissing = -3;
inline constexpr int32_t kPdfBadIndex = -4;       // also: no path
inline constexpr int32_t kPdfNotPdf = -5;
inline constexpr int32_t kPdfUnreadable = -6;

class CPdfObject {
 public:
  CPdfObject(CPdfReader* owner, int32_t start, int32_t end) : reader(owner), textStart(start), textEnd(end) {}
  virtual ~CPdfObject() = default;
  CPdfObject(const CPdfObject&) = delete;
  CPdfObject& operator=(const CPdfObject&) = delete;

  // The decimal number that starts one byte after the key (read as atoi reads it:
  // blanks, a sign, digits); 0, or -3 when the key is absent.
  int32_t GetIntValue(int32_t keyLength, const char* key, int32_t* value);
  // The text from one byte after the key up to the next LF; -3 when the key or the LF is
  // missing.
  int32_t GetDictValue(int32_t keyLength, const char* key, CStr& value);
  // Classifies the object and caches type and subtype: -1 without text or owner, -3
  // (type 1) without "/Type", else 0.
  int32_t GetType();
  // 2 when "/Subtype" has a value beginning with "/Image" (any case), else 1.
  int32_t IsImage();
  bool IsImageXObject();
  // The cached codes, classifying first when not done yet.
  void GetTypeAndSubtype(int32_t* type, int32_t* subtype);
  // Bytes from the start of "stream" to the start of "endstream" less 15; 0 without
  // both keywords (and never below 0).
  int32_t GetStreamLength();
  // The stream's bytes: from behind "stream" and its line end (CR LF or LF) to the line
  // end before "endstream". -1 when a keyword is missing, else 0.
  int32_t ReadStreamBytes(CStr& out);
  // The stream's bytes after its /Filter: inflated for FlateDecode, as stored for
  // LZWDecode or no filter. The classification's result when that is neither 0 nor -3;
  // -1 when the stream is missing or does not inflate; else 0.
  int32_t DecodeStream(CStr& out);

  int32_t GetTextStart() const { return textStart; }
  int32_t GetTextEnd() const { return textEnd; }

 private:
  const char* Text() const;
  // The position of the key inside the object's text (exact bytes), or -1.
  int32_t FindInText(int32_t from, int32_t keyLength, const char* key) const;
  // Offsets of "stream" and of the "endstream" after it; false when either is missing.
  bool FindStream(int32_t* streamAt, int32_t* endAt) const;

  CPdfReader* reader;
  int32_t textStart;
  int32_t textEnd;
  int32_t type = 0;
  int32_t subtype = 0;
};

class CPdfReader {
 public:
  CPdfReader() = default;
  virtual ~CPdfReader() = default;
  CPdfReader(const CPdfReader&) = delete;
  CPdfReader& operator=(const CPdfReader&) = delete;

  int32_t Open(const CStr& bytes);
  int32_t LoadFile(const char* path);
  int32_t GetObjectCount();
  int32_t GetObject(int32_t index, CPdfObject** object);
  // Empties the object list and indexes the document's objects again; their number.
  int32_t ScanObjects();

  const CBinStr& GetBytes() const { return document; }

 private:
  std::vector<std::unique_ptr<CPdfObject>> objects;
  CBinStr document;
};

#endif  // SHARED_EMAIL_PDF_PDF_READER_H
