// The rows of the webmail message list: one message written from the template's row
// template or as built-in HTML, the limited and escaped texts of a row, and the snippet
// taken from a message's first text part (see web_mail_message_list.h).
#include <strings.h>

#include <cstring>
#include <ctime>
#include <string_view>

#include "mailserver/webapps/webmail/web_mail_message_list.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/quoted_printable.h"
#include "shared/base/strings/str_edit.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/time/time_zone_bias.h"
#include "shared/email/charsets/charset_converter.h"
#include "shared/email/charsets/charset_ids.h"
#include "shared/email/html/html_to_text.h"
#include "shared/email/message/email.h"
#include "shared/stores/folders/mail_folder.h"
#include "shared/web/interface/text_with_code_table.h"
#include "shared/web/interface/web_area.h"

namespace {

// What the sender, address and attachment-name texts leave out.
constexpr char kRowDropSet[] = "',\r\n";
// A sender of up to 19 counted characters is shown whole; a longer one keeps 17 and gains the
// three dots, so 20 characters again become 20.
constexpr int32_t kSenderWhole = 19;
constexpr int32_t kSenderCut = 17;
// For the template's recipient tag, which adds the dots whether or not anything was cut: "Al"
// comes out as "Al...".
constexpr int32_t kRecipientCut = 17;
// Serves as both the test and the cut for the built-in cell: 20 characters stay whole, 21 become
// 20 plus the three dots.
constexpr int32_t kCellRecipientWhole = 20;
constexpr char kEllipsis[] = "...";
constexpr char kUnknownRowTag[] = "<!-- ? -->";
// Runs of these characters become one "-" in a snippet, so ruler lines such as "===" or "~~~" take
// little of its length.
constexpr char kSnippetRuns[] = "^_#*-~=\\";
// The longest name or number an entity carries between "&" and ";".
constexpr int32_t kEntityNameLimit = 32;

// The length of the entity at text ("&name;", "&#digits;", "&#xhex;"), or 0.
int32_t EntityLength(const char* text) {
  if (*text != '&') return 0;
  const char* c = text + 1;
  // The "x" of a hexadecimal reference is itself a letter, so the one loop below reads all three
  // forms. The name is not looked up: any letters and digits will do.
  if (*c == '#') c++;
  const char* start = c;
  while (c - start < kEntityNameLimit && ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9'))) {
    c++;
  }
  // Both a name and the closing ";" are required, so the "&" of "AT&T Wireless" gives 0 and is
  // treated as a plain character. For "&nbsp;" the result is 6, counting both "&" and ";".
  return c > start && *c == ';' ? static_cast<int32_t>(c - text + 1) : 0;
}

// The characters of a text as the limited writer counts them (an entity is one).
int32_t CountedLength(const char* text) {
  int32_t count = 0;
  // Steps over a whole entity at once: "Ann&nbsp;Smith" counts as 9. Characters that the limited
  // writer would drop are counted here as well.
  for (const char* c = text; *c != 0; count++) {
    const int32_t entity = EntityLength(c);
    c += entity > 0 ? entity : 1;
  }
  return count;
}

// The row's key: the UID, with ":" and the folder index for a message of another folder.
void AppendKey(const ListRow& row, CStr& out) {
  // UID 42 gives "42", and with folder index 3 it gives "42:3". The index -1 marks a message that
  // needs no folder part.
  out.AppendFormat("%lu", static_cast<unsigned long>(row.uid));
  if (row.folderIndex != -1) out.AppendFormat(":%ld", static_cast<long>(row.folderIndex));
}

// The prefix is joined without a separator, so "unflg" and "42:2" make "unflg42:2", the form in
// which the image buttons pass their command and message together.
CStr KeyOf(const ListRow& row, const char* prefix) {
  CStr key(prefix);
  AppendKey(row, key);
  return key;
}

// "mm/dd/yyyy hh:mm" (month first in the Americas) in the server's local time, the
// blanks as "&nbsp;".
void AppendRowDate(TimeValue date, CStr& out) {
  const time_t moment = static_cast<time_t>(date);
  struct tm local {};
  // A moment that cannot be broken down into a local date writes nothing, and the row goes on with
  // an empty date.
  if (localtime_r(&moment, &local) == nullptr) return;
  const bool monthFirst = IsAmericasTimeZone() != 0;
  // tm_mon counts from 0 and tm_year from 1900, hence the two additions. 1767261600 in UTC gives
  // "01/01/2026&nbsp;10:00".
  out.AppendFormat("%02ld/%02ld/%ld&nbsp;%02ld:%02ld", static_cast<long>(monthFirst ? local.tm_mon + 1 : local.tm_mday),
                   static_cast<long>(monthFirst ? local.tm_mday : local.tm_mon + 1),
                   static_cast<long>(local.tm_year + 1900), static_cast<long>(local.tm_hour),
                   static_cast<long>(local.tm_min));
}

void AppendRowSize(uint32_t size, CStr& out) {
  // A size of zero leaves the place empty instead of showing a zero amount; 2048 gives "2KB".
  if (size == 0) return;
  CStr text;
  text.SetSizeInUnits64(size, "KB", 1);
  out.AppendCStr(text);
}

// The bits are masked but not shifted, so callers can compare the result directly with the two
// constants and take 0 as normal importance.
uint32_t ImportanceOf(uint32_t attributes) { return attributes & (kInfoLowImportance | kInfoHighImportance); }
// The confidential value doubles as the mask. It has to cover the bits of the personal and private
// values, because callers compare the result with all three.
uint32_t SensitivityOf(uint32_t attributes) { return attributes & kInfoConfidential; }

// The recipient as the rows show it: "<" and ">" as entities, cut at the first comma,
// tab, CR or LF.
CStr RecipientText(const CStr& recipient) {
  CStr text(recipient);
  text.TruncateAtFirstAnyOf(",\t\r\n");
  text = CStr(text.GetTextOrEmpty());
  // The brackets become entities before the limit is applied, so each counts as one character and
  // the cut cannot fall inside it. AppendRowText later leaves these entities as they are.
  text.ReplaceAll("<", "&lt;");
  text.ReplaceAll(">", "&gt;");
  return text;
}

bool IsPart(const char* part, const char* tag) { return std::strcmp(part, tag) == 0; }
// Matches longer tags too, so in the row template a prefix test must come after the exact tests
// for tags that share the prefix.
bool BeginsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The index of the part that ends a section begun at index (the end tag), or the last
// part when there is none.
int32_t SectionEnd(const CSZList& parts, int32_t index, const char* endTag) {
  // The first matching end tag closes the section; nested sections of the same kind are not
  // counted. Null parts are passed over.
  for (int32_t i = index + 1; i < parts.GetCount(); i++) {
    if (parts.GetAt(i) != nullptr && IsPart(parts.GetAt(i), endTag)) return i;
  }
  // The caller puts this into its loop index, whose increment then steps past it. Without an end
  // tag the rest of the template is therefore left out.
  return parts.GetCount() - 1;
}

// The state words of the flag byte: "unr" when not seen, then "del", "ans", "fwd",
// "flg" for each flag set.
void AppendStateWords(uint8_t flags, CStr& out) {
  // The words are joined without blanks, in the order in which the built-in row composes its image
  // names: an unseen, answered and flagged message gives "unransflg", as in
  // "img/emlunransflg.gif". A change of order here has to be made there too.
  if ((flags & kFlagSeen) == 0) out.Append("unr");
  if ((flags & kFlagDeleted) != 0) out.Append("del");
  if ((flags & kFlagAnswered) != 0) out.Append("ans");
  if ((flags & kFlagForwarded) != 0) out.Append("fwd");
  if ((flags & kFlagFlagged) != 0) out.Append("flg");
}

// The value of a "Name:" header line inside raw text between from and end (any case),
// cut at its line's end; empty when there is none.
std::string_view HeaderIn(std::string_view block, const char* name) {
  const size_t length = std::strlen(name);
  // The bound keeps the comparison inside the block, since a string_view has no terminator to stop
  // it.
  for (size_t at = 0; at + length <= block.size(); at++) {
    // A name counts only at the start of the block or after a line feed, so
    // "X-Content-Transfer-Encoding:" is not taken for the header it ends with.
    if ((at == 0 || block[at - 1] == '\n') && strncasecmp(block.data() + at, name, length) == 0) {
      size_t value = at + length;
      size_t end = block.find_first_of("\r\n", value);
      // The value starts right behind the colon with its leading blanks kept; ExtractSnippetText
      // skips them before it compares the encoding.
      return block.substr(value, (end == std::string_view::npos ? block.size() : end) - value);
    }
  }
  return {};
}

// Leading CR, LF, tab and blank skipped.
size_t SkipBlankLines(std::string_view text, size_t at) {
  while (at < text.size() && std::strchr("\r\n\t ", text[at]) != nullptr) at++;
  // The result can equal the size of the text, which substr accepts and answers with an empty
  // view.
  return at;
}

}  // namespace

