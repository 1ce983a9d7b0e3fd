// The spam blocker's e-mails to people (see spam_notice_mail.h).
#include "mailserver/spam/spam_notice_mail.h"

#include <strings.h>

#include <cstring>
#include <memory>

#include "mailserver/app/email_process.h"
#include "mailserver/app/email_processor.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/email/addresses/email_address.h"
#include "shared/email/headers/encoded_words.h"
#include "shared/email/html/html_to_text.h"
#include "shared/email/message/email.h"
#include "shared/stores/email_store.h"

namespace {

// "=_" never appears in quoted-printable or base64 text, so no part can end early.
constexpr char kBoundaryAlternative[] = "=_qzv_alternative";
// Differs from the outer-level string at its first letter after the shared start, so a reader
// inside the nested multipart can't take one delimiter for the other.
constexpr char kBoundaryRelated[] = "=_qzv_related";

// A value for one header line: CR, LF and the other control bytes as blanks.
CStr OneLine(const CStr& value) {
  CStr line;
  // Runs by length, so a zero byte in the middle becomes a blank instead of ending the value.
  // "a\r\nB: c" comes out as "a  B: c", still one header.
  for (int32_t i = 0; i < value.GetLength(); i++) {
    // Unsigned, because a UTF-8 byte such as 0xC3 would be negative as a signed char, compare
    // below ' ' and be blanked.
    const unsigned char c = static_cast<unsigned char>(value.GetData()[i]);
    line.AppendChar(c < ' ' || c == 0x7f ? ' ' : static_cast<char>(c));
  }
  return line;
}

// A header of text (UTF-8): what is beyond ASCII as encoded words on folded lines.
void AppendHeader(const char* name, const CStr& value, CStr& out) {
  out.Append(name);
  out.Append(" ");
  AppendHeaderWords(OneLine(value).GetTextOrEmpty(), out);
  out.Append("\r\n");
}

// An address header: as written while its display name is ASCII; a name beyond ASCII as
// encoded words before the address (no word may stand in a quoted name).
void AppendAddressHeader(const char* name, const CStr& value, CStr& out) {
  const CStr line = OneLine(value);
  CEmailAddress address(line.GetTextOrEmpty(), nullptr);
  const char* display = address.GetRawDisplayName();
  out.Append(name);
  out.Append(" ");
  if (NeedsEncodedWords(display)) {
    AppendHeaderWords(display, out);
    const char* mail = address.GetAddress();
    out.Append(" <");
    out.Append(mail != nullptr ? mail : "");
    out.Append(">");
  } else {
    out.AppendCStr(line);
  }
  out.Append("\r\n");
}

// Writes the part's headers, the blank line and the body; the text is labelled with
// kSpamNoticeCharset but not converted, so it must already be in it.
void AppendTextPart(const char* type, const CStr& text, CStr& out) {
  out.AppendFormat("Content-Type: %s; charset=\"%s\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n", type,
                   kSpamNoticeCharset);
  // A copy, since the encoding happens in place and the caller's text is const.
  CStr encoded(text);
  encoded.QuotedPrintableEncode();
  out.AppendCStr(encoded);
  // A delimiter must start on its own line, whether or not the encoded text ended with one.
  out.Append("\r\n");
}

void AppendAlternative(const CSpamNoticeMail& notice, CStr& out) {
  CStr plain(notice.html);
  HtmlToText(plain);
  out.AppendFormat("Content-Type: multipart/alternative; boundary=\"%s\"\r\n\r\nThis is a multipart report\r\n",
                   kBoundaryAlternative);
  out.AppendFormat("--%s\r\n", kBoundaryAlternative);
  // Plain text goes first: in multipart/alternative the later part is the preferred one, so
  // readers that can show HTML pick that.
  AppendTextPart("text/plain", plain, out);
  out.AppendFormat("--%s\r\n", kBoundaryAlternative);
  AppendTextPart("text/html", notice.html, out);
  out.AppendFormat("--%s--\r\n", kBoundaryAlternative);
}

// Chooses among three shapes: text alone, plain plus HTML, or that pair wrapped with its images.
// notice.text is used only when there is no HTML, and images are then left out.
void AppendBody(const CSpamNoticeMail& notice, CStr& out) {
  if (notice.html.GetLength() == 0) {
    AppendTextPart("text/plain", notice.text, out);
    return;
  }
  if (notice.images.empty()) {
    AppendAlternative(notice, out);
    return;
  }
  out.AppendFormat("Content-Type: multipart/related; boundary=\"%s\"; type=\"multipart/alternative\"\r\n\r\n",
                   kBoundaryRelated);
  out.AppendFormat("--%s\r\n", kBoundaryRelated);
  // Must precede the images, as the first part of multipart/related is its root, the one the type
  // parameter above describes.
  AppendAlternative(notice, out);
  for (const auto& [name, bytes] : notice.images) {
    CStr encoded(static_cast<int32_t>(bytes.size()), bytes.data());
    encoded.ToBase64(true);
    // The name doubles as Content-ID, so HTML shows image "logo" through "cid:logo"; names have to
    // be unique within a notice.
    out.AppendFormat("--%s\r\nContent-Type: image/gif; name=\"%s\"\r\nContent-Transfer-Encoding: base64\r\n"
                     "Content-ID: <%s>\r\nContent-Disposition: inline; filename=\"%s\"\r\n\r\n",
                     kBoundaryRelated, name.c_str(), name.c_str(), name.c_str());
    out.AppendCStr(encoded);
    out.Append("\r\n");
  }
  out.AppendFormat("--%s--\r\n", kBoundaryRelated);
}

}  // namespace

