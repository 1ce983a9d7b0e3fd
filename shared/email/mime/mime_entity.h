// CMimeEntity: one MIME entity (header block and body, or a list of nested entities) over
// a window of a stored message's byte stream, parsed lazily as callers ask.
//
// Interface (by area; each group lives in its own source file):
//   headers and values (mime_entity.cpp): GetContentType, GetMediaType, GetCharset,
//     GetBoundary, GetTransferEncoding, GetContentDisposition, the setters, the added
//     headers (SetHeader, GetAddedHeader, RemoveAddedHeader, RemoveAddedHeaderPrefix,
//     AddHeaderLine), FindHeaderLine,
//     FindHeaderValue, RemoveHeader, the class predicates and the automatic-mail marks;
//   parsing (mime_entity_parse.cpp): SetStream, SetRawSource, ParseHeaders,
//     GetFirstSubPart, GetNextSubPart, GetContentLength, GetContentData, ReadContent,
//     ReadRawRange, SetBodyWindow;
//   edits and output (mime_entity_output.cpp): SetBody*, AddContentEdit,
//     Append/PrependTextToBody, WriteAllHeaders, GetNextPartChunk / AppendNextPartChunk,
//     RewindOutput;
//   body text and decoding (mime_entity_text.cpp): GetBodyText, GetBodyHtml,
//     GetBodyPlain, GetDecodedText, DecodeContentTo, SaveContentToFile;
//   attachments (mime_entity_attachments.cpp): IsAttachment, FindFirstAttachment,
//     FindNextAttachment, ExpandTnef, SetArchiveAttachmentRules;
//   building (mime_entity_build.cpp): ConvertToMultipart, EnsureMultipartType,
//     AddSubPart, AddPartFromText, AddPartWithType, AddPartTakeBody, AddAttachment,
//     AddFileAttachment, MakeDeliveryReport.
//
// Ownership: an entity owns its value holders, added headers, header lines, spans, edits
// and sub-parts (parsed, added or detached); it never owns its stream or its parent.
// Values read from the header block are copies, so output of unedited lines is always
// the received bytes.
//
// Security: the message is hostile input. Part searches never leave the entity's own raw
// source (a malformed part cannot reach into its parent's bytes), multiparts nest at most
// kMaxMimeDepth levels (deeper entities are leaves), one message holds at most
// kMaxMimeEntities parsed parts (the part that reaches the bound is a leaf that holds the
// rest of its multipart, and what lies behind stays unparsed bytes that output copies),
// and every stream window is checked by the stream before use.
#ifndef SHARED_EMAIL_MIME_MIME_ENTITY_H
#define SHARED_EMAIL_MIME_MIME_ENTITY_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/strings/header_lines.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/text_span.h"
#include "shared/email/mime/content_edit.h"
#include "shared/email/mime/file_text_span.h"

class CByteStream;
class CHtmlDocument;
class CHashMap;
class CMimePart;
class CXMLNode;

