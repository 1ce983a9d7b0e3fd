// CAttachProcess (see attach_process.h): configuration, the rules, storing and detaching.
#include "mailserver/archive/attach/attach_process.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "mailserver/app/process_domain_list.h"
#include "mailserver/archive/attach/attach_download_page.h"
#include "shared/app/config/config.h"
#include "shared/app/stats/stat_counter.h"
#include "shared/app/stats/statistics_set.h"
#include "shared/base/ciphers/installation_mac.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/directory_scan.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/process_helpers.h"
#include "shared/base/files/unique_names.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/escapes.h"
#include "shared/email/message/email.h"
#include "shared/email/mime/mime_part.h"
#include "shared/platform/file_system.h"
#include "shared/storage/binstore/bin_store.h"
#include "shared/storage/logs/locked_log_file.h"
#include "shared/web/interface/download_name.h"
#include "shared/web/interface/request_tags.h"
#include "shared/web/webui/web_ui_server.h"

namespace {

// Stores e-mail attachments and can replace them with signed download links. Configure opens the
// store, reads the settings, sets up the download page and offers leftover record files again;
// Process then handles one e-mail per call. It tests the storage rules, then the detach rules, and
// hands the attachments to StoreAttachment, which stores the bytes, adds an index record and,
// where allowed, deactivates the part and collects its link. Afterwards Process queues the records
// and puts the links into the message. Without an open store, e-mails pass through unchanged.
constexpr int32_t kCompositeCounter = 4;
constexpr int32_t kFolderPauseMs = 50;
constexpr char kTempFileName[] = "temp.dat";
constexpr char kShortcutType[] = "application/octet-stream";
// Used when the configured link text is empty. FillLinkTemplate replaces the two placeholders,
// here and in the HTML form.
constexpr char kDefaultLinkText[] = "\r\n\r\nLink to <filename>:\r\n<link>\r\n";
constexpr char kDefaultLinkHtml[] =
    "\r\n<br><br>Link to <a target=\"wndAttach\" title=\"<filename>\" href=\"<link>\"><filename></a><br>\r\n";
constexpr char kSummaryIntroText[] = "Attached files can be accessed through the following links:\r\n";
// The body is left open here; Process appends the links and then the closing tags.
constexpr char kSummaryIntroHtml[] =
    "<html><title>Replaced attachments</title><body>Attached files can be accessed through the following "
    "links:<br>";

// Direction bits of the two detach booleans.
constexpr int32_t kDetachInternalBits = kEmailInbound | kEmailInternal;
constexpr int32_t kDetachExternalBits = kEmailOutbound | kEmailRelayed;

// Compares spellings, not the file system: "./data/store" and "data/store/" both become
// "data/store/" and are equal. Null counts as the empty path, and links or ".." inside the path
// are not resolved.
bool SameFolder(const char* a, const char* b) {
  const auto normal = [](const char* text) {
    std::string path(text != nullptr ? text : "");
    while (path.compare(0, 2, "./") == 0) path.erase(0, 2);
    if (!path.empty() && path.back() != '/') path += '/';
    return path;
  };
  return normal(a) == normal(b);
}

// The pause follows only when the folder had to be created; a folder that is already readable
// costs no wait.
void EnsureFolder(const char* folder) {
  if (IsPathReadable(folder)) return;
  CreateDirectoryPath(folder);
  SleepMs(kFolderPauseMs);
}

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// " name=\"value\"" with the value XML-escaped, nothing for an empty value.
void AppendAttribute(CStr& out, const char* name, const char* value) {
  // Skipping empty values means a reader of the XML must treat a missing attribute as empty.
  if (value == nullptr || *value == '\0') return;
  out.AppendChar(' ');
  out.Append(name);
  out.Append("=\"");
  out.AppendEscaped(static_cast<int32_t>(std::strlen(value)), value, kXmlEscapeUtf8);
  out.AppendChar('"');
}

void AppendNumberAttribute(CStr& out, const char* name, int64_t value) {
  out.AppendChar(' ');
  out.Append(name);
  out.Append("=\"");
  out.AppendInt64(value);
  out.AppendChar('"');
}

// The template with every "<filename>" and "<link>" replaced.
void FillLinkTemplate(const CStr& pattern, const char* name, const char* link, CStr& out) {
  const char* text = pattern.GetTextOrEmpty();
  while (*text != '\0') {
    if (strncasecmp(text, "<filename>", 10) == 0) {
      out.Append(name);
      text += 10;
    } else if (strncasecmp(text, "<link>", 6) == 0) {
      out.Append(link);
      text += 6;
    } else {
      out.AppendChar(*text++);
    }
  }
}

// Recognizes the parts that AddShortcut and Process attach themselves. Process skips them, so a
// message that comes through again does not get its own link files stored and detached. A header
// holding only blanks does not count as a mark.
bool HasAddedMark(CMimePart& part) {
  const char* value = part.FindHeaderValue(static_cast<int32_t>(std::strlen(kAttachAddedHeader)), kAttachAddedHeader);
  if (value == nullptr) return false;
  while (*value == ' ' || *value == '\t') value++;
  return *value != '\0' && *value != '\r' && *value != '\n';
}

// Compares byte for byte, so case matters: "PDF" does not match an entry "pdf". A null list
// contains nothing.
bool InList(const CSZList* list, const char* text) {
  if (list == nullptr) return false;
  for (int32_t index = 0; index < list->GetCount(); index++) {
    if (list->GetAt(index) != nullptr && std::strcmp(list->GetAt(index), text) == 0) return true;
  }
  return false;
}

}  // namespace

