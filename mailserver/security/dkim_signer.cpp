// DKIM signing of outbound mail with configured selectors and their key files.
#include "mailserver/security/dkim_signer.h"

#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "mailserver/security/dkimsign/dkim_engine.h"
#include "mailserver/security/dkimsign/dkim_sign_engine.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/app/config/config.h"
#include "shared/base/files/atomic_file_writer.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/strings/str_search.h"
#include "shared/email/message/email.h"
#include "shared/storage/logs/log_file.h"

namespace {

// Signs outbound mail with DKIM and prepares the DNS texts that go with the keys. Configure turns
// each enabled settings entry into a selector and loads, or first creates, its key files through
// GetOrCreateKeyPair. SignEmail then takes the first selector in sorted order that matches the
// sender, runs the message output through the engine and adds the resulting header.
// WriteDnsInfoXml uses the same key files to show the records to publish. TestDkimSigning runs the
// whole path on a small message. The selector list is shared state: rebuilding it destroys the
// selectors that earlier lookups pointed to.
constexpr uint32_t kKeyFileMode = 0600;
constexpr char kPublicKeyHeader[] = "-----BEGIN PUBLIC KEY-----";
constexpr char kPublicKeyFooter[] = "-----END PUBLIC KEY-----";

// Neither '/' nor '.' is a label character; IsDkimDnsName handles the dots itself, so a checked
// name cannot add a folder level to a key path.
bool IsLabelCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// The private (".priv.pem") or public (".pub.pem") key file of a selector.
CStr KeyFilePath(const CStr& keyFolder, const char* domain, const char* selector, const char* hash,
                 bool isPrivate) {
  // Plain joining, so keyFolder must already end in '/'. With "./data/certs/dkim/", "example.com",
  // "s1" and "sha256" the private path is "./data/certs/dkim/example.com/s1sha256.priv.pem". The
  // hash is part of the file name, so switching a selector between sha1 and sha256 leads to
  // another key pair and needs another published record.
  CStr path(keyFolder);
  path.Append(domain);
  path.AppendChar('/');
  path.Append(selector);
  path.Append(hash);
  path.Append(isPrivate ? ".priv.pem" : ".pub.pem");
  return path;
}

// Must build the same folder part as KeyFilePath, since the key files are written into the folder
// created from this path.
CStr KeyFolderOf(const CStr& keyFolder, const char* domain) {
  CStr folder(keyFolder);
  folder.Append(domain);
  folder.AppendChar('/');
  return folder;
}

// The whole file; empty when it is missing, unreadable or empty.
CStr ReadKeyFile(const char* path) {
  CStr text;
  if (!FileExists(path)) return text;
  std::unique_ptr<CStr> content = ReadFileToStr(path, nullptr, nullptr, "rb");
  // A null content leaves the text empty, so callers test the length alone and treat missing,
  // unreadable and empty files alike.
  if (content != nullptr) text.AppendBytes(content->GetLength(), content->GetTextOrEmpty());
  return text;
}

// The chain stops at the first step that fails, so Commit is reached only after a complete write.
// Public key files get the same 0600 mode as private ones.
bool WriteKeyFile(const char* path, const std::string& text) {
  CAtomicFileWriter writer;
  return writer.Begin(path, kKeyFileMode) && writer.Write(text.data(), text.size()) &&
         writer.Commit();
}

// PEM texts of keys: the RSA private key (PKCS #1, unencrypted) and the public key.
std::string PemOf(EVP_PKEY* key, bool isPrivate) {
  std::string text;
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return text;
  const int written = isPrivate ? PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr,
                                                                       0, nullptr, nullptr)
                                : PEM_write_bio_PUBKEY(bio, key);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  // The data belongs to the BIO, so it is copied before BIO_free. A failed write leaves the text
  // empty.
  if (written == 1 && length > 0) text.assign(data, static_cast<size_t>(length));
  BIO_free(bio);
  return text;
}

// The text between the public key's PEM header and footer lines, line breaks kept.
std::string PublicKeyBody(const char* pem) {
  // Returns an empty string when a marker is missing or the footer comes before the header;
  // BuildDnsRecords then leaves out the p= tag.
  std::string text(pem != nullptr ? pem : "");
  size_t start = text.find(kPublicKeyHeader);
  const size_t end = text.find(kPublicKeyFooter);
  if (start == std::string::npos || end == std::string::npos || end < start) return "";
  // The array size counts the terminating zero, hence the minus one.
  start += sizeof kPublicKeyHeader - 1;
  while (start < end && (text[start] == '\r' || text[start] == '\n')) start++;
  return text.substr(start, end - start);
}

}  // namespace

