// CMimeEntity, stored structure: the parsed structure of an entity (body range, body,
// preamble, content edits, header block, edited values, added headers and sub-parts)
// written into and read back from a stored e-mail's envelope, so that a stored e-mail
// is not parsed again. Pointers are byte offsets from the start of the entity's own raw
// source; a sub-part's window is relative to its parent's. See mime_entity.h.
#include <cstdlib>
#include <cstring>

#include "shared/base/hash/hash_map.h"
#include "shared/base/streams/byte_stream.h"
#include "shared/email/mime/mime_entity.h"
#include "shared/email/mime/mime_part.h"
#include "shared/storage/xml/xml_node.h"

namespace {

// Offsets in the envelope are 32-bit decimal numbers: a window beyond that is not saved.
bool FitsInt32(int64_t value) { return value >= 0 && value <= INT32_MAX; }

void AppendRange(CStr& out, const char* name, int64_t pointer, int64_t length, bool close) {
  out.AppendChar('<');
  out.Append(name);
  out.AppendIntAttribute("pointer", pointer);
  out.AppendIntAttribute("length", length);
  out.Append(close ? "/>" : ">");
}

void AppendTextElement(CStr& out, const char* name, const char* text, int32_t length) {
  out.AppendChar('<');
  out.Append(name);
  out.AppendChar('>');
  out.AppendAmpEscaped(length, text);
  out.Append("</");
  out.Append(name);
  out.AppendChar('>');
}

// The element text: the parser's text turned back into the 8-bit bytes that were saved.
CStr ElementText(const CXMLNode* node) {
  CStr text;
  if (node != nullptr) text.SetBytes(node->GetLength(), node->GetTextOrEmpty());
  return text;
}

}  // namespace

void CMimeEntity::WriteContentParts(CStr& out) {
  int32_t fieldsLeft = kMaxSavedHeaderFields;
  WriteContentParts(out, fieldsLeft);
  // A tree read back is not parsed again where the bound stopped: the mark must last.
  if (partsUnread != 0) out.Append("<partsunread />");
  // The bound holds for the copy read back, before its header blocks are split again.
  if (headerFieldBound >= 0) {
    out.Append("<headerfields");
    out.AppendIntAttribute("bound", headerFieldBound);
    out.Append(" />");
  }
}

void CMimeEntity::WriteContentParts(CStr& out, int32_t& fieldsLeft) {
  ParseHeaders();
  const int64_t start = rawSource ? rawSource->GetOffset() : 0;
  if (bodyOffset != -1 && rawSource && rawSource->GetLength() > 0 && FitsInt32(bodyOffset - start)) {
    AppendRange(out, "smtppayload", bodyOffset - start, RawEnd() - bodyOffset, true);
  }
  if (body) {
    if (body->HoldsText()) {
      AppendTextElement(out, "content", body->GetData(), body->GetLength());
    } else if (FitsInt32(body->GetOffset() - start)) {
      AppendRange(out, "content", body->GetOffset() - start, body->GetLength(), true);
    }
  }
  if (preamble.GetLength() > 0) AppendTextElement(out, "mpartmsg", preamble.GetData(), preamble.GetLength());
  for (int32_t i = 0; i < GetContentEditCount(); ++i) {
    CContentEdit* edit = GetContentEditAt(i);
    out.Append("<contentedit");
    out.AppendIntAttribute("offset", edit->offset);
    out.AppendIntAttribute("overwrite", edit->overwrite);
    out.Append(" >");
    out.AppendAmpEscaped(edit->text.GetLength(), edit->text.GetTextOrEmpty());
    out.Append("</contentedit>");
  }
  if (headerBlock && headerLines) {
    out.Append("<headers ");
    out.AppendIntAttribute("pointer", headerBlock->GetOffset() - start);
    out.AppendIntAttribute("length", headerBlock->GetLength());
    // Where the body begins, so that the copy read back need not search a long header
    // block for its end again.
    if (bodyStart < 0 || FitsInt32(bodyStart - start)) out.AppendIntAttribute("body", bodyStart >= 0 ? bodyStart - start : -1);
    out.AppendChar('>');
    // The fields are a summary for other readers (the split is made again from the
    // header block): a message of millions of short header lines must not make its
    // record many times its own size.
    for (int32_t i = 0; i < headerLines->GetPartCount() && fieldsLeft > 0; ++i) {
      const char* line = headerLines->GetPartAt(i);
      if (line == nullptr) continue;
      --fieldsLeft;
      AppendRange(out, "field", line - headerLines->GetData(), static_cast<int64_t>(std::strlen(line)), true);
    }
    out.Append("</headers>\n");
  }
  // Values are saved as text: they are copies here, whatever the header block holds.
  if (contentTypeEdited) {
    AppendTextElement(out, "contenttype", contentType.GetData(), contentType.GetLength());
    if (boundary.GetLength() > 0) AppendTextElement(out, "contentboundary", boundary.GetData(), boundary.GetLength());
  }
  if (transferEncodingEdited) {
    AppendTextElement(out, "contenttransferencoding", transferEncoding.GetData(), transferEncoding.GetLength());
  }
  if (dispositionEdited) AppendTextElement(out, "contentdisposition", disposition.GetData(), disposition.GetLength());
  if (mimeVersion.GetLength() > 0) AppendTextElement(out, "mimeversion", mimeVersion.GetData(), mimeVersion.GetLength());
  if (addedHeaders) {
    for (CHashMapItem* item = addedHeaders->GetHead(); item != nullptr; item = item->next) {
      auto* header = static_cast<AddedHeader*>(item->value);
      // The name is escaped like the value: a name from mail must not change the
      // envelope's structure.
      out.Append("<xheader");
      out.AppendXMLAttribute("name", header->name.GetTextOrEmpty());
      out.AppendXMLAttribute("value", header->value.GetTextOrEmpty());
      out.Append(" />");
    }
  }
  for (auto& part : subParts) {
    out.Append("<contentpart");
    if (!part->IsActive()) out.AppendXMLAttribute("state", "inactive");
    const CFileTextSpan* window = part->GetRawSource();
    if (window != nullptr && window->GetOffset() > 0 && FitsInt32(window->GetOffset() - start)) {
      out.AppendIntAttribute("pointer", window->GetOffset() - start);
      out.AppendIntAttribute("length", window->GetLength());
    }
    out.AppendChar('>');
    part->WriteContentParts(out, fieldsLeft);
    out.Append("</contentpart>");
  }
}