// The pointers stay null until RegisterStatistics fills them, and Count skips a null counter, so
// processing works without statistics.
struct CAttachProcess::Counters {
  CStatCounter* process = nullptr;
  CStatCounter* attachments = nullptr;
  CStatCounter* size = nullptr;
  CStatCounter* sizeSaved = nullptr;
  CStatCounter* office = nullptr;
  CStatCounter* image = nullptr;
  CStatCounter* expired = nullptr;
  CStatCounter* detach = nullptr;
  CStatCounter* detachSize = nullptr;
};

// The link templates get their defaults here, so they are usable even before ReadSettings has run.
CAttachProcess::CAttachProcess()
    : CArchiveClient(kAttachDisplayName, kAttachKeyName), counters(std::make_unique<Counters>()) {
  indexWord = kArchiveIndexXml;
  // E-mails made inside the system pass through the process too.
  directPath = 1;
  detachLinkText.AssignCString(kDefaultLinkText);
  detachLinkHtml.AssignCString(kDefaultLinkHtml);
}

CAttachProcess::~CAttachProcess() = default;

std::unique_ptr<CLogFile> CAttachProcess::CreateLog() {
  // Admin verbs' background tasks write to this log too.
  return std::make_unique<CLockedLogFile>(GetDisplayName(), false, true);
}

void CAttachProcess::RegisterStatistics() {
  CArchiveClient::RegisterStatistics();
  CStatisticsSet* set = GetStatisticsSet();
  if (set == nullptr) return;
  set->GetCounter(kCompositeCounter, "AttachProcess", &counters->process);
  set->GetCounter(kCompositeCounter, "Attachments", &counters->attachments);
  set->GetCounter(kCompositeCounter, "AttachSize", &counters->size);
  set->GetCounter(kCompositeCounter, "AttachSizeSaved", &counters->sizeSaved);
  set->GetCounter(kCompositeCounter, "AttachOffice", &counters->office);
  set->GetCounter(kCompositeCounter, "AttachImage", &counters->image);
  set->GetCounter(kCompositeCounter, "AttachExpired", &counters->expired);
  set->GetCounter(kCompositeCounter, "AttachDetach", &counters->detach);
  set->GetCounter(kCompositeCounter, "AttachDetachSize", &counters->detachSize);
}

void CAttachProcess::Count(CStatCounter* counter, int64_t amount) {
  // The amount is narrowed to 32 bits, which is why the callers pass sizes in KB and not in bytes.
  if (counter != nullptr && amount != 0) counter->Add(static_cast<int32_t>(amount));
}

// --- Configuration ---------------------------------------------------------------------

bool CAttachProcess::OpenStore(const char* folder) {
  // Both folders are needed whichever store is used: StoreAttachment extracts into the first,
  // QueueRecordFile writes into the second.
  EnsureFolder(kAttachTempFolder);
  EnsureFolder(kAttachXmlFolder);
  if (applicationStore != nullptr && SameFolder(folder, kAttachDefaultStorePath)) {
    store = applicationStore;
    return true;
  }
  auto own = std::make_unique<CBinStore>();
  own->EnableLocking(true);
  // The new store is kept in a local until Init succeeds. On failure the member store stays null,
  // Process lets mail through untouched, and the next Configure tries again.
  if (own->Init(folder, kAttachTempFolder) != 0) {
    LogLine(kLogKindError, kLogLevelCritical, "Could not open the attachment store in '%s'", folder);
    return false;
  }
  ownStore = std::move(own);
  store = ownStore.get();
  return true;
}

