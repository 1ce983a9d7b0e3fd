// CWebMailMessageView's compose form: the header fields, the From selector, the body's
// text area with the quoted message, the buttons, the attachment controls and the
// addresses offered for completion (see web_mail_message_view.h).
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <unordered_set>

#include "mailserver/webapps/webmail/web_mail_area.h"
#include "mailserver/webapps/webmail/web_mail_compose_fields.h"
#include "mailserver/webapps/webmail/web_mail_header_html.h"
#include "mailserver/webapps/webmail/web_mail_message_view.h"
#include "mailserver/webapps/webmail/web_mail_message_view_drawing.h"
#include "mailserver/webapps/webmail/web_mail_past_bounds.h"
#include "mailserver/webapps/webmail/web_mail_template_tags.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/header_lines.h"
#include "shared/base/strings/str_edit.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/addresses/email_address_list.h"
#include "shared/email/headers/header_words.h"
#include "shared/email/html/html_document.h"
#include "shared/email/message/email.h"
#include "shared/storage/xml/xml_node.h"
#include "shared/stores/mailboxes/mailbox.h"
#include "shared/users/user_database.h"
#include "shared/web/auth/web_session.h"
#include "shared/web/interface/form_text_charset.h"
#include "shared/web/interface/request_tags.h"
#include "shared/web/interface/text_with_code_table.h"
#include "shared/web/interface/web_request_context.h"
#include "shared/web/templates/template.h"