// Expects raw text: an "&" that already begins an entity is escaped again, so "&amp;" would become
// "&amp;amp;". Each whitespace character gives its own blank, so CR LF becomes two. The result is
// built apart from the text because it can grow while being read.
void EscapeHtmlText(CStr& text, bool spacesAsNbsp) {
  CStr escaped;
  for (const char* c = text.GetTextOrEmpty(); *c != 0; c++) {
    switch (*c) {
      case '\t':
      case '\r':
      case '\n':
      case ' ': escaped.Append(spacesAsNbsp ? "&nbsp;" : " "); break;
      case '&': escaped.Append("&amp;"); break;
      case '\'': escaped.Append("&apos;"); break;
      case '"': escaped.Append("&quot;"); break;
      case '<': escaped.Append("&lt;"); break;
      case '>': escaped.Append("&gt;"); break;
      default: escaped.AppendChar(*c);
    }
  }
  text = std::move(escaped);
}

// Moves the caller's pointer past leading blanks and tabs, even when the answer is false, so a
// caller that still needs the old position must keep a copy. Null gives false.
bool IsTextContentType(const char*& value) {
  if (value == nullptr) return false;
  while (*value == ' ' || *value == '\t') value++;
  // The comparison is case-sensitive: "text/plain" is accepted and "Text/plain" is not.
  return std::strncmp(value, "text", 4) == 0;
}