void CAttachProcess::ReadSettings(CConfig& configuration, CXMLNode* schemaRoot) {
  const auto integer = [&](const char* name, int32_t& value) {
    configuration.GetInt(schemaRoot, name, value, nullptr, -1, -1);
  };
  const auto flag = [&](const char* name, int32_t& value) {
    configuration.GetBool(schemaRoot, name, value, nullptr, -1, -1);
  };
  const auto patterns = [&](const char* name, std::unique_ptr<CPatternList>& list) {
    configuration.GetPatternList(schemaRoot, name, list, nullptr, -1, -1);
  };
  const auto strings = [&](const char* name, std::unique_ptr<CSZList>& list) {
    // The list is dropped before reading, so entries from an earlier configuration cannot mix with
    // the new ones.
    list.reset();
    configuration.GetStringList(schemaRoot, name, list, nullptr, -1, -1);
  };
  integer("attach:action", action);
  configuration.GetFlags(schemaRoot, "attach:storedirections", storeDirections, nullptr, -1, -1);
  patterns("attach:storesender", storeSenders);
  patterns("attach:storesendersexclude", storeSendersExcluded);
  patterns("attach:storercpt", storeRecipients);
  patterns("attach:storercptsexclude", storeRecipientsExcluded);
  integer("attach:storeminsize", storeMinSizeKB);
  strings("attach:storetypes", storeTypes);
  strings("attach:storeexcludetypes", storeTypesExcluded);
  patterns("attach:storenames", storeNames);
  patterns("attach:storenamesexclude", storeNamesExcluded);
  flag("attach:storecompress", storeCompress);
  int32_t internal = 0;
  int32_t external = 0;
  flag("attach:detachdirectioninternal", internal);
  flag("attach:detachdirectionexternal", external);
  // The two flags become one mask of direction bits for MatchesRules. With neither flag set the
  // mask is 0, which MatchesRules takes as no limit on direction.
  detachDirections = (internal != 0 ? kDetachInternalBits : 0) | (external != 0 ? kDetachExternalBits : 0);
  patterns("attach:detachsender", detachSenders);
  patterns("attach:detachsenderexclude", detachSendersExcluded);
  patterns("attach:detachrcpt", detachRecipients);
  patterns("attach:detachrcptexclude", detachRecipientsExcluded);
  integer("attach:detachminsize", detachMinSizeKB);
  integer("attach:detachmintotalsize", detachMinTotalSize);
  strings("attach:detachtypes", detachTypes);
  strings("attach:detachexcludetypes", detachTypesExcluded);
  patterns("attach:detachnames", detachNames);
  patterns("attach:detachnamesexclude", detachNamesExcluded);
  integer("attach:detachlinktype", detachLinkType);
  integer("attach:detachlinkpos", detachLinkPos);
  flag("attach:detachdownloadpage", detachDownloadPage);
  CStr text;
  configuration.GetString(schemaRoot, "attach:detachlinktext", text, nullptr, -1, -1);
  // An empty setting restores the default, so a template removed from the configuration does not
  // leave the links without text.
  detachLinkText.AssignCString(text.GetLength() > 0 ? text.GetTextOrEmpty() : kDefaultLinkText);
  text.Empty();
  configuration.GetString(schemaRoot, "attach:detachlinkhtml", text, nullptr, -1, -1);
  detachLinkHtml.AssignCString(text.GetLength() > 0 ? text.GetTextOrEmpty() : kDefaultLinkHtml);
}

int32_t CAttachProcess::Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) {
  CArchiveClient::Configure(configuration, schemaRoot,
                            section != nullptr && *section != '\0' ? section : kAttachKeyName);
  // The store is opened once. A later Configure with another store path keeps the open store,
  // while the other settings are read again.
  if (store == nullptr) {
    CXStr folder;
    configuration.GetStringBuf(schemaRoot, "attach:storepath", folder, nullptr, -1, -1);
    if (folder.GetLength() == 0) folder = CXStr(kAttachDefaultStorePath);
    OpenStore(folder.GetTextOrEmpty());
  }
  ReadSettings(configuration, schemaRoot);
  // Must follow ReadSettings, which sets the action it looks at, and the opening of the store,
  // which a newly made page takes over.
  ConfigureDownloadPage();
  // Record files kovra did not take before are offered again.
  CSZList waiting;
  CDirectoryScan scan(kAttachXmlFolder);
  scan.SetFlags(kScanFiles);
  // The pattern leaves out names ending in ".xml.part", which QueueRecordFile uses while a record
  // file is still being written.
  scan.SetPattern("*.xml");
  for (CFileSystemItem* entry = scan.First(); entry != nullptr; entry = scan.Next()) {
    waiting.Add(entry->GetPath());
    scan.RecycleFileEntry(&entry);
  }
  if (waiting.GetCount() > 0) QueueFiles(endpoint, waiting);
  return 1;
}

void CAttachProcess::ConfigureDownloadPage() {
  // Cleared first, so each early return below leaves detaching off; only the end of the method
  // turns it on.
  detachEnabled = false;
  if (action != 1) {
    // A page that was registered stays registered and is only switched off, so turning detaching
    // on again can reuse it. Links already sent are refused while it is off.
    if (downloadPage != nullptr) downloadPage->enabled = 0;
    return;
  }
  if (webInterface == nullptr) {
    LogLine(kLogKindConfig, kLogLevelGeneral, "Detaching disabled as no web interface enabled");
    return;
  }
  if (webInterface->webUIURL.GetLength() == 0) {
    LogLine(kLogKindConfig, kLogLevelGeneral, "Detaching disabled as no web interface URL configured");
    return;
  }
  // The page is registered at most once. It gets its process before RegisterArea, so it is
  // complete when the server first sees it. The server takes ownership, and downloadPage is only a
  // pointer to the registered area.
  if (downloadPage == nullptr) {
    auto page = std::make_unique<CAttachDownloadPage>(webInterface, GetLog());
    page->SetAttachProcess(this);
    downloadPage = static_cast<CAttachDownloadPage*>(webInterface->RegisterArea(std::move(page)));
  }
  downloadPage->enabled = 1;
  detachEnabled = true;
  LogLine(kLogKindConfig, kLogLevelGeneral, "Detaching enabled, replacing attachments with links to server '%s'",
          webInterface->webUIURL.GetTextOrEmpty());
}

