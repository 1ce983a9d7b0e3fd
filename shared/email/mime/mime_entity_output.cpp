// CMimeEntity, edits and output: body setters, content edits, text insertion into
// bodies, the header block of a part and the piece-by-piece output of a part tree.
// See mime_entity.h.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "shared/base/streams/byte_stream.h"
#include "shared/base/strings/quoted_printable.h"
#include "shared/base/strings/str_search.h"
#include "shared/email/mime/mime_entity.h"
#include "shared/email/mime/mime_match.h"
#include "shared/email/mime/mime_part.h"

namespace {

// Replaces and edits bodies, and writes a part tree out again in pieces. A body is either held in
// memory or a window into the source stream; for the latter, changes are kept as a list of edits
// that are applied while the window is copied. AppendNextPartChunk yields one piece per call and
// keeps its place in each part's cursor: delimiter and headers, body or preamble, sub-parts, the
// raw rest, then the close delimiter. Headers nobody edited are copied from the source bytes.
// RewindOutput must run before output that was stopped midway can start afresh.
constexpr int32_t kLongestLine = 1000;
// How much of a body the text insertion looks at when it is not base64.
constexpr int32_t kAppendLookBack = 256;
constexpr int32_t kPrependLookAhead = 16384;

}  // namespace

// --- Bodies and edits ----------------------------------------------------------------------

int32_t CMimeEntity::SetBodyText(CStr& text) {
  // Wrapping happens in the caller's string, which may therefore come back changed.
  text.WrapLinesCrlf(kLongestLine, " \r\n\t");
  SetBody(text.GetLength(), text.GetTextOrEmpty());
  return 0;
}

// Copies the bytes; a negative length means a zero-terminated string. Setting bodyOffset to -1
// keeps output from copying the old source body after the new one, and bodyInMemory makes a
// multipart write its own close delimiter.
void CMimeEntity::SetBody(int32_t length, const char* bytes) {
  if (length < 0) length = bytes ? static_cast<int32_t>(std::strlen(bytes)) : 0;
  if (!body) body = std::make_unique<CFileTextSpan>();
  body->SetHeldCopy(bytes, length);
  bodyOffset = -1;
  bodyInMemory = 1;
  SetModified(1);
}

void CMimeEntity::SetBodyTakeOwnership(int32_t length, char** buffer) {
  if (!body) body = std::make_unique<CFileTextSpan>();
  body->TakeOwnership(length, buffer, false);
  // If no text was taken over, an empty one is held instead, so the body does not pass for a
  // window into the source.
  if (!body->HoldsText()) body->SetHeldCopy("", 0);
  bodyOffset = -1;
  bodyInMemory = 1;
  SetModified(1);
}

// Takes over the edit and sets the caller's pointer to null.
void CMimeEntity::AddContentEdit(CContentEdit** edit) {
  if (edit == nullptr || *edit == nullptr) return;
  // The edits apply to the body window; a leaf not yet set up gets its window now, so
  // that output does not copy the body as an unedited raw rest.
  SetUpBody(false);
  if (!edits) edits = std::make_unique<CContentEditList>();
  edits->Add(std::unique_ptr<CContentEdit>(*edit));
  *edit = nullptr;
  SetModified(1);
}

void CMimeEntity::ClearContentEdits() { edits.reset(); }

void CMimeEntity::AppendTextToBody(CStr& text, bool htmlLineBreaks) { InsertText(text, htmlLineBreaks, true); }

void CMimeEntity::PrependTextToBody(CStr& text, bool htmlLineBreaks) { InsertText(text, htmlLineBreaks, false); }

