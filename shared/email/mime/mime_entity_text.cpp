// CMimeEntity, body text and decoding: the search of the part tree for the readable body
// (bounded by 6 container steps and 10 MB of text), the decoded-text windows of text
// parts, and whole-content decoding to memory or to a file. See mime_entity.h.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "shared/base/files/disk_file.h"
#include "shared/base/strings/base64.h"
#include "shared/base/strings/quoted_printable.h"
#include "shared/base/strings/str_edit.h"
#include "shared/email/html/html_document.h"
#include "shared/email/html/html_scan.h"
#include "shared/email/html/html_to_text.h"
#include "shared/email/mime/content_decoder.h"
#include "shared/email/mime/mime_match.h"
#include "shared/email/mime/mime_part.h"
#include "shared/email/rtf/rtf_reader.h"
#include "shared/email/tnef/tnef_message.h"

namespace {

// Whole-content decoding reads this much at a time.
constexpr int32_t kDecodePiece = 65535;

// One search of the part tree for the readable body. Walk picks a part, Extract fills the document
// from it, and the result 0 means a body was taken while -1 tells the caller's level to try
// elsewhere. The document is a reference and charset and count may be null; count is added to, not
// reset, so a caller that wants the steps of one search must zero it first.
struct BodyWalk {
  CHtmlDocument& document;
  int32_t flags;
  CStr* charset;
  int32_t* count;

  bool PreferHtml() const { return (flags & kBodyPreferHtml) != 0; }
  bool IsPreferred(CMimeEntity* e) const { return PreferHtml() ? e->IsTextHtml() : e->IsTextPlain(); }
  bool IsOther(CMimeEntity* e) const { return PreferHtml() ? e->IsTextPlain() : e->IsTextHtml(); }
  void Step() const {
    if (count != nullptr) ++*count;
  }

  // Reads the part's content in 128 KB pieces, decoded, into the document; true when at
  // least one piece was read.
  bool ReadInto(CMimeEntity* part, bool isHtml) {
    // One decoder serves all pieces because an escape or base64 group can be split between two of
    // them; Finish hands out what is still held after the last piece.
    CContentDecoder decoder(part->ClassifyTransferEncoding());
    bool first = true;
    bool any = false;
    CStr text;
    // The limit is tested before each read, so the decoded text can pass kBodyMaxText by up to one
    // piece. The offset counts encoded bytes, the limit decoded ones.
    for (int32_t offset = 0; document.GetLength() + text.GetLength() < kBodyMaxText;) {
      std::unique_ptr<CStr> piece = part->ReadContent(offset, kMimeWindow);
      if (!piece || piece->GetLength() == 0) break;
      any = true;
      offset += piece->GetLength();
      decoder.Feed(piece->GetLength(), piece->GetData(), text);
      if (first && text.GetLength() > 0) {
        document.SetText(isHtml, text);
        first = false;
      } else if (!first) {
        document.AppendCStr(text);
        text.Empty();
      }
    }
    decoder.Finish(text);
    // Nothing decoded so far, as with an empty part, still sets the text, so the document's kind
    // follows isHtml even then.
    if (first) document.SetText(isHtml, text);
    else document.AppendCStr(text);
    return any;
  }

  // The caller's charset always receives what the part declares, but the document takes it only
  // when it has none of its own yet.
  void TakeCharset(CMimeEntity* part) {
    const char* value = part->GetCharset();
    if (charset != nullptr) charset->AssignCString(value);
    const char* current = document.GetCharset(false);
    if (value != nullptr && *value != 0 && (current == nullptr || *current == 0)) document.SetCharset(value);
  }

  // Returns -1 when the part had no content at all, so that a multipart walk goes on to the next
  // part. Conversion to HTML needs both kBodyPreferHtml and kBodyKeepHtml, and is skipped for text
  // that already looks like HTML, which would otherwise show its tags as text.
  int32_t ExtractPlain(CMimeEntity* part) {
    bool any = ReadInto(part, false);
    if ((flags & (kBodyPreferHtml | kBodyKeepHtml)) == (kBodyPreferHtml | kBodyKeepHtml) &&
        (IsHtmlText(document.GetData(), document.GetLength(), nullptr) & kHtmlFlagIsHtml) == 0) {
      document.ConvertToHtml();
    }
    TakeCharset(part);
    return any ? 0 : -1;
  }