// --- Rules -------------------------------------------------------------------------------

int32_t CAttachProcess::MatchesRules(CEmail& email, int32_t directions, CPatternList* senders,
                                     CPatternList* sendersExcluded, CPatternList* recipients,
                                     CPatternList* recipientsExcluded, CStr& explanation) {
  const int32_t direction = email.ClassifyDirection(GetLocalDomains(), false);
  // Each direction bit of the e-mail must be in the mask. With a mask of binary 0011, an e-mail
  // classified 0110 leaves 0100 and is refused, while 0010 passes. A mask of 0 skips the test.
  if (directions != 0 && (direction & ~directions) != 0) {
    explanation.Append("direction not matched");
    return 0;
  }
  explanation.Append("direction");
  const char* sender = OrEmpty(email.GetSenderAddress());
  const char* from = OrEmpty(email.GetFromAddressText());
  CStr line;
  if (senders != nullptr && senders->GetCount() > 0) {
    int32_t at = *sender != '\0' ? senders->FindText(sender) : -1;
    if (at >= 0) {
      // The From address stands in only when the sender address is empty. A sender that is present
      // but not listed fails, even if the From address would match.
      line.Format(" and sender <%s> matched included sender <%s>", sender, senders->GetAt(at));
    } else if (*sender == '\0' && *from != '\0' && (at = senders->FindText(from)) >= 0) {
      line.Format(" and from <%s> matched included sender <%s>", from, senders->GetAt(at));
    } else {
      explanation.Append(" but sender did not match");
      return 0;
    }
    explanation.AppendCStr(line);
  }
  if (sendersExcluded != nullptr && sendersExcluded->GetCount() > 0) {
    int32_t at = *sender != '\0' ? sendersExcluded->FindText(sender) : -1;
    if (at >= 0) {
      line.Format(" and sender matched excluded sender <%s>", sendersExcluded->GetAt(at));
      explanation.AppendCStr(line);
      return 0;
    }
    // Unlike the include test, this looks at From even when a sender is present, so either address
    // can exclude the e-mail.
    at = *from != '\0' ? sendersExcluded->FindText(from) : -1;
    if (at >= 0) {
      line.Format(" and sender matched excluded from <%s>", sendersExcluded->GetAt(at));
      explanation.AppendCStr(line);
      return 0;
    }
  }
  if (recipients != nullptr && recipients->GetCount() > 0) {
    bool matched = false;
    // One matching recipient is enough, and the search stops there, so the explanation names only
    // the first match.
    for (int32_t index = 0; index < email.GetRecipientCount() && !matched; index++) {
      const char* recipient = OrEmpty(email.GetRecipient(index));
      const int32_t at = *recipient != '\0' ? recipients->FindText(recipient) : -1;
      if (at < 0) continue;
      line.Format(" and recipient <%s> matched included recipient <%s>", recipient, recipients->GetAt(at));
      explanation.AppendCStr(line);
      matched = true;
    }
    if (!matched) {
      explanation.Append(" but no recipient matched");
      return 0;
    }
  }
  if (recipientsExcluded != nullptr && recipientsExcluded->GetCount() > 0) {
    // One excluded recipient refuses the whole e-mail, even if another one matched the include
    // list above.
    for (int32_t index = 0; index < email.GetRecipientCount(); index++) {
      const char* recipient = OrEmpty(email.GetRecipient(index));
      const int32_t at = *recipient != '\0' ? recipientsExcluded->FindText(recipient) : -1;
      if (at < 0) continue;
      line.Format(" and recipient <%s> matched excluded recipient <%s>", recipient, recipientsExcluded->GetAt(at));
      explanation.AppendCStr(line);
      return 0;
    }
  }
  return 1;
}

// Works on the whole file name with pattern lists, not on types. An exclude match beats an include
// match, and an empty name passes.
int32_t CAttachProcess::MatchesTypeLists(const char* name, CPatternList* include, CPatternList* exclude) {
  if (name == nullptr || *name == '\0') return 1;
  if (include != nullptr && include->GetCount() > 0 && include->FindText(name) < 0) return 0;
  if (exclude != nullptr && exclude->GetCount() > 0 && exclude->FindText(name) >= 0) return 0;
  return 1;
}

// --- XML for the archive index service -------------------------------------------------