// Leaves the div open; the caller writes the content and the closing tag. "elf" with "emlnew"
// gives the class "elf emlnew", and a null state gives the cell class alone.
void CWebMailMessageList::WriteCellStart(CStr& out, const char* cell, const char* stateClass) {
  out.Append("<div class=\"");
  out.Append(cell);
  if (stateClass != nullptr) {
    out.AppendChar(' ');
    out.Append(stateClass);
  }
  out.Append("\">\r\n");
}

// A negative max means no limit. A suffix that is not null is written even when nothing was cut,
// so callers that want dots on shortened texts alone must first decide whether the text fits and
// pass null if it does.
void CWebMailMessageList::WriteLimitedText(const char* text, int32_t max, CStr& out, int32_t suffixLength,
                                           const char* suffix, const char* dropSet) {
  int32_t taken = 0;
  for (const char* c = text != nullptr ? text : ""; *c != 0 && (max < 0 || taken < max);) {
    // Just the opening characters of the tag are taken out, in any case and without being counted;
    // what follows stays, so the closing ">" is still written.
    if (strncasecmp(c, "<script", 7) == 0) {
      c += 7;
      continue;
    }
    if (strncasecmp(c, "</script", 8) == 0) {
      c += 8;
      continue;
    }
    const int32_t entity = EntityLength(c);
    // An entity is copied whole and counts as one. The drop set is not applied to it, so "&#39;"
    // survives where a bare apostrophe is dropped.
    if (entity > 0) {
      out.AppendBytes(entity, c);
      c += entity;
      taken++;
      continue;
    }
    // Dropped characters do not use up the limit: "''''abc" with a limit of 2 and the apostrophe
    // dropped gives "ab".
    if (dropSet == nullptr || std::strchr(dropSet, *c) == nullptr) {
      out.AppendChar(*c);
      taken++;
    }
    c++;
  }
  if (suffix != nullptr) out.AppendBytes(suffixLength, suffix);
}

// The text must not be null, as its length is taken directly. Source and target charset are the
// same, so this step is for escaping; entities already in the text, such as "&nbsp;", stay as they
// are. Without an area the charset id is 0.
void CWebMailMessageList::AppendRowText(const char* text, CStr& out) const {
  const int32_t charset = GetArea() != nullptr ? GetArea()->GetCharsetId() : 0;
  WriteTextWithCodeTable(charset, charset, static_cast<int32_t>(std::strlen(text)), text, out, kTextEscape, 0,
                         nullptr);
}