  // Unlike ExtractPlain this returns 0 even for an empty part, so an HTML part ends the search
  // once it is reached. The markup is turned into text only when neither kBodyPreferHtml nor
  // kBodyKeepHtml is set.
  int32_t ExtractHtml(CMimeEntity* part) {
    ReadInto(part, true);
    if (document.GetLength() > 0 && (flags & (kBodyPreferHtml | kBodyKeepHtml)) == 0) document.ConvertToText();
    TakeCharset(part);
    return 0;
  }

  int32_t Extract(CMimeEntity* part) { return part->IsTextHtml() ? ExtractHtml(part) : ExtractPlain(part); }

  bool EntersRelated() const { return (flags & kBodyEnterRelated) != 0; }

  // A form of an alternative that is a multipart/related (the HTML with its pictures, RFC
  // 2387) is its root part: the alternative is decided by that root, whatever the flags,
  // or mail with inline pictures would show its plain form in the HTML view.
  static bool IsRelatedForm(CMimeEntity* container, CMimeEntity* part) {
    return container->IsMultipartAlternative() && part->IsMultipartRelated();
  }
  // Looks only at the first sub-part of the related form; a root that is itself a multipart does
  // not count as preferred here and is left to the later choices in Walk.
  bool IsPreferredForm(CMimeEntity* container, CMimeEntity* part) {
    if (!IsRelatedForm(container, part)) return false;
    CMimePart* root = part->GetFirstSubPart(kWalkMessages);
    return root != nullptr && IsPreferred(root);
  }

  // The first sub-part q when nothing preferred was found: a text of the other kind, or
  // the root of a related form.
  int32_t TakeFirstForm(int32_t step, CMimeEntity* container, CMimeEntity* q) {
    if (IsOther(q)) return Extract(q);
    if (!IsRelatedForm(container, q)) return -1;
    Step();
    return Walk(step + 1, q, true);
  }