namespace {

// The text escaped for the inside of a text area or an element.
void AppendElementText(const char* text, CStr& out) {
  // Null counts as empty text. Quotes stay as they are, so the result fits element content but not
  // an attribute value. With "&" escaped too, a typed "&lt;" comes back as those four characters,
  // and a "</textarea>" in a quoted mail cannot end the field.
  for (const char* c = text != nullptr ? text : ""; *c != 0; c++) {
    if (*c == '&') {
      out.Append("&amp;");
    } else if (*c == '<') {
      out.Append("&lt;");
    } else if (*c == '>') {
      out.Append("&gt;");
    } else {
      out.AppendChar(*c);
    }
  }
}

// A header value of a whole message (null and "" alike give "").
CStr EmailHeader(CEmail* email, const char* name) {
  // The name carries its colon, as in "Cc:", and the length passed leaves out the terminating
  // zero.
  const char* value = email != nullptr ? email->FindHeaderValue(static_cast<int32_t>(std::strlen(name)), name) : nullptr;
  CStr text(value != nullptr ? value : "");
  text.Trim();
  return text;
}

constexpr char kFormUtf8[] = "UTF-8";
// Stands in for a page without a charset, and for a body that names none.
constexpr char kDefaultPageCharset[] = "ISO-8859-1";

// A null charset falls back to the default; an empty string is passed on unchanged.
const char* PageCharset(const char* charset) { return charset != nullptr ? charset : kDefaultPageCharset; }

// An encoded header text decoded into UTF-8. The form is written in UTF-8 and put into
// the page's charset whole (AppendInPageCharset), so a character the page lacks reaches the
// browser as a reference and comes back when the form is posted.
CStr Decoded(const CStr& value) {
  return CStr(HeaderTextToUtf8(value.GetTextOrEmpty(), nullptr).c_str());
}

// Markup written in UTF-8 appended in the page's charset.
void AppendInPageCharset(CStr& markup, const char* charset, CStr& out) {
  // The conversion changes markup in place, so callers pass a local string they need no more.
  // Converting piece by piece matters: out already holds text in the page's charset, which a
  // second conversion would garble.
  ConvertToPageCharset(markup, kFormUtf8, PageCharset(charset));
  out.AppendCStr(markup);
}

// An image button with its title also as text beside the icon: an icon alone says
// nothing to a user who does not know it.
void AppendLabelledButton(const CStr& button, const char* title, CStr& out) {
  // The search is case-sensitive and takes the first "</a>". Putting the title before it makes the
  // text part of the link, so a click on the words works like one on the icon.
  const char* close = std::strstr(button.GetTextOrEmpty(), "</a>");
  if (close == nullptr) {
    out.AppendCStr(button);
    return;
  }
  out.AppendBytes(static_cast<int32_t>(close - button.GetTextOrEmpty()), button.GetTextOrEmpty());
  out.AppendChar(' ');
  AppendHtmlValue(title, out);
  // close points into button's own buffer, so button must stay unchanged until this tail is
  // appended.
  out.Append(close);
}

int32_t LineCount(const char* text) {
  // A line break at the very end opens no new line: "a\r\nb\r\n" counts 2, and an empty text
  // counts 1. The text must not be null.
  int32_t lines = 1;
  for (const char* c = text; *c != 0; c++) {
    if (*c == '\n' && c[1] != 0) lines++;
  }
  return lines;
}

// "name <address>" (or the bare address) of a parsed address, as a user would type it:
// the display name decoded (UTF-8), in double quotes only where it holds a character
// that would end it.
void AppendReplyAddress(CEmailAddress& address, CStr& out) {
  const char* mail = address.GetAddress() != nullptr ? address.GetAddress() : "";
  // Decoded first, so that the comparison and the search for special characters below work on the
  // text the user will see, not on its encoded form.
  const CStr name = Decoded(CStr(address.GetRawDisplayName()));
  if (name.GetLength() > 0 && strcasecmp(name.GetTextOrEmpty(), mail) != 0) {
    // "Baker, Bob" needs the quotes, since its comma would split the name into two entries once
    // the form is posted. "Ann" goes without them.
    if (std::strpbrk(name.GetTextOrEmpty(), "()<>@,;:\\.[]\"") != nullptr) {
      // A quoted string escapes only its quote and backslash (RFC 5322 3.2.4).
      out.AppendChar('"');
      for (const char* c = name.GetTextOrEmpty(); *c != 0; c++) {
        // The name A"B, C comes out as "A\"B, C", so its inner quote does not close the string.
        if (*c == '"' || *c == '\\') out.AppendChar('\\');
        out.AppendChar(*c);
      }
      out.AppendChar('"');
    } else {
      out.AppendCStr(name);
    }
    out.Append(" <");
    out.Append(mail);
    out.AppendChar('>');
    return;
  }
  out.Append(mail);
}

// An address header of a message as the form shows it: each address as a reply names
// it, joined by ", ".
CStr EditableAddresses(const CStr& value) {
  CStr result;
  if (value.GetLength() == 0) return result;
  // Parse is given the buffer of a working copy, because value is const.
  CStr text(value);
  CEmailAddressList addresses;
  addresses.Parse(text.GetData());
  for (int32_t n = 0; n < addresses.count; n++) {
    CEmailAddress* address = addresses.items[n];
    // Skipped before the separator is written, so an entry without an address leaves no stray
    // comma behind.
    if (address == nullptr || address->GetAddress() == nullptr || *address->GetAddress() == 0) continue;
    if (result.GetLength() > 0) result.Append(", ");
    AppendReplyAddress(*address, result);
  }
  return result;
}

// The header whose addresses a reply goes to: Reply-To when it names one, else From
// (RFC 5322 3.6.2: the author asks for replies there).
const char* ReplyHeader(const CHeaderLines* headers) {
  // The test runs on the parsed addresses, not on the raw header, so a Reply-To that is present
  // but names nobody still yields From. The result is a string literal, colon included, which
  // callers can keep and use as a lookup name.
  return EditableAddresses(UnfoldedHeaderValue(headers, "Reply-To:")).GetLength() > 0 ? "Reply-To:" : "From:";
}

}  // namespace