void CAttachProcess::WriteEmailElement(CEmail& email, CStr& out) {
  out.Append("<eml");
  AppendAttribute(out, "sbj", email.GetDecodedSubject());
  AppendAttribute(out, "sndr", email.GetSenderAddress());
  AppendAttribute(out, "from", email.GetFromAddressText());
  AppendAttribute(out, "disp", email.GetFromDisplayName());
  const int64_t sent = email.GetDate(false);
  if (sent > 0) AppendNumberAttribute(out, "sent", sent);
  CStr recipients;
  for (int32_t index = 0; index < email.GetRecipientCount(); index++) {
    if (index > 0) recipients.AppendChar(',');
    recipients.Append(OrEmpty(email.GetRecipient(index)));
  }
  // Written even when there are no recipients, unlike the attributes that go through
  // AppendAttribute.
  out.Append(" rcpt=\"");
  out.AppendEscaped(recipients.GetLength(), recipients.GetTextOrEmpty(), kXmlEscapeUtf8);
  out.Append("\"/>");
}

void CAttachProcess::WriteFileRecord(const char* emailAttributes, CBinStoreFile& file, const char* key,
                                     const char* name, int64_t size, CStr& out) {
  out.Append("<file");
  // These attributes already start with a space and are already escaped, so they go in as they
  // are; escaping them again would damage the entities.
  out.Append(OrEmpty(emailAttributes));
  AppendAttribute(out, "uid", key);
  AppendAttribute(out, "ctype", file.ctype.GetTextOrEmpty());
  AppendAttribute(out, "ext", file.ext.GetTextOrEmpty());
  AppendNumberAttribute(out, "flags", file.flags);
  AppendNumberAttribute(out, "mod", file.GetInstanceModTime(-1));
  AppendAttribute(out, "name", name);
  AppendAttribute(out, "path", file.dataPath.GetTextOrEmpty());
  // This is the size before the store compressed the file; the cmp attribute below tells whether
  // the stored data is zipped.
  AppendNumberAttribute(out, "size", size);
  AppendNumberAttribute(out, "cmp", (file.flags & kBinStoreFileZipped) != 0 ? 1 : 0);
  out.Append("></file>\r\n");
}

// --- Links -------------------------------------------------------------------------------

void CAttachProcess::MakeDownloadName(const char* name, const char* contentType, CStr& out) {
  CStr built;
  BuildDownloadName(name, contentType, built);
  // A colon is replaced because some file systems do not allow it in a file name. The result is
  // appended, so text already in out is kept.
  built.ReplaceAll(":", "_");
  out.AppendCStr(built);
}

bool CAttachProcess::MakeLink(const char* key, CStr& out) {
  CStr token;
  // Both conditions are checked before out is touched, so a false return leaves it as it was. The
  // token signs the key alone, not the action.
  if (webInterface == nullptr || !InstallationMacHex(kAttachLinkMacLabel, key, token)) return false;
  out.AppendCStr(webInterface->webUIURL);
  // Drops one trailing slash from the configured URL, so that the slash added next does not double
  // it. The test looks at the end of out, so callers pass an empty string.
  if (out.GetLength() > 0 && out.LastChar() == '/') out.KeepMid(0, out.GetLength() - 1);
  out.Append("/");
  out.Append(kAttachLinkArea);
  out.Append("/?act=");
  out.Append(detachDownloadPage != 0 ? "download" : "binfile");
  out.Append("&prm=");
  AppendUrlValue(key, out);
  out.Append("&sig=");
  out.AppendCStr(token);
  return true;
}

// Walks the message recursively and adds the links to its text bodies: position 0 puts them before
// the text, 1 after it. With another value nothing is inserted here, though Process still attaches
// the summary file.
void CAttachProcess::InsertLinkText(CEmail& email, CMimeEntity& entity, CStr& plainText, CStr& htmlText) {
  if (detachLinkPos != 0 && detachLinkPos != 1) return;
  // Detached parts were deactivated before this walk, so the links are not written into a text
  // file that has just been removed.
  if (!entity.IsActive()) return;
  const bool append = detachLinkPos == 1;
  if (entity.IsMultipart(kWalkMessages)) {
    // In an alternative group only the first two parts are visited, normally the plain and the
    // HTML form of the same text. With plain, HTML and a third form, the third is left alone.
    // Other multiparts are walked to the end.
    const int32_t limit = entity.IsMultipartAlternative() ? 2 : INT32_MAX;
    int32_t index = 0;
    for (CMimePart* part = entity.GetFirstSubPart(kWalkMessages); part != nullptr && index < limit;
         part = entity.GetNextSubPart(part, kWalkMessages), index++) {
      InsertLinkText(email, *part, plainText, htmlText);
    }
    return;
  }
  // A text file sent as an attachment keeps its bytes.
  const char* disposition = entity.GetContentDisposition();
  if (disposition != nullptr && strncasecmp(disposition, "attachment", 10) == 0) return;
  // Each body gets its own copy, since the caller's texts are needed again for the next part and
  // for the summary file.
  CStr copy;
  if (entity.IsTextPlain()) {
    copy = plainText;
  } else if (entity.IsTextHtml()) {
    copy = htmlText;
  } else {
    return;
  }
  // The entity encodes the text as its body is encoded (quoted-printable lines of 76).
  if (append) {
    entity.AppendTextToBody(copy, false);
  } else {
    entity.PrependTextToBody(copy, false);
  }
  email.SetModified(1);
}