// Counts the characters of the current label and starts again at each dot. "a..b" and ".a" fail at
// a dot with a count of 0, "a." fails at the end for the same reason, and a 64th character in one
// label fails at once. This also refuses "..", which matters because the text becomes a folder or
// file name.
bool IsDkimDnsName(const char* text, int32_t maximum) {
  if (text == nullptr) return false;
  const size_t length = strlen(text);
  if (length == 0 || length > static_cast<size_t>(maximum)) return false;
  size_t label = 0;
  for (size_t i = 0; i < length; i++) {
    if (text[i] == '.') {
      if (label == 0) return false;
      label = 0;
    } else if (!IsLabelCharacter(text[i]) || ++label > 63) {
      return false;
    }
  }
  return label > 0;
}

// The comparison is exact, so "SHA256" is refused. Null counts as empty, and GetOrCreateKeyPair
// turns it into "" before building the paths.
bool IsDkimHashText(const char* text) {
  return text == nullptr || *text == 0 || strcmp(text, "sha1") == 0 || strcmp(text, "sha256") == 0;
}

// --- Selectors ----------------------------------------------------------------------------

bool CDkimSelector::HasGranularity() const {
  return granularity.GetLength() > 0 && strcmp(granularity.GetTextOrEmpty(), "*") != 0;
}

bool CDkimSelector::MatchesAddress(const char* address) const {
  if (address == nullptr) return false;
  const char* at = strrchr(address, '@');
  if (at == nullptr || strcasecmp(at + 1, domain.GetTextOrEmpty()) != 0) return false;
  if (!HasGranularity()) return true;
  const std::string localPart(address, static_cast<size_t>(at - address));
  return WildcardMatch(granularity.GetTextOrEmpty(), localPart.c_str(), false);
}

bool CDkimSelectorList::CompareSelectors(const std::unique_ptr<CDkimSelector>& a,
                                         const std::unique_ptr<CDkimSelector>& b) {
  const int order = strcmp(a->domain.GetTextOrEmpty(), b->domain.GetTextOrEmpty());
  if (order != 0) return order < 0;
  // The patterns "" and "*" both count as length 0, so for one domain "sales*" (6) comes before
  // "s*" (2), and the catch-all comes last. FindForEmail takes the first match and relies on this.
  const int32_t lengthA = a->HasGranularity() ? a->granularity.GetLength() : 0;
  const int32_t lengthB = b->HasGranularity() ? b->granularity.GetLength() : 0;
  // Equal lengths must give false, because the sort needs a strict order.
  return lengthA > lengthB;
}

void CDkimSelectorList::Sort() {
  if (sorted) return;
  // The stable sort leaves selectors of equal rank in the order they were added, so the earlier
  // one wins in FindForEmail.
  std::stable_sort(selectors.begin(), selectors.end(), CompareSelectors);
  sorted = true;
}

// Scans the whole list and needs no sorting, so Configure can call it while the list is still
// being built. The list keeps ownership of the result. The pointer survives sorting and growth,
// since the vector holds pointers to the selectors, but not the next Configure. Both texts must be
// non-null.
int32_t CDkimSelectorList::Find(const char* domain, const char* name, CDkimSelector** selector) {
  *selector = nullptr;
  for (const auto& entry : selectors) {
    if (strcasecmp(entry->domain.GetTextOrEmpty(), domain) == 0 &&
        strcasecmp(entry->name.GetTextOrEmpty(), name) == 0) {
      *selector = entry.get();
      return 0;
    }
  }
  return kDkimNoSelector;
}

int32_t CDkimSelectorList::FindForEmail(CEmail& email, CDkimSelector** selector) {
  *selector = nullptr;
  const char* sender = email.GetFromAddressText();
  // The From address decides; the sender address is asked for only when From is missing or empty.
  // If that is null too, MatchesAddress refuses it and the result is kDkimNoSelector.
  if (sender == nullptr || *sender == 0) sender = email.GetSenderAddress(true);
  Sort();
  for (const auto& entry : selectors) {
    if (entry->MatchesAddress(sender)) {
      *selector = entry.get();
      return 0;
    }
  }
  return kDkimNoSelector;
}