// Returns true once a tag is dealt with, even if it wrote nothing, and false to leave the tag to
// the caller. The tags down to the check of composing are consumed in the plain view as well,
// where the controls come out blank. tabIndex rises as controls are written, so the tab order
// follows the order of the tags in the template.
bool CWebMailMessageView::WriteComposeTag(Drawing& drawing, const char* token, int32_t index, CStr& out) {
  CTemplate& page = drawing.page;
  const bool composing = mode != kViewModeView;
  // Option n of this tag in the template, or the fallback when it is missing or empty. It returns
  // a std::string because the option list the text points into is freed on return.
  const auto option = [&page, index](int32_t n, const char* fallback) {
    std::unique_ptr<CSZList> options = WebMailTagOptions(page, index);
    const char* text = options != nullptr && n < options->GetCount() ? options->GetAt(n) : nullptr;
    return std::string(text != nullptr && *text != 0 ? text : fallback);
  };
  // May be null; EmailHeader accepts that, and the branches that use the message directly check it
  // first.
  CEmail* working = drawing.working.get();
  if (IsWebMailTag(token, "QZV_EMAIL_COMPOSE_BUTTON_SAVE") || IsWebMailTag(token, "QZV_EMAIL_COMPOSE_BUTTON_SEND")) {
    const bool save = IsWebMailTag(token, "QZV_EMAIL_COMPOSE_BUTTON_SAVE");
    if (composing) {
      const std::string title = option(0, save ? "Save" : "Send");
      CStr button;
      WriteImageButton(save ? "img/btnsave.gif" : "img/btnsend.gif", title.c_str(), "eml", save ? "save" : "send", button,
                       tabIndex++);
      AppendLabelledButton(button, title.c_str(), out);
    }
    return true;
  }
  if (IsWebMailTag(token, "QZV_EMAIL_COMPOSE_ERROR")) {
    // Tied to the state and not to composing. States count from 1 and options from 0, so state 1
    // shows option 0. Just kComposeNotSent has a built-in text; another state shows nothing if the
    // template gives no option for it.
    if (composeState > 0) {
      const std::string text = option(composeState - 1, composeState == kComposeNotSent ? kComposeNotSentText : "");
      AppendHtmlValue(text.c_str(), out);
    }
    return true;
  }
  if (IsWebMailTag(token, "QZV_EMAIL_ATTACHMENTBUTTON")) {
    if (composing) {
      const std::string title = option(0, "Attach");
      CStr button;
      WriteImageButton("img/emlattach.gif", title.c_str(), "upload", "", button, tabIndex++);
      AppendLabelledButton(button, title.c_str(), out);
    }
    return true;
  }
  if (IsWebMailTag(token, "QZV_EMAIL_ATTACHMENTCONTROL")) {
    if (composing) {
      // The field name is the one under which the browser posts the file's part.
      out.Append("<input class=\"emailattachedit\" type=\"file\" name=\"frmattachfile\" size=\"40\" tabindex=\"");
      out.AppendInt(tabIndex++);
      out.Append("\" >");
    }
    return true;
  }
  if (IsWebMailTag(token, "QZV_EMAIL_ADDRESSBOOKTO") || IsWebMailTag(token, "QZV_EMAIL_ADDRESSBOOKCC") ||
      IsWebMailTag(token, "QZV_EMAIL_ADDRESSBOOKBCC")) {
    if (!composing) return true;
    const char* field = IsWebMailTag(token, "QZV_EMAIL_ADDRESSBOOKTO")   ? "frmto"
                        : IsWebMailTag(token, "QZV_EMAIL_ADDRESSBOOKCC") ? "frmcc"
                                                                          : "frmbcc";
    const char* label = std::strcmp(field, "frmto") == 0 ? "To:" : std::strcmp(field, "frmcc") == 0 ? "Cc:" : "Bcc:";
    // The field name serves three times: for To, the anchor and the first argument of fnAB are
    // "abfrmto", and formfield is "frmto", the input the picked addresses belong to.
    out.AppendFormat("<A NAME=\"ab%s\" /><A HREF=\"javascript:fnAB('ab%s','form=frmwmev&formfield=%s&formfieldname=%s')\">"
                     "<IMG TITLE=\"Address book\" ALT=\"Address book\" BORDER=\"0\" SRC=\"img/ab.gif\"></A>",
                     field, field, field, label);
    return true;
  }
  if (IsWebMailTag(token, "QZV_ADDRESSBOOK_EMAIL_CSV")) {
    if (composing) WriteAddressBookList(drawing, out);
    return true;
  }
  // The tags below also make sense for a message that is merely shown, so outside the form they
  // are left to the caller.
  if (!composing) return false;
  if (IsWebMailTag(token, "QZV_EMAIL_HEADER_FROM")) {
    WriteFromSelect(drawing, out);
  } else if (IsWebMailTag(token, "QZV_EMAIL_HEADER_TO")) {
    WriteToField(drawing, out);
  } else if (IsWebMailTag(token, "QZV_EMAIL_HEADER_CC")) {
    // Only a draft fills this field. A reply to all puts the original's Cc addresses into To
    // instead.
    const CStr cc = mode == kViewModeEdit ? EditableAddresses(EmailHeader(working, "Cc:")) : CStr();
    CStr field;
    WriteFormField(cc.GetTextOrEmpty(), field, "frmcc", std::min(6, LineCount(cc.GetTextOrEmpty())), tabIndex++, "wick");
    AppendInPageCharset(field, drawing.charset, out);
  } else if (IsWebMailTag(token, "QZV_EMAIL_HEADER_BCC")) {
    // A draft's blind copies are the recipients that neither To nor Cc names.
    CStr bcc;
    if (mode == kViewModeEdit && working != nullptr) {
      // To and Cc are joined with a comma so that one parse covers both. With To bob and Cc cy,
      // the recipients bob, cy and dan leave "dan, " for this field.
      CStr header = EmailHeader(working, "To:");
      header.Append(",");
      header.AppendCStr(EmailHeader(working, "Cc:"));
      CEmailAddressList named;
      if (header.GetData() != nullptr) named.Parse(header.GetData());
      for (int32_t n = 0; n < working->GetRecipientCount(); n++) {
        const char* recipient = working->GetRecipient(n);
        if (recipient == nullptr || named.ContainsText(recipient)) continue;
        bcc.Append(recipient);
        bcc.Append(", ");
      }
    }
    WriteFormField(bcc.GetTextOrEmpty(), out, "frmbcc", 1, tabIndex++, "wick");
  } else if (IsWebMailTag(token, "QZV_EMAIL_HEADER_SUBJECT")) {
    CStr subject;
    if (mode == kViewModeEdit) {
      subject = Decoded(EmailHeader(working, "Subject:"));
    } else if (mode != kViewModeNew) {
      const CStr original = Decoded(UnfoldedHeaderValue(drawing.headers.get(), "Subject:"));
      const char* prefix = mode == kViewModeForward ? "Fw: " : "Re: ";
      // Exactly the first four characters are compared, case included. A reply to "Re: Plan" keeps
      // its subject, while forwarding it gives "Fw: Re: Plan".
      if (std::strncmp(original.GetTextOrEmpty(), prefix, 4) != 0) subject.AssignCString(prefix);
      subject.AppendCStr(original);
    }
    CStr field;
    WriteFormField(subject.GetTextOrEmpty(), field, "frmsubj", 1, tabIndex++, nullptr);
    AppendInPageCharset(field, drawing.charset, out);
  } else if (IsWebMailTag(token, "QZV_EMAIL_HEADER_DATE")) {
    CStr date;
    date.SetDate(ReadSystemClock(), true);
    AppendHtmlValue(date.GetTextOrEmpty(), out);
  } else if (IsWebMailTag(token, "QZV_EMAIL_HEADER_DISPLAYNAME")) {
    CStr name;
    AppendHtmlValue(drawing.user != nullptr ? drawing.user->GetDisplayName() : "", name);
    // Done after the escaping; the other way round, the ampersand of "&nbsp;" would itself be
    // escaped.
    name.ReplaceAll(" ", "&nbsp;");
    out.AppendCStr(name);
  } else if (IsWebMailTag(token, "QZV_EMAIL_HEADER_IMPORTANCE") || IsWebMailTag(token, "QZV_EMAIL_HEADER_SENSITIVITY")) {
    const bool importance = IsWebMailTag(token, "QZV_EMAIL_HEADER_IMPORTANCE");
    const CHeaderLines* headers = drawing.headers.get();
    // A draft shows its own setting. The other modes read the original's headers, so a reply
    // starts with the importance and sensitivity of the message it answers.
    CStr value = mode == kViewModeEdit ? EmailHeader(working, importance ? "Importance:" : "Sensitivity:")
                                       : UnfoldedHeaderValue(headers, importance ? "Importance:" : "Sensitivity:");
    static constexpr const char* kImportance[] = {"High", "Low", "Normal"};
    static constexpr const char* kSensitivity[] = {"Company-confidential", "Private", "Personal", "Normal"};
    const char* const* values = importance ? kImportance : kSensitivity;
    const int32_t count = importance ? 3 : 4;
    int32_t selected = count - 1;
    if (importance) {
      const int32_t level = ParseImportance(value.GetTextOrEmpty());
      // The index follows the order of kImportance: a positive level picks High, a negative one
      // Low, zero Normal.
      selected = level > 0 ? 0 : level < 0 ? 1 : 2;
    } else {
      const int32_t level = ParseSensitivity(value.GetTextOrEmpty());
      // Levels run against the order of kSensitivity: 3 is entry 0, 2 is entry 1, 1 is entry 2,
      // and the rest fall to Normal, entry 3. Reordering the table means changing this line too.
      selected = level == 3 ? 0 : level == 2 ? 1 : level == 1 ? 2 : 3;
    }
    out.Append(importance ? "<SELECT tabindex=2 NAME=frmimp SIZE=1>" : "<SELECT tabindex=3 NAME=frmsens SIZE=1>");
    for (int32_t n = 0; n < count; n++) {
      // From the second entry on, the piece first closes the option before it; the last one is
      // closed after the loop.
      out.Append(n > 0 ? "</OPTION><OPTION VALUE=" : "<OPTION VALUE=");
      out.Append(values[n]);
      out.Append(n == selected ? " SELECTED>" : ">");
      // The template can translate the label, but the posted VALUE stays the English word from the
      // table.
      AppendHtmlValue(option(n, values[n]).c_str(), out);
    }
    out.Append("</OPTION></SELECT>");
  } else if (IsWebMailTag(token, "QZV_EMAIL_CONTENT")) {
    WriteContentArea(drawing, out);
  } else if (IsWebMailTag(token, "QZV_EMAIL_ATTACHMENTS")) {
    // A new message that has no stored working message yet has no attachments to list.
    if (working != nullptr && (mode != kViewModeNew || workingMessage >= 0)) {
      WriteAttachmentList(drawing.ctx, attachmentTemplate, mode, *working, workingMessage >= 0, nullptr, out,
                          drawing.inlineImages);
    }
  } else {
    return false;
  }
  return true;
}