void CAttachProcess::AddShortcut(CEmail& email, CMimePart& part, const CStr& link) {
  CStr name;
  // The full name is kept before the new ending: "report.pdf" gives "report.pdf.url", so the
  // recipient still sees what kind of file it was.
  MakeDownloadName(OrEmpty(part.GetAttachmentNameText()), "", name);
  name.Append(".url");
  auto* content = new CStr("[InternetShortcut]\r\nURL=");
  content->AppendCStr(link);
  content->Append("\r\n");
  CMimePart* added = nullptr;
  email.AddAttachment(kShortcutType, "7bit", name.GetTextOrEmpty(), &content, nullptr, &added);
  // The mark lets a later run of Process recognize this part and skip it.
  if (added != nullptr) added->SetHeader(kAttachAddedHeader, "added");
  email.SetModified(1);
}

// --- Processing --------------------------------------------------------------------------

bool CAttachProcess::StoreAttachment(CEmail& email, CMimePart& part, bool detach, bool large,
                                     CStr& emailElement, CStr& records, CStr& plainLinks, CStr& htmlLinks,
                                     bool& detached) {
  // Copies: later reads of the part may rebuild its name texts.
  const CStr nameText(OrEmpty(part.GetAttachmentNameText()));
  const char* name = nameText.GetTextOrEmpty();
  const int64_t encoded = part.GetContentLength();
  // Base64 turns 3 bytes into 4 characters, so 4000 encoded characters count as 3000 bytes. Line
  // breaks make this a slight overestimate, but it avoids decoding attachments that are clearly
  // too small.
  const int64_t partSize = part.IsBase64() ? encoded * 3 / 4 : encoded;
  const int64_t storeMinimum = static_cast<int64_t>(storeMinSizeKB) * 1024;
  if (partSize < storeMinimum) {
    LogLine(kLogKindMessage, kLogLevelDebug, "Not storing attachment, size %ld<%ld", static_cast<long>(partSize),
            static_cast<long>(storeMinimum));
    return false;
  }
  // Only the text after the last dot counts: "data.tar.gz" gives "gz". Names such as "README" or
  // "notes." have no type and are not stored.
  const char* dot = std::strrchr(name, '.');
  const char* extension = dot != nullptr ? dot + 1 : "";
  if (*extension == '\0') {
    LogLine(kLogKindMessage, kLogLevelDebug,
            "Not storing attachment, could not get file type from filename '%s'", name);
    return false;
  }
  if ((storeTypes != nullptr && storeTypes->GetCount() > 0 && !InList(storeTypes.get(), extension)) ||
      InList(storeTypesExcluded.get(), extension)) {
    LogLine(kLogKindMessage, kLogLevelDebug, "Not storing attachment, file type '%s' not matched", extension);
    return false;
  }
  if (MatchesTypeLists(name, storeNames.get(), storeNamesExcluded.get()) == 0) {
    LogLine(kLogKindMessage, kLogLevelDebug, "Not storing attachment, file name '%s' not matched", name);
    return false;
  }
  CXStr temp(kAttachTempFolder);
  temp.Append(kTempFileName);
  MakeUniqueFileName(temp, false);
  if (part.SaveContentToFile(temp.GetTextOrEmpty()) != 1) {
    LogLine(kLogKindError, kLogLevelCritical, "Could not extract attachment file '%s' from email to temp file '%s'",
            name, temp.GetTextOrEmpty());
    FsRemoveFile(temp.GetTextOrEmpty());
    return false;
  }
  FileStatus status;
  // From here on the exact size of the decoded file replaces the estimate, which serves only if
  // the stat fails.
  const int64_t size = FsStat(temp.GetTextOrEmpty(), &status) == FsError::kNone ? status.size : partSize;
  // Built for the first attachment that gets this far and shared by the later ones of the same
  // e-mail.
  if (emailElement.GetLength() == 0) WriteEmailElement(email, emailElement);
  CStr mediaType;
  part.GetMediaType(mediaType);
  CStr key;
  int64_t storedSize = 0;
  std::unique_ptr<CBinStoreFile> file;
  const int32_t result = store->AddFile(name, temp.GetTextOrEmpty(), mediaType.GetTextOrEmpty(),
                                        emailElement.GetTextOrEmpty(), &key, nullptr, &storedSize,
                                        storeCompress != 0, &file);
  // Content the store already holds is a success too: the key is valid, so a record and a link are
  // still made.
  if (result != kBinStoreOk && result != kBinStoreAlreadyStored) {
    LogLine(kLogKindError, kLogLevelCritical, "Could not add attachment file '%s' to store (Error:%ld)", name,
            static_cast<long>(-result));
    FsRemoveFile(temp.GetTextOrEmpty());
    return false;
  }
  Count(counters->attachments, 1);
  Count(counters->size, storedSize / 1024);
  // Each figure is rounded down to whole KB. A file of 10240 bytes stored in 4096 counts 10 - 4 =
  // 6 KB saved; one already in the store counts its full 10 KB.
  Count(counters->sizeSaved, result == kBinStoreAlreadyStored ? size / 1024 : size / 1024 - storedSize / 1024);
  LogLine(kLogKindMessage, kLogLevelDebug, "Stored attachment '%s' (%ld bytes)", name, static_cast<long>(size));
  // The element's attributes: the text between "<eml" and "/>".
  const CStr attributes(emailElement.GetLength() - 6, emailElement.GetTextOrEmpty() + 4);
  if (file != nullptr) WriteFileRecord(attributes.GetTextOrEmpty(), *file, key.GetTextOrEmpty(), name, size, records);
  if (!detach) return true;
  const int64_t detachMinimum = static_cast<int64_t>(detachMinSizeKB) * 1024;
  // In a large e-mail the minimum for a single attachment does not apply. Otherwise, with a
  // minimum of 100 KB, a file of 50000 bytes is below 102400 and stays in the message.
  if (!large && size < detachMinimum) {
    LogLine(kLogKindMessage, kLogLevelDebug, "Not detaching attachment, size %ld<%ld", static_cast<long>(size),
            static_cast<long>(detachMinimum));
    return true;
  }
  if ((detachTypes != nullptr && detachTypes->GetCount() > 0 && !InList(detachTypes.get(), extension)) ||
      InList(detachTypesExcluded.get(), extension)) {
    LogLine(kLogKindMessage, kLogLevelDebug, "Not detaching attachment, file type '%s' not matched", extension);
    return true;
  }
  if (MatchesTypeLists(name, detachNames.get(), detachNamesExcluded.get()) == 0) {
    LogLine(kLogKindMessage, kLogLevelDebug, "Not detaching attachment, file name '%s' not matched", name);
    return true;
  }
  CStr link;
  // Must come before Deactivate: without a token the page would refuse the link, so the attachment
  // is kept instead.
  if (!MakeLink(key.GetTextOrEmpty(), link)) {
    LogLine(kLogKindError, kLogLevelCritical, "Not detaching attachment '%s': no link token (installation key)",
            name);
    return true;
  }
  Count(counters->detach, 1);
  Count(counters->detachSize, storedSize / 1024);
  part.Deactivate();
  detached = true;
  // Type 2 gives each attachment its own shortcut file. Returning here leaves the collected link
  // texts untouched.
  if (detachLinkType == 2) {
    AddShortcut(email, part, link);
    LogLine(kLogKindMessage, kLogLevelDebug, "Detached attachment '%s', replacing with shortcut file link to '%s'",
            name, link.GetTextOrEmpty());
    return true;
  }
  FillLinkTemplate(detachLinkText, name, link.GetTextOrEmpty(), plainLinks);
  plainLinks.Append("\r\n\r\n");
  CStr htmlName;
  // Name and link are escaped before they go into the HTML template: the link contains "&" between
  // its parameters, and the name comes from the e-mail. The plain text above takes both unescaped.
  AppendHtmlValue(name, htmlName);
  CStr htmlLink;
  AppendHtmlValue(link.GetTextOrEmpty(), htmlLink);
  FillLinkTemplate(detachLinkHtml, htmlName.GetTextOrEmpty(), htmlLink.GetTextOrEmpty(), htmlLinks);
  htmlLinks.Append("\r\n\r\n");
  LogLine(kLogKindMessage, kLogLevelDebug, "Detached attachment '%s', replacing with hyperlink '%s'", name,
          link.GetTextOrEmpty());
  return true;
}