// Rebuilds the list from the numbered settings entries. An entry that fails a check is left out
// and the loop goes on, so one bad selector does not stop the others. Pointers from Find or
// FindForEmail are invalid from the first step on.
int32_t CDkimSelectorList::Configure(CDkimSigner& signer, CConfig& configuration,
                                     CXMLNode* schemaRoot, CLogFile* log) {
  selectors.clear();
  for (int32_t index = 0;; index++) {
    int32_t enabled = 0;
    // There is no stored count: the first index for which this read fails ends the loop. A
    // disabled entry still reads successfully and is merely skipped, so the entries after it are
    // reached.
    if (configuration.GetBool(schemaRoot, "secure:dkimselector:enable", enabled, nullptr, index,
                              -1) != 0) {
      break;
    }
    if (!enabled) continue;
    CStr name, domain;
    configuration.GetString(schemaRoot, "secure:dkimselector:selector", name, nullptr, index, -1);
    configuration.GetString(schemaRoot, "secure:dkimselector:domain", domain, nullptr, index, -1);
    name.Trim();
    domain.Trim();
    // An entry with an empty name or domain is skipped without a log line, unlike one whose name
    // is malformed.
    if (name.GetLength() == 0 || domain.GetLength() == 0) continue;
    if (!IsDkimDnsName(domain.GetTextOrEmpty(), kDkimMaxDomainLength) ||
        !IsDkimDnsName(name.GetTextOrEmpty(), kDkimMaxSelectorLength)) {
      if (log != nullptr) {
        log->Printf(kLogKindWarning, kLogLevelCritical,
                    "DKIM selector %ld left out: '%s' of '%s' is not a DNS name",
                    static_cast<long>(index), name.GetTextOrEmpty(), domain.GetTextOrEmpty());
      }
      continue;
    }
    // The setting's 0 means SHA-1 and any other value SHA-256, which is also the default when
    // nothing is read. The choice is used twice: as text for the key file name here, and as 1 or 2
    // for the engine below.
    int32_t algorithm = 1;
    configuration.GetEnum(schemaRoot, "secure:dkimselector:sigalg", algorithm, nullptr, index, -1);
    CStr privateKey, publicKey;
    // The public key is not kept. Asking for the pair makes sure that both files exist before the
    // selector is used.
    if (signer.GetOrCreateKeyPair(domain.GetTextOrEmpty(), name.GetTextOrEmpty(),
                                  algorithm == 0 ? "sha1" : "sha256", privateKey, publicKey) != 0) {
      if (log != nullptr) {
        log->Printf(kLogKindError, kLogLevelCritical,
                    "DKIM selector %s.%s left out: its key files cannot be read or written",
                    name.GetTextOrEmpty(), domain.GetTextOrEmpty());
      }
      continue;
    }
    CDkimSelector* selector = nullptr;
    // A repeated domain and name updates the selector already in the list, so the last entry's
    // key, pattern, hash and canonicalization win. Two patterns for one domain therefore need two
    // selector names.
    if (Find(domain.GetTextOrEmpty(), name.GetTextOrEmpty(), &selector) != 0) {
      selectors.push_back(std::make_unique<CDkimSelector>());
      selector = selectors.back().get();
      selector->domain = domain;
      selector->name = name;
      sorted = false;
    }
    selector->privateKey = privateKey;
    // Emptied first because a reused selector may still hold the pattern of an earlier entry.
    selector->granularity.Empty();
    configuration.GetString(schemaRoot, "secure:dkimselector:gran", selector->granularity, nullptr,
                            index, -1);
    selector->granularity.Trim();
    selector->hash = algorithm == 0 ? 1 : 2;
    int32_t forms[2] = {3, 3};
    const char* names[2] = {"secure:dkimselector:canalgheaders", "secure:dkimselector:canalgbody"};
    for (int32_t which = 0; which < 2; which++) {
      int32_t choice = 3;
      configuration.GetEnum(schemaRoot, names[which], choice, nullptr, index, -1);
      // Maps the setting to the engine's code: 0 becomes 1, 1 becomes 3, and other values pass
      // unchanged, so the default 3 stays 3.
      forms[which] = choice == 0 ? 1 : choice == 1 ? 3 : choice;
    }
    // Header form in the upper 16 bits, body form in the lower. Header setting 1 and body setting
    // 0 give forms 3 and 1, packed as 0x00030001.
    selector->canonicalization = forms[0] << 16 | forms[1];
  }
  // Set even if no selector was added last, because updating a repeated one may have changed its
  // pattern length and so its place.
  sorted = false;
  Sort();
  return 1;
}