// The preselected address is settled in steps, later ones winning: the account's own address, then
// the one that fits the original or the draft, then the user's "emlrplyto" setting. Only then is
// the control written.
void CWebMailMessageView::WriteFromSelect(Drawing& drawing, CStr& out) {
  CSZList senders;
  ListSenderAddresses(drawing.ctx, senders);
  CUserAccount* user = drawing.user;
  CStr selected(user != nullptr ? user->GetEmail() : "");
  if (mode == kViewModeReply || mode == kViewModeReplyAll || mode == kViewModeForward) {
    // The address the answered message was sent to.
    const CStr to = UnfoldedHeaderValue(drawing.headers.get(), "To:");
    for (int32_t n = 0; n < senders.GetCount(); n++) {
      // The order of the senders decides, not that of the header: with senders a@x and b@x and To
      // "b@x, a@x", a@x is selected.
      if (StrFindNoCaseForwarder(to.GetTextOrEmpty(), senders.GetAt(n)) != nullptr) {
        selected.AssignCString(senders.GetAt(n));
        break;
      }
    }
  } else if (mode == kViewModeEdit && drawing.working != nullptr) {
    CEmailAddress from(EmailHeader(drawing.working.get(), "From:").GetTextOrEmpty(), drawing.charset);
    // A draft's From counts only while it is still among the user's sender addresses; otherwise
    // the account's address stays selected.
    if (from.GetAddress() != nullptr && senders.ContainsNoCase(from.GetAddress())) selected.AssignCString(from.GetAddress());
  }
  CStr preferred;
  HeaderLineValue(user != nullptr ? user->GetField("emlrplyto") : nullptr, preferred);
  // Not checked against the senders. If the setting names none of them, no option is marked and
  // the browser shows the first.
  if (preferred.GetLength() > 0) selected = preferred;
  // Nothing to choose from: the address is shown as plain text and posted by a hidden field, so
  // frmfrom arrives in both layouts. With no sender at all, the address selected above is used. No
  // tab position is taken.
  if (senders.GetCount() <= 1) {
    const char* only = senders.GetCount() == 1 ? senders.GetAt(0) : selected.GetTextOrEmpty();
    AppendHtmlValue(only, out);
    out.Append("<INPUT TYPE=HIDDEN NAME=\"frmfrom\" VALUE=\"");
    AppendHtmlValue(only, out);
    out.Append("\">");
    return;
  }
  out.Append("<select size=1  class=\"emailheaderedit\" tabindex=\"");
  out.AppendInt(tabIndex++);
  out.Append("\" name=\"frmfrom\">");
  for (int32_t n = 0; n < senders.GetCount(); n++) {
    // The options have no VALUE, so the browser posts the text of the one chosen.
    out.Append(strcasecmp(senders.GetAt(n), selected.GetTextOrEmpty()) == 0 ? "<OPTION SELECTED >" : "<OPTION >");
    AppendHtmlValue(senders.GetAt(n), out);
    out.Append("</OPTION>");
  }
  out.Append("</SELECT>");
}