// Content classes.
inline constexpr int32_t kContentTextPlain = 1;
inline constexpr int32_t kContentTextHtml = 2;
inline constexpr int32_t kContentMultipart = 4;
inline constexpr int32_t kContentRfc822 = 8;
inline constexpr int32_t kContentTextUtf8 = 16;
inline constexpr int32_t kContentTextLatin1 = 32;
inline constexpr int32_t kContentTnef = 64;
inline constexpr int32_t kContentMultipartReport = 128;
inline constexpr int32_t kContentDeliveryStatus = 256;
inline constexpr int32_t kContentBuiltReport = 512;
inline constexpr int32_t kContentOther = 4096;
// Transfer-encoding classes.
inline constexpr int32_t kEncoding7Bit = 1;
inline constexpr int32_t kEncoding8Bit = 2;
inline constexpr int32_t kEncodingBase64 = 4;
inline constexpr int32_t kEncodingQuotedPrintable = 8;
inline constexpr int32_t kEncodingOther = 4096;
// Flags of the part walk: message/rfc822 and multipart/report count as containers.
inline constexpr int32_t kWalkMessages = 1;
// Multipart kinds of the building operations.
inline constexpr int32_t kMultipartRelated = 1;
inline constexpr int32_t kMultipartAlternative = 2;
inline constexpr int32_t kMultipartReport = 4;
inline constexpr int32_t kMultipartRelatedAlternative = 5;
inline constexpr int32_t kMultipartMixed = 3;
// Flags of the body-text walk.
inline constexpr int32_t kBodyPreferHtml = 1;
inline constexpr int32_t kBodyKeepHtml = 2;
inline constexpr int32_t kBodyInlineImages = 4;
inline constexpr int32_t kBodyEnterRelated = 0x10;
// Limits of the body-text walk: container steps, collected text, piece size.
inline constexpr int32_t kBodyMaxSteps = 6;
inline constexpr int32_t kBodyMaxText = 10485760;
inline constexpr int32_t kInlineImageMax = 16777216;
// Flags of the attachment walk.
inline constexpr int32_t kAttachMessages = 1;
inline constexpr int32_t kAttachInline = 2;
inline constexpr int32_t kAttachImages = 4;
inline constexpr int32_t kAttachExpandTnef = 8;
inline constexpr int32_t kAttachDeliveryStatus = 0x10;
inline constexpr int32_t kAttachSignatures = 0x20;
inline constexpr int32_t kAttachEnterAlternative = 0x40;
inline constexpr int32_t kAttachHtmlWithId = 0x80;
// Deeper multiparts are treated as leaves.
inline constexpr int32_t kMaxMimeDepth = 64;
// The parts one message may have, over all levels: a stranger's mail of millions of
// empty parts costs no more than this many, while a mail of tens of thousands of small
// pictures still shows them all.
inline constexpr int32_t kMaxMimeEntities = 65536;
// The header lines of a message that its stored structure names one element each; the
// structure is read back from the header blocks, so the rest are not needed.
inline constexpr int32_t kMaxSavedHeaderFields = 65536;
// The window of part searches and the piece of output.
inline constexpr int32_t kMimeWindow = 131072;

// Free classifiers of a Content-Type text (case-insensitive prefixes; null gives false).
bool IsTnefType(const char* text);
bool IsDeliveryStatusType(const char* text);
bool IsRfc822Type(const char* text);
bool IsMultipartType(const char* text);
bool IsMultipartReportType(const char* text);
bool IsMultipartAlternativeType(const char* text);
bool IsMultipartRelatedType(const char* text);
bool IsMultipartMixedType(const char* text);
// "----=_NextPart_000_%X%X.%ld": time, a pseudo-random number, the sequence.
void FormatMimeBoundary(CStr& out, long sequence);

class CMimeEntity {
 public:
  CMimeEntity();
  virtual ~CMimeEntity();
  CMimeEntity(const CMimeEntity&) = delete;
  CMimeEntity& operator=(const CMimeEntity&) = delete;

  // --- Header values -----------------------------------------------------------------
  virtual const char* GetContentType();
  virtual const char* GetMediaType(CStr& out);
  virtual const char* GetCharset();
  virtual const char* GetBoundary();
  virtual const char* GetTransferEncoding();
  virtual const char* GetContentDisposition();
  virtual void SetMimeVersion(const char* text);
  virtual void SetTransferEncodingKind(int32_t kind);
  virtual void SetTransferEncoding(const char* text);
  virtual void SetBoundary(const char* text);
  virtual void SetContentKind(int32_t kind);
  virtual void SetContentType(const char* text);
  virtual bool IsDeliveryStatusReport();
  virtual void SetDispositionKind(int32_t kind, const char* fileName);
  virtual void SetContentDisposition(const char* text);
  virtual void SetModified(int flag) { (void)flag; }
  virtual void SetActive(int flag) { active = flag; }
  bool IsActive() const { return active != 0; }
  void Deactivate() { SetActive(0); }