// --- Signer -------------------------------------------------------------------------------

CDkimSigner::CDkimSigner() : keyFolder("./") { keyFolder.Append(kDkimKeyFolder); }

CDkimSigner::~CDkimSigner() = default;

// The closing '/' is added because the path helpers only join texts. An empty folder stays empty,
// which makes key paths relative to the current folder. Selectors already configured keep the keys
// they loaded, so call this before Configure.
void CDkimSigner::SetKeyFolder(const char* folder) {
  keyFolder.Empty();
  keyFolder.Append(folder);
  if (keyFolder.GetLength() > 0 && keyFolder.LastChar() != '/') keyFolder.AppendChar('/');
}

int32_t CDkimSigner::Configure(CConfig& configuration, CXMLNode* schemaRoot, const char*) {
  // The list needs the signer to reach the key files, and the log from SetLog, which must
  // therefore be set beforehand for left-out selectors to be reported.
  selectors.Configure(*this, configuration, schemaRoot, log);
  return 1;
}

// Returns the stored pair, completing it on disk when a file is missing or empty. Callers must go
// by the return value: after a failure one output may already hold key text, for example the
// private key when the public file could not be written.
int32_t CDkimSigner::GetOrCreateKeyPair(const char* domain, const char* selector,
                                        const char* hash, CStr& privateKey, CStr& publicKey) {
  privateKey.Empty();
  publicKey.Empty();
  // This check has to stay ahead of KeyFilePath, since all three texts become parts of a path.
  if (!IsDkimDnsName(domain, kDkimMaxDomainLength) ||
      !IsDkimDnsName(selector, kDkimMaxSelectorLength) || !IsDkimHashText(hash)) {
    return kDkimKeyFileError;
  }
  if (hash == nullptr) hash = "";
  const CStr privatePath = KeyFilePath(keyFolder, domain, selector, hash, true);
  const CStr publicPath = KeyFilePath(keyFolder, domain, selector, hash, false);
  privateKey = ReadKeyFile(privatePath.GetTextOrEmpty());
  publicKey = ReadKeyFile(publicPath.GetTextOrEmpty());
  // Both files being non-empty is enough here; their contents are not parsed or compared.
  if (privateKey.GetLength() > 0 && publicKey.GetLength() > 0) return 0;

  const CStr folder = KeyFolderOf(keyFolder, domain);
  if (!FileExists(folder.GetTextOrEmpty()) && !CreateDirectoryPath(folder.GetTextOrEmpty())) {
    return kDkimKeyFileError;
  }
  // A private key that exists is kept: only a missing one is generated, and a missing
  // public file is made from the private key.
  std::unique_ptr<EVP_PKEY, DkimEvpDelete> key;
  // If only the public file exists, a new private key is generated and the public file is
  // overwritten to match it, so the DNS record must be published again.
  if (privateKey.GetLength() > 0) {
    key.reset(DkimReadPrivateKey(privateKey.GetTextOrEmpty()));
  } else {
    key.reset(EVP_RSA_gen(static_cast<unsigned int>(keySize)));
    // The private file is written before the public one. If the second write fails, the next call
    // finds the private key and derives the public file from it, instead of generating another
    // pair.
    if (key == nullptr || !WriteKeyFile(privatePath.GetTextOrEmpty(), PemOf(key.get(), true))) {
      return kDkimKeyFileError;
    }
  }
  if (key == nullptr ||
      !WriteKeyFile(publicPath.GetTextOrEmpty(), PemOf(key.get(), false))) {
    return kDkimKeyFileError;
  }
  // Both are read back from disk, so the caller gets what later calls will read, and an empty or
  // unreadable file is reported as an error.
  privateKey = ReadKeyFile(privatePath.GetTextOrEmpty());
  publicKey = ReadKeyFile(publicPath.GetTextOrEmpty());
  return privateKey.GetLength() > 0 && publicKey.GetLength() > 0 ? 0 : kDkimKeyFileError;
}