// With a template, the parts alone decide what is written; with null, the built-in HTML below is
// used. rowNumber is the place used in element ids and script calls, while row.number is the
// message's own number, with 0 for a row that cannot be selected.
void CWebMailMessageList::WriteMessageRow(const CSZList* rowTemplate, int32_t rowNumber, const ListRow& row,
                                          CStr& out) const {
  const bool seen = (row.flags & kFlagSeen) != 0;
  const bool deleted = (row.flags & kFlagDeleted) != 0;
  const bool flagged = (row.flags & kFlagFlagged) != 0;
  const bool attachment = (row.attributes & kInfoAttachment) != 0;
  const uint32_t importance = ImportanceOf(row.attributes);
  const uint32_t sensitivity = SensitivityOf(row.attributes);
  // Message texts are cut and filtered first, then escaped: a cut never splits an
  // entity, and no text of a message reaches the page as markup.
  const auto limited = [this, &out](const char* text, int32_t max, const char* suffix) {
    CStr cut;
    WriteLimitedText(text, max, cut, suffix != nullptr ? static_cast<int32_t>(std::strlen(suffix)) : 0, suffix,
                     kRowDropSet);
    AppendRowText(cut.GetTextOrEmpty(), out);
  };
  // A name that fits gets both no limit and no suffix, since the limited writer would otherwise
  // add the dots to an uncut name.
  const auto sender = [&limited, &row]() {
    const bool whole = CountedLength(row.senderDisplay.GetTextOrEmpty()) <= kSenderWhole;
    limited(row.senderDisplay.GetTextOrEmpty(), whole ? -1 : kSenderCut, whole ? nullptr : kEllipsis);
  };

  if (rowTemplate != nullptr) {
    // The section tags move index forward inside the loop, so it must stay a plain counter.
    for (int32_t index = 0; index < rowTemplate->GetCount(); index++) {
      const char* part = rowTemplate->GetAt(index);
      if (part == nullptr) continue;
      // Parts that are not tags are the template's own HTML and go out unchanged.
      if (!BeginsWith(part, "QZV_")) {
        out.Append(part);
      } else if (IsPart(part, "QZV_NUM")) {
        out.AppendInt(rowNumber);
      } else if (IsPart(part, "QZV_SEQ")) {
        // The message number takes the place of the UID here: number 7 in folder 3 gives "7:3",
        // where QZV_UID gives "42:3" for UID 42.
        out.AppendInt(row.number);
        if (row.folderIndex != -1) out.AppendFormat(":%ld", static_cast<long>(row.folderIndex));
      } else if (IsPart(part, "QZV_UID")) {
        AppendKey(row, out);
      } else if (IsPart(part, "QZV_PRISTART")) {
        // Moves to the end tag, which the loop's increment then passes, so nothing between the two
        // is written.
        if (importance == 0) index = SectionEnd(*rowTemplate, index, "QZV_PRIEND");
      } else if (IsPart(part, "QZV_PRIEND") || IsPart(part, "QZV_SENSEND") || IsPart(part, "QZV_ATTCHEND")) {
        // The end of a section that was written.
      } else if (BeginsWith(part, "QZV_PRI")) {
        // The start and end tags were matched earlier, so this branch sees the remaining names
        // with this prefix. All but QZV_PRITITLE give the lower-case word.
        const bool title = IsPart(part, "QZV_PRITITLE");
        if (importance == kInfoLowImportance) out.Append(title ? "Low" : "low");
        if (importance == kInfoHighImportance) out.Append(title ? "High" : "high");
      } else if (IsPart(part, "QZV_SENSSTART")) {
        if (sensitivity == 0) index = SectionEnd(*rowTemplate, index, "QZV_SENSEND");
      } else if (BeginsWith(part, "QZV_SENS")) {
        const bool title = IsPart(part, "QZV_SENSTITLE");
        if (sensitivity == kInfoPersonal) out.Append(title ? "Personal" : "personal");
        if (sensitivity == kInfoPrivate) out.Append(title ? "Private" : "private");
        if (sensitivity == kInfoConfidential) out.Append(title ? "Confidential" : "confidential");
      } else if (IsPart(part, "QZV_ATTCHSTART")) {
        if (!attachment) index = SectionEnd(*rowTemplate, index, "QZV_ATTCHEND");
      } else if (IsPart(part, "QZV_ATTCHNAME")) {
        // The name is UTF-8: escaped, then in the page's charset with references for what
        // that charset cannot hold.
        CStr cut;
        WriteLimitedText(row.attachmentName.GetTextOrEmpty(), -1, cut, 0, nullptr, kRowDropSet);
        CStr shown;
        AppendRowText(cut.GetTextOrEmpty(), shown);
        ConvertToPageCharset(shown, "UTF-8", GetCharsetName());
        out.AppendCStr(shown);
      } else if (IsPart(part, "QZV_ATTCHTYPE")) {
        AppendRowText(row.attachmentType.GetTextOrEmpty(), out);
      } else if (BeginsWith(part, "QZV_ATTCH")) {
        // Stands after the more exact attachment tags because its prefix covers them too. The two
        // words match the image names "attach.gif" and "spcr.gif" of the built-in row.
        out.Append(attachment ? "attach" : "spcr");
      } else if (IsPart(part, "QZV_STATE")) {
        AppendStateWords(row.flags, out);
      } else if (IsPart(part, "QZV_ACTIONNAME")) {
        // Names the action that reverses the present state, with deletion ahead of the flag: a
        // message both deleted and flagged offers "Undelete". QZV_ACTION must follow the same
        // order so that label and command agree.
        out.Append(deleted ? "Undelete" : flagged ? "Unflag" : "Flag");
      } else if (IsPart(part, "QZV_ACTION")) {
        out.Append(deleted ? "undel" : flagged ? "unflg" : "flg");
      } else if (IsPart(part, "QZV_MOD")) {
        // Gives one word, the first that applies, unlike QZV_STATE, which joins them. An unseen
        // message that was answered is "new"; a seen one with no other state gives nothing.
        out.Append(deleted                                ? "del"
                   : !seen                                ? "new"
                   : (row.flags & kFlagAnswered) != 0     ? "ans"
                   : (row.flags & kFlagForwarded) != 0    ? "fwd"
                                                          : "");
      } else if (IsPart(part, "QZV_FROMADDR")) {
        limited(row.senderAddress.GetTextOrEmpty(), -1, nullptr);
      } else if (IsPart(part, "QZV_FROM")) {
        sender();
      } else if (IsPart(part, "QZV_SUBJ")) {
        // Subject and snippet are written without escaping, so the row must already hold them as
        // HTML. ExtractSnippetText ends with that step for the snippet.
        out.AppendCStr(row.subject);
      } else if (IsPart(part, "QZV_CONT")) {
        out.AppendCStr(row.snippet);
      } else if (IsPart(part, "QZV_DATE")) {
        AppendRowDate(row.date, out);
      } else if (IsPart(part, "QZV_SIZE")) {
        AppendRowSize(row.size, out);
      } else if (IsPart(part, "QZV_FLDR")) {
        out.AppendInt(row.folderIndex);
      } else if (IsPart(part, "QZV_TO")) {
        CStr cut;
        // The temporary recipient text lives until the end of this statement, so its pointer is
        // valid during the call. A longer recipient comes out as "Bob Jones &lt;bob@ex...", 17
        // counted characters and the dots.
        WriteLimitedText(RecipientText(row.recipient).GetTextOrEmpty(), kRecipientCut, cut, 3, kEllipsis, nullptr);
        AppendRowText(cut.GetTextOrEmpty(), out);
      } else {
        out.Append(kUnknownRowTag);
      }
    }
    return;
  }

  // A row with number 0 keeps all its cells but gets no id, checkbox or flag button.
  const bool listed = row.number != 0;
  // Without inline scripts the page's script marks the rows by their class and ids.
  const bool handlers = UsesInlineScripts();
  out.Append("<div ");
  if (listed) {
    out.AppendFormat(" class=\"elr\" id=\"row%ld\"", static_cast<long>(rowNumber));
    if (handlers) {
      out.AppendFormat(" onmouseout=\"rof(%ld);\" onmouseover=\"ron(%ld);\"", static_cast<long>(rowNumber),
                       static_cast<long>(rowNumber));
    }
  }
  out.Append(">\r\n<div class=\"elc\">");
  if (listed) {
    // The key is part of the checkbox's name as well as its value, "chk42:2" and "42:2", while its
    // id uses the row number that the page's script works with.
    const CStr key = KeyOf(row, "");
    out.Append("<input class=\"elcb\" type=\"checkbox\" name=\"chk");
    out.AppendCStr(key);
    out.Append("\" value=\"");
    out.AppendCStr(key);
    out.AppendChar('"');
    if (handlers) out.AppendFormat(" onclick=\"sr(%ld);\"", static_cast<long>(rowNumber));
    out.AppendFormat(" id=\"chk%ld\">", static_cast<long>(rowNumber));
  }
  out.Append("</div>\r\n<div class=\"elp\">");
  out.Append(importance == kInfoLowImportance    ? "<img title=\"Low\" alt=\"Low\" src=\"img/low.gif\">"
             : importance == kInfoHighImportance ? "<img title=\"High\" alt=\"High\" src=\"img/high.gif\">"
                                                 : "&nbsp;");
  out.Append("</div><div class=\"els\">");
  out.Append(sensitivity == kInfoPersonal ? "<img alt=\"Personal\" title=\"Personal\" src=\"img/personal.gif\">"
             : sensitivity == kInfoPrivate ? "<img alt=\"Private\" title=\"Private\" src=\"img/private.gif\">"
             : sensitivity == kInfoConfidential
                 ? "<img alt=\"Company confidential\" title=\"Company confidential\" src=\"img/confidential.gif\">"
                 : "&nbsp;");
  out.Append("</div>\r\n<div class=\"ela\">");
  out.Append(attachment ? "<img alt=\"Attachment\" src=\"img/attach.gif\">" : "&nbsp;");
  out.Append("</div>\r\n<div class=\"eli\">");
  if (listed) {
    // The name is put together from the state, so an image file has to exist for each combination
    // that can occur: a seen, flagged message asks for "img/emlflg.gif".
    CStr image(seen ? "img/eml" : "img/emlunr");
    if (deleted) image.Append("del");
    if ((row.flags & kFlagAnswered) != 0) image.Append("ans");
    if ((row.flags & kFlagForwarded) != 0) image.Append("fwd");
    if (flagged) image.Append("flg");
    image.Append(".gif");
    const char* title = deleted ? "Undelete email" : flagged ? "Unflag email" : "Flag email";
    // Title and command are chosen in the same order, deleted before flagged, and must change
    // together.
    const CStr prm = KeyOf(row, deleted ? "undel" : flagged ? "unflg" : "flg");
    WriteImageButton(image.GetTextOrEmpty(), title, "eml", prm.GetTextOrEmpty(), out, 0);
  } else {
    out.Append("<img alt=\"Spacer\" SRC=\"img/spcr.gif\" HEIGHT=20>");
  }
  out.Append("</div>\r\n");

  // One class for the text cells: deleted overrides unseen, then come unseen, answered and
  // forwarded, the order of QZV_MOD. A seen message with none of these has no state class.
  const char* state = !seen ? "emlnew" : nullptr;
  if (deleted) state = "emldel";
  if (state == nullptr && (row.flags & kFlagAnswered) != 0) state = "emlans";
  if (state == nullptr && (row.flags & kFlagForwarded) != 0) state = "emlfwd";
  const CStr key = KeyOf(row, "");
  // Without a sender the link and the reply and forward buttons are left out, but their cells are
  // still written so the columns keep their places.
  const bool hasSender = row.senderDisplay.GetLength() > 0;

  WriteCellStart(out, "elf", state);
  if (hasSender) {
    CStr text;
    const bool whole = CountedLength(row.senderDisplay.GetTextOrEmpty()) <= kSenderWhole;
    WriteLimitedText(row.senderDisplay.GetTextOrEmpty(), whole ? -1 : kSenderCut, text, whole ? 0 : 3,
                     whole ? nullptr : kEllipsis, kRowDropSet);
    // The full address travels as the link's title, so it remains available when the visible name
    // is cut.
    WriteActionLink(text.GetTextOrEmpty(), "se", key.GetTextOrEmpty(), out, row.senderAddress.GetTextOrEmpty(),
                    nullptr, false);
  }
  out.Append("</div>\r\n");
  WriteCellStart(out, "elrpl", state);
  if (hasSender) {
    WriteImageButton("img/minirply.gif", "Reply to email", "eml", KeyOf(row, "rply").GetTextOrEmpty(), out, 0);
  }
  out.Append("</div>\r\n");
  WriteCellStart(out, "elfwd", state);
  if (hasSender) {
    WriteImageButton("img/minifwd.gif", "Forward email", "eml", KeyOf(row, "fwd").GetTextOrEmpty(), out, 0);
  }
  out.Append("</div>\r\n");
  WriteCellStart(out, "elsu", state);
  WriteActionLink(row.subject.GetTextOrEmpty(), "se", key.GetTextOrEmpty(), out, nullptr, nullptr, false);
  out.Append("</div>\r\n");
  WriteCellStart(out, "eld", state);
  AppendRowDate(row.date, out);
  out.Append("</div>\r\n");
  WriteCellStart(out, "elsz", state);
  AppendRowSize(row.size, out);
  out.Append("</div>\r\n");
  WriteCellStart(out, "elt", state);
  {
    const CStr recipient = RecipientText(row.recipient);
    const bool whole = CountedLength(recipient.GetTextOrEmpty()) <= kCellRecipientWhole;
    CStr cut;
    WriteLimitedText(recipient.GetTextOrEmpty(), whole ? -1 : kCellRecipientWhole, cut, whole ? 0 : 3,
                     whole ? nullptr : kEllipsis, nullptr);
    AppendRowText(cut.GetTextOrEmpty(), out);
  }
  out.Append("</div>\r\n");
  out.Append("</div>\r\n");
}