// Only plain text and HTML leaves receive the text; a multipart passes it on to its children, and
// other types are left alone. In a multipart/alternative just the first two children are visited,
// so with plain, HTML and calendar versions the calendar stays untouched.
void CMimeEntity::InsertText(CStr& text, bool htmlLineBreaks, bool append) {
  int32_t kind = ClassifyContentType();
  if (kind == kContentTextPlain || kind == kContentTextHtml) {
    InsertIntoLeaf(text, htmlLineBreaks, append);
  } else if (IsMultipart(kWalkMessages)) {
    int32_t limit = IsMultipartAlternative() ? 2 : INT32_MAX;
    int32_t index = 0;
    for (CMimePart* part = GetFirstSubPart(kWalkMessages); part != nullptr && index < limit;
         part = GetNextSubPart(part, kWalkMessages), ++index) {
      part->InsertText(text, htmlLineBreaks, append);
    }
  }
  SetModified(1);
}

// Finds the insertion point in the examined bytes, then stores the result in one of three ways: a
// held body is rebuilt and set again, a base64 body in the source is replaced whole by one edit,
// and any other source body gets an edit that only inserts.
void CMimeEntity::InsertIntoLeaf(CStr& text, bool htmlLineBreaks, bool append) {
  const bool html = ClassifyContentType() == kContentTextHtml;
  const bool base64 = IsBase64();
  const bool held = body && body->HoldsText();
  CStr examined;
  int32_t examinedStart = 0;
  int32_t contentLength = 0;
  if (held) {
    examined.SetBytes(body->GetLength(), body->GetData());
  } else {
    contentLength = GetContentLength();
    int32_t from = 0, count = contentLength;
    // Text that is not base64 can be searched in a small window. Appending to 1000 bytes looks at
    // 256 of them, from offset 744; that start is kept in examinedStart, to turn the point found
    // back into a body offset.
    if (!base64) {
      if (append) from = std::max(0, contentLength - kAppendLookBack);
      else count = std::min(contentLength, kPrependLookAhead);
      count = append ? contentLength - from : count;
    }
    if (base64) {
      // The whole body is read with the edits made so far: an earlier insertion replaced
      // it, and a second one must build on that, not on the stored bytes.
      if (std::unique_ptr<CStr> content = ReadContent(0, -1)) examined = *content;
    } else if (count > 0 && body && stream != nullptr) {
      int32_t available = 0;
      const char* bytes = stream->GetBytesAt(body->GetOffset() + from, count, &available);
      if (bytes != nullptr) examined.SetBytes(std::min(available, count), bytes);
    }
    examinedStart = from;
  }
  // The search and the insertion work on decoded bytes, since tags and line ends cannot be seen in
  // base64.
  if (base64) examined.Base64Decode(nullptr);
  if (examined.GetLength() == 0) examined.AssignCString("");
  if (html && htmlLineBreaks) {
    text.ReplaceAll("\r\n", "<BR>");
    text.Append("\r\n");
  }
  const char* data = examined.GetTextOrEmpty();
  int32_t n = examined.GetLength();
  int32_t point = 0;
  if (html && append) {
    const char* last = nullptr;
    // The last "/body" counts, as an earlier one may stand in the text. The walk back to '<' then
    // puts the insertion before the tag: in "<p>Hi</p></BODY></html>" the point is 9. Without a
    // closing tag the text goes to the end.
    for (const char* at = data; (at = MemFindNoCase(at, n - static_cast<int32_t>(at - data), "/body", 5)) != nullptr; ++at) {
      last = at;
    }
    if (last == nullptr) {
      point = n;
    } else {
      const char* open = last;
      while (open > data && *open != '<') --open;
      point = *open == '<' ? static_cast<int32_t>(open - data) : 0;
    }
  } else if (append) {
    // The text goes before trailing white space, which then follows it: for "Bye\r\n\r\n" the
    // point moves from 7 to 3.
    point = n;
    while (point > 0 && std::strchr(" \r\n\t", data[point - 1]) != nullptr) --point;
  } else if (html) {
    // The point lies behind the '>' that ends the opening tag, so attributes are skipped: in
    // "<html><body bgcolor=x>Hi" it is 22. Without a complete tag the text goes to the very front,
    // as it does for plain text.
    const char* at = MemFindNoCase(data, n, "<body", 5);
    const char* close = at ? static_cast<const char*>(std::memchr(at, '>', static_cast<size_t>(n - (at - data)))) : nullptr;
    point = close ? static_cast<int32_t>(close - data) + 1 : 0;
  }
  // Text inserted into a quoted-printable body must itself be encoded: a '=' in it would
  // otherwise start an escape and corrupt the inserted text.
  CStr inserted;
  if (IsQuotedPrintable()) g_quotedPrintable.Encode(text.GetLength(), text.GetTextOrEmpty(), inserted);
  else inserted = text;
  if (held || base64) {
    CStr rebuilt(point, data);
    // Base64 takes the plain text, because the whole rebuilt body is encoded again below.
    rebuilt.AppendCStr(base64 ? text : inserted);
    rebuilt.AppendBytes(n - point, data + point);
    if (base64) rebuilt.Base64Encode(true);
    if (held) {
      SetBody(rebuilt.GetLength(), rebuilt.GetTextOrEmpty());
    } else {
      // The earlier edits are already contained in the rebuilt body, which was read through them.
      // Keeping them would apply them twice, so a single edit now replaces the full stored length.
      ClearContentEdits();
      auto* edit = new CContentEdit(rebuilt.GetLength(), rebuilt.GetTextOrEmpty(), 0, contentLength);
      AddContentEdit(&edit);
    }
    return;
  }
  // Replaces zero stored bytes, which makes it a pure insertion. With a window starting at 744 and
  // a point of 250 it sits at body offset 994.
  auto* edit = new CContentEdit(inserted.GetLength(), inserted.GetTextOrEmpty(), examinedStart + point, 0);
  AddContentEdit(&edit);
}

