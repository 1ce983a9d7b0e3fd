// CMimeEntity, building: turning an entity into a multipart, choosing its kind, and new
// parts from texts, buffers and files. See mime_entity.h.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "shared/base/files/file_queries.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/mime/mime_type_table.h"
#include "shared/base/numbers/pseudo_random.h"
#include "shared/email/mime/mime_entity.h"
#include "shared/email/mime/mime_part.h"

// Turns an entity into a multipart in memory and puts new parts under it. Before a part goes in,
// ConvertToMultipart moves any old content into a first part and installs a new type, boundary and
// preamble; an entity that is already a multipart keeps its parts and at most gets a new type. The
// new part is then filled and inserted, and the entity is marked as modified. File attachments
// pass from AddFileAttachment through AddAttachment to AddPartTakeBody, and ownership of the
// content moves along with them.
void FormatMimeBoundary(CStr& out, long sequence) {
  // The sequence number keeps boundaries apart when two are made in the same second with the same
  // random value. Time 0x65A0B1C2, random 0x1F3 and sequence 2 give
  // "----=_NextPart_000_65A0B1C21F3.2".
  out.Format("----=_NextPart_000_%X%X.%ld", static_cast<unsigned>(std::time(nullptr)),
             static_cast<unsigned>(PseudoRandom15()), sequence);
}

void CMimeEntity::MakeDeliveryReport() {
  // The type ends in ';' because WriteMimeHeaders puts the boundary on a continuation line behind
  // it as one more parameter.
  SetContentType("multipart/report; report-type=delivery-status;");
  CStr value;
  FormatMimeBoundary(value, 0);
  SetBoundary(value.GetTextOrEmpty());
  // The parts are built here, not read from a source: the output closes them with the
  // close delimiter, as it does for every multipart built in memory.
  bodyInMemory = 1;
}

CMimePart* CMimeEntity::ConvertToMultipart(const char* newContentType) {
  CMimePart* first = nullptr;
  // Kind, type and length are read before anything is replaced; the calls further down overwrite
  // the type and body they come from.
  int32_t kind = ClassifyContentType();
  const char* oldType = GetContentType();
  int32_t length = GetContentLength();
  // The old content moves into the first part whenever there is any, also for a type of
  // its own or none at all: replacing the body by the preamble sentence would lose it.
  if (oldType != nullptr || length > 0) {
    first = new CMimePart;
    if (oldType != nullptr) {
      CStr typeText(oldType);
      first->SetContentType(typeText.GetTextOrEmpty());
    }
    const char* encoding = GetTransferEncoding();
    if (encoding != nullptr) first->SetTransferEncoding(encoding);
    const char* data = GetContentData();
    CStr content(data != nullptr ? length : 0, data);
    // Content of kind kContentOther is copied byte for byte, since SetBodyText would wrap its long
    // lines and so change the data.
    if (kind == kContentOther) first->SetBody(content.GetLength(), content.GetTextOrEmpty());
    else first->SetBodyText(content);
  }
  // The edits hold offsets into the old body. Left in place, they would be applied to the preamble
  // sentence set below.
  ClearContentEdits();
  preambleOffset = -1;
  preambleLength = 0;
  // The sentence is held as this entity's own body, which output writes before the sub-parts, so
  // it lands ahead of the first delimiter. The length -1 means up to the terminating zero.
  SetBody(-1, "This is a multi-part message in MIME format.");
  CStr typeText(newContentType != nullptr ? newContentType : "multipart/mixed;");
  if (typeText.LastChar() != ';') typeText.AppendChar(';');
  SetContentType(typeText.GetTextOrEmpty());
  SetTransferEncoding("8bit");
  CStr newBoundary;
  FormatMimeBoundary(newBoundary, boundaryCounter++);
  SetBoundary(newBoundary.GetTextOrEmpty());
  if (first != nullptr) InsertSubPart(first, -1);
  SetModified(1);
  return first;
}