// --- Snippets --------------------------------------------------------------------------------

void CWebMailMessageList::ExtractSnippet(const CHeaderLines& headers, const CStr& message, const char* subject,
                                         CStr& out, const char* pageCharset) {
  // The limit is measured in bytes of the subject as passed: 119 still gets a snippet, 120 does
  // not. As with the other early returns, out is left untouched.
  if (subject != nullptr && std::strlen(subject) >= static_cast<size_t>(kSnippetSubjectLimit)) return;
  const std::string_view whole(message.GetTextOrEmpty(), static_cast<size_t>(message.GetLength()));
  const size_t headerEnd = whole.find("\r\n\r\n");
  if (headerEnd == std::string_view::npos) return;
  const std::string_view body = whole.substr(headerEnd + 4);

  const char* type = headers.GetValue(13, "Content-Type:");
  // A second pointer, because IsTextContentType advances the one it is given while type is still
  // needed for the null test.
  const char* typeValue = type;
  CStr contentType;
  CStr encoding;
  std::string_view text;
  // A message without a Content-Type is plain text (RFC 2045).
  if (type == nullptr || IsTextContentType(typeValue)) {
    contentType.AssignCString(type != nullptr ? typeValue : "text/plain");
    const char* transfer = headers.GetValue(26, "Content-Transfer-Encoding:");
    encoding.AssignCString(transfer != nullptr ? transfer : "");
    text = body.substr(SkipBlankLines(body, 0));
  } else {
    size_t at = 0;
    for (;;) {
      // Searches the raw body for the header name instead of following the boundaries, so text
      // parts inside nested multiparts are found as well. The first text part wins.
      const char* found = MemFindNoCase(body.data() + at, static_cast<int32_t>(body.size() - at), "Content-Type:", 13);
      if (found == nullptr) return;
      at = static_cast<size_t>(found - body.data());
      const char* value = found + 13;
      if (!IsTextContentType(value)) {
        // Moves past the name just found; otherwise the next search would find the same one again
        // and the loop would not end.
        at += 13;
        continue;
      }
      const size_t blank = body.find("\r\n\r\n", at);
      if (blank == std::string_view::npos) return;
      // The part's header block: from the line after its boundary (or the blank line
      // before it) to the blank line, whichever header comes first.
      size_t partStart = body.rfind("\n--", at);
      const size_t previousBlank = body.rfind("\r\n\r\n", at);
      if (partStart == std::string_view::npos || (previousBlank != std::string_view::npos && previousBlank > partStart)) {
        partStart = previousBlank;
      }
      // The first part's boundary can open the body with no line feed in front and no blank line
      // before it. Neither search finds it then, and the block starts at 0.
      if (partStart == std::string_view::npos) partStart = 0;
      // blank points at the CR that ends the last header line; the extra 2 keep that line's CR LF
      // in the block.
      const std::string_view partHeaders = body.substr(partStart, blank - partStart + 2);
      // Takes everything up to the blank line, not just the first line, so a charset on a folded
      // continuation line is included.
      contentType.SetBytes(static_cast<int32_t>(blank - (value - body.data())), value);
      const std::string_view transfer = HeaderIn(partHeaders, "Content-Transfer-Encoding:");
      encoding.SetBytes(static_cast<int32_t>(transfer.size()), transfer.data());
      text = body.substr(SkipBlankLines(body, blank + 4));
      break;
    }
  }
  // Applies to single-part messages too: a blank line followed by "--" ends the text, which
  // already cuts an "-----Original Message-----" block set off that way.
  const size_t end = text.find("\r\n\r\n--");
  if (end != std::string_view::npos) text = text.substr(0, end);
  CStr snippet(static_cast<int32_t>(text.size()), text.data());
  ExtractSnippetText(contentType.GetTextOrEmpty(), encoding.GetTextOrEmpty(), subject, snippet, pageCharset);
  out.AppendCStr(snippet);
}

