// The secure component: its settings, the order of its steps (S/MIME, then DKIM signing
// of outbound mail) and its admin verbs.
#include "mailserver/security/secure.h"

#include <cstring>

#include "mailserver/app/process_domain_list.h"
#include "shared/app/components/service_result_codes.h"
#include "shared/app/config/config.h"
#include "shared/app/config/log_settings_reader.h"
#include "shared/app/stats/stat_counter.h"
#include "shared/app/stats/statistics_set.h"
#include "shared/base/strings/str_search.h"
#include "shared/email/message/email.h"
#include "shared/storage/logs/log_file.h"
#include "shared/web/http/http_request.h"

namespace {

// Kind of counter the statistics set makes: composite (five-minute, hour and day series).
constexpr int32_t kCompositeCounter = 4;
// Position is the only link between a name and its Counter value: RegisterStatistics uses one
// index for both. A name inserted here without the same change in the enum would shift the later
// counters.
constexpr const char* kCounterNames[CSecure::kCounterCount] = {
    "EmailSecureProcessed", "EmailSecureDKIM",    "EmailSecureSign",        "EmailSecureSignFail",
    "EmailSecureVerify",    "EmailSecureVerifyFail", "EmailSecureEncrypt", "EmailSecureEncryptFail",
    "EmailSecureDecrypt",   "EmailSecureDecryptFail"};

constexpr char kDkimVerb[] = "SECUREDKIM";
// The certificate verbs: "SECURE" and the store's verb ("CERTLIST" ...).
constexpr char kSecureVerbPrefix[] = "SECURE";

const char* QueryValue(CHTTPRequest* request, const char* name) {
  return request->GetQueryVar(static_cast<int32_t>(strlen(name)), name, true);
}

// Absent or true.
bool FlagOrAbsent(const char* value) { return value == nullptr || ParseBool(value); }

}  // namespace

CSecure::CSecure() : CEmailProcess(kSecureName, kSecureKey) {}

CSecure::~CSecure() = default;

// Can run again on a configured component: the S/MIME and DKIM objects are made once and then only
// take new settings. The result is that of the DKIM signer.
int32_t CSecure::Configure(CConfig& configuration, CXMLNode* schemaRoot, const char*) {
  CLogFile* log = GetLog();
  if (log != nullptr) {
    LogSettings settings;
    // Starts from the log's current level, not from the default of LogSettings, before the
    // configuration is read over it.
    settings.level = log->level;
    ReadLogSettings(configuration, schemaRoot, kSecureKey, settings, nullptr);
    log->Configure(settings);
  }
  if (smime == nullptr) smime = std::make_unique<CSecureMime>();
  CStr authorityHost;
  CStr authoritySender;
  configuration.GetString(schemaRoot, "secure:cahost", authorityHost, nullptr, -1, -1);
  configuration.GetString(schemaRoot, "secure:casender", authoritySender, nullptr, -1, -1);
  smime->GetCertStore().SetCertificateAuthority(authorityHost.GetTextOrEmpty(),
                                                authoritySender.GetTextOrEmpty());
  ConfigureRules(configuration, schemaRoot);
  ndrSettings.Configure(configuration, schemaRoot, kSecureKey);
  // Cleared first, so signing stays off unless this configuration turns it on, whatever an earlier
  // one said.
  dkimEnable = 0;
  configuration.GetBool(schemaRoot, "secure:dkimenable", dkimEnable, nullptr, -1, -1);
  if (dkimSigner == nullptr) dkimSigner = std::make_unique<CDkimSigner>();
  // Handed over before Configure, so the signer already has its log while it reads its settings.
  dkimSigner->SetLog(log);
  return dkimSigner->Configure(configuration, schemaRoot, kSecureKey);
}

void CSecure::RegisterStatistics() {
  CStatisticsSet* set = GetStatisticsSet();
  // The counters then stay null, which Count accepts, so mail is processed without statistics too.
  if (set == nullptr) return;
  for (int32_t index = 0; index < kCounterCount; index++) {
    set->GetCounter(kCompositeCounter, kCounterNames[index], &counters[static_cast<size_t>(index)]);
  }
}

void CSecure::Count(Counter counter) {
  if (counters[counter] != nullptr) counters[counter]->Add(1);
}

void CSecure::DescribeEmail(CEmail& email, CStr& out) {
  CLogFile* log = GetLog();
  const bool messages = log != nullptr && (log->kindMask & (1u << kLogKindMessage)) != 0;
  out.Empty();
  if (messages && log->level > kLogLevelGeneral) {
    const char* subject = email.GetSubject();
    out.AppendFormat(" '%s' ", subject != nullptr ? subject : "");
  }
  out.AppendFormat("<%s>", email.GetId());
  if (messages && log->level > kLogLevelVerbose) {
    const char* from = email.GetFromAddressText();
    out.AppendFormat(" from <%s>", from != nullptr ? from : "");
  }
}