  // formOfAlternative: the entity is a multipart/related form of an alternative, walked as
  // a container of its own even without kBodyEnterRelated.
  int32_t Walk(int32_t step, CMimeEntity* entity, bool formOfAlternative = false) {
    // The step is a budget passed down by value, apart from the caller's count, and it bounds the
    // recursion on deeply nested mail.
    if (step >= kBodyMaxSteps || document.GetLength() >= kBodyMaxText || entity == nullptr) return -1;
    if (entity->IsTextPlain() || entity->IsTextHtml()) return Extract(entity);
    // Only the first two sub-parts, q and r, are weighed. With plain text followed by HTML and
    // kBodyPreferHtml set, q is not preferred and r is extracted; without the flag q is taken at
    // once.
    if (entity->IsMultipartAlternative() ||
        ((EntersRelated() || formOfAlternative) && entity->IsMultipartRelated())) {
      CMimePart* q = entity->GetFirstSubPart(kWalkMessages);
      if (q == nullptr) return -1;
      if (IsPreferred(q)) return Extract(q);
      const bool relatedForm = IsRelatedForm(entity, q);
      // Going into q is final: its result is returned as it is, and r is not tried if q yields
      // nothing.
      if (q->IsMultipartAlternative() || IsPreferredForm(entity, q) ||
          (EntersRelated() && (PreferHtml() ? q->IsMultipartRelated() && !relatedForm : entity->IsMultipartRelated()))) {
        Step();
        return Walk(step + 1, q, relatedForm);
      }
      CMimePart* r = entity->GetNextSubPart(q, kWalkMessages);
      if (r == nullptr) return TakeFirstForm(step, entity, q);
      // Either kind of text will do here, since q has already failed to be the preferred one.
      if (r->IsTextPlain() || r->IsTextHtml()) return Extract(r);
      if (r->IsMultipartAlternative() || (EntersRelated() && r->IsMultipartRelated()) || IsRelatedForm(entity, r)) {
        Step();
        // A form without text leaves the first one.
        if (Walk(step + 1, r, IsRelatedForm(entity, r)) == 0) return 0;
      }
      return TakeFirstForm(step, entity, q);
    }
    if (entity->IsMultipart(kWalkMessages)) {
      // Siblings use up the budget as well as depth does. With a limit of 6 and a container at
      // step 0, the first five parts are walked at steps 1 to 5, and the sixth makes the search
      // return -1.
      int32_t at = step;
      for (CMimePart* part = entity->GetFirstSubPart(kWalkMessages); part != nullptr;
           part = entity->GetNextSubPart(part, kWalkMessages)) {
        ++at;
        Step();
        if (at >= kBodyMaxSteps) return -1;
        if (Walk(at, part) == 0) return 0;
      }
    }
    return -1;
  }
};

// The Content-ID of the part without its angle brackets, empty when it has none.
void GetContentId(CMimeEntity* part, CStr& out) {
  out.Empty();
  const char* value = part->FindHeaderValue(11, "Content-ID:");
  if (value == nullptr) return;
  while (*value == ' ' || *value == '\t') ++value;
  // The value may run on into folded lines, so it is cut at the first line break. A value of "
  // <img1>" followed by CRLF becomes "img1"; brackets are removed singly, so an id lacking one of
  // them still works.
  size_t n = std::strcspn(value, "\r\n");
  while (n > 0 && (value[n - 1] == ' ' || value[n - 1] == '\t')) --n;
  if (n > 0 && value[0] == '<') {
    ++value;
    --n;
  }
  if (n > 0 && value[n - 1] == '>') --n;
  out.SetBytes(static_cast<int32_t>(n), value);
}

// Visits every level down to kMaxMimeDepth and hands the document each image that has a
// Content-ID, the name by which HTML refers to it. Images without one are passed over.
void AddInlineImages(CMimeEntity* entity, CHtmlDocument& document, int32_t depth) {
  if (depth >= kMaxMimeDepth) return;
  for (CMimePart* part = entity->GetFirstSubPart(kWalkMessages); part != nullptr;
       part = entity->GetNextSubPart(part, kWalkMessages)) {
    CStr id;
    if (part->IsAttachment(kAttachImages)) GetContentId(part, id);
    if (id.GetLength() > 0) {
      std::unique_ptr<CStr> content = part->ReadContent(0, kInlineImageMax);
      if (content) {
        CStr bytes;
        CContentDecoder decoder(part->IsBase64() ? kEncodingBase64 : kEncoding8Bit);
        decoder.Feed(content->GetLength(), content->GetData(), bytes);
        decoder.Finish(bytes);
        // The extra byte holds the terminator, which also keeps the allocation above zero bytes
        // for an empty image.
        char* data = static_cast<char*>(std::malloc(static_cast<size_t>(bytes.GetLength()) + 1));
        if (data != nullptr) {
          std::memcpy(data, bytes.GetTextOrEmpty(), static_cast<size_t>(bytes.GetLength()) + 1);
          document.AddInlineImage(id.GetTextOrEmpty(), bytes.GetLength(), &data);
          // AddInlineImage gets the address of the pointer and may change it, so what is freed is
          // whatever data holds afterwards; free does nothing on null.
          std::free(data);
        }
      }
    }
    AddInlineImages(part, document, depth + 1);
  }
}

// Takes over text, which must come from malloc or be null, and frees it even when nothing is
// appended.
void AppendLine(CStr& out, char* text) {
  if (text != nullptr && *text != 0) {
    out.Append(text);
    out.Append("\r\n");
  }
  std::free(text);
}

}  // namespace

// Returns 0 when a body was found and -1 otherwise. Inline images are gathered after the walk
// whatever its result, and from the whole entity rather than only the part that gave the body.
int32_t CMimeEntity::GetBodyText(CHtmlDocument& document, CStr* charset, int32_t flags, int32_t* count) {
  BodyWalk walk{document, flags, charset, count};
  int32_t result = walk.Walk(0, this);
  if ((flags & kBodyInlineImages) != 0) AddInlineImages(this, document, 0);
  return result;
}

int32_t CMimeEntity::GetBodyHtml(CHtmlDocument& document, CStr* charset, int32_t flags, int32_t* count) {
  return GetBodyText(document, charset, flags | kBodyPreferHtml, count);
}

// Clears kBodyPreferHtml and kBodyInlineImages but leaves kBodyKeepHtml to the caller, so with
// that flag a mail that has only HTML still comes back as HTML.
int32_t CMimeEntity::GetBodyPlain(CHtmlDocument& document, CStr* charset, int32_t flags, int32_t* count) {
  return GetBodyText(document, charset, flags & ~(kBodyPreferHtml | kBodyInlineImages), count);
}

