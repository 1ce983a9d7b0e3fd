// The default self-signed certificate and the creation of self-signed certificates.
#include "shared/net/certs/self_signed_certificate.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "shared/base/time/cached_clock.h"
#include "shared/base/time/time_conversions.h"
#include "shared/net/certs/certificate_store.h"
#include "shared/net/certs/x500_name_text.h"
#include "shared/net/host/host_info.h"
#include "shared/platform/cert_builder.h"
#include "shared/platform/file_replacement.h"

namespace {

// Makes self-signed certificates and chooses the names for the default one. The default path
// collects an identity from the installed source and, if that gives no external identity, from the
// host; it then looks for a certificate of that name in the store and creates one only when none
// is found. Creation parses the subject text, builds the certificate, writes it to a file and last
// adds it to the store, stopping with a printed line at the first step that fails. The identity
// source is the one piece of state kept between calls and has to be installed before the default
// is requested.
constexpr int64_t kSecondsPerDay = 86400;
constexpr uint32_t kCertificateFileMode = 0644;  // the certificate alone: public
constexpr char kTempPrefix[] = ".selfsigned-";
constexpr char kTempSuffix[] = ".tmp";
// CryptoAPI's code for a malformed X.500 string, printed when the subject cannot be read.
constexpr unsigned long kInvalidX500StringCode = 0x80092023;

// The key usage bytes of the two key kinds: digital signature, key encipherment, data
// encipherment and key agreement; or digital signature, non-repudiation, certificate
// signing and CRL signing.
constexpr unsigned kExchangeKeyUsageByte = 0xB8;
// The usages count down from the top bit: 0xC6 is 0x80 + 0x40 + 0x04 + 0x02, and 0xB8 is 0x80 +
// 0x20 + 0x10 + 0x08.
constexpr unsigned kSignatureKeyUsageByte = 0xC6;

struct UsageIdentifier {
  int32_t bit;
  const char* identifier;
};
// These bits are not the listing bits of certificate_store.h: code signing is 4 here but 2 there,
// so masks must not be passed from one to the other. The table's order is the order in which the
// identifiers are handed to the builder.
constexpr UsageIdentifier kUsageTable[] = {
    {kCreateUsageServerAuth, "1.3.6.1.5.5.7.3.1"},
    {kCreateUsageClientAuth, "1.3.6.1.5.5.7.3.2"},
    {kCreateUsageCodeSigning, "1.3.6.1.5.5.7.3.3"},
    {kCreateUsageSecureEmail, "1.3.6.1.5.5.7.3.4"},
    {kCreateUsageTimeStamping, "1.3.6.1.5.5.7.3.8"},
};

CertificateIdentitySource installedSource = nullptr;

std::vector<std::string> UsageIdentifiersOf(int32_t mask) {
  std::vector<std::string> identifiers;
  for (const UsageIdentifier& usage : kUsageTable) {
    // The default mask 13 (1 + 4 + 8) picks server authentication, code signing and secure e-mail.
    // Bits without a row are ignored.
    if ((mask & usage.bit) == usage.bit) identifiers.emplace_back(usage.identifier);
  }
  return identifiers;
}

// A value as the X.500 string form needs it: quoted (quotes doubled) when it holds a
// separator, a quote or an equals sign, or begins or ends with a blank.
std::string X500Value(const char* text) {
  const std::string value = text != nullptr ? text : "";
  // Left unquoted, a comma in a name would end the value and the rest would be read as another
  // part of the subject.
  const bool needsQuotes =
      value.find_first_of(",;\"=+") != std::string::npos ||
      (!value.empty() && (value.front() == ' ' || value.back() == ' '));
  if (!needsQuotes) return value;
  std::string quoted = "\"";
  for (char c : value) {
    // The text A"B becomes "A""B", so the inner quote does not close the value.
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

// The format has to hold exactly one %lx, since the code is its only argument. Flushing makes the
// line appear at once even when output is redirected.
void PrintFailure(const char* format, unsigned long code) {
  printf(format, code);
  fflush(stdout);
}

void PrintBuildFailure(const CertBuildFailure& failure) {
  switch (failure.step) {
    case CertBuildStep::kName:
      PrintFailure("CertStrToName failed with %lx\n", failure.code);
      break;
    case CertBuildStep::kRandom:
      PrintFailure("CryptGenRandom failed with %lx\n", failure.code);
      break;
    default:
      PrintFailure("CryptEncodeObject failed with %lx\n", failure.code);
      break;
  }
}

bool WriteCertificateFile(const char* path, const std::vector<unsigned char>& der) {
  FsFileReplacement replacement;
  const FsError begun = replacement.Begin(path, kCertificateFileMode, kTempPrefix, kTempSuffix);
  if (begun != FsError::kNone) {
    printf("CreateFile failed with %d\n", static_cast<int>(begun));
    fflush(stdout);
    return false;
  }
  // Write answers only yes or no, so its failure is reported as kOther. Commit runs only after a
  // complete write.
  FsError written = replacement.Write(der.data(), der.size()) ? FsError::kNone : FsError::kOther;
  if (written == FsError::kNone) written = replacement.Commit(FsRenameMode::kReplace);
  if (written != FsError::kNone) {
    printf("WriteFile failed with %d\n", static_cast<int>(written));
    fflush(stdout);
    return false;
  }
  printf("File called %s has been saved.\n", path);
  fflush(stdout);
  return true;
}

}  // namespace

void SetCertificateIdentitySource(CertificateIdentitySource source) { installedSource = source; }

void CleanOrganisationName(CXStr& organisation) {
  // Each character is replaced by one blank and blanks are not merged, so "A, B" becomes "A  B"
  // with two.
  for (const char* special : {",", "&", "="}) organisation.ReplaceAll(special, " ");
}

TimeValue AddCalendarMonths(TimeValue time, int32_t months) {
  int64_t days = time / kSecondsPerDay;
  int64_t seconds = time % kSecondsPerDay;
  // Division rounds toward zero, so times before 1970 need a correction: -1 gives day 0 and second
  // -1, which becomes day -1 and second 86399.
  if (seconds < 0) {
    seconds += kSecondsPerDay;
    --days;
  }
  int64_t year = 0;
  int64_t month = 0;
  int64_t day = 0;
  CivilFromDays(days, &year, &month, &day);
  // Months are counted from zero across years. November 2024 plus 3 is 2024 * 12 + 10 + 3 = 24301,
  // which divides into year 2025 and remainder 1, February once the 1 is added back below.
  const int64_t monthIndex = year * 12 + (month - 1) + months;
  int64_t newYear = monthIndex / 12;
  int64_t newMonth = monthIndex % 12;
  if (newMonth < 0) {
    newMonth += 12;
    --newYear;
  }
  ++newMonth;
  // The distance between two firsts of the month is the month's length, so leap years need no rule
  // of their own here.
  const int64_t firstOfMonth = DaysFromCivil(newYear, newMonth, 1);
  const int64_t firstOfNext = newMonth == 12 ? DaysFromCivil(newYear + 1, 1, 1)
                                             : DaysFromCivil(newYear, newMonth + 1, 1);
  // 29 February plus five years, or 31 May plus one month: the month's last day.
  day = std::min(day, firstOfNext - firstOfMonth);
  return (firstOfMonth + day - 1) * kSecondsPerDay + seconds;
}

// The file is written before the store is opened, so a path that cannot be written leaves the
// store without a new certificate. Callers learn only 0 or -1; the reason goes to standard output.
int32_t CreateCertificate(const char* subject, int32_t keySpec, int32_t validityMonths,
                          int32_t usageMask, const char* certificateFile) {
  SelfSignedCertificateSpec spec;
  if (!ParseX500NameText(subject, &spec.subject)) {
    PrintFailure("CertStrToName failed with %lx\n", kInvalidX500StringCode);
    return -1;
  }
  spec.extendedKeyUsages = UsageIdentifiersOf(usageMask);
  // Any value other than kSignatureKeySpec is treated as an exchange key.
  spec.keyUsageByte = keySpec == kSignatureKeySpec ? kSignatureKeyUsageByte : kExchangeKeyUsageByte;
  spec.certificateAuthority = true;
  spec.pathLengthConstraint = 1;
  spec.notBefore = ReadSystemClock();
  // Counted from notBefore and not from a second clock reading, so the validity is exactly the
  // requested number of months.
  spec.notAfter = AddCalendarMonths(spec.notBefore, validityMonths);

  CertBuildFailure failure;
  std::unique_ptr<StoredCertificate> certificate = BuildSelfSignedCertificate(spec, &failure);
  if (!certificate) {
    PrintBuildFailure(failure);
    return -1;
  }
  if (!WriteCertificateFile(certificateFile, certificate->ToDer())) return -1;

  std::unique_ptr<CertificateFolder> store = OpenLocalMachineMyStore();
  if (!store) {
    PrintFailure("CertOpenStore failed with %lx\n", static_cast<unsigned long>(FsError::kAccessDenied));
    return -1;
  }
  const FsError added = store->Add(*certificate, nullptr);
  if (added != FsError::kNone) {
    PrintFailure("CertAddEncodedCertificateToStore failed with %lx\n",
                 static_cast<unsigned long>(added));
    return -1;
  }
  return 0;
}

int32_t CreateSelfSignedCertificateFor(const CCertificateIdentity& identity,
                                       CXStr* certificateName) {
  // Emptied first, so a return for want of any name does not leave an old one behind.
  if (certificateName != nullptr) certificateName->Empty();
  const CXStr& commonName = identity.externalIdentity.GetLength() > 0 ? identity.externalIdentity
                                                                      : identity.productName;
  // Without any name the certificate could never be found again by it.
  if (commonName.GetLength() == 0) return -1;
  CXStr organisation(identity.companyName);
  CleanOrganisationName(organisation);
  // Cleaning has already removed commas from the organisation but not from the common name, which
  // relies on X500Value alone. "Acme, Inc" arrives here as "Acme  Inc".
  const std::string subject = "CN=" + X500Value(commonName.GetTextOrEmpty()) +
                              ",O=" + X500Value(organisation.GetTextOrEmpty());
  // Set before the lookup, so the caller also gets the name when an existing certificate is reused
  // or when creation fails.
  if (certificateName != nullptr) certificateName->SetText(commonName.GetTextOrEmpty());

  // The lookup ignores case and looks at the common name only; a different company name does not
  // lead to a new certificate.
  if (FindCertificateByName(commonName.GetTextOrEmpty(), nullptr) == 0) return 0;
  return CreateCertificate(subject.c_str(), kKeyExchangeKeySpec, kDefaultCertificateValidityMonths,
                           kDefaultCertificateUsageMask, kSelfSignedCertificateFile);
}

int32_t CreateSelfSignedCertificateDefault(CXStr* certificateName) {
  CCertificateIdentity identity;
  if (installedSource != nullptr) installedSource(&identity);
  CHostInfo* hostInfo = GetProcessHostInfo();
  // The host is asked only when the source named no external identity. If it has none either, the
  // field stays empty and the product name is used.
  if (identity.externalIdentity.GetLength() == 0 && hostInfo != nullptr) {
    CStr external;
    if (hostInfo->GetExternalIdentity(external) == 0) {
      identity.externalIdentity.SetText(external.GetTextOrEmpty());
    }
  }
  return CreateSelfSignedCertificateFor(identity, certificateName);
}