bool CAttachProcess::QueueRecordFile(const char* baseName, const CStr& text) {
  CXStr path(kAttachXmlFolder);
  path.Append(baseName);
  path.Append(".xml");
  MakeUniqueFileName(path, true);
  // Written under a temporary name and renamed, so kovra never takes half a file.
  CXStr partial(path);
  partial.Append(".part");
  // A short write counts as a failure. The rename refuses to replace an existing file, so a record
  // that took the same name in the meantime is not lost.
  if (WriteFileData(partial.GetTextOrEmpty(), text.GetLength(), text.GetTextOrEmpty(), "wb", 1, 0) != text.GetLength() ||
      FsRename(partial.GetTextOrEmpty(), path.GetTextOrEmpty(), FsRenameMode::kNoReplace) != FsError::kNone) {
    FsRemoveFile(partial.GetTextOrEmpty());
    LogLine(kLogKindError, kLogLevelCritical, "Could not write attachment index file '%s'", path.GetTextOrEmpty());
    return false;
  }
  CSZList paths;
  paths.Add(path.GetTextOrEmpty());
  // If queueing fails, the file stays in the folder and the next Configure offers it again.
  return QueueFiles(endpoint, paths) == 1;
}

void CAttachProcess::QueueRecords(CEmail& email, const CStr& emailElement, const CStr& records) {
  CStr baseName(email.GetId());
  // The message id comes from the e-mail and may hold characters that do not belong in a file
  // name. If nothing is left, "attach" is used, and QueueRecordFile makes the name unique.
  baseName.SanitizeFileName(true, true);
  if (baseName.GetLength() == 0) baseName.AssignCString("attach");
  CStr text(emailElement);
  text.Append("\r\n");
  text.AppendCStr(records);
  QueueRecordFile(baseName.GetTextOrEmpty(), text);
}