namespace {
const char* MultipartTypeText(int32_t type) {
  switch (type) {
    case kMultipartRelated: return "multipart/related;";
    case kMultipartAlternative: return "multipart/alternative;";
    case kMultipartReport: return "multipart/report;";
    case kMultipartRelatedAlternative: return "multipart/related;\r\n\ttype=\"multipart/alternative\";";
    default: return "multipart/mixed;";
  }
}
}  // namespace

// An entity that is no multipart is converted. An existing one changes only from mixed or
// alternative to related, when the caller asks for a related type; every other combination is left
// as it is, so asking for mixed never downgrades a related entity.
void CMimeEntity::EnsureMultipartType(int32_t type) {
  if (!IsMultipart(kWalkMessages) && !IsDeliveryStatusReport()) {
    ConvertToMultipart(MultipartTypeText(type));
    return;
  }
  if (IsMultipartRelated()) return;
  bool wasAlternative = IsMultipartAlternative();
  if (!IsMultipartMixed() && !wasAlternative) return;
  if (type != kMultipartRelated && type != kMultipartRelatedAlternative) return;
  CStr value("multipart/related;");
  // A former alternative is named in the type parameter even if the caller asked for plain
  // related, so the header still tells what the parts are.
  if (type == kMultipartRelatedAlternative || wasAlternative) value.Append("\r\n\ttype=\"multipart/alternative\";");
  // The old boundary is carried over into the new value, because the parts already in the entity
  // are separated by it.
  const char* own = GetBoundary();
  value.Append("\r\n\tboundary=\"");
  value.Append(own != nullptr ? own : "");
  value.Append("\"");
  SetContentType(value.GetTextOrEmpty());
}

int32_t CMimeEntity::AddSubPart(int32_t index, CMimePart* part, int32_t type) {
  if (!IsMultipart(kWalkMessages) && !IsDeliveryStatusReport()) {
    // Only related, alternative and their combination are passed on; any other request,
    // kMultipartReport included, converts to multipart/mixed.
    int32_t kind = (type == kMultipartRelated || type == kMultipartAlternative ||
                    type == kMultipartRelatedAlternative) ? type : kMultipartMixed;
    ConvertToMultipart(MultipartTypeText(kind));
  }
  // The index is applied after a conversion, so old content that was just moved into a first part
  // is already in the list.
  InsertSubPart(part, index);
  SetModified(1);
  return 0;
}

int32_t CMimeEntity::AddPartFromText(int32_t contentKind, int32_t encodingKind, const char* text,
                                     CMimePart** newPart, int32_t type) {
  EnsureMultipartType(type);
  auto* part = new CMimePart;
  part->SetContentKind(contentKind);
  part->SetTransferEncodingKind(encodingKind);
  return AppendTextPart(part, text, newPart);
}

int32_t CMimeEntity::AppendTextPart(CMimePart* part, const char* text, CMimePart** newPart) {
  // SetBodyText wraps lines in the string it is given, so it gets a copy and the caller's text
  // stays unchanged.
  CStr body(text != nullptr ? text : "");
  part->SetBodyText(body);
  InsertSubPart(part, -1);
  if (newPart != nullptr) *newPart = part;
  SetModified(1);
  return 0;
}

int32_t CMimeEntity::AddPartWithType(const char* newContentType, const char* transferEncodingText,
                                     const char* text, CMimePart** newPart, int32_t type) {
  EnsureMultipartType(type);
  auto* part = new CMimePart;
  part->SetContentType(newContentType);
  part->SetTransferEncoding(transferEncodingText);
  return AppendTextPart(part, text, newPart);
}