// Gives a window of text across the leaf parts, or null when there is none. The offset runs over
// the encoded sizes of the parts, while length limits the decoded output gathered so far.
std::unique_ptr<CStr> CMimeEntity::GetDecodedText(int32_t kinds, int32_t encodings, int32_t offset,
                                                  int32_t length, bool strip) {
  if (!IsMultipart(kWalkMessages) || GetFirstSubPart(kWalkMessages) == nullptr) {
    // Adding kContentMultipart lets a multipart in which no sub-part was found be read as text
    // itself.
    return DecodePartText(kinds | kContentMultipart, encodings, offset, length, strip);
  }
  auto out = std::make_unique<CStr>();
  for (CMimePart* part = GetFirstSubPart(kWalkMessages); part != nullptr && out->GetLength() < length;
       part = GetNextSubPart(part, kWalkMessages)) {
    int32_t size = part->GetContentLength();
    if (size < offset) {
      // Skipped parts use up the offset. With parts of 100 and 200 bytes and an offset of 150, the
      // first is skipped and the second is read from 50; later parts start at 0.
      offset -= size;
      continue;
    }
    std::unique_ptr<CStr> text = part->GetDecodedText(kinds, encodings, offset, length - out->GetLength(), strip);
    offset = 0;
    if (text) out->AppendCStr(*text);
  }
  if (out->GetLength() == 0) return nullptr;
  return out;
}

// Decodes a window of a single part, or returns null if it is an attachment, is of an unwanted
// kind or encoding, or has nothing in the window. TNEF is handled before the kinds and encodings
// filters, so these do not apply to it.
std::unique_ptr<CStr> CMimeEntity::DecodePartText(int32_t kinds, int32_t encodings, int32_t offset, int32_t length,
                                                  bool strip) {
  if (StartsNoCase(GetContentDisposition(), "attachment")) return nullptr;
  if (offset < 0) offset = 0;
  std::unique_ptr<CStr> out;
  int32_t kind = ClassifyContentType();
  int32_t encoding = ClassifyTransferEncoding();
  if (kind == kContentTnef) {
    if (!IsAttachment(0)) return nullptr;
    auto whole = std::make_unique<CStr>();
    if (!DecodeContentTo(*whole)) return nullptr;
    std::unique_ptr<CTnefMessage> message;
    ParseTnef(whole.get(), &message);
    if (!message) return nullptr;
    CStr text;
    AppendLine(text, message->GetSubject());
    char* rtf = message->GetRtfBody();
    if (rtf != nullptr) {
      CStr converted(rtf);
      std::free(rtf);
      CRtfReader reader;
      reader.ConvertToText(converted);
      if (converted.GetLength() > 0) {
        text.AppendCStr(converted);
        text.Append("\r\n");
      }
    }
    AppendLine(text, message->GetBodyText());
    AppendLine(text, message->GetMeetingLocation());
    AppendLine(text, message->GetAttendeesText());
    // For TNEF, offset and length count bytes of the assembled text, not of the encoded content.
    // With 100 bytes of text, offset 80 and length 50, the last 20 are returned.
    if (text.GetLength() <= offset) return nullptr;
    int32_t n = std::min(length, text.GetLength() - offset);
    out = std::make_unique<CStr>(n, text.GetData() + offset);
  } else if ((kind & kinds) != 0 && ((encoding & encodings) != 0 ||
                                     (encoding == kEncodingOther && (encodings & kEncoding7Bit) != 0))) {
    int32_t size = GetContentLength();
    if (encoding == kEncodingBase64) {
      // Base64 is decoded whole, without regard to offset and length, and a part of kMimeWindow
      // encoded bytes or more gives null.
      if (size >= kMimeWindow) return nullptr;
      out = std::make_unique<CStr>();
      DecodeContentTo(*out);
    } else {
      int32_t n = std::min(length, size - offset);
      if (n <= 0) return nullptr;
      if (encoding == kEncodingQuotedPrintable) {
        // An escape or soft break cut by the window's end is read whole.
        std::unique_ptr<CStr> raw = ReadContent(offset, n + 2);
        if (!raw) return nullptr;
        int32_t keep = n;
        const char* data = raw->GetData();
        // For the content "a=3D" and n = 2 the window ends on the equals sign, so keep becomes 4;
        // with n = 3 the sign is one byte further back and keep grows by one, again to 4. Both
        // decode to "a=".
        if (keep < raw->GetLength() && data[keep - 1] == '=') keep = std::min(raw->GetLength(), keep + 2);
        else if (keep < raw->GetLength() && keep >= 2 && data[keep - 2] == '=') ++keep;
        out = std::make_unique<CStr>();
        CContentDecoder decoder(kEncodingQuotedPrintable);
        decoder.Feed(keep, data, *out);
        decoder.Finish(*out);
      } else {
        out = ReadContent(offset, n);
      }
    }
  }
  if (!out || out->GetLength() == 0) return nullptr;
  if (strip && kind == kContentTextHtml) {
    // Style blocks go first, while their tags still mark them; once the tags are gone the style
    // rules would be left as text.
    RemoveStyleBlocks(*out);
    HtmlToText(*out);
    if (out->GetData() != nullptr) {
      int32_t n = StrCollapseWhitespace(out->GetData());
      // The collapse works in place and returns the new length, so the string must be cut to it.
      // The empty check came earlier, so stripped text can be empty without being null.
      out->KeepMid(0, n);
    }
  }
  return out;
}