// --- Header output -------------------------------------------------------------------------

bool CMimeEntity::HeaderIsEdited() const {
  // While this is false, WriteAllHeaders copies the received header bytes, so every kind of header
  // change has to show up here or it would be lost on output.
  return contentTypeEdited || (mimeVersion.IsOwned() && mimeVersion.GetLength() > 0) ||
         transferEncodingEdited || dispositionEdited || headerLinesRemoved || GetAddedHeaderCount() > 0;
}

void CMimeEntity::AppendValueHeader(CStr& out, const char* value, const char* name) {
  // An empty value writes nothing at all rather than a header name without content. Note that the
  // value comes before the name in the parameters.
  if (value == nullptr || *value == 0) return;
  out.Append(name);
  out.AppendChar(' ');
  out.Append(value);
  out.Append("\r\n");
}

// Writes an edited header at the place of its old line, so the order of the block is kept. The bit
// set in writtenMask (1 type, 2 version, 4 encoding, 8 disposition) stops the closing
// WriteMimeHeaders call from writing it again.
void CMimeEntity::WriteHeaderLine(int32_t index, CStr& out, int32_t& writtenMask) {
  const char* line = headerLines ? headerLines->GetPartAt(index) : nullptr;
  if (line == nullptr) return;
  if (contentTypeEdited && StartsNoCase(line, "Content-Type:")) {
    // The mask marks headers as already done, so ~1 leaves only Content-Type to be written.
    WriteMimeHeaders(out, ~1);
    writtenMask |= 1;
  } else if (mimeVersion.IsOwned() && StartsNoCase(line, "MIME-Version:")) {
    WriteMimeHeaders(out, ~2);
    writtenMask |= 2;
  } else if (transferEncodingEdited && transferEncoding.IsOwned() && StartsNoCase(line, "Content-Transfer-Encoding:")) {
    WriteMimeHeaders(out, ~4);
    writtenMask |= 4;
  } else if (dispositionEdited && disposition.IsOwned() && StartsNoCase(line, "Content-Disposition:")) {
    WriteMimeHeaders(out, ~8);
    writtenMask |= 8;
  } else {
    out.Append(line);
    out.Append("\r\n");
  }
}