void FormatServerFrom(const char* product, const char* admin, const char* domain, CStr& out) {
  CStr address(admin != nullptr ? admin : "");
  if (address.GetLength() == 0 && domain != nullptr && *domain != 0) {
    // Every mail domain has a postmaster (RFC 5321 4.5.1).
    address.AssignCString("postmaster@");
    address.Append(domain);
    if (!IsValidAddressText(address.GetTextOrEmpty(), false)) address.Empty();
  }
  out.Empty();
  QuoteAddressPhrase(product != nullptr ? product : "", out);
  if (address.GetLength() > 0) {
    out.Append(" <");
    out.AppendCStr(address);
    out.Append(">");
  } else {
    // No address at all: the name as an empty group (RFC 6854), never "<>", which is no
    // address a From can hold.
    out.Append(":;");
  }
}

// Searches without the closing bracket and ignoring case, so "<HTML lang=..." counts too; a
// fragment such as "<b>x</b>" does not.
bool ContainsHtml(const CStr& text) { return text.GetLength() > 0 && strcasestr(text.GetTextOrEmpty(), "<html") != nullptr; }

// True means the mail was stored and passed to ProcessDirect, whose outcome isn't reported.
bool SendNoticeMail(CEmailProcess& process, CEmailStore* store, const CSpamNoticeMail& notice, TimeValue now) {
  auto* processor = dynamic_cast<CEmailProcessor*>(process.GetProcessor());
  if (store == nullptr || processor == nullptr || notice.recipient.GetLength() == 0) return false;
  CStr text;
  AppendAddressHeader("From:", notice.from, text);
  AppendAddressHeader("To:", notice.to, text);
  AppendHeader("Subject:", notice.subject, text);
  // Standard mark that tells automatic responders not to answer, which helps prevent mail loops.
  text.Append("Auto-Submitted: auto-generated\r\n");
  AppendHeader("X-QZV-AutoGenerated:", CStr(notice.generatedBy), text);
  if (notice.typeHeader != nullptr) AppendHeader("X-QZV-Type:", CStr(notice.typeHeader), text);
  text.Append("MIME-Version: 1.0\r\n");
  // Comes last because it begins with the Content-Type header and itself writes the blank line
  // that ends the message headers.
  AppendBody(notice, text);
  auto stream = std::make_unique<CMemoryStream>();
  stream->Write(text.GetLength(), text.GetData());
  // Writing left the position at the end; the import has to read from the start.
  stream->Rewind();
  auto email = std::make_unique<CEmail>();
  if (!email->ImportRawMessage(0, text.GetLength(), std::move(stream))) return false;
  email->SetDate(now);
  email->SetSender(notice.envelopeSender.GetTextOrEmpty());
  // Delivery goes to notice.recipient alone, whatever the To header shows.
  email->ClearRecipients();
  email->AddRecipient(notice.recipient.GetTextOrEmpty());
  email->SetProperty("systype", notice.systemType);
  // Both values are needed to force a route; a server without a port, or the reverse, sets neither
  // property.
  if (notice.forceServer.GetLength() > 0 && notice.forcePort != 0) {
    CStr port;
    port.Format("%ld", static_cast<long>(notice.forcePort));
    email->SetProperty("ForceServer", notice.forceServer.GetTextOrEmpty());
    email->SetProperty("ForcePort", port.GetTextOrEmpty());
  }
  if (store->AddEmail(email.get()) != 0) return false;
  CEmail* handed = email.release();
  processor->ProcessDirect(store, handed, 0, 1);
  delete handed;
  return true;
}