  int32_t ClassifyContentType();
  int32_t ClassifyTransferEncoding();
  int32_t GetContentClass() { return ClassifyContentType(); }

  void SetHeader(const char* name, const char* value);
  const char* GetAddedHeader(const char* name) const;
  void RemoveAddedHeader(const char* name);
  // Removes every added header whose name begins with the prefix (without regard to
  // case); how many.
  int32_t RemoveAddedHeaderPrefix(const char* prefix);
  int32_t GetAddedHeaderCount() const;
  void AddHeaderLine(const char* line);
  const char* FindHeaderLine(int32_t nameLength, const char* name);
  const char* FindHeaderValue(int32_t nameLength, const char* name);
  // The offset of a pointer (such as FindHeaderValue answers) in the header block text;
  // -1 when it points elsewhere (the value of an added header).
  int64_t HeaderTextOffset(const char* pointer) const {
    if (!headerLines || pointer == nullptr || headerLines->GetData() == nullptr) return -1;
    const char* start = headerLines->GetData();
    if (pointer < start || pointer > start + headerLines->GetLength()) return -1;
    return pointer - start;
  }
  void RemoveHeader(const char* name);
  // Removes the one header line (it then reads as null and output omits it).
  void RemoveHeaderLineAt(int32_t index);
  int32_t GetHeaderLineCount();
  const char* GetHeaderLine(int32_t index);

  bool IsTextPlain() { return ClassifyContentType() == kContentTextPlain; }
  bool IsTextHtml() { return ClassifyContentType() == kContentTextHtml; }
  bool IsMessageRfc822() { return ClassifyContentType() == kContentRfc822; }
  bool IsTnef() { return ClassifyContentType() == kContentTnef; }
  bool IsDeliveryStatus() { return ClassifyContentType() == kContentDeliveryStatus; }
  bool IsMultipart(int includeMessages);
  bool IsMultipartAlternative() { ClassifyContentType(); return alternative != 0; }
  bool IsMultipartRelated() { ClassifyContentType(); return related != 0; }
  bool IsMultipartMixed() { ClassifyContentType(); return mixed != 0; }
  bool IsSigned() { ClassifyContentType(); return isSigned != 0; }
  bool IsEncrypted() { ClassifyContentType(); return encrypted != 0; }
  bool IsSignedOrEncrypted() { return IsSigned() || IsEncrypted(); }
  bool IsSignaturePart();
  CMimePart* GetSignedContentPart();
  CMimePart* FindSignaturePart();
  const char* GetSignatureContentType();
  bool Is7BitOrUnencoded();
  bool Is8Bit() { return ClassifyTransferEncoding() == kEncoding8Bit; }
  bool IsBase64() { return ClassifyTransferEncoding() == kEncodingBase64; }
  bool IsQuotedPrintable() { return ClassifyTransferEncoding() == kEncodingQuotedPrintable; }
  bool IsImageType();
  int32_t GetImageKind();
  bool IsBinaryAttachmentType();
  bool IsInlineDisposition();

  void MarkAutoReplied();
  bool IsAutoGeneratedMail(int32_t flags);
  bool IsAutoSubmittedGenerated();
  const char* GetPrecedence();

  // --- Tree --------------------------------------------------------------------------
  void InsertSubPart(CMimePart* part, int32_t index);
  void DeleteSubParts();
  void DetachSubParts();
  bool RestoreDetachedPart(CMimePart* part);
  int32_t GetSubPartCount() const { return static_cast<int32_t>(subParts.size()); }
  CMimePart* GetSubPartAt(int32_t index) const;
  CMimePart* TakeSubPartAt(int32_t index);
  CMimeEntity* GetParent() const { return parent; }
  int32_t GetDepth() const;