// New messages and forwards start with an empty field; the replies and the draft fill it below.
void CWebMailMessageView::WriteToField(Drawing& drawing, CStr& out) {
  CStr to;
  int32_t rows = 1;
  // A reply to all goes to To and Cc as well.
  const char* author = ReplyHeader(drawing.headers.get());
  if (mode == kViewModeReply) {
    to = EditableAddresses(UnfoldedHeaderValue(drawing.headers.get(), author));
  } else if (mode == kViewModeReplyAll) {
    CEmailAddressList all;
    // This order is the order in the field: the other recipients, the author, then the copies. An
    // address already collected is not added again.
    for (const char* name : {"To:", author, "Cc:"}) {
      CStr value = UnfoldedHeaderValue(drawing.headers.get(), name);
      if (value.GetData() == nullptr) continue;
      CEmailAddressList some;
      some.Parse(value.GetData());
      all.MoveUniqueFrom(some);
    }
    CSZList own;
    ListSenderAddresses(drawing.ctx, own);
    for (int32_t n = 0; n < all.count; n++) {
      CEmailAddress* address = all.items[n];
      // The user's own addresses are left out, so an answer to all does not come back to its
      // sender. If nobody else is named, the field stays empty.
      if (address == nullptr || own.ContainsNoCase(address->GetAddress())) continue;
      AppendReplyAddress(*address, to);
      to.Append(", ");
    }
    // Takes off the last blank but keeps the comma: "a@x, b@x, " becomes "a@x, b@x,". The length
    // check keeps an empty field from asking for a length of -1.
    if (to.GetLength() > 0) to.KeepMid(0, to.GetLength() - 1);
  } else if (mode == kViewModeEdit) {
    to = EditableAddresses(EmailHeader(drawing.working.get(), "To:"));
    rows = std::min(6, LineCount(to.GetTextOrEmpty()));
  }
  CStr field;
  WriteFormField(to.GetTextOrEmpty(), field, "frmto", rows, tabIndex++, "wick");
  AppendInPageCharset(field, drawing.charset, out);
}

