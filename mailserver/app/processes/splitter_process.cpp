// CSplitterProcess: the map of split addresses and domains, and the recipients it adds.
#include "mailserver/app/processes/splitter_process.h"

#include <cstring>

#include "shared/app/config/config.h"
#include "shared/email/message/email.h"
#include "shared/storage/logs/log_file.h"

namespace {

constexpr int32_t kSplitterBuckets = 1024;

}  // namespace

CSplitterProcess::CSplitterProcess() : CEmailProcess(kSplitterDisplayName, kSplitterKeyName) {}

CSplitterProcess::~CSplitterProcess() = default;

// Builds the map anew on each call. Without a list the map stays null and Process returns e-mails
// untouched; a list with only unusable items leaves an empty map, in which no lookup succeeds.
int32_t CSplitterProcess::Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* /*section*/) {
  // No priority setting: the splitter keeps the default one.
  ConfigureLog(configuration, schemaRoot, kSplitterKeyName);
  CLogFile* log = GetLog();
  // The map goes before the texts its values point to.
  map.reset();
  targets.DeleteAll();
  std::unique_ptr<CSZList> items;
  configuration.GetStringList(schemaRoot, "smtpsplitter:splitters", items, nullptr, -1, -1);
  if (items == nullptr) return 1;
  map = std::make_unique<CHashMap>(kSplitterBuckets);
  for (int32_t i = 0; i < items->GetCount(); i++) {
    const char* item = items->GetAt(i);
    // The first colon divides the item, so any later one belongs to the target.
    const char* colon = item != nullptr ? strchr(item, ':') : nullptr;
    // An item without a source or a target would add an address such as "ann@".
    if (colon == nullptr || colon == item || colon[1] == 0) continue;
    const CStr source(static_cast<int32_t>(colon - item), item);
    if (log != nullptr) {
      log->Printf(kLogKindMessage, kLogLevelGeneral, "Enabling splitter for %s->%s", source.GetTextOrEmpty(),
                  colon + 1);
    }
    const int32_t at = targets.Add(colon + 1);
    // The value is a pointer into targets, so that list must not be emptied while the map is in
    // use. The cast only fits the map's value type; Process reads the text as const.
    if (at >= 0) map->Add(source.GetTextOrEmpty(), const_cast<char*>(targets.GetAt(at)));
  }
  return 1;
}

// The format must take exactly two strings, the recipient and then the added address.
void CSplitterProcess::AddSplitRecipient(CEmail& email, const char* format, const char* recipient,
                                         const char* added) {
  CLogFile* log = GetLog();
  if (log != nullptr) log->Printf(kLogKindMessage, kLogLevelDebug, format, recipient, added);
  email.SetModified(1);
  email.AddRecipient(added);
}

CEmail* CSplitterProcess::Process(CEmailStore* /*store*/, CEmail* email) {
  if (map == nullptr || email == nullptr) return email;
  // Recipients added here are not split again.
  const int32_t count = email->GetRecipientCount();
  // For each recipient the whole address is looked up first, then its domain, and at most one
  // address is added.
  for (int32_t i = 0; i < count; i++) {
    const CStr recipient(email->GetRecipient(i));
    if (recipient.GetLength() == 0) continue;
    if (CHashMapItem* item = map->Find(recipient.GetTextOrEmpty()); item != nullptr) {
      AddSplitRecipient(*email, "Splitting email for %s and adding recipient %s to email", recipient.GetTextOrEmpty(),
                        static_cast<const char*>(item->GetValue()));
      continue;
    }
    const char* at = strchr(recipient.GetTextOrEmpty(), '@');
    // A name without '@' can match only as a whole.
    if (at == nullptr) continue;
    // The domain is what lies between the first '@' and the next one.
    const char* next = strchr(at + 1, '@');
    const CStr domain(next != nullptr ? static_cast<int32_t>(next - at - 1) : static_cast<int32_t>(strlen(at + 1)),
                      at + 1);
    CHashMapItem* item = map->Find(domain.GetTextOrEmpty());
    if (item == nullptr) continue;
    CStr added(static_cast<int32_t>(at - recipient.GetTextOrEmpty()), recipient.GetTextOrEmpty());
    added.AppendChar('@');
    added.Append(static_cast<const char*>(item->GetValue()));
    AddSplitRecipient(*email, "Splitting email by domain for %s and adding recipient %s to email",
                      recipient.GetTextOrEmpty(), added.GetTextOrEmpty());
  }
  return email;
}