  // --- Parsing -----------------------------------------------------------------------
  void SetStream(CByteStream* newStream);
  CByteStream* GetStream() const { return stream; }
  void SetRawSource(CByteStream* newStream, CFileTextSpan** window);
  const CFileTextSpan* GetRawSource() const { return rawSource.get(); }
  void ParseHeaders();
  CMimePart* GetFirstSubPart(int32_t flags);
  CMimePart* GetNextSubPart(CMimePart* part, int32_t flags);
  CMimePart* ParseFirstSubPartRaw() { return ParseNextSubPart(kWalkMessages); }
  // Parses every multipart level as far as the bounds allow; false when a bound kept
  // parts of the message unparsed (a multipart at the depth bound, or parts behind the
  // part that reached the part bound), so that no file name or byte there was judged.
  // Forwarded messages stay leaves, as the attachment walks of the checks see them.
  bool IsSeenWhole();
  int32_t GetContentLength();
  const char* GetContentData();
  virtual std::unique_ptr<CStr> ReadContent(int32_t offset, int32_t length);
  std::unique_ptr<CStr> ReadRawRange(int64_t offset, int32_t length);
  void SetBodyWindow(int32_t length, int64_t offset);
  int64_t GetBodyOffset() const { return bodyOffset; }
  // The received header block (null until it is split) and where the body begins after
  // it (-1: the block runs to the end of the entity).
  const CFileTextSpan* GetHeaderBlock() const { return headerBlock.get(); }
  // Set at the root: each header block of the message is split into at most `bound`
  // fields (negative: all), so that a reader who shows the message looks up its fields
  // in bounded time whatever a stranger's header holds. Output keeps the fields past the
  // bound as received bytes. A header already split past the bound is split again.
  void BoundHeaderFields(int32_t bound);
  // Whether this entity's header block holds lines past the bound, which no lookup sees.
  bool HeaderFieldsPastBound();
  int64_t GetBodyStart() const { return bodyStart; }
  // The parsed structure as envelope elements, and rebuilt from them (after the stream
  // and the raw source are set) without parsing the message again.
  void WriteContentParts(CStr& out);
  void ReadContentParts(CXMLNode* node);
  // The added headers saved as "xheader" elements of the node.
  virtual void ReadXHeaders(CXMLNode* node);

  // --- Edits and output --------------------------------------------------------------
  virtual int32_t SetBodyText(CStr& text);
  virtual void SetBody(int32_t length, const char* bytes);
  virtual void SetBodyTakeOwnership(int32_t length, char** buffer);
  virtual void AddContentEdit(CContentEdit** edit);
  virtual void ClearContentEdits();
  int32_t GetContentEditCount() const { return edits ? edits->GetCount() : 0; }
  CContentEdit* GetContentEditAt(int32_t index) const { return edits ? edits->GetAt(index) : nullptr; }
  virtual void AppendTextToBody(CStr& text, bool htmlLineBreaks);
  virtual void PrependTextToBody(CStr& text, bool htmlLineBreaks);
  void WriteAllHeaders(CStr& out);
  void WriteHeaderLine(int32_t index, CStr& out, int32_t& writtenMask);
  void WriteMimeHeaders(CStr& out, int32_t writtenMask);
  static void AppendValueHeader(CStr& out, const char* value, const char* name);
  void AppendAddedHeaders(CStr& out) const;
  bool AppendNextPartChunk(const char* parentBoundary, CStr& out);
  std::unique_ptr<CStr> GetNextPartChunk(const char* parentBoundary);
  void RewindOutput();
  // The whole output of the entity (rewound first).
  void WriteAll(CStr& out);

  // --- Body text and decoding --------------------------------------------------------
  // 0 when a body was found, else -1. charset (optional) receives the charset of the
  // part taken; count (optional) grows by the container steps taken.
  int32_t GetBodyText(CHtmlDocument& document, CStr* charset, int32_t flags, int32_t* count);
  int32_t GetBodyHtml(CHtmlDocument& document, CStr* charset, int32_t flags, int32_t* count);
  int32_t GetBodyPlain(CHtmlDocument& document, CStr* charset, int32_t flags, int32_t* count);
  // A window of the decoded text of the entity's parts of the given content classes and
  // transfer-encoding classes; null when there is none.
  std::unique_ptr<CStr> GetDecodedText(int32_t kinds, int32_t encodings, int32_t offset, int32_t length,
                                       bool strip);
  // The whole decoded content appended to out / written to a new or emptied file: 1, or
  // 0 when there is no content (or no file).
  int32_t DecodeContentTo(CStr& out);
  int32_t SaveContentToFile(const char* path);