void CWebMailMessageView::WriteContentArea(Drawing& drawing, CStr& out) {
  // Written in UTF-8, then put into the page's charset whole (AppendInPageCharset). The
  // signature was posted on a settings page of the same charset.
  CStr sign;
  if (signature != nullptr && signature->GetLength() > 0) {
    CStr unquoted(*signature);
    // The setting is stored as a quoted string with escapes. It is decoded within its own buffer,
    // and the returned length cuts off what is left over.
    unquoted.KeepMid(0, StrUnquoteUnescape(unquoted.GetLength(), unquoted.GetData()));
    DecodePostedText(unquoted.GetTextOrEmpty(), PageCharset(drawing.charset), sign);
  }
  // The quoted message: a reply's or forward's original, a draft's own text.
  CEmail* source = mode == kViewModeEdit ? drawing.working.get()
                   : mode == kViewModeNew ? nullptr
                                           : drawing.email.get();
  CStr body;
  // The draft's text loads even when quoting is switched off, since it is the message itself and
  // not a quotation.
  if (source != nullptr && (includeMessage || mode == kViewModeEdit)) {
    CHtmlDocument document;
    CStr charset;
    source->GetBodyPlain(document, &charset, 0, nullptr);
    body.AssignCString(document.GetTextOrEmpty());
    // Text deeper in the parts than the body walk goes is quoted all the same.
    if (body.GetLength() == 0) ReadDeepText(*source, body, charset);
    // Comes after both ways of reading the body, because either one can set charset. From here on
    // body is UTF-8 like the rest of the area.
    ConvertToPageCharset(body, charset.GetLength() > 0 ? charset.GetTextOrEmpty() : kDefaultPageCharset, kFormUtf8);
    // A draft's text ends in the line break the message puts behind the typed text.
    if (mode == kViewModeEdit && body.GetLength() >= 2 && std::strcmp(body.GetTextOrEmpty() + body.GetLength() - 2, "\r\n") == 0) {
      body.KeepMid(0, body.GetLength() - 2);
    }
  }
  CStr quoteHeader;
  // Whether quoteHeader is empty also decides below if the body gets quote characters, so a
  // draft's text is left unmarked.
  if (includeMessage && (mode == kViewModeReply || mode == kViewModeReplyAll || mode == kViewModeForward)) {
    const CHeaderLines* headers = drawing.headers.get();
    quoteHeader.Append("\r\n\r\n");
    // Yields null for another kind of area, and then the built-in marker is used.
    auto* area = dynamic_cast<CWebMailArea*>(ownerArea);
    quoteHeader.Append(area != nullptr ? area->GetQuoteMarker().GetTextOrEmpty() : kWebMailQuoteMarker);
    quoteHeader.Append("\r\nFrom: ");
    quoteHeader.AppendCStr(Decoded(UnfoldedHeaderValue(headers, "From:")));
    quoteHeader.Append("\r\nTo: ");
    quoteHeader.AppendCStr(Decoded(UnfoldedHeaderValue(headers, "To:")));
    quoteHeader.Append("\r\nSent: ");
    quoteHeader.AppendCStr(UnfoldedHeaderValue(headers, "Date:"));
    quoteHeader.Append("\r\nSubject: ");
    quoteHeader.AppendCStr(Decoded(UnfoldedHeaderValue(headers, "Subject:")));
    quoteHeader.Append("\r\n");
  }
  CStr area;
  area.Append("<textarea  tabindex=");
  area.AppendInt(tabIndex++);
  area.Append(" id=\"content\"  name=\"frmcont\">");
  // Placed above the quotation. A draft is left out because its saved text already contains the
  // signature from when the form was first opened.
  if (sign.GetLength() > 0 && mode != kViewModeEdit) {
    // Browsers drop a line break that directly follows the opening textarea tag, so one of these
    // two remains visible as an empty line.
    area.Append("\r\n\r\n");
    AppendElementText(sign.GetTextOrEmpty(), area);
    area.Append("\r\n");
  }
  if (quoteHeader.GetLength() > 0) {
    // The quote character: the first of "emlrplychar", "none" a blank.
    const char quote = strcasecmp(replyCharacter.GetTextOrEmpty(), "none") == 0 || replyCharacter.GetLength() == 0
                           ? ' '
                           : replyCharacter.GetTextOrEmpty()[0];
    const char quoteText[2] = {quote, 0};
    CStr quoted(body);
    // Marks the lines after a break; the first line gets its character separately below. With "|",
    // the body "a\r\nb" becomes "|a\r\n|b".
    quoted.ReplaceAll("\n", (std::string("\n") + quoteText).c_str());
    AppendElementText(quoteHeader.GetTextOrEmpty(), area);
    area.Append("\n");
    area.AppendChar(quote);
    AppendElementText(quoted.GetTextOrEmpty(), area);
  } else {
    AppendElementText(body.GetTextOrEmpty(), area);
  }
  area.Append("</textarea>\r\n\r\n");
  AppendInPageCharset(area, drawing.charset, out);
}