// Hashes the message as it will be output, then adds the finished header, so the signature does
// not cover itself. The selector must already hold its private key, as Configure and the self-test
// ensure. A message without a matching selector is left alone and gives kDkimNoSelector.
int32_t CDkimSigner::SignEmail(CEmail& email, CStr& headerOut, CLogFile* signLog) {
  CDkimSelector* selector = nullptr;
  if (selectors.FindForEmail(email, &selector) != 0) return kDkimNoSelector;
  const char* from = email.GetFromAddressText();
  if (from == nullptr) from = "";
  const auto logLine = [&](int32_t level, const char* verb) {
    // The level is tested first, so the message's subject and id are fetched only when the line
    // will be logged.
    if (signLog == nullptr || !signLog->Passes(kLogKindMessage, level)) return;
    const char* subject = email.GetSubject();
    signLog->Printf(kLogKindMessage, level, "DKIM %s email '%s' <%s> from <%s> using selector %s.%s",
                    verb, subject != nullptr ? subject : "", email.GetId(), from,
                    selector->name.GetTextOrEmpty(), selector->domain.GetTextOrEmpty());
  };
  logLine(kLogLevelDebug, "Signing");
  DkimSignOptions options{};
  options.canonicalization = selector->canonicalization;
  options.hashAlgorithm = selector->hash;
  snprintf(options.selector, sizeof options.selector, "%s", selector->name.GetTextOrEmpty());
  snprintf(options.domain, sizeof options.domain, "%s", selector->domain.GetTextOrEmpty());
  // With a pattern, the full From address goes into the signature as the identity; a catch-all
  // selector leaves the field empty.
  if (selector->HasGranularity()) snprintf(options.identity, sizeof options.identity, "%s", from);
  options.signatureStyle = 2;

  DkimContext context{};
  if (DkimEngineSignInit(&context, &options) != 0) return kDkimSignFailed;
  int32_t status = 0;
  // The output may have been read before; without the rewind the hash would miss its beginning.
  email.RewindOutput();
  // A failing chunk ends the loop, and the status then skips the signature step below.
  for (std::unique_ptr<CStr> chunk = email.GetNextOutputChunk(); chunk != nullptr && status == 0;
       chunk = email.GetNextOutputChunk()) {
    status = DkimEngineSignProcess(&context, chunk->GetTextOrEmpty(), chunk->GetLength());
  }
  const char* header = nullptr;
  if (status == 0) {
    status = DkimEngineSignGetSignature(&context, selector->privateKey.GetTextOrEmpty(), &header);
  }
  // An empty header counts as a failure even when the engine reports success.
  if (status == 0 && header != nullptr && *header != 0) {
    headerOut.Empty();
    // Copied, and added to the e-mail, before DkimEngineSignFree, because the header pointer came
    // from the engine's context. AddHeaderLine runs only on success, so a failed signing leaves
    // the message without a new header.
    headerOut.Append(header);
    email.AddHeaderLine(header);
  } else {
    status = kDkimSignFailed;
  }
  DkimEngineSignFree(&context);
  if (status != 0) return kDkimSignFailed;
  logLine(kLogLevelVerbose, "Signed");
  return 0;
}