  // --- Attachments -------------------------------------------------------------------
  bool IsAttachment(int32_t flags);
  CMimePart* FindFirstAttachment(int32_t flags);
  CMimePart* FindNextAttachment(CMimePart* current, int32_t flags);
  // Called on the multipart holding tnefPart: adds the TNEF message's attachments as
  // parts and answers the first, or tnefPart itself when none was made.
  CMimePart* ExpandTnef(CMimePart* tnefPart);
  // The archive index service classifies and walks by its own, narrower rules; it sets
  // this once at start-up.
  static void SetArchiveAttachmentRules(bool on);
  static bool UsesArchiveAttachmentRules();

  // --- Building ----------------------------------------------------------------------
  void MakeDeliveryReport();
  CMimePart* ConvertToMultipart(const char* contentType);
  void EnsureMultipartType(int32_t type);
  int32_t AddSubPart(int32_t index, CMimePart* part, int32_t type);
  int32_t AddPartFromText(int32_t contentKind, int32_t encodingKind, const char* text,
                          CMimePart** newPart, int32_t type);
  int32_t AddPartWithType(const char* contentType, const char* transferEncoding, const char* text,
                          CMimePart** newPart, int32_t type);
  int32_t AddPartTakeBody(const char* contentType, const char* transferEncoding, CStr** body,
                          CMimePart** newPart, int32_t type);
  int32_t AddAttachment(const char* contentType, const char* transferEncoding, const char* fileName,
                        CStr** content, const char* contentId, CMimePart** newPart);
  int32_t AddFileAttachment(const char* path, const char* contentType, const char* transferEncoding,
                            CStr** content, CMimePart** newPart);

 protected:
  // An added header keeps its name as the caller wrote it: the case-insensitive map
  // lower-cases its keys, and output must not change how a header is spelled.
  struct AddedHeader {
    CStr name;
    CStr value;
  };
  // The line break that followed this part's delimiter line ("\r\n" for built parts).
  CStr delimiterBreak;
  // Delimiter lines without a part between them that stood before this part's own.
  CStr delimiterLeadIn;
  // Whether the output after the last rewind has passed the header block. The e-mail
  // writes its own header block and then lets the entity's output go on with the body.
  bool OutputHeadersWritten() const { return cursor.headersWritten != 0; }
  void MarkOutputHeadersWritten() { cursor.headersWritten = 1; }