// Writes a comma-separated run of quoted strings, such as "a@x","b@x". The mailbox's address book
// comes first, then the user database if bit 1 of addressSources is set, then the directory groups
// if bit 2 is. An address found in several sources appears once, in its first spelling.
void CWebMailMessageView::WriteAddressBookList(Drawing& drawing, CStr& out) {
  std::unordered_set<std::string> seen;
  bool first = true;
  const auto add = [&](const char* address) {
    if (address == nullptr || *address == 0) return;
    std::string key(address);
    // tolower is undefined for negative values other than EOF, hence the detour over unsigned
    // char.
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!seen.insert(key).second) return;
    CStr text(address);
    // A quote would end the string being written and a backslash would escape what follows it, so
    // both become blanks.
    text.ReplaceAll("\"", " ");
    text.ReplaceAll("\\", " ");
    // The flag is shared by the three sources, so a comma also joins the end of one to the start
    // of the next, and an empty source leaves none.
    if (!first) out.AppendChar(',');
    first = false;
    out.AppendChar('"');
    AppendHtmlValue(text.GetTextOrEmpty(), out);
    out.AppendChar('"');
  };
  if (CXMLNode* book = drawing.mailbox != nullptr ? drawing.mailbox->GetAddressBook() : nullptr) {
    for (CXMLNode* entry = book->GetFirstChild(); entry != nullptr; entry = entry->NextSibling()) {
      // A missing email attribute comes as null, which add ignores.
      if (entry->GetName() != nullptr && std::strcmp(entry->GetName(), "addr") == 0) add(entry->GetAttribute("email"));
    }
  }
  CUserDatabase* users = ownerArea != nullptr ? ownerArea->GetUserDatabase() : nullptr;
  if ((addressSources & 1) != 0 && users != nullptr) {
    std::unique_ptr<CSZList> all;
    // A negative result is a failure; the list then goes on without this source.
    if (users->GetAliasList(0, all, true, true, false) >= 0 && all != nullptr) {
      for (int32_t n = 0; n < all->GetCount(); n++) add(all->GetAt(n));
    }
  }
  const CDirectoryGroupList* groups = ownerArea != nullptr ? ownerArea->GetDirectoryGroups() : nullptr;
  if ((addressSources & 2) != 0 && groups != nullptr) {
    for (const auto& group : *groups) {
      for (const auto& member : *group) add(member->email.GetTextOrEmpty());
    }
  }
}
