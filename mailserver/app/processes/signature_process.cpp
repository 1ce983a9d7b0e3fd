// CSignatureProcess (see signature_process.h): settings, the choice of text, the search
// of a part for it and the addition.
#include "mailserver/app/processes/signature_process.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include "mailserver/app/process_domain_list.h"
#include "mailserver/app/processes/inline_content_type.h"
#include "shared/app/config/config.h"
#include "shared/email/addresses/email_address.h"
#include "shared/email/charsets/charset_converter.h"
#include "shared/email/charsets/charset_ids.h"
#include "shared/email/html/html_to_text.h"
#include "shared/email/message/email.h"
#include "shared/email/mime/mime_entity.h"
#include "shared/email/mime/mime_part.h"
#include "shared/storage/logs/log_file.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"

namespace {

// Adds a configured text to the text and HTML parts of outbound mail unless the part already holds
// it. Configure prepares a default text and one text per active domain, and Process sends mail
// that is outbound and neither signed nor encrypted into AddToParts, which walks the MIME tree.
// For a text part, ChooseText picks the default, domain or sender text, PartHoldsText searches for
// its key, and AddText appends it together with any inline files. Configure also sets the window
// overlap that the search relies on, and it empties the cache of sender texts, which fills again
// as mail arrives.
constexpr char kTagTrimCharacters[] = " \t\r\n";

// Both text maps use this form as their key, so lookups ignore case. Null gives an empty string.
// The cast to unsigned char is needed because tolower is undefined for negative char values.
std::string LowerCase(const char* text) {
  std::string lower(text != nullptr ? text : "");
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Every form of the tag `<name>` in the text becomes the value (trimmed; an empty value
// one blank); in HTML also its escaped forms.
void ReplaceTag(CStr& text, const char* name, const char* value, bool html) {
  std::string trimmed(value != nullptr ? value : "");
  // For a value of blanks only, the search returns npos and the erase empties the string; the next
  // two lines then erase from 0, which is harmless. " Sales \r\n" becomes "Sales".
  trimmed.erase(0, trimmed.find_first_not_of(kTagTrimCharacters));
  const size_t last = trimmed.find_last_not_of(kTagTrimCharacters);
  trimmed.erase(last == std::string::npos ? 0 : last + 1);
  if (trimmed.empty()) trimmed = " ";
  const std::string tag(name);
  text.ReplaceAll(("<" + tag + ">").c_str(), trimmed.c_str());
  if (!html) return;
  text.ReplaceAll(("&lt;" + tag + "&gt;").c_str(), trimmed.c_str());
  // This is the form of a tag that was escaped twice, where the ampersand of "&lt;" was itself
  // escaped.
  text.ReplaceAll(("&amp;lt;" + tag + "&amp;gt;").c_str(), trimmed.c_str());
}

bool IsAscii(const CStr& text) {
  const char* data = text.GetTextOrEmpty();
  for (int32_t index = 0; index < text.GetLength(); ++index) {
    if ((static_cast<unsigned char>(data[index]) & 0x80) != 0) return false;
  }
  return true;
}

// The settings hold Windows-1252 text; a part in another character set the converter
// knows gets it in that set. The way leads through UTF-8, which the converter joins to
// every set (a direct step is allowed only within one language's family), and numeric
// references are off so that a character the set lacks is dropped, not turned into
// markup in a plain-text part. An unknown set leaves the text as it is.
void ConvertToPartCharset(CStr& text, CMimeEntity& part) {
  const char* charset = part.GetCharset();
  // Returning early leaves the text as configured, which is also the outcome for each case the
  // next check turns away.
  if (charset == nullptr || *charset == 0 || IsAscii(text)) return;
  const int32_t id = CharsetIdFromMimeName(charset);
  if (id < 0 || id == kCharsetWindows1252 || id == kCharsetUcs2 || id == kCharsetChineseUcs2) return;
  CCharsetConverter converter(kCharsetWindows1252, id, -1);
  converter.SetEntityMode(false);
  // The steps work on a copy, so a failure in either one leaves the caller's text whole rather
  // than half converted.
  CStr converted(text);
  if (converter.ConvertString(kCharsetWindows1252, kCharsetUtf8, converted) != 0) return;
  // A UTF-8 part is finished after the first step: an e acute, one byte 0xE9 in Windows-1252, is
  // by then 0xC3 0xA9. Other sets need this second step.
  if (id != kCharsetUtf8 && converter.ConvertString(kCharsetUtf8, id, converted) != 0) return;
  text = converted;
}

// The text without the line breaks the message text setter put before it.
CStr WithoutLeadingLineBreaks(const CStr& text) {
  const char* data = text.GetTextOrEmpty();
  int32_t start = 0;
  while (start < text.GetLength() && (data[start] == '\r' || data[start] == '\n')) ++start;
  // The length shrinks by the breaks skipped: "\r\n\r\nBye" has 7 characters, start is 4 and 3
  // remain. A text of nothing but breaks becomes empty, and breaks further on are kept.
  return CStr(text.GetLength() - start, data + start);
}

}  // namespace

// The key serves both as the default section and as the prefix of the setting names. The word is
// kept in two forms because log lines use it at the start of a sentence as well as inside one.
CSignatureProcess::CSignatureProcess(const char* key, const char* displayName, const char* word)
    : CEmailProcess(displayName, key), keyName(key), insertWord(word), insertWordLower(LowerCase(word).c_str()) {}

CSignatureProcess::~CSignatureProcess() = default;

// Call this before Configure: the default and domain texts take these names in when Configure
// fills them, and a later change does not reach them. Null is stored as an empty string.
void CSignatureProcess::SetProductNames(const char* name, const char* url, const char* companyName) {
  productName.AssignCString(name != nullptr ? name : "");
  productUrl.AssignCString(url != nullptr ? url : "");
  company.AssignCString(companyName != nullptr ? companyName : "");
}

// Joins key and name with a colon, so key "k" and name "domains" give "k:domains". The prefix
// stays the key even when Configure is given another section.
CStr CSignatureProcess::SettingName(const char* name) const {
  CStr setting(keyName);
  setting.AppendChar(':');
  setting.Append(name);
  return setting;
}

// --- Configuration --------------------------------------------------------------------

int32_t CSignatureProcess::Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) {
  CEmailProcess::Configure(configuration, schemaRoot, section != nullptr ? section : keyName.GetTextOrEmpty());
  ConfigureLog(configuration, schemaRoot, keyName.GetTextOrEmpty());
  CLogFile* log = GetLog();
  int32_t enabled = 0;
  configuration.GetBool(schemaRoot, SettingName("enabledefaultsignature").GetTextOrEmpty(), enabled, nullptr, -1, -1);
  CStr plain;
  CStr html;
  if (enabled != 0) {
    configuration.GetString(schemaRoot, SettingName("defaultsignature").GetTextOrEmpty(), plain, nullptr, -1, -1);
    configuration.GetString(schemaRoot, SettingName("defaultsignaturehtml").GetTextOrEmpty(), html, nullptr, -1,
                            -1);
    if (log != nullptr) {
      log->Printf(kLogKindConfig, kLogLevelGeneral, "Enabling default %s", insertWordLower.GetTextOrEmpty());
    }
  }
  // Runs with two empty strings when the default is switched off, so the default text is filled
  // from the current settings in either case.
  defaultText.FillTemplate(productName.GetTextOrEmpty(), productUrl.GetTextOrEmpty(), company.GetTextOrEmpty(), "",
                           plain.GetTextOrEmpty(), html.GetTextOrEmpty());
  // Starts the maximum that the domain loop raises further. PartHoldsText steps its windows back
  // by this much, so it has to cover the longest text prepared here.
  searchOverlap = defaultText.htmlText.GetLength();
  configuration.GetBool(schemaRoot, SettingName("enablecustomsigs").GetTextOrEmpty(), customSignatures, nullptr, -1,
                        -1);
  // Sender texts are built from the default and domain texts, so they must go when those are
  // rebuilt. Pointers handed out earlier by ChooseText may dangle after this.
  senderTexts.clear();
  domainTexts.clear();
  for (int32_t index = 0;; ++index) {
    CStr domain;
    configuration.GetString(schemaRoot, SettingName("domains").GetTextOrEmpty(), domain, nullptr, index, -1);
    domain.Trim();
    // The first blank domain ends the list, so entries behind a gap are not read. A domain that is
    // switched off is merely skipped, and the loop goes on to the next index.
    if (domain.GetLength() == 0) break;
    int32_t active = 0;
    configuration.GetBool(schemaRoot, SettingName("domainswitches").GetTextOrEmpty(), active, nullptr, index, -1);
    if (active == 0) continue;
    // Both strings are reused from the default text and from earlier rounds. Emptying them keeps
    // another owner's text from carrying over to this domain.
    plain.Empty();
    html.Empty();
    configuration.GetString(schemaRoot, SettingName("domainsignatures").GetTextOrEmpty(), plain, nullptr, index, -1);
    configuration.GetString(schemaRoot, SettingName("domainsignatureshtml").GetTextOrEmpty(), html, nullptr, index,
                            -1);
    if (log != nullptr) {
      log->Printf(kLogKindConfig, kLogLevelGeneral, "Enabling domain specific %s for '%s'",
                  insertWordLower.GetTextOrEmpty(), domain.GetTextOrEmpty());
    }
    auto text = std::make_unique<CSignatureText>();
    text->FillTemplate(productName.GetTextOrEmpty(), productUrl.GetTextOrEmpty(), company.GetTextOrEmpty(),
                       domain.GetTextOrEmpty(), plain.GetTextOrEmpty(), html.GetTextOrEmpty());
    searchOverlap = std::max(searchOverlap, text->htmlText.GetLength());
    // If a domain is listed twice, in whatever case, the later active entry replaces the earlier
    // one.
    domainTexts[LowerCase(domain.GetTextOrEmpty())] = std::move(text);
  }
  return 1;
}

int64_t CSignatureProcess::ReportMemory(CStr& items) {
  // Each stored text counts with its fixed object size; the characters it holds are not added.
  return CEmailProcess::ReportMemory(items) + static_cast<int64_t>(sizeof(*this)) +
         static_cast<int64_t>((domainTexts.size() + senderTexts.size()) * sizeof(CSignatureText));
}

// --- Tags -------------------------------------------------------------------------------

void CSignatureProcess::ExpandTags(const char* name, const char* url, const char* companyName, const char* domain,
                                   CStr& text, bool html) {
  if (text.GetLength() == 0) return;
  ReplaceTag(text, "company", companyName, html);
  ReplaceTag(text, "domain", domain, html);
  ReplaceTag(text, "producturl", url, html);
  // ReplaceTag looks for the name with its brackets, so replacing <product> does not touch
  // <productname>, and the order of these two lines doesn't matter.
  ReplaceTag(text, "product", name, html);
  ReplaceTag(text, "productname", name, html);
}

void CSignatureProcess::ExpandUserTags(CUser& user, CStr& text, bool html) {
  if (text.GetLength() == 0) return;
  // The two marker tags get a null value and so turn into one blank each, while the text between
  // them stays.
  ReplaceTag(text, "usercustom", nullptr, html);
  ReplaceTag(text, "/usercustom", nullptr, html);
  ReplaceTag(text, "displayname", user.GetDisplayName(), html);
  ReplaceTag(text, "username", user.GetName(), html);
  ReplaceTag(text, "email", user.GetEmail(), html);
  // Pairs of tag and user field. <cell> and <mobile> read the same field, and the user's own
  // company needs the tag <usercompany> because ExpandTags already uses <company> for the
  // configured one.
  static constexpr std::pair<const char*, const char*> kFieldTags[] = {
      {"title", "title"},   {"department", "dept"},    {"phone", "phone"}, {"mobile", "mobile"},
      {"cell", "mobile"},   {"office", "office"},      {"usercompany", "company"}, {"other", "other"}};
  for (const auto& [tag, field] : kFieldTags) ReplaceTag(text, tag, user.GetField(field), html);
}

// --- Per-sender texts -------------------------------------------------------------------

const CSignatureText* CSignatureProcess::GetSenderSignature(const CSignatureText& base, const char* sender) {
  // Null tells ChooseText to keep the text it has. That is also the answer for an unknown user and
  // for one without the sigcustom field.
  if (customSignatures == 0 || userDatabase == nullptr || sender == nullptr || *sender == 0) return nullptr;
  const std::string key = LowerCase(sender);
  auto cached = senderTexts.find(key);
  // Only texts that were built are cached. A sender without one is looked up again for each text
  // part, while a cached text is served unchanged until Configure clears the map.
  if (cached != senderTexts.end()) return cached->second.get();
  std::unique_ptr<CUser> user;
  if (userDatabase->FindUserByAlias(sender, user, true, false, 0) != 0 || user == nullptr) return nullptr;
  if (!user->GetFieldBool("sigcustom")) return nullptr;
  std::unique_ptr<CSignatureText> text = GetUserSignature(base, *user, sender);
  // The raw pointer is taken before the move. It stays valid afterwards because the map takes over
  // the same object rather than a copy.
  const CSignatureText* result = text.get();
  senderTexts[key] = std::move(text);
  return result;
}

std::unique_ptr<CSignatureText> CSignatureProcess::GetUserSignature(const CSignatureText& base, CUser& user,
                                                                    const char* sender) {
  const char* at = strrchr(sender, '@');
  const char* domain = at != nullptr ? at + 1 : "";
  auto build = [&](const CStr& baseText, const char* field, bool html) {
    // The base already carries the leading breaks, and FillTemplate is called on the result below,
    // so leaving them in would double them.
    CStr text = WithoutLeadingLineBreaks(baseText);
    CStr custom(user.GetField(field));
    // Two ways to combine the texts. If the base mentions the tag, the user's text goes in at that
    // place and the rest of the base stays. Otherwise a user text that is not blank replaces the
    // whole base, and a blank one leaves the base as it is.
    if (strstr(text.GetTextOrEmpty(), "usercustomsig") != nullptr) {
      text.ReplaceAll("<usercustomsig>", custom.GetTextOrEmpty());
    } else {
      custom.Trim();
      if (custom.GetLength() > 0) {
        text = custom;
        // The base had its product and domain tags filled in by Configure, but the user's text
        // comes straight from the user record and still needs this.
        ExpandTags(productName.GetTextOrEmpty(), productUrl.GetTextOrEmpty(), company.GetTextOrEmpty(), domain, text,
                   html);
      }
    }
    ExpandUserTags(user, text, html);
    return text;
  };
  const CStr plain = build(base.plainText, "sigcustomtext", false);
  const CStr html = build(base.htmlText, "sigcustomhtml", true);
  auto result = std::make_unique<CSignatureText>();
  result->FillTemplate("", "", "", "", plain.GetTextOrEmpty(), html.GetTextOrEmpty());
  // When the user's HTML brings no inline files, those of the base are taken over, so images the
  // base refers to still travel with the message.
  if (result->inlineItems.empty()) result->inlineItems = base.inlineItems;
  return result;
}

// --- Processing -------------------------------------------------------------------------

CEmail* CSignatureProcess::Process(CEmailStore*, CEmail* email) {
  if (email == nullptr) return nullptr;
  // Mail without the outbound bit leaves unchanged. Process returns the e-mail it was given on
  // every path, so a message is not dropped for lack of a signature.
  if ((email->ClassifyDirection(GetLocalDomains(), false) & kEmailOutbound) == 0) return email;
  CLogFile* log = GetLog();
  // Adding text would change the content that a digital signature covers and make it invalid, and
  // encrypted content has no readable text to add to.
  if (email->IsSignedOrEncrypted()) {
    if (log != nullptr) {
      log->Printf(kLogKindMessage, kLogLevelDebug, "Email is digitally signed or encrypted - not adding %s",
                  insertWordLower.GetTextOrEmpty());
    }
    return email;
  }
  CEmailAddress* from = email->GetFrom();
  const CStr domain(from != nullptr && from->GetDomain() != nullptr ? from->GetDomain() : "");
  if (log != nullptr) {
    if (log->Passes(kLogKindMessage, kLogLevelFull)) {
      log->Printf(kLogKindMessage, kLogLevelFull, "Checking for %s (sender domain %s) for email <%s>",
                  insertWordLower.GetTextOrEmpty(), domain.GetTextOrEmpty(), email->GetId());
    }
  }
  bool addedFiles = false;
  // The e-mail is passed as its own parent. AddText later compares parent and part to recognise a
  // message without any multipart around its body.
  AddToParts(*email, *email, *email, domain.GetTextOrEmpty(), addedFiles);
  return email;
}

const CSignatureText* CSignatureProcess::ChooseText(CEmail& email, const char* domain) {
  const CSignatureText* text = &defaultText;
  // The match is on the full domain, so mail.site.example does not get the text of site.example.
  // The domain comes from the From address, while the lookup of a personal text below uses the
  // Sender address.
  auto found = domainTexts.find(LowerCase(domain));
  if (found != domainTexts.end()) text = found->second.get();
  CEmailAddress* sender = email.GetSender();
  const char* address = sender != nullptr ? sender->GetAddress() : nullptr;
  // A personal text wins over the domain's, and the domain's over the default. The personal one is
  // built on whichever of the two was chosen. The caller must not delete the result, which belongs
  // to this object.
  if (const CSignatureText* own = GetSenderSignature(*text, address)) text = own;
  return text;
}

void CSignatureProcess::AddToParts(CEmail& email, CMimeEntity& parent, CMimeEntity& entity, const char* domain,
                                   bool& addedFiles) {
  CLogFile* log = GetLog();
  if (entity.IsMultipartAlternative()) {
    CMimePart* first = entity.GetFirstSubPart(kWalkMessages);
    // The second part is fetched before the first is worked on. Just these two are given the text;
    // further alternatives stay as they are.
    CMimePart* second = first != nullptr ? entity.GetNextSubPart(first, kWalkMessages) : nullptr;
    // A flag of its own limits the regrouping below to files added under this entity, and the
    // caller's flag stays untouched.
    bool filesAdded = false;
    if (first != nullptr) AddToParts(email, entity, *first, domain, filesAdded);
    if (second != nullptr) AddToParts(email, entity, *second, domain, filesAdded);
    if (!filesAdded || entity.GetSubPartCount() < 2) return;
    // The files made this entity multipart/related; the two texts move into an
    // alternative of their own that comes first, so readers show one of them with the
    // files beside.
    auto* alternative = new CMimePart;
    alternative->ConvertToMultipart("multipart/alternative;");
    // Both takes use index 0 because the first one moves the HTML part up. With one file, the
    // parts plain, HTML, file become an alternative holding plain and HTML, followed by the file.
    // Plain has to go in first, since readers of multipart/alternative prefer the last form they
    // can show.
    CMimePart* plainPart = entity.TakeSubPartAt(0);
    CMimePart* htmlPart = entity.TakeSubPartAt(0);
    alternative->InsertSubPart(plainPart, -1);
    alternative->InsertSubPart(htmlPart, -1);
    entity.AddSubPart(0, alternative, kMultipartRelatedAlternative);
    return;
  }
  if (entity.IsMultipart(kWalkMessages)) {
    for (CMimePart* part = entity.GetFirstSubPart(kWalkMessages); part != nullptr;
         part = entity.GetNextSubPart(part, kWalkMessages)) {
      AddToParts(email, entity, *part, domain, addedFiles);
    }
    return;
  }
  const bool html = entity.IsTextHtml();
  if (!html && !entity.IsTextPlain()) {
    if (log == nullptr) return;
    if (log->Passes(kLogKindMessage, kLogLevelDebug)) {
      CStr type(entity.GetContentType() != nullptr ? entity.GetContentType() : "");
      // Cuts trailing blanks and semicolons for the log line only: "application/pdf; " is shown as
      // "application/pdf".
      while (type.GetLength() > 0 && (type.LastChar() == ' ' || type.LastChar() == ';')) {
        type.KeepMid(0, type.GetLength() - 1);
      }
      log->Printf(kLogKindMessage, kLogLevelDebug, "Message part has content type '%s'. Not adding %s.",
                  type.GetTextOrEmpty(), insertWordLower.GetTextOrEmpty());
    } else {
      log->Printf(kLogKindMessage, kLogLevelVerbose, "Message part is not text or html format. Not adding %s.",
                  insertWordLower.GetTextOrEmpty());
    }
    return;
  }
  const CSignatureText* text = ChooseText(email, domain);
  if (text == nullptr || !text->HasText()) return;
  CStr key(html ? text->htmlKey : text->plainKey);
  // The search compares bytes, so the key has to be in the part's character set before it is
  // looked for.
  ConvertToPartCharset(key, entity);
  if (PartHoldsText(entity, key)) {
    if (log != nullptr) {
      log->Printf(kLogKindMessage, kLogLevelGeneral, "Message has the correct %s. Released for further processing.",
                  insertWordLower.GetTextOrEmpty());
    }
    return;
  }
  // Checked after the search, so a text attachment may be reported as holding the text, but
  // nothing is appended to an attached file.
  if (entity.IsAttachment(0)) return;
  AddText(email, parent, entity, *text, addedFiles);
}

bool CSignatureProcess::PartHoldsText(CMimeEntity& part, const CStr& key) {
  // strstr finds an empty string in any text, so without this line an empty key would count as
  // present.
  if (key.GetLength() == 0) return false;
  const bool encoded = part.IsBase64() || part.IsQuotedPrintable();
  CStr decoded;
  if (encoded && part.DecodeContentTo(decoded) == 0) return false;
  // Windows overlap so that a text cut by one window's end lies whole in the next. With a window
  // of 1000 and an overlap of 200 the step is 800: a text at 950 to 1100 is cut by the first
  // window but inside the second, 800 to 1800. If the overlap were as large as the window, the
  // step would be zero or less and the loop would not advance, hence the full window in that case.
  const int32_t step = kSignatureSearchWindow > searchOverlap ? kSignatureSearchWindow - searchOverlap
                                                              : kSignatureSearchWindow;
  for (int32_t offset = 0;; offset += step) {
    std::unique_ptr<CStr> window;
    if (encoded) {
      if (offset >= decoded.GetLength()) return false;
      const int32_t length = std::min(kSignatureSearchWindow, decoded.GetLength() - offset);
      window = std::make_unique<CStr>(length, decoded.GetTextOrEmpty() + offset);
    } else {
      window = part.ReadContent(offset, kSignatureSearchWindow);
    }
    if (window == nullptr || window->GetLength() == 0) return false;
    // The length is noted before the HTML conversion and the normalising change it, because the
    // last line of the loop compares it with the window size to recognise the end of the part.
    const int32_t length = window->GetLength();
    if (part.IsTextHtml()) HtmlToText(*window);
    CSignatureText::NormaliseKey(*window);
    if (strstr(window->GetTextOrEmpty(), key.GetTextOrEmpty()) != nullptr) return true;
    if (length < kSignatureSearchWindow) return false;
  }
}

void CSignatureProcess::AddText(CEmail& email, CMimeEntity& parent, CMimeEntity& part, const CSignatureText& text,
                                bool& addedFiles) {
  const bool html = part.IsTextHtml();
  const bool withFiles = html && !text.inlineItems.empty();
  if (withFiles && &parent == &part) {
    // A single-part HTML e-mail: its body moves into the first part of a related
    // multipart, which can hold the files beside it.
    part.EnsureMultipartType(kMultipartRelated);
    // Now the parent and the part differ, so the inner call passes the check above and does the
    // real work, and the recursion ends after one level. Files are then attached to the new
    // multipart.
    if (CMimePart* body = part.GetSubPartAt(0)) AddText(email, part, *body, text, addedFiles);
    return;
  }
  // A copy is needed because the text object is shared by later messages, and the marker removal
  // and the conversion both change the string.
  CStr added(html ? text.htmlText : text.plainText);
  CSignatureText::StripUserCustomMarkers(added, html);
  ConvertToPartCharset(added, part);
  if (CLogFile* log = GetLog()) {
    const char* format = part.IsBase64()            ? "%s not found in outgoing message part. Added in Base64 format."
                         : part.IsQuotedPrintable() ? "%s not found in outgoing message part. Added in "
                                                      "Quoted-Printable format."
                                                    : "%s not found in outgoing message part. Added.";
    log->Printf(kLogKindMessage, kLogLevelGeneral, format, insertWord.GetTextOrEmpty());
  }
  part.AppendTextToBody(added, false);
  if (withFiles) {
    for (const CTemplateInlineItem& item : text.inlineItems) {
      const char* type = InlineContentType(item.name.GetTextOrEmpty());
      // A file whose name yields no content type is left out, and the remaining files are still
      // added.
      if (type == nullptr) continue;
      // The item's bytes stay with the shared text for later messages, so each attachment gets its
      // own copy.
      auto* content = new CStr(item.bytes);
      parent.AddAttachment(type, "base64", item.name.GetTextOrEmpty(), &content, item.name.GetTextOrEmpty(),
                           nullptr);
      // Set only once a file has really been attached; the alternative branch of AddToParts
      // regroups its parts on this signal.
      addedFiles = true;
    }
  }
  email.SetModified(1);
}