 private:
  CMimePart* ParseNextSubPart(int32_t flags);
  // The header split: once per entity (false when done or nothing is there to split); the
  // header block's length and where the body begins (relative to the entity; -1: no
  // body) found in one pass, or taken from a saved structure (false when it does not fit
  // the entity); and the block split into fields within the bound.
  bool StartHeaderSplit();
  bool LocateHeaderEnd(int32_t& headerLength, int64_t& bodyAt);
  bool UseSavedHeaderBlock(int64_t headerLength, int64_t bodyAt);
  void UseHeaderBlock(int32_t headerLength, int64_t bodyAt);
  void SplitHeaderBlock();
  // The top of the tree, which counts the parts parsed below it.
  CMimeEntity* Root();
  bool PartsBoundReached() { return Root()->partCount >= kMaxMimeEntities; }
  // Whether the bytes at the offset are this multipart's closing delimiter line.
  bool ClosingDelimiterAt(int64_t offset);
  void WriteContentParts(CStr& out, int32_t& fieldsLeft);
  CMimePart* ReplaceTnefPart(CMimePart* part);
  std::unique_ptr<CStr> DecodePartText(int32_t kinds, int32_t encodings, int32_t offset, int32_t length,
                                       bool strip);
  template <typename Sink>
  int32_t DecodeContentInPieces(Sink&& sink);
  bool IsEnteredContainer(int32_t flags);
  CMimePart* FindFirstBelow(int32_t flags);
  CMimePart* OfferSubPart(CMimePart* part, int32_t flags);
  // Sets the text as the part's body and appends the part.
  int32_t AppendTextPart(CMimePart* part, const char* text, CMimePart** newPart);
  int64_t RawEnd() const;
  int64_t FindDelimiter(int64_t from, bool forward, int64_t* boundaryAt);
  bool SetUpBody(bool forRead);
  bool HeaderIsEdited() const;
  bool AppendStreamRange(int64_t from, int64_t to, int64_t& written, CStr& out);
  bool AppendNextHeldBody(CStr& out);
  void ReplaceValue(CTextSpan& holder, const char* text, int32_t count);
  const char* LastHeaderLine(const char* name);
  void InsertText(CStr& text, bool htmlLineBreaks, bool append);
  void InsertIntoLeaf(CStr& text, bool htmlLineBreaks, bool append);
  bool BuiltInMemory() const { return !rawSource; }

  std::unique_ptr<CHashMap> addedHeaders;
  int32_t active = 1;
  int32_t boundaryCounter = 0;
  struct OutputCursor {
    int32_t subPart = 0;
    int32_t headersWritten = 0;
    int32_t closingWritten = 0;
    int32_t preambleWritten = 0;
    int64_t heldBodyWritten = 0;
    int64_t rawRestWritten = 0;
    int64_t preambleBytes = 0;
    ContentEditCursor edits;
  } cursor;
  int32_t contentTypeEdited = 0;
  int32_t contentTypeParsed = 0;
  CTextSpan contentType;
  int32_t contentClass = 0;
  CStr charset;
  int32_t charsetKnown = 0;
  int32_t alternative = 0, related = 0, mixed = 0;
  int32_t encrypted = 0, isSigned = 0;
  CTextSpan boundary;
  int32_t transferEncodingEdited = 0;
  int32_t transferEncodingParsed = 0;
  CTextSpan transferEncoding;
  int32_t transferEncodingClass = 0;
  int32_t dispositionEdited = 0;
  int32_t dispositionParsed = 0;
  CTextSpan disposition;
  CTextSpan mimeVersion;
  std::unique_ptr<CFileTextSpan> rawSource;
  // A kept preamble of a built entity, or the window of a parsed one (offset, length).
  CBinStr preamble;
  int64_t preambleOffset = -1;
  int64_t preambleLength = 0;
  int64_t bodyOffset = -1;
  // Where the body begins after the header split (-1: none); fixed once split.
  int64_t bodyStart = -1;
  CByteStream* stream = nullptr;
  int32_t bodyInMemory = 0;
  int32_t headersSplit = 0;
  int32_t headerLinesRemoved = 0;
  int32_t headerFieldBound = -1;  // at the root: see BoundHeaderFields
  // Where in the stream the header lines past the bound begin (-1: none are).
  int64_t headerTailAt = -1;
  int32_t closingSeen = 0;
  std::unique_ptr<CHeaderLines> headerLines;
  std::unique_ptr<CFileTextSpan> headerBlock;
  std::unique_ptr<CFileTextSpan> body;
  std::unique_ptr<CContentEditList> edits;
  CMimeEntity* parent = nullptr;
  std::vector<std::unique_ptr<CMimePart>> subParts;
  int32_t partCount = 0;  // at the root: the parts parsed or read below it
  int32_t partsUnread = 0;  // at the root: a bound kept parts below it unparsed
  size_t walkPosition = 0;  // index of the sub-part the last walk step answered
  std::vector<std::unique_ptr<CMimePart>> detachedParts;
};

#endif  // SHARED_EMAIL_MIME_MIME_ENTITY_H