void CMimeEntity::WriteMimeHeaders(CStr& out, int32_t writtenMask) {
  if (contentTypeEdited && !(writtenMask & 1) && contentType.GetLength() > 0) {
    AppendValueHeader(out, contentType.GetData(), "Content-Type:");
    if (boundary.GetLength() > 0) {
      // The leading tab makes this a continuation of the Content-Type line, so the type value has
      // to end in ';'.
      out.Append("\tboundary=\"");
      out.Append(boundary.GetData());
      out.Append("\"\r\n");
    }
  }
  if (!(writtenMask & 2) && mimeVersion.IsOwned()) AppendValueHeader(out, mimeVersion.GetData(), "MIME-Version:");
  if (transferEncodingEdited && !(writtenMask & 4)) {
    AppendValueHeader(out, transferEncoding.GetData(), "Content-Transfer-Encoding:");
  }
  if (dispositionEdited && !(writtenMask & 8)) {
    AppendValueHeader(out, disposition.GetData(), "Content-Disposition:");
  }
}

void CMimeEntity::WriteAllHeaders(CStr& out) {
  ParseHeaders();
  if (BuiltInMemory()) {
    if (mimeVersion.IsOwned()) AppendValueHeader(out, mimeVersion.GetData(), "MIME-Version:");
    // Mask 2 because MIME-Version has just been written, ahead of the others.
    WriteMimeHeaders(out, 2);
  } else if (!HeaderIsEdited()) {
    // The received bytes, blank line included: unedited output equals the input.
    int64_t written = 0;
    // A negative bodyStart means there is no body start to stop at, so the copy runs to the end of
    // the raw part.
    int64_t end = bodyStart >= 0 ? bodyStart : RawEnd();
    while (AppendStreamRange(rawSource->GetOffset(), end, written, out)) {
    }
    return;
  } else {
    int32_t mask = 0;
    for (int32_t i = 0; headerLines && i < headerLines->GetPartCount(); ++i) WriteHeaderLine(i, out, mask);
    // The lines past the field bound go on as received.
    if (headerTailAt >= 0 && headerBlock) {
      int64_t written = 0;
      while (AppendStreamRange(headerTailAt, headerBlock->GetOffset() + headerBlock->GetLength(), written, out)) {
      }
      out.Append("\r\n");
    }
    WriteMimeHeaders(out, mask);
  }
  AppendAddedHeaders(out);
  out.Append("\r\n");
}

// --- Piece-by-piece output --------------------------------------------------------------

bool CMimeEntity::AppendStreamRange(int64_t from, int64_t to, int64_t& written, CStr& out) {
  // Copies at most one window per call and advances written, which the caller must keep between
  // calls. False means that nothing was added and the range is finished.
  if (stream == nullptr || from < 0 || from + written >= to) return false;
  // The minimum is taken in 64 bits before the cast, since the rest of a range may not fit in 32.
  int32_t n = static_cast<int32_t>(std::min<int64_t>(kMimeWindow, to - from - written));
  int32_t available = 0;
  const char* bytes = stream->GetBytesAt(from + written, n, &available);
  if (bytes == nullptr || available <= 0) {
    written = to - from;  // a failing read ends this range
    return false;
  }
  available = std::min(available, n);
  out.AppendBytes(available, bytes);
  written += available;
  return true;
}

// Writes the next window of the body with its edits applied. In heldBodyWritten, -1 means
// finished. An empty body still gets one pass, so edits and the final line break reach it too;
// true therefore does not promise that bytes were added.
bool CMimeEntity::AppendNextHeldBody(CStr& out) {
  if (cursor.heldBodyWritten < 0) return false;
  const bool inMemory = body->HoldsText();
  const int64_t total = body->GetLength();
  const int64_t at = cursor.heldBodyWritten;
  int32_t n = static_cast<int32_t>(std::min<int64_t>(kMimeWindow, total - at));
  const char* bytes = "";
  if (n > 0) {
    if (inMemory) {
      bytes = body->GetData() + at;
    } else {
      int32_t available = 0;
      bytes = stream ? stream->GetBytesAt(body->GetOffset() + at, n, &available) : nullptr;
      if (bytes == nullptr || available <= 0) {
        // A failed read ends the body here, so output goes on with what follows instead of trying
        // the same offset forever.
        cursor.heldBodyWritten = -1;
        return false;
      }
      n = std::min(n, available);
    }
  }
  const bool last = at + n >= total;
  // The edit cursor lives in the output cursor, because an edit may have to be followed from one
  // window into the next.
  ApplyContentEdits(edits.get(), at, n, bytes, last, cursor.edits, out);
  cursor.heldBodyWritten = last ? -1 : at + n;
  // A body held in memory has no line break of its own before the next delimiter.
  if (last && inMemory) out.Append("\r\n");
  return true;
}