// Builds texts only and touches no key file. For "s1" and "example.com" the name is
// "s1._domainkey.example.com". With hash "sha256", a key, allServices off, testing off and
// subdomains off, the record is "v=DKIM1; h=sha256; p=<key>; s=email; t=s". Null or empty tag
// values are left out.
void CDkimSigner::BuildDnsRecords(const char* domain, const char* selector, const char* publicKey,
                                  const char* hash, const char* notes, const char* policy,
                                  bool allServices, bool testing, bool subdomains,
                                  const char* granularity, CStr& name, CStr& record,
                                  CStr& policyName, CStr& policyRecord) {
  const auto given = [](const char* text) { return text != nullptr && *text != 0; };
  name.Empty();
  name.Append(selector);
  name.Append("._domainkey.");
  name.Append(domain);
  policyName.Empty();
  policyName.Append("_adsp._domainkey.");
  policyName.Append(domain);
  policyRecord.Empty();
  policyRecord.Append("dkim=");
  // Lower-cased, so "ALL" gives "dkim=all". A null policy leaves just "dkim=", so callers test the
  // policy themselves before using this record.
  for (const char* c = policy != nullptr ? policy : ""; *c != 0; c++) {
    policyRecord.AppendChar(static_cast<char>(AsciiToLower(static_cast<unsigned char>(*c))));
  }
  record.Empty();
  record.Append("v=DKIM1; ");
  const struct {
    const char* tag;
    const char* value;
  } tags[] = {{"g=", granularity}, {"h=", hash}, {"n=", notes}};
  for (const auto& entry : tags) {
    if (!given(entry.value)) continue;
    record.Append(entry.tag);
    record.Append(entry.value);
    record.Append("; ");
  }
  if (given(publicKey)) {
    record.Append("p=");
    // PublicKeyBody keeps the PEM line breaks; they are dropped here so that the key is one
    // unbroken base64 text.
    for (const char* c = publicKey; *c != 0; c++) {
      if (*c != ' ' && *c != '\r' && *c != '\n' && *c != '\t') record.AppendChar(*c);
    }
    record.Append("; ");
  }
  if (!allServices) record.Append("s=email; ");
  // The t= flags are "s" when subdomains are not allowed and "y" for testing. With subdomains
  // allowed and no testing there is no t= tag, and the record ends in "; ".
  if (subdomains) {
    if (testing) record.Append("t=y");
  } else {
    record.Append(testing ? "t=s:y" : "t=s");
  }
}

// Appends one complete selector element, or nothing if a name is missing or the key files fail. It
// is not a pure query: asking about a selector without key files creates them.
void CDkimSigner::WriteDnsInfoXml(const char* domain, const char* selector, const char* hash,
                                  const char* notes, const char* policy, bool allServices,
                                  bool testing, bool subdomains, const char* granularity,
                                  CStr& reply) {
  if (domain == nullptr || *domain == 0 || selector == nullptr || *selector == 0) return;
  CStr privateKey, publicKey;
  if (GetOrCreateKeyPair(domain, selector, hash, privateKey, publicKey) != 0) return;
  const std::string body = PublicKeyBody(publicKey.GetTextOrEmpty());
  CStr name, record, policyName, policyRecord;
  BuildDnsRecords(domain, selector, body.c_str(), hash, notes, policy, allServices, testing,
                  subdomains, granularity, name, record, policyName, policyRecord);
  reply.Append("<selector><pubkey>");
  // The key shown here keeps its line breaks, while the p= value inside the record has none.
  reply.AppendAmpEscaped(static_cast<int32_t>(body.size()), body.c_str());
  reply.Append("</pubkey>\r\n<dnsentry><domainkey");
  reply.AppendXMLAttribute("domain", name.GetTextOrEmpty());
  reply.AppendChar('>');
  reply.AppendAmpEscaped(record.GetLength(), record.GetTextOrEmpty());
  reply.Append("</domainkey>\r\n");
  if (policy != nullptr && *policy != 0) {
    std::string policyText;
    // Line breaks and tabs typed into the policy are removed, keeping the displayed record on one
    // line.
    for (const char* c = policyRecord.GetTextOrEmpty(); *c != 0; c++) {
      if (*c != '\r' && *c != '\n' && *c != '\t') policyText.push_back(*c);
    }
    reply.Append("<dkimsp");
    reply.AppendXMLAttribute("domain", policyName.GetTextOrEmpty());
    reply.AppendChar('>');
    reply.AppendAmpEscaped(static_cast<int32_t>(policyText.size()), policyText.c_str());
    reply.Append("</dkimsp>\r\n");
  }
  reply.Append("</dnsentry>\r\n</selector>\r\n");
}

// --- Self-test ----------------------------------------------------------------------------

namespace {

constexpr char kTestDomain[] = "example.test";
constexpr char kTestSelector[] = "testsel";
// Used only when the folder has no unsigned.eml. Its From address lies in kTestDomain, which is
// what makes the test selector match.
constexpr char kTestMessage[] =
    "From: DKIM Self-Test <dkimtest@example.test>\r\n"
    "To: postmaster@example.test\r\n"
    "Subject: DKIM signing self-test\r\n"
    "Date: Sun, 13 Dec 2026 10:00:00 +0000\r\n"
    "Message-ID: <dkim-self-test@example.test>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=us-ascii\r\n"
    "\r\n"
    "This message was signed by the DKIM signing self-test of the mail server.\r\n"
    "Its signature verifies against the record of the selector testsel of example.test.\r\n";

}  // namespace