CEmail* CSecure::Process(CEmailStore* store, CEmail* email) {
  if (email == nullptr) return nullptr;
  CLogFile* log = GetLog();
  // The description is built only at the debug level; below it every line shows it empty.
  CStr description;
  if (log != nullptr && log->Passes(kLogKindMessage, kLogLevelDebug)) {
    DescribeEmail(*email, description);
    log->Printf(kLogKindMessage, kLogLevelDebug, "Secure Processing %s",
                description.GetTextOrEmpty());
  }
  // Worked out once, before S/MIME, so both steps act on the same direction.
  const int32_t direction = email->ClassifyDirection(GetLocalDomains(), false);
  if (smime != nullptr) {
    // False ends the processing: nothing is signed and the caller gets null in place of a message,
    // which still counts as processed.
    if (!ProcessSmime(store, email, direction, description.GetTextOrEmpty())) {
      Count(kProcessed);
      return nullptr;
    }
  }
  // Signing follows S/MIME because a DKIM signature covers the body, and a later change to the
  // body would invalidate it.
  if ((direction & kEmailOutbound) != 0 && dkimEnable && dkimSigner != nullptr) {
    CStr header;
    // A message that could not be signed goes on unsigned; only a signature that was made is
    // counted.
    if (dkimSigner->SignEmail(*email, header, log) == 0) Count(kDKIM);
  }
  Count(kProcessed);
  return email;
}

int32_t CSecure::HandleCommand(const char* action, int32_t authenticated, CHTTPRequest* request,
                               CStr& reply) {
  (void)authenticated;
  if (action == nullptr) return kServiceResultMethodNotFound;
  // Tested before the general prefix, since "SECUREDKIM" also begins with "SECURE" and would
  // otherwise go to the certificate store as "DKIM". The sizes leave out the terminating zero, so
  // only the beginning of the action is compared.
  if (strncmp(action, kDkimVerb, sizeof kDkimVerb - 1) == 0) {
    return HandleDkimCommand(request, reply);
  }
  if (strncmp(action, kSecureVerbPrefix, sizeof kSecureVerbPrefix - 1) == 0) {
    if (smime == nullptr) return kServiceResultMethodNotFound;
    // The store sees the verb without the prefix: "SECURECERTLIST" arrives as "CERTLIST". Success
    // here means only that the verb was passed on.
    smime->GetCertStore().HandleCertCommand(action + sizeof kSecureVerbPrefix - 1, request, reply);
    return kServiceResultSuccess;
  }
  return kServiceResultMethodNotFound;
}

int32_t CSecure::HandleDkimCommand(CHTTPRequest* request, CStr& reply) {
  if (dkimSigner == nullptr) return kServiceResultMethodNotFound;
  if (request == nullptr) return kServiceResultBadParameter;
  const char* domain = QueryValue(request, "domain");
  const char* selector = QueryValue(request, "selector");
  const char* hash = QueryValue(request, "hash");
  // The three values are checked before any record text is written, so a refused request leaves
  // reply untouched.
  if (!IsDkimDnsName(domain, kDkimMaxDomainLength) ||
      !IsDkimDnsName(selector, kDkimMaxSelectorLength) || !IsDkimHashText(hash)) {
    return kServiceResultBadParameter;
  }
  const char* service = QueryValue(request, "service");
  // No service means all of them. Otherwise the first three letters decide, with case: "All" and
  // "AllMail" count, "all" and "email" do not.
  const bool allServices = service == nullptr || strncmp(service, "All", 3) == 0;
  // The testing and sub flags count as true when absent, so a request has to turn them off
  // explicitly.
  dkimSigner->WriteDnsInfoXml(domain, selector, hash, QueryValue(request, "notes"),
                              QueryValue(request, "sp"), allServices,
                              FlagOrAbsent(QueryValue(request, "testing")),
                              FlagOrAbsent(QueryValue(request, "sub")), QueryValue(request, "gran"),
                              reply);
  return kServiceResultSuccess;
}

// An estimate: beside the base class and this object, only the DKIM selectors are added, each with
// its key text. Two selectors with keys of 1700 bytes add twice the size of CDkimSelector and
// 3400.
int64_t CSecure::ReportMemory(CStr& items) {
  int64_t total = CEmailProcess::ReportMemory(items) + static_cast<int64_t>(sizeof(*this));
  if (dkimSigner != nullptr) {
    CDkimSelectorList& selectors = dkimSigner->GetSelectors();
    for (int32_t index = 0; index < selectors.GetCount(); index++) {
      total += static_cast<int64_t>(sizeof(CDkimSelector)) + selectors.GetAt(index)->privateKey.GetLength();
    }
  }
  return total;
}