bool CMimeEntity::AppendNextPartChunk(const char* parentBoundary, CStr& out) {
  // An inactive part reports its end at once, so the parent skips it together with its delimiter.
  if (!active) return false;
  if (!cursor.headersWritten) {
    cursor.headersWritten = 1;
    // The root is called without a boundary and therefore starts directly with its headers.
    if (parentBoundary != nullptr) {
      out.AppendCStr(delimiterLeadIn);
      out.Append("--");
      out.Append(parentBoundary);
      out.AppendCStr(delimiterBreak);
    }
    WriteAllHeaders(out);
    return true;
  }
  // A body rules out the separate preamble. Once it is used up, control falls through to the
  // sub-parts.
  if (body) {
    if (AppendNextHeldBody(out)) return true;
  } else if (!cursor.preambleWritten) {
    if (preamble.GetLength() > 0) {
      cursor.preambleWritten = 1;
      out.AppendBytes(preamble.GetLength(), preamble.GetData());
      return true;
    }
    if (preambleOffset >= 0 && AppendStreamRange(preambleOffset, preambleOffset + preambleLength, cursor.preambleBytes, out)) {
      return true;
    }
    cursor.preambleWritten = 1;
  }
  const char* ownBoundary = GetBoundary();
  while (cursor.subPart < GetSubPartCount()) {
    // The same child is called again until it returns false; only then does the index move on.
    // Each child writes the delimiter itself, from the boundary passed in here.
    if (subParts[static_cast<size_t>(cursor.subPart)]->AppendNextPartChunk(ownBoundary, out)) return true;
    ++cursor.subPart;
  }
  if (bodyOffset != -1 && rawSource && AppendStreamRange(bodyOffset, RawEnd(), cursor.rawRestWritten, out)) {
    return true;
  }
  if (!cursor.closingWritten && bodyInMemory && IsMultipart(kWalkMessages) && ownBoundary != nullptr) {
    cursor.closingWritten = 1;
    // No line break is added in front, since a body held in memory has already ended with its own.
    out.Append("--");
    out.Append(ownBoundary);
    out.Append("--\r\n");
    return true;
  }
  cursor.headersWritten = 0;
  cursor.closingWritten = 0;
  cursor.heldBodyWritten = 0;
  cursor.rawRestWritten = 0;
  cursor.edits = ContentEditCursor();
  return false;
}

// Null marks the end, while an empty string does not. The boundary is only used for the first
// piece, together with the headers.
std::unique_ptr<CStr> CMimeEntity::GetNextPartChunk(const char* parentBoundary) {
  auto out = std::make_unique<CStr>();
  if (!AppendNextPartChunk(parentBoundary, *out)) return nullptr;
  return out;
}

void CMimeEntity::RewindOutput() {
  cursor = OutputCursor();
  // Every part has a cursor of its own, so resetting just the root would let the children go on
  // from where they stopped.
  for (auto& part : subParts) part->RewindOutput();
}

// Appends to whatever out already holds. The rewind makes the result complete even if an earlier
// piecewise output was abandoned halfway.
void CMimeEntity::WriteAll(CStr& out) {
  RewindOutput();
  while (AppendNextPartChunk(nullptr, out)) {
  }
}
