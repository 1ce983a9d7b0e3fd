// The secure component's certificate store: loading, lookup by address, the admin
// listing and verbs.
#include "mailserver/security/certs/secure_cert_store.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>

#include "shared/base/files/atomic_file_writer.h"
#include "shared/base/files/directories.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/time/cached_clock.h"
#include "shared/base/strings/xstr.h"
#include "shared/platform/cert_store.h"
#include "shared/platform/file_system.h"
#include "shared/web/http/http_request.h"

namespace {

constexpr char kContentCipher[] = "DES-EDE3-CBC";
constexpr int32_t kStorePasswordLength = 24;
// Own certificates and trusted issuers in ListXml's "which".
constexpr int32_t kListTrusted = 1;
// The values are bits, so a "which" of 3 lists both kinds.
constexpr int32_t kListOwn = 2;

bool IsAllOrAbsent(const char* filter) {
  // The count of 4 takes in the terminating zero, so that a longer word starting with "all" is not
  // taken for it. The counts of 8 for "private" and "enabled" in ListXml work the same way.
  return filter == nullptr || *filter == 0 || AsciiStrEqualNoCaseN(filter, "all", 4);
}

// Turns "certs\store" into "certs/store/". LoadFromFile looks for '/' to find the file name, so
// backslashes must not remain. An empty folder stays empty, because adding a slash would make it
// the root.
std::string FolderWithSlash(const char* folder) {
  std::string path = folder != nullptr ? folder : "";
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

const char* QueryValue(CHTTPRequest* request, const char* name) {
  if (request == nullptr) return nullptr;
  return request->GetQueryVar(static_cast<int32_t>(strlen(name)), name, true);
}

bool IsEmpty(const char* text) { return text == nullptr || *text == 0; }

}  // namespace

// --- CCsrSubject -------------------------------------------------------------------

void CCsrSubject::Add(const char* field, const char* value) {
  // A null value is stored as "", which lets HandleCertCommand pass optional query values on
  // untested.
  entries.push_back(CertNameField{field, value != nullptr ? value : ""});
}

std::string CCsrSubject::GetValue(const char* field) const {
  // If a field was added twice, the first entry wins.
  for (const CertNameField& entry : entries) {
    if (entry.attribute == field) return entry.value;
  }
  return "";
}

// --- CSecureCertEntry --------------------------------------------------------------

int32_t CSecureCertEntry::LoadFromFile(const char* path, const char* password) {
  openssl = std::make_unique<COpenSSLCertKey>();
  const int32_t result = openssl->LoadFile(path, password);
  // Copied before the result is tested, so the text also matches after a success, when LoadFile
  // has emptied it.
  errorText.Assign(openssl->GetErrorText());
  if (result != 0) return result;
  // An empty address means the folder scan is loading, and everything is derived from the file.
  // FindCertificate fills in address, type, location and name beforehand, and those must not be
  // overwritten by what the certificate says.
  if (address.GetLength() == 0) {
    openssl->GetEmailAddress(address);
    const char* slash = strrchr(path, '/');
    const char* fileName = slash != nullptr ? slash + 1 : path;
    // The size minus one leaves out the terminating zero, so only the start of the file name is
    // compared. The name alone decides the type here, not whether the file held a key.
    isPrivate = strncmp(fileName, kPrivateCertPrefix, sizeof kPrivateCertPrefix - 1) == 0 ? 1 : 0;
    location.AssignCString(path);
    RebuildName();
  }
  return 0;
}

// Must run after address, isPrivate and windows are set, as the name is built from them. A system
// certificate is named by its serial number in Base64, a file by its address. Names need not be
// unique: two files of the same type and address share one.
void CSecureCertEntry::RebuildName() {
  name.AssignCString(isPrivate ? kPrivateCertPrefix : kPublicCertPrefix);
  if (windows != nullptr) {
    CStr serial;
    const std::string bytes = windows->GetSerialText();
    serial.SetBytes(static_cast<int32_t>(bytes.size()), bytes.data());
    serial.ToBase64(false);
    serial.Trim();
    name.AppendCStr(serial);
  } else {
    name.AppendCStr(address);
  }
}

int64_t CSecureCertEntry::GetValidTo() const {
  if (openssl != nullptr) return openssl->GetValidTo();
  if (windows != nullptr) return windows->GetExpiry();
  // An entry without a certificate counts as expired in FindInList, since 0 is not later than the
  // current time.
  return 0;
}

const StoredCertificate* CSecureCertEntry::GetStoredCertificate() const {
  if (openssl != nullptr) return openssl->GetCertificate();
  if (windows != nullptr) return windows->GetContext();
  return nullptr;
}

// --- CSecureCertList ---------------------------------------------------------------

void CSecureCertList::LoadCertificates(const char* password) {
  if (loaded) return;
  // Set before the work is done, so folder and stores are read once even if reading fails, and the
  // password of the first call is the one used. FindCertificate picks up files that arrive later
  // by loading them directly.
  loaded = true;
  const std::string path = FolderWithSlash(folder.GetTextOrEmpty());
  std::vector<FsDirectoryEntry> files;
  FsReadDirectory(path.c_str(), &files);
  for (const FsDirectoryEntry& file : files) {
    if (file.isDirectory || file.name == "." || file.name == "..") continue;
    auto entry = std::make_unique<CSecureCertEntry>();
    // A file that can't be loaded is left out without a message, so one bad file doesn't keep the
    // others from loading.
    if (entry->LoadFromFile((path + file.name).c_str(), password) == 0) Append(std::move(entry));
  }
  if (stores == nullptr) return;
  for (int32_t index = 0; index < stores->GetStoreCount(); index++) {
    CCertStore* store = stores->GetStore(index);
    std::unique_ptr<CCertificate> certificate;
    while (store != nullptr && store->EnumNext(&certificate) == 0) {
      if (!certificate->IsEmailProtection()) continue;
      auto entry = std::make_unique<CSecureCertEntry>();
      // For a system certificate the display name serves as the address, so FindInList finds it
      // only if that name equals the address searched for.
      entry->address.AssignCString(certificate->GetDisplayName());
      entry->isPrivate = certificate->HasPrivateKey() ? 1 : 0;
      entry->location.Format("Windows/%s", store->GetDisplayName().GetTextOrEmpty());
      // The entry gets a CCertificate of its own because the loop's certificate is refilled by the
      // next EnumNext.
      entry->windows = std::make_unique<CCertificate>();
      entry->windows->Attach(store, certificate->GetSharedContext());
      // Has to follow the assignment of windows; before it the name would be built from the
      // address instead of the serial number.
      entry->RebuildName();
      Append(std::move(entry));
    }
  }
}

CSecureCertEntry* CSecureCertList::FindInList(const char* address, uint8_t isPrivate, CStr& error,
                                              const char* password) {
  LoadCertificates(password);
  if (address == nullptr) return nullptr;
  const int64_t now = ReadSystemClock();
  for (const std::unique_ptr<CSecureCertEntry>& entry : entries) {
    // The address must match exactly, including upper and lower case.
    if (strcmp(entry->address.GetTextOrEmpty(), address) != 0 || entry->isPrivate != isPrivate) {
      continue;
    }
    // An expired match leaves its date in error and the search goes on. A valid one found later
    // clears the text again, so the message survives only when each match has expired. A
    // certificate that ends at this very second is expired.
    if (entry->GetValidTo() > now) {
      error.Empty();
      return entry.get();
    }
    CStr date;
    date.SetDate(entry->GetValidTo(), true);
    error.Format("Certificate expired %s", date.GetTextOrEmpty());
  }
  return nullptr;
}

int32_t CSecureCertList::ListXml(const char* typeFilter, const char* stateFilter, CStr& reply) const {
  const bool allTypes = IsAllOrAbsent(typeFilter);
  const bool privateOnly = !allTypes && AsciiStrEqualNoCaseN(typeFilter, "private", 8);
  const bool allStates = IsAllOrAbsent(stateFilter);
  const bool enabledOnly = !allStates && AsciiStrEqualNoCaseN(stateFilter, "enabled", 8);
  int32_t written = 0;
  for (const std::unique_ptr<CSecureCertEntry>& entry : entries) {
    // A type filter that is neither absent, "all" nor "private" matches no entry; the state filter
    // below does the same with "enabled".
    if (!allTypes && !(privateOnly && entry->isPrivate)) continue;
    if (!allStates && !(enabledOnly && !entry->IsDisabled())) continue;
    const StoredCertificate* certificate = entry->GetStoredCertificate();
    reply.Append("<cert");
    reply.AppendXMLAttribute("name", entry->name.GetTextOrEmpty());
    // The temporary string of IssuerOneLine lives until the end of the whole statement, so its
    // c_str() is still valid during the call.
    reply.AppendXMLAttribute("issuer", certificate != nullptr ? certificate->IssuerOneLine().c_str() : "");
    reply.AppendXMLAttribute("uid", entry->address.GetTextOrEmpty());
    reply.AppendXMLAttribute("state", entry->IsDisabled() ? "disabled" : "enabled");
    reply.AppendXMLAttribute("type", entry->isPrivate ? "private" : "public");
    reply.AppendIntAttribute("expiry", entry->GetValidTo());
    reply.AppendXMLAttribute("location", entry->location.GetTextOrEmpty());
    reply.Append("/>\r\n");
    written++;
  }
  return written > 0 ? 0 : kCertStoreNotFound;
}

// Goes through the whole list because several entries can have the same name; the count tells how
// many were changed, 0 for an unknown name. Only the flag in memory changes.
int32_t CSecureCertList::SetDisabled(const char* entryName, bool disabled) {
  int32_t count = 0;
  for (const std::unique_ptr<CSecureCertEntry>& entry : entries) {
    if (strcmp(entry->name.GetTextOrEmpty(), entryName) != 0) continue;
    entry->flags = disabled ? entry->flags | kCertEntryDisabled : entry->flags & ~kCertEntryDisabled;
    count++;
  }
  return count;
}

int32_t CSecureCertList::Remove(const char* entryName) {
  int32_t count = 0;
  // The index advances only past entries that stay. After an erase the next entry has moved to the
  // same index, and stepping on would skip it.
  for (size_t index = 0; index < entries.size();) {
    CSecureCertEntry& entry = *entries[index];
    if (strcmp(entry.name.GetTextOrEmpty(), entryName) != 0) {
      index++;
      continue;
    }
    // Only a file the list loaded itself is deleted; a system store entry leaves the list.
    if (entry.openssl != nullptr) FsRemoveFile(entry.location.GetTextOrEmpty());
    // Destroys the object that entry refers to, so its location has to be used before this line.
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
    count++;
  }
  return count;
}

// --- CSecureCertStore --------------------------------------------------------------

CSecureCertStore::CSecureCertStore() { cipherName.AssignCString(kContentCipher); }

// The password opens the store's key files, so its bytes are wiped before the string gives its
// memory back.
CSecureCertStore::~CSecureCertStore() { OPENSSL_cleanse(password.data(), password.size()); }

// A null host becomes "", which RequestCertificate reports as no authority configured.
void CSecureCertStore::SetCertificateAuthority(const char* host, const char* sender) {
  caHost.AssignCString(host != nullptr ? host : "");
  caSender.AssignCString(sender != nullptr ? sender : "");
}

bool CSecureCertStore::LoadOrCreatePassword() {
  if (!password.empty()) return true;
  // A password already on disk is preferred to a new one, because files protected with it open
  // only with that same text.
  if (FsReadSmallFile(kSecureStorePasswordFile, 1024, &password) && !password.empty()) return true;
  CStr made;
  if (made.SetRandomText(kStorePasswordLength, CStr::kRandomLetters, nullptr) != kStorePasswordLength) {
    return false;
  }
  password = made.GetTextOrEmpty();
  CAtomicFileWriter writer;
  // Stored so that the next start finds the same password; a failed write is reported to the
  // caller through the return value.
  const bool written = writer.Begin(kSecureStorePasswordFile, kCertFileMode) &&
                       writer.Write(password.data(), password.size()) && writer.Commit();
  if (!written) writer.Discard();
  return written;
}

int32_t CSecureCertStore::Load(const char* inFolder, const char* trustedFolder, bool hashed,
                               CStr& error) {
  if (!IsEmpty(inFolder)) {
    // The system stores are opened at the first call with a folder and not again, even if that
    // attempt failed.
    if (!storesTried) {
      storesTried = true;
      stores = std::make_unique<CCertStoreSet>();
      if (!stores->Open(kCertStoresComputer | kCertStoresUser | kCertStoresService |
                        kCertStoresDefaultService)) {
        stores.reset();
      }
      // The list gets a plain pointer while this object keeps ownership. It is null when opening
      // failed, and LoadCertificates then reads just the folder.
      list.SetStoreSet(stores.get());
    }
    list.SetFolder(inFolder);
    // Nothing is decrypted yet: the list reads its files at the first lookup or listing, which
    // needs the password made ready here.
    LoadOrCreatePassword();
  }
  if (!IsEmpty(trustedFolder)) trusted.Load(trustedFolder, hashed, error);
  cipher = EVP_get_cipherbyname(cipherName.GetTextOrEmpty());
  // The lookup by name returns null for a name OpenSSL doesn't know, and triple DES in CBC mode
  // then takes its place.
  if (cipher == nullptr) cipher = EVP_des_ede3_cbc();
  return -1;
}

bool CSecureCertStore::MakeCertFileName(const char* address, const char* extension, CStr& path,
                                        const char* prefix) const {
  path.Empty();
  if (IsEmpty(address)) return false;
  // The prefix and the address are sanitized together, and the folder is put in front afterwards
  // so that its slashes survive.
  CXStr name((std::string(prefix) + address).c_str());
  name.SanitizeFileName(false, false);
  if (name.GetLength() == 0) return false;
  path.AssignCString(FolderWithSlash(list.GetFolder().GetTextOrEmpty()).c_str());
  path.Append(name.GetTextOrEmpty());
  // Without an extension the path ends in the bare name, which COpenSSLCertKey::LoadFile completes
  // with the first matching file.
  if (extension != nullptr) path.AppendFormat(".%s", extension);
  return true;
}

// Looks in the list first, which also loads it on first use, and then tries the file named after
// the address. A certificate found that way joins the list, so the next search can find it there.
int32_t CSecureCertStore::FindCertificate(bool isPrivate, const char* address,
                                          CSecureCertEntry** entry, CStr& error) {
  // Cleared at once, so a caller never sees an old pointer after a failure.
  if (entry != nullptr) *entry = nullptr;
  const uint8_t privateFlag = isPrivate ? 1 : 0;
  if (CSecureCertEntry* found = list.FindInList(address, privateFlag, error, GetPassword())) {
    if (entry != nullptr) *entry = found;
    return 0;
  }
  CStr path;
  if (!MakeCertFileName(address, nullptr, path)) {
    error.AssignCString("Could not generate certificate filename");
    return kCertNoFileName;
  }
  auto made = std::make_unique<CSecureCertEntry>();
  // Set before LoadFromFile, which therefore keeps these values. The entry is filed under the
  // address that was asked for, whatever address the certificate's subject names.
  made->address.AssignCString(address);
  made->isPrivate = privateFlag;
  made->location.Assign(path);
  made->RebuildName();
  int32_t result = made->LoadFromFile(path.GetTextOrEmpty(), GetPassword());
  if (result != 0 && !isPrivate) {
    // A signer's certificate saved from a verified message.
    CStr publicPath;
    if (MakeCertFileName(address, nullptr, publicPath, kPublicCertPrefix) &&
        made->LoadFromFile(publicPath.GetTextOrEmpty(), GetPassword()) == 0) {
      result = 0;
    }
  }
  if (result == 0) {
    // The pointer is taken before the move. Ownership passes to the list, but the object itself
    // stays where it is, so the pointer is good until the entry is removed.
    if (entry != nullptr) *entry = made.get();
    list.Append(std::move(made));
    return 0;
  }
  switch (result) {
    case kCertKeyUnknownFormat:
    case kCertKeyUnsupported:
      error.Format("Certificate unsupported format '%s'", path.GetTextOrEmpty());
      break;
    case kCertKeyUnreadable:
      error.Format("Could not load certificate '%s'", path.GetTextOrEmpty());
      break;
    // Covers the -1 of a PKCS #7 bundle without certificates, and turns it into the code for not
    // found.
    default:
      error.Format("Could not find certificate '%s'", path.GetTextOrEmpty());
      result = kCertStoreNotFound;
      break;
  }
  return result;
}

int32_t CSecureCertStore::SaveSignerCertificates(const char* address, stack_st_X509* certificates) {
  CStr path;
  // MakeCertFileName refuses a null or empty address, so the strlen in the loop is reached only
  // with a real one.
  if (certificates == nullptr || !MakeCertFileName(address, "pem", path, kPublicCertPrefix)) return -1;
  // Only certificates issued to the sender's own address are kept: a signed message must
  // not plant a certificate for someone else.
  std::string pem;
  for (int index = 0; index < sk_X509_num(certificates); index++) {
    X509* certificate = sk_X509_value(certificates, index);
    if (X509_check_email(certificate, address, strlen(address), 0) != 1) continue;
    BIO* out = BIO_new(BIO_s_mem());
    if (out != nullptr && PEM_write_bio_X509(out, certificate) == 1) {
      char* bytes = nullptr;
      const long length = BIO_get_mem_data(out, &bytes);
      // The bytes belong to the BIO and have to be copied before it is freed.
      pem.append(bytes, static_cast<size_t>(length));
    }
    BIO_free(out);
  }
  // If no certificate names the sender, nothing is written and a file saved earlier stays as it
  // is.
  if (pem.empty()) return -1;
  CAtomicFileWriter writer;
  if (!writer.Begin(path.GetTextOrEmpty(), kCertFileMode) || !writer.Write(pem.data(), pem.size()) ||
      !writer.Commit()) {
    writer.Discard();
    return -1;
  }
  return 0;
}

int32_t CSecureCertStore::AddSystemCertificate(const char*, const CCertificate& certificate) {
  CCertStore* store = stores != nullptr ? stores->GetDefaultStore() : nullptr;
  if (store != nullptr) store->AddCertificate(certificate);
  return -1;
}

int32_t CSecureCertStore::ListXml(int32_t which, const char* typeFilter, const char* stateFilter,
                                  CStr& reply) const {
  reply.Append("<store>");
  // The list's "not found" is dropped on purpose of the format: with no entries the reply is still
  // a complete, empty store element and the result 0.
  if ((which & kListOwn) != 0) list.ListXml(typeFilter, stateFilter, reply);
  if ((which & kListTrusted) != 0) trusted.ListXml(reply);
  reply.Append("</store>\r\n");
  return 0;
}

void CSecureCertStore::HandleCertCommand(const char* verb, CHTTPRequest* request, CStr& reply) {
  if (verb == nullptr) return;
  // Compares only the beginning of the verb, so "CERTLIST" followed by more text matches too. None
  // of the verbs tested below is the start of another, which keeps the order of the tests free.
  auto is = [verb](const char* name) { return strncmp(verb, name, strlen(name)) == 0; };
  if (is("CERTLIST")) {
    // ListXml is const and shows just what is already in the list, so the list has to be loaded
    // first.
    list.LoadCertificates(GetPassword());
    ListXml(kListOwn, QueryValue(request, "filtertype"), QueryValue(request, "filterstate"), reply);
    return;
  }
  const char* name = QueryValue(request, "cert");
  if (is("CERTDEL")) {
    // The delete, disable and enable verbs do nothing without a name and leave the reply empty in
    // any case.
    if (!IsEmpty(name)) list.Remove(name);
  } else if (is("CERTDISABLE")) {
    if (!IsEmpty(name)) list.SetDisabled(name, true);
  } else if (is("CERTENABLE")) {
    if (!IsEmpty(name)) list.SetDisabled(name, false);
  } else if (is("CERTREQUEST")) {
    const char* email = QueryValue(request, "email");
    const char* first = QueryValue(request, "first");
    const char* last = QueryValue(request, "last");
    const char* country = QueryValue(request, "country");
    // These four are required; organization, unit, locality, state and description may be missing
    // and are then added as empty values.
    if (IsEmpty(email) || IsEmpty(first) || IsEmpty(last) || IsEmpty(country)) return;
    // "Ann" and "Lee" become "Ann Lee", used for both name and commonName.
    const std::string fullName = std::string(first) + " " + last;
    CCsrSubject subject;
    // This value also names the file of the private key and is compared with the issued
    // certificate on import.
    subject.Add("emailAddress", email);
    subject.Add("organizationName", QueryValue(request, "org"));
    subject.Add("organizationalUnitName", QueryValue(request, "orgunit"));
    subject.Add("localityName", QueryValue(request, "locality"));
    subject.Add("stateOrProvinceName", QueryValue(request, "state"));
    subject.Add("countryName", country);
    subject.Add("description", QueryValue(request, "desc"));
    subject.Add("givenName", first);
    subject.Add("surname", last);
    subject.Add("name", fullName.c_str());
    subject.Add("commonName", fullName.c_str());
    // The authority's answer is its own affair; the admin reply does not carry it.
    CStr answer;
    RequestCertificate(subject, answer);
  }
  // "CERTADD" and every other "CERT..." verb change nothing.
}