void CMimeEntity::ReadXHeaders(CXMLNode* node) {
  if (node == nullptr) return;
  for (CXMLNode* child = node->FindChild("xheader"); child != nullptr; child = child->NextSibling("xheader")) {
    SetHeader(child->GetAttribute("name"), child->GetAttribute("value"));
  }
}

void CMimeEntity::ReadContentParts(CXMLNode* node) {
  if (node == nullptr) return;
  if (CXMLNode* bound = node->FindChild("headerfields"); bound != nullptr && Root() == this) {
    headerFieldBound = bound->GetAttributeInt("bound");
  }
  // The header block is split again from the stream: the split is the same one that was
  // saved. Where it ends and the body begins is taken as saved; a record saved without
  // that searches for it.
  CXMLNode* saved = node->FindChild("headers");
  if (saved == nullptr || saved->GetAttribute("body") == nullptr || saved->GetAttributeInt("pointer") != 0 ||
      !UseSavedHeaderBlock(saved->GetAttributeInt("length"), saved->GetAttributeInt("body"))) {
    ParseHeaders();
  }
  const int64_t start = rawSource ? rawSource->GetOffset() : 0;
  const int64_t end = RawEnd();
  auto inside = [&](int64_t pointer, int64_t length) {
    return pointer >= 0 && length >= 0 && start + pointer + length <= end;
  };
  if (node->FindChild("partsunread") != nullptr) Root()->partsUnread = 1;
  bool sawPayload = false;
  if (CXMLNode* payload = node->FindChild("smtppayload")) {
    int64_t pointer = payload->GetAttributeInt("pointer");
    if (inside(pointer, 0)) {
      bodyOffset = start + pointer;
      sawPayload = true;
    }
  }
  if (CXMLNode* content = node->FindChild("content")) {
    if (content->GetAttribute("pointer") != nullptr) {
      int64_t pointer = content->GetAttributeInt("pointer");
      int64_t length = content->GetAttributeInt("length");
      if (inside(pointer, length)) body = std::make_unique<CFileTextSpan>(start + pointer, static_cast<int32_t>(length));
    } else {
      CStr text = ElementText(content);
      if (!body) body = std::make_unique<CFileTextSpan>();
      body->SetHeldCopy(text.GetTextOrEmpty(), text.GetLength());
      bodyInMemory = 1;
    }
  }
  // Without a saved remaining payload the walk had reached the end, or the body was set
  // up; only an entity saved with its header block alone still has its body ahead.
  if (!sawPayload && (node->FindChild("content") != nullptr || node->FindChild("contentpart") != nullptr ||
                      node->FindChild("headers") == nullptr)) {
    bodyOffset = -1;
  }
  if (CXMLNode* saved = node->FindChild("mpartmsg")) {
    CStr text = ElementText(saved);
    preamble = CBinStr(text.GetLength(), text.GetTextOrEmpty());
  }
  for (CXMLNode* child = node->GetFirstChild(); child != nullptr; child = child->NextSibling()) {
    const char* name = child->GetName();
    if (name == nullptr) continue;
    if (std::strcmp(name, "contentedit") == 0) {
      CStr text = ElementText(child);
      auto* edit = new CContentEdit(text.GetLength(), text.GetTextOrEmpty(), child->GetAttributeInt("offset"),
                                    child->GetAttributeInt("overwrite"));
      if (!edits) edits = std::make_unique<CContentEditList>();
      edits->Add(std::unique_ptr<CContentEdit>(edit));
    }
  }
  ReadXHeaders(node);
  auto savedValue = [&](const char* element, CTextSpan& holder, int32_t& edited) {
    CXMLNode* value = node->FindChild(element);
    if (value == nullptr) return;
    CStr text = ElementText(value);
    holder.SetCopy(text.GetTextOrEmpty(), text.GetLength());
    edited = 1;
  };
  GetContentType();
  GetTransferEncoding();
  GetContentDisposition();
  savedValue("contenttype", contentType, contentTypeEdited);
  int32_t unused = 0;
  savedValue("contentboundary", boundary, unused);
  savedValue("contenttransferencoding", transferEncoding, transferEncodingEdited);
  savedValue("contentdisposition", disposition, dispositionEdited);
  savedValue("mimeversion", mimeVersion, unused);
  if (contentTypeEdited) {
    contentClass = 0;
    charsetKnown = 0;
  }
  int64_t previousEnd = -1;
  for (CXMLNode* child = node->FindChild("contentpart"); child != nullptr;
       child = child->NextSibling("contentpart")) {
    auto part = std::make_unique<CMimePart>();
    int64_t pointer = child->GetAttribute("pointer") ? child->GetAttributeInt("pointer") : -1;
    int64_t length = child->GetAttributeInt("length");
    if (pointer >= 0 && inside(pointer, length)) {
      part->rawSource = std::make_unique<CFileTextSpan>(start + pointer, static_cast<int32_t>(length));
      // The line break of the part's delimiter line is what stands right before it.
      int32_t available = 0;
      const char* before = (stream != nullptr && start + pointer >= 2)
                               ? stream->GetBytesAt(start + pointer - 2, 2, &available) : nullptr;
      if (before != nullptr && available == 2) {
        part->delimiterBreak.AssignCString(before[1] != '\n' ? "" : (before[0] == '\r' ? "\r\n" : "\n"));
      }
    } else if (rawSource) {
      part->rawSource = std::make_unique<CFileTextSpan>(start, rawSource->GetLength());
      part->delimiterBreak.Empty();
    }
    // Delimiter lines that enclosed no part stood between the previous part and this
    // part's own delimiter line.
    const char* own = GetBoundary();
    if (previousEnd >= 0 && own != nullptr && part->rawSource && stream != nullptr) {
      int64_t lineStart = part->rawSource->GetOffset() - part->delimiterBreak.GetLength() -
                          static_cast<int64_t>(std::strlen(own)) - 2;
      if (lineStart > previousEnd && lineStart - previousEnd < kMimeWindow) {
        int32_t count = static_cast<int32_t>(lineStart - previousEnd);
        int32_t got = 0;
        const char* skipped = stream->GetBytesAt(previousEnd, count, &got);
        if (skipped != nullptr && got >= count) part->delimiterLeadIn.SetBytes(count, skipped);
      }
    }
    if (part->rawSource) previousEnd = part->rawSource->GetOffset() + part->rawSource->GetLength();
    const char* state = child->GetAttribute("state");
    if (state != nullptr && std::strcmp(state, "inactive") == 0) part->active = 0;
    CMimePart* made = part.get();
    InsertSubPart(part.release(), -1);
    ++Root()->partCount;
    made->ReadContentParts(child);
  }
  // A parsed multipart's preamble is the window before its first delimiter.
  if (!subParts.empty() && preamble.GetLength() == 0 && bodyStart >= 0 && IsMultipart(kWalkMessages) &&
      !IsMessageRfc822()) {
    int64_t first = FindDelimiter(bodyStart, true, nullptr);
    if (first > bodyStart) {
      preambleOffset = bodyStart;
      preambleLength = first - bodyStart;
    }
  }
}