// Hands back the same e-mail in each case, changed or not; failures in storing or queueing are
// logged and do not hold up the mail. Detaching is considered only for e-mails that also match the
// storage rules.
CEmail* CAttachProcess::Process(CEmailStore*, CEmail* email) {
  if (email == nullptr) return nullptr;
  Count(counters->process, 1);
  const char* subject = OrEmpty(email->GetDecodedSubject());
  if (email->IsBounce(1) != 0 || email->IsDeliveryStatusReport()) {
    LogLine(kLogKindMessage, kLogLevelDebug, "Not processing NDR '%s' <%s> for attachments", subject, email->GetId());
    return email;
  }
  if (email->IsAutoReplySubject() != 0) {
    LogLine(kLogKindMessage, kLogLevelDebug, "Not processing Out of office response '%s' <%s> for attachments",
            subject, email->GetId());
    return email;
  }
  if (store == nullptr) return email;
  CStr why;
  // The configured value is shifted down one bit to line up with the direction bits of the e-mail:
  // a setting of 6 becomes the mask 3. Settings 0 and 1 both give 0, which means any direction.
  if (MatchesRules(*email, storeDirections >> 1, storeSenders.get(), storeSendersExcluded.get(),
                   storeRecipients.get(), storeRecipientsExcluded.get(), why) == 0) {
    LogLine(kLogKindMessage, kLogLevelDebug, "Not storing attachments for '%s' <%s> (%s)", subject, email->GetId(),
            why.GetTextOrEmpty());
    return email;
  }
  LogLine(kLogKindMessage, kLogLevelDebug, "Email matched for storage processing '%s' <%s> (%s)", subject,
          email->GetId(), why.GetTextOrEmpty());
  bool detach = false;
  if (action == 1 && detachEnabled) {
    CStr detachWhy;
    detach = MatchesRules(*email, detachDirections, detachSenders.get(), detachSendersExcluded.get(),
                          detachRecipients.get(), detachRecipientsExcluded.get(), detachWhy) != 0;
    LogLine(kLogKindMessage, kLogLevelDebug,
            detach ? "Email matched for detach processing (%s)" : "Not detaching attachments for email (%s)",
            detachWhy.GetTextOrEmpty());
  }
  // The total is compared with the e-mail size as configured, without the factor of 1024 that the
  // two KB minimums get.
  const bool large = email->GetSize() >= detachMinTotalSize;
  // The parts are listed first: the shortcut parts this call adds are never visited.
  std::vector<CMimePart*> parts;
  for (CMimePart* part = email->FindFirstAttachment(0); part != nullptr; part = email->FindNextAttachment(part, 0)) {
    parts.push_back(part);
  }
  CStr emailElement;
  CStr records;
  // Both texts start with spacing and so are not empty even without a link. That is why the
  // detached flag, and not their length, decides below.
  CStr plainLinks(" \r\n\r\n");
  CStr htmlLinks(" \r\n");
  bool detached = false;
  for (CMimePart* part : parts) {
    if (HasAddedMark(*part)) continue;
    StoreAttachment(*email, *part, detach, large, emailElement, records, plainLinks, htmlLinks, detached);
  }
  if (records.GetLength() > 0) QueueRecords(*email, emailElement, records);
  // Shortcut files already carry their links, so type 2 needs neither inserted text nor a summary.
  if (detached && detachLinkType != 2) {
    // Runs before the summary file is attached, so the walk cannot meet that file and add the
    // links to it as well.
    InsertLinkText(*email, *email, plainLinks, htmlLinks);
    auto* summary = new CStr;
    if (detachLinkType == 1) {
      summary->Append(kSummaryIntroHtml);
      summary->AppendCStr(htmlLinks);
      summary->Append("</body></html>");
    } else {
      summary->Append(kSummaryIntroText);
      summary->AppendCStr(plainLinks);
    }
    CMimePart* added = nullptr;
    email->AddAttachment("text/plain", "7bit", detachLinkType == 1 ? "attachments.html" : "attachments.txt",
                         &summary, nullptr, &added);
    // Without the mark, another pass through Process could take the summary for an ordinary
    // attachment and detach it.
    if (added != nullptr) added->SetHeader(kAttachAddedHeader, "added");
    email->SetModified(1);
  }
  return email;
}
