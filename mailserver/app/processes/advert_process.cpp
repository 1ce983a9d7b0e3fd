// CAdvertProcess (see advert_process.h): settings, the advert file and its download, and
// the insertion.
#include "mailserver/app/processes/advert_process.h"

#include <random>
#include <string>

#include "mailserver/app/process_domain_list.h"
#include "shared/app/config/config.h"
#include "shared/email/html/html_escape.h"
#include "shared/email/message/email.h"
#include "shared/email/mime/mime_entity.h"
#include "shared/email/mime/mime_part.h"
#include "shared/storage/logs/log_file.h"
#include "shared/web/client/http_file_cache_entry.h"
#include "shared/web/client/http_file_cache_updater.h"

namespace {

// Adds one advert to the text parts of outgoing e-mails. Configure sets the download address and
// the default insert text and reloads the list when the file's cache entry reports new data or the
// list is empty. Process then picks one text for the e-mail, and InsertAdvert walks the MIME tree
// and appends it to the parts that qualify. The cache entry starts out owned here and may pass to
// an updater, while fileEntry keeps pointing at it for later reads.
constexpr int32_t kDefaultUpdatePort = 443;

// The count must be at least 1: with 0, count - 1 wraps round to the largest size_t and the index
// would lie outside the list. The generator is thread_local, so threads pick without a lock and
// without sharing state.
size_t PickIndex(size_t count) {
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<size_t>(0, count - 1)(generator);
}

// The advert as HTML: escaped, then line breaks and tabs as markup.
CStr AdvertHtml(const std::string& advert) {
  CStr escaped;
  // Escaping has to come first, or the <BR> and &nbsp; put in below would be escaped too and show
  // up as text.
  AppendHtmlEscapedBasic(escaped, advert.c_str());
  escaped.ReplaceAll("\n", "<BR>");
  escaped.ReplaceAll("\t", "&nbsp;&nbsp;&nbsp;&nbsp;");
  CStr html("<BR><BR>");
  html.Append(kAdvertHtmlMarker);
  html.AppendCStr(escaped);
  return html;
}

}  // namespace

CAdvertProcess::CAdvertProcess(const char* local, const char* cachePath)
    : CEmailProcess(kAdvertDisplayName, kAdvertKeyName), localPath(local) {
  ownedEntry = std::make_unique<CHTTPFileCacheEntry>();
  // No source URL is known yet; Configure supplies it through SetSourceURL once the settings are
  // read.
  ownedEntry->SetupFromURL(nullptr, local, cachePath, nullptr, kAdvertUpdateInterval, 0, 0);
  fileEntry = ownedEntry.get();
}

CAdvertProcess::~CAdvertProcess() = default;

// After the hand-over ownedEntry is empty, so a second call does nothing. Configure and
// ReadAdvertFile go on using fileEntry, so the updater has to outlive any further call of them.
void CAdvertProcess::SetFileCacheUpdater(CHTTPFileCacheUpdater* updater) {
  if (updater == nullptr || ownedEntry == nullptr) return;
  std::unique_ptr<CHTTPFileCacheEntry> entry(ownedEntry.release());
  updater->AddEntry(&entry);
}

int32_t CAdvertProcess::Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) {
  CEmailProcess::Configure(configuration, schemaRoot, section != nullptr ? section : kAdvertKeyName);
  ConfigureLog(configuration, schemaRoot, kAdvertKeyName);
  int32_t enabled = 0;
  configuration.GetBool(schemaRoot, "advert:enabledefaultinsert", enabled, nullptr, -1, -1);
  defaultInsert.Empty();
  if (enabled != 0) {
    configuration.GetString(schemaRoot, "advert:defaultinsert", defaultInsert, nullptr, -1, -1);
    // Ends the text with a line break if it lacks one: "House advert" becomes "House advert\r\n".
    if (defaultInsert.GetLength() > 0 && defaultInsert.LastChar() != '\n') defaultInsert.Append("\r\n");
  }
  // No built-in update server: nothing is fetched until a host is configured.
  CStr host;
  configuration.GetString(schemaRoot, "advert:updatehost", host, nullptr, -1, -1);
  host.Trim();
  int32_t port = kDefaultUpdatePort;
  configuration.GetInt(schemaRoot, "advert:updateport", port, nullptr, -1, -1);
  std::string url;
  if (host.GetLength() > 0) {
    url = std::string("https://") + host.GetTextOrEmpty() + ":" + std::to_string(port) + kAdvertUpdatePath;
  }
  if (fileEntry->SetSourceURL(url.c_str()) != 0 && GetLog() != nullptr) {
    GetLog()->Printf(kLogKindConfig, kLogLevelCritical, "The advert update host %s gives no https address",
                     host.GetTextOrEmpty());
  }
  // TakeNewData stands on the left so that it is asked on every Configure, even when the empty
  // list alone would cause the read.
  if (fileEntry->TakeNewData() != 0 || adverts.empty()) ReadAdvertFile();
  return 1;
}