// Consumes the caller's string: it is deleted here and the caller's pointer set to null, so the
// caller must not use or delete it afterwards. The new part gets its own malloc copy of the bytes.
int32_t CMimeEntity::AddPartTakeBody(const char* newContentType, const char* transferEncodingText,
                                     CStr** bodyText, CMimePart** newPart, int32_t type) {
  EnsureMultipartType(type);
  auto* part = new CMimePart;
  part->SetContentType(newContentType);
  part->SetTransferEncoding(transferEncodingText);
  if (bodyText != nullptr && *bodyText != nullptr) {
    int32_t length = (*bodyText)->GetLength();
    char* buffer = (*bodyText)->MallocCopy();
    part->SetBodyTakeOwnership(length, &buffer);
    free(buffer);
    delete *bodyText;
    *bodyText = nullptr;
  } else {
    // Without a text the part still gets an empty held body, so output treats it as built in
    // memory.
    part->SetBody(0, "");
  }
  InsertSubPart(part, -1);
  if (newPart != nullptr) *newPart = part;
  SetModified(1);
  return 0;
}

int32_t CMimeEntity::AddAttachment(const char* newContentType, const char* transferEncodingText,
                                   const char* fileName, CStr** content, const char* contentId,
                                   CMimePart** newPart) {
  // Empty content adds no part and yet returns 0. It is still consumed, and newPart is not
  // written, so a caller should set its pointer to null beforehand.
  if (content == nullptr || *content == nullptr || (*content)->GetLength() == 0) {
    if (content != nullptr) {
      delete *content;
      *content = nullptr;
    }
    return 0;
  }
  const bool named = fileName != nullptr && *fileName != 0;
  CStr typeText(newContentType != nullptr ? newContentType : "");
  if (named) {
    if (typeText.IsNotEmpty()) typeText.Append(";\r\n\t");
    typeText.Append("name=\"");
    typeText.Append(fileName);
    typeText.AppendChar('"');
  }
  const bool withId = contentId != nullptr && *contentId != 0;
  CMimePart* part = nullptr;
  AddPartTakeBody(typeText.GetTextOrEmpty(), transferEncodingText, content, &part,
                  withId ? kMultipartRelated : kMultipartMixed);
  // A part with an id is meant to be referred to from a sibling, hence the related container and
  // the Content-ID in angle brackets: "img1" becomes "<img1>". Such a part gets no disposition.
  if (withId) {
    CStr id("<");
    id.Append(contentId);
    id.AppendChar('>');
    part->SetHeader("Content-ID:", id.GetTextOrEmpty());
  } else {
    part->SetDispositionKind(1, fileName);
  }
  if (newPart != nullptr) *newPart = part;
  return 0;
}

int32_t CMimeEntity::AddFileAttachment(const char* path, const char* newContentType,
                                       const char* transferEncodingText, CStr** content,
                                       CMimePart** newPart) {
  // Ownership is taken before the first check, so the content is freed on every early return,
  // errors included. Given content replaces reading the file, but the path must exist all the
  // same.
  std::unique_ptr<CStr> owned(content != nullptr ? *content : nullptr);
  if (content != nullptr) *content = nullptr;
  if (path == nullptr || !FileExists(path)) return -4;
  if (!owned) owned = ReadFileToStr(path, nullptr, nullptr, "rb");
  if (!owned) return -4;
  if (owned->GetLength() == 0) return 0;
  const char* name = path;
  // Both separators count, whatever the platform: "C:\docs/a.txt" gives "a.txt". The extension is
  // then looked up in the name alone, so a dot in a folder name has no effect.
  for (const char* at = path; *at != 0; ++at) {
    if (*at == '/' || *at == '\\') name = at + 1;
  }
  const char* type = newContentType;
  if (type == nullptr || *type == 0) {
    const char* dot = std::strrchr(name, '.');
    type = dot != nullptr ? CMimeTypeTable::TypeForExtension(dot + 1) : nullptr;
    if (type == nullptr || *type == 0) type = "application/octet-stream";
  }
  const char* encoding = (transferEncodingText != nullptr && *transferEncodingText != 0) ? transferEncodingText : "base64";
  // Only the exact lower-case word triggers encoding here; for another encoding the bytes are
  // passed on as they are.
  if (std::strcmp(encoding, "base64") == 0) owned->Base64Encode(true);
  CStr* raw = owned.release();
  return AddAttachment(type, encoding, name, &raw, nullptr, newPart);
}