// Takes the normal signing path from key files to signed output, so it also creates missing key
// files for the test selector. Every return sets the result text, and the status tells whether
// files (-9) or signing failed.
int32_t TestDkimSigning(CDkimSigner& signer, const char* folder, CStr& result) {
  CStr base(folder);
  if (base.GetLength() > 0 && base.LastChar() != '/') base.AppendChar('/');
  CStr unsignedPath(base), signedPath(base);
  unsignedPath.Append("unsigned.eml");
  signedPath.Append("signed.eml");
  result.Empty();
  if (!CreateDirectoryPath(base.GetTextOrEmpty()) ||
      (!FileExists(unsignedPath.GetTextOrEmpty()) &&
       !WriteFileAtomically(unsignedPath.GetTextOrEmpty(), kTestMessage, sizeof kTestMessage - 1))) {
    result.Format("Cannot write %s", unsignedPath.GetTextOrEmpty());
    return kDkimKeyFileError;
  }
  CStr privateKey, publicKey;
  if (signer.GetOrCreateKeyPair(kTestDomain, kTestSelector, "sha256", privateKey, publicKey) != 0) {
    result.Format("Cannot read or create the key files of %s.%s in %s", kTestSelector, kTestDomain,
                  signer.GetKeyFolder());
    return kDkimKeyFileError;
  }
  CDkimSelector* selector = nullptr;
  if (signer.GetSelectors().Find(kTestDomain, kTestSelector, &selector) != 0) {
    // The new selector keeps its defaults: SHA-256, both forms 3 and no pattern, so it matches any
    // sender at example.test. It stays in the signer's list after the test.
    auto added = std::make_unique<CDkimSelector>();
    added->domain.Append(kTestDomain);
    added->name.Append(kTestSelector);
    selector = added.get();
    signer.GetSelectors().Add(std::move(added));
  }
  // Set for a selector found in the list as well, so the signature belongs to the sha256 key pair
  // whose record is shown at the end.
  selector->privateKey = privateKey;
  const CStr message = ReadKeyFile(unsignedPath.GetTextOrEmpty());
  auto stream = std::make_unique<CMemoryStream>();
  stream->Write(message.GetLength(), message.GetData());
  stream->Rewind();
  CEmail email;
  // The length is tested first, so an empty or unreadable file is refused without an import.
  if (message.GetLength() == 0 || !email.ImportRawMessage(0, message.GetLength(), std::move(stream))) {
    result.Format("Cannot read %s", unsignedPath.GetTextOrEmpty());
    return kDkimSignFailed;
  }
  CStr header;
  const int32_t status = signer.SignEmail(email, header, nullptr);
  if (status != 0) {
    result.Format("Signing %s failed (%ld)", unsignedPath.GetTextOrEmpty(), static_cast<long>(status));
    return status;
  }
  CStr output;
  // SignEmail has read the output to its end, so it is rewound; this second pass includes the
  // header just added.
  email.RewindOutput();
  for (std::unique_ptr<CStr> chunk = email.GetNextOutputChunk(); chunk != nullptr;
       chunk = email.GetNextOutputChunk()) {
    output.AppendCStr(*chunk);
  }
  if (!WriteFileAtomically(signedPath.GetTextOrEmpty(), output.GetData(),
                           static_cast<size_t>(output.GetLength()))) {
    result.Format("Cannot write %s", signedPath.GetTextOrEmpty());
    return kDkimKeyFileError;
  }
  CStr name, record, policyName, policyRecord;
  // The three true flags mean all services, testing and subdomains allowed, so the record reads
  // "v=DKIM1; h=sha256; p=<key>; t=y".
  CDkimSigner::BuildDnsRecords(kTestDomain, kTestSelector,
                               PublicKeyBody(publicKey.GetTextOrEmpty()).c_str(), "sha256", nullptr,
                               nullptr, true, true, true, nullptr, name, record, policyName,
                               policyRecord);
  result.Format("Signed %s into %s\n%s\nPublish: %s TXT \"%s\"", unsignedPath.GetTextOrEmpty(),
                signedPath.GetTextOrEmpty(), header.GetTextOrEmpty(), name.GetTextOrEmpty(),
                record.GetTextOrEmpty());
  return 0;
}