void CWebMailMessageList::ExtractSnippetText(const char* contentType, const char* encoding, const char* subject,
                                             CStr& text, const char* pageCharset) {
  const char* type = contentType != nullptr ? contentType : "";
  CStr charset;
  CharsetOfContentType(type, charset);

  const char* transfer = encoding != nullptr ? encoding : "";
  while (*transfer == ' ' || *transfer == '\t') transfer++;
  // Encodings are named in any case (RFC 2045).
  if (strncasecmp(transfer, "quoted-printable", 16) == 0 && text.GetLength() > 0) {
    // Decodes in place; the returned length is then used to trim what is left of the longer
    // encoded text.
    const int32_t length = QuotedPrintableDecode(text.GetLength(), text.GetData(), false);
    text.KeepMid(0, length);
  } else if (strncasecmp(transfer, "base64", 6) == 0) {
    text.FromBase64();
  }
  const char* subtype = std::strchr(type, '/');
  // Must follow the transfer decoding, since tags may be encoded, and precede the cuts below, so
  // that the snippet's length is spent on visible text.
  if (subtype != nullptr && strncasecmp(subtype + 1, "html", 4) == 0) HtmlToText(text);
  const int32_t from = charset.GetLength() > 0 ? CharsetIdFromMimeName(charset.GetTextOrEmpty()) : -1;
  const int32_t to = pageCharset != nullptr && *pageCharset != 0 ? CharsetIdFromMimeName(pageCharset) : -1;
  // An unnamed or unknown charset on either side leaves the bytes as they are. With both known,
  // the byte E9 of an iso-8859-1 part becomes "é" on a UTF-8 page.
  if (from >= 0 && to >= 0 && from != to) {
    CCharsetConverter converter(from, to, -1);
    converter.SetEntityMode(false);
    converter.ConvertString(from, to, text);
  }
  if (const char* marker = FindOriginalMessageMarker(text)) text.KeepMid(0, static_cast<int32_t>(marker - text.GetTextOrEmpty()));
  // A body that repeats the subject at its start would show it twice in the list: under "Hello",
  // the text "hello world and more" goes on as "world and more".
  if (subject != nullptr && *subject != 0) text.StripPrefixNoCase(static_cast<int32_t>(std::strlen(subject)), subject, false);
  if (text.GetData() != nullptr) {
    StrCollapseWhitespace(text.GetData());
    StrCollapseChars(text.GetData(), kSnippetRuns, '-');
    // The two calls above shorten the characters through a bare pointer and cannot update the
    // string's length, so it is rebuilt from its terminator before the length is used.
    text = CStr(text.GetTextOrEmpty());
  }
  if (text.GetLength() > kSnippetLength) text.KeepMid(0, kSnippetLength);
  // Drops the last word, which the cut may have split. This happens to short texts too: "one two
  // three" gives "one two", while a single word without a blank stays.
  if (const char* space = std::strrchr(text.GetTextOrEmpty(), ' ')) text.KeepMid(0, static_cast<int32_t>(space - text.GetTextOrEmpty()));
  // Comes last so that no cut can split an entity; the escaped snippet may therefore be longer
  // than kSnippetLength.
  EscapeHtmlText(text, false);
}