void CAdvertProcess::ReadAdvertFile() {
  std::unique_ptr<CStr> text = fileEntry->ReadLocalFile();
  if (text == nullptr) return;
  std::vector<std::string> entries;
  SplitAdverts(text->GetTextOrEmpty(), text->GetLength(), entries);
  // A file that came empty (a failed or truncated publication) keeps what was shown.
  if (!entries.empty()) adverts = std::move(entries);
}

// Walks the bytes once with a flag that each double quote flips; the quotes themselves are
// dropped. Spaces are kept, so "a, b" gives "a" and " b". A quote that is never closed turns the
// rest of the text into one entry. New entries are added after whatever the vector already holds.
void CAdvertProcess::SplitAdverts(const char* text, int32_t length, std::vector<std::string>& entries) {
  std::string entry;
  bool quoted = false;
  auto finish = [&] {
    // Skipping empty entries lets CR LF, which is two separators, end an entry without leaving a
    // blank one behind.
    if (!entry.empty()) entries.push_back(entry);
    entry.clear();
  };
  for (int32_t index = 0; index < length; ++index) {
    const char c = text[index];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == '\r' || c == '\n' || c == ',')) {
      finish();
    } else {
      entry.push_back(c);
    }
  }
  // The last entry may have no separator after it.
  finish();
}

int64_t CAdvertProcess::ReportMemory(CStr& items) {
  int64_t total = CEmailProcess::ReportMemory(items) + static_cast<int64_t>(sizeof(*this));
  for (const std::string& advert : adverts) total += static_cast<int64_t>(advert.capacity());
  return total;
}

CEmail* CAdvertProcess::Process(CEmailStore*, CEmail* email) {
  if (email == nullptr) return nullptr;
  if ((email->ClassifyDirection(GetLocalDomains(), false) & kEmailOutbound) == 0 || email->IsEncrypted()) {
    return email;
  }
  if (email->IsReply() || email->IsForward()) return email;
  std::string advert;
  // Entries from the file win; the default text serves only while the list is empty.
  if (!adverts.empty()) {
    advert = adverts[PickIndex(adverts.size())];
  } else if (defaultInsert.GetLength() > 0) {
    advert.assign(defaultInsert.GetTextOrEmpty(), static_cast<size_t>(defaultInsert.GetLength()));
  } else {
    return email;
  }
  // The e-mail goes in twice: as the object to mark modified and as the root of the MIME tree to
  // walk.
  InsertAdvert(*email, *email, advert);
  return email;
}

void CAdvertProcess::InsertAdvert(CEmail& email, CMimeEntity& entity, const std::string& advert) {
  if (entity.IsMultipart(kWalkMessages)) {
    // In a multipart/alternative only the first two versions are visited, so a third one, such as
    // a calendar part, stays as it is. Other multiparts are walked to the end.
    const int32_t limit = entity.IsMultipartAlternative() ? 2 : INT32_MAX;
    int32_t index = 0;
    for (CMimePart* part = entity.GetFirstSubPart(kWalkMessages); part != nullptr && index < limit;
         part = entity.GetNextSubPart(part, kWalkMessages), ++index) {
      InsertAdvert(email, *part, advert);
    }
    return;
  }
  const bool html = entity.IsTextHtml();
  if (!html && !entity.IsTextPlain()) return;
  // Plain text appended to a base64 or quoted-printable body would not follow that body's
  // encoding.
  if (!entity.Is7BitOrUnencoded() && !entity.Is8Bit()) return;
  // A text file attached to the e-mail is the sender's data, not its body.
  if (entity.IsAttachment(0)) return;
  CStr added;
  if (html) {
    added = AdvertHtml(advert);
  } else {
    added.AssignCString("\r\n\r\n");
    added.AppendBytes(static_cast<int32_t>(advert.size()), advert.data());
  }
  entity.AppendTextToBody(added, false);
  // Reached only after text was appended, so an e-mail with no suitable part is not marked here.
  email.SetModified(1);
}