// Feeds the decoded content to sink piece by piece, so memory stays bounded by the piece and not
// by the part. Returns 1 on success, and 0 when nothing could be read or sink returned false,
// which stops the reading. Sink is not called with an empty string.
template <typename Sink>
int32_t CMimeEntity::DecodeContentInPieces(Sink&& sink) {
  // The decoder must outlive the loop: 65535 is not a multiple of 4, so even unbroken base64 has a
  // group of four split at the end of the first piece.
  CContentDecoder decoder(ClassifyTransferEncoding());
  bool any = false;
  CStr decoded;
  for (int32_t offset = 0;;) {
    std::unique_ptr<CStr> piece = ReadContent(offset, kDecodePiece);
    if (!piece || piece->GetLength() == 0) break;
    any = true;
    offset += piece->GetLength();
    decoder.Feed(piece->GetLength(), piece->GetData(), decoded);
    if (decoded.GetLength() > 0 && !sink(decoded)) return 0;
    decoded.Empty();
  }
  decoder.Finish(decoded);
  if (decoded.GetLength() > 0 && !sink(decoded)) return 0;
  return any ? 1 : 0;
}

// Appends to out without clearing it, so earlier text stays in front.
int32_t CMimeEntity::DecodeContentTo(CStr& out) {
  return DecodeContentInPieces([&out](CStr& piece) {
    out.AppendCStr(piece);
    return true;
  });
}

int32_t CMimeEntity::SaveContentToFile(const char* path) {
  if (path == nullptr || *path == 0) return 0;
  // The line break in front of a delimiter line belongs to the delimiter (RFC 2046), so
  // the file of a parsed part of a multipart ends before it. The body window keeps it
  // (an edited body is written back in its place); base64 decodes it to nothing, and the
  // other encodings to itself, so the last bytes are held back until the end shows
  // whether they are it.
  CStr lineBreak;
  if (parent != nullptr && rawSource && (!edits || edits->GetCount() == 0) && !IsBase64()) {
    const int32_t total = GetContentLength();
    std::unique_ptr<CStr> tail = total > 0 ? ReadContent(std::max(0, total - 2), 2) : nullptr;
    if (tail && tail->GetLength() > 0 && tail->GetData()[tail->GetLength() - 1] == '\n') {
      // The length test guards the first byte: content of a single line feed gives a tail of one
      // byte, and the break is then a bare "\n".
      const bool crlf = tail->GetLength() == 2 && tail->GetData()[0] == '\r';
      lineBreak.AssignCString(crlf ? "\r\n" : "\n");
    }
  }
  CDiskFile file(path);
  if (!file.Open(3)) return 0;
  const int32_t held = lineBreak.GetLength();
  CStr pending;
  int32_t result = DecodeContentInPieces([&](CStr& piece) {
    pending.AppendCStr(piece);
    // Everything but the last held bytes is written. With held = 2 and 10 bytes pending, 8 go out
    // and 2 wait for the next piece; with held = 0 nothing is kept back.
    const int32_t ready = pending.GetLength() - held;
    if (ready <= 0) return true;
    if (!file.Write(ready, pending.GetData(), true)) return false;
    pending.KeepMid(ready, held);
    return true;
  });
  // The comparison is made on decoded bytes, because the break was recognised in the encoded ones.
  // Held bytes that differ from it are content and are written below, as are fewer bytes than
  // held.
  const bool endsInBreak = held > 0 && pending.GetLength() == held &&
                           std::memcmp(pending.GetData(), lineBreak.GetData(), static_cast<size_t>(held)) == 0;
  if (result != 0 && !endsInBreak && pending.GetLength() > 0 &&
      !file.Write(pending.GetLength(), pending.GetData(), true)) {
    result = 0;
  }
  file.Close();
  return result;
}
