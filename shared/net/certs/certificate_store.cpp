// The local machine's certificate store: the folder, lookup by name and the listing.
#include "shared/net/certs/certificate_store.h"

#include <cstring>
#include <vector>

#include "shared/base/files/directories.h"
#include "shared/base/strings/escapes.h"

namespace {

// Set by tests and the start-up before any lookup; read on the main thread only.
std::string& StoreFolderSetting() {
  // Built on the first call, so the string exists however early a caller sets the folder; all
  // callers share it through the reference.
  static std::string folder;
  return folder;
}

constexpr const char* kServerAuthIdentifier = "1.3.6.1.5.5.7.3.1";
constexpr const char* kCodeSigningIdentifier = "1.3.6.1.5.5.7.3.3";
constexpr const char* kSecureEmailIdentifier = "1.3.6.1.5.5.7.3.4";

// An unlisted identifier gives 0, which adds nothing when the caller ORs the results together.
int32_t UsageBitOf(const std::string& identifier) {
  if (identifier == kServerAuthIdentifier) return kListedUsageServerAuth;
  if (identifier == kCodeSigningIdentifier) return kListedUsageCodeSigning;
  if (identifier == kSecureEmailIdentifier) return kListedUsageSecureEmail;
  return 0;
}

// The first `limit` bytes of a text (the size of the name buffers the names are read into).
std::string LimitedText(const std::string& text, size_t limit) {
  return text.size() > limit ? text.substr(0, limit) : text;
}

// Opens and reads the folder anew on each call, so nothing is cached between lookups. A store that
// cannot be opened looks the same as an empty one.
std::vector<std::unique_ptr<StoredCertificate>> LoadStore() {
  std::vector<std::unique_ptr<StoredCertificate>> certificates;
  std::unique_ptr<CertificateFolder> store = OpenLocalMachineMyStore();
  if (store) store->Load(&certificates);
  return certificates;
}

// Only the value is escaped; the attribute name goes out as it stands and so has to be a plain
// literal.
void AppendAttribute(CStr& out, const char* name, const char* value, int32_t length) {
  out.AppendChar(' ');
  out.Append(name);
  out.Append("=\"");
  out.AppendEscaped(length, value, kXmlEscape);
  out.AppendChar('"');
}

}  // namespace

void SetCertificateStoreFolder(const char* folder) {
  // A std::string must not be assigned from a null pointer, so null is turned into the empty text
  // that selects the default.
  StoreFolderSetting() = folder != nullptr ? folder : "";
}

std::string GetCertificateStoreFolder() {
  std::string folder = StoreFolderSetting();
  if (folder.empty()) return kDefaultCertificateStoreFolder;
  if (folder.back() != '/' && folder.back() != '\\') folder.push_back('/');
  return folder;
}

std::unique_ptr<CertificateFolder> OpenLocalMachineMyStore() {
  const std::string folder = GetCertificateStoreFolder();
  if (!CreateDirectoryPath(folder.c_str(), kPrivateFolderMode)) return nullptr;
  return std::make_unique<CertificateFolder>(folder);
}

int32_t FindCertificateByName(const char* name, std::unique_ptr<StoredCertificate>* certificate) {
  // Cleared before any check, so that after a failure the caller holds null and not the result of
  // an earlier search.
  if (certificate != nullptr) certificate->reset();
  if (name == nullptr) return kCertificateNotFound;
  for (std::unique_ptr<StoredCertificate>& candidate : LoadStore()) {
    // The cut applies to the stored name alone, so a searched name longer than the limit matches
    // nothing.
    const CXStr displayName(
        LimitedText(candidate->DisplayName(), kCertificateSearchNameMax).c_str());
    if (displayName.CompareNoCase(name) != 0) continue;
    // The vector dies with the loop; moving the match out keeps it alive for the caller while the
    // others are freed.
    if (certificate != nullptr) *certificate = std::move(candidate);
    return 0;
  }
  return kCertificateNotFound;
}

int32_t CertificateUsageBits(const StoredCertificate& certificate) {
  // Without the extension a certificate is good for every usage.
  if (!certificate.HasExtendedKeyUsage()) return kListedUsageAll;
  // Server authentication plus code signing gives 1 | 2 = 3. An extension naming only other usages
  // leaves 0, which is not the same as having no extension (7).
  int32_t usage = 0;
  for (const std::string& identifier : certificate.ExtendedKeyUsages()) {
    usage |= UsageBitOf(identifier);
  }
  return usage;
}

CCertificateStore::~CCertificateStore() { entries.DeleteAll(); }

const CCertificateEntry* CCertificateStore::GetEntry(int32_t index) const {
  return index >= 0 && index < entries.count ? entries.items[index] : nullptr;
}

int32_t CCertificateStore::ListLocalMachine() {
  for (const std::unique_ptr<StoredCertificate>& certificate : LoadStore()) {
    auto entry = std::make_unique<CCertificateEntry>();
    entry->location.SetText(kLocalComputerLocation);
    entry->name.SetText(LimitedText(certificate->DisplayName(), kCertificateEntryNameMax).c_str());
    entry->usage = CertificateUsageBits(*certificate);
    // The list takes the raw pointer. Until that has succeeded the unique_ptr stays the owner, so
    // an entry that could not be stored is freed on the break.
    if (entries.SetAt(-1, entry.get()) < 0) break;
    entry.release();
  }
  // Entries are appended, never cleared first, so a second call on the same object also counts
  // those of the first.
  return entries.count;
}

int32_t ListCertificatesXml(int32_t usageFilter, CStr& out) {
  CCertificateStore store;
  store.ListLocalMachine();
  out.Append("<certificates>\r\n");
  int32_t listed = 0;
  for (int32_t index = 0; index < store.GetCount(); ++index) {
    const CCertificateEntry* entry = store.GetEntry(index);
    // With filter 4, usage 7 passes (7 & 4 = 4) and usage 1 is skipped (1 & 4 = 0). Filter 0 is
    // tested first, so it also lets through entries whose usage is 0.
    if (usageFilter != 0 && (entry->usage & usageFilter) == 0) continue;
    out.Append("\t<certificate");
    AppendAttribute(out, "name", entry->name.GetTextOrEmpty(), entry->name.GetLength());
    AppendAttribute(out, "location", entry->location.GetTextOrEmpty(),
                    entry->location.GetLength());
    out.AppendFormat(" usage=\"%ld\"", static_cast<long>(entry->usage));
    out.Append(" />\r\n");
    ++listed;
  }
  out.Append("</certificates>\r\n");
  // The closing tag is already written here, so the caller gets a complete element even with the
  // not-found code.
  return listed > 0 ? 0 : kCertificateNotFound;
}
