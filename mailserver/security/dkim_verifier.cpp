// The DKIM verifier of received mail and its test routines.
#include "mailserver/security/dkim_verifier.h"

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "shared/base/files/directory_scan.h"
#include "shared/base/files/whole_files.h"
#include "shared/net/dns/dns_operations.h"
#include "shared/net/dns/dns_results.h"

namespace {

constexpr char kTxtKeyPrefix[] = "__txt__";

struct StatusText {
  int32_t status;
  const char* text;
};

constexpr StatusText kStatusTexts[] = {
    {0, "Success"},
    {2, "Partial"},
    {3, "Neutral"},
    {4, "Success, but extra"},
    {5, "Key has been revoked"},
    {6, "Arguments are not usable"},
    {7, "Message is not valid syntax. Signature could not be created/checked"},
    {8, "Cannot get domain key to verify signature (temporary failure)"},
    {9, "Unusable key, public if verifying, private if signing"},
    {10, "No public key available (permanent failure)"},
    {11, "No signature available in message"},
    {12, "Signature was available but failed to verify against domain specified key"},
    {13, "No policy found"},
    {14, "No selector found"},
    {15, "Not initialized"},
    {-2, "Awaiting lookup"},
    {-3, "Internal error"},
    {-4, "Resource failure"},
    {-5, "Permanent error"},
};

}  // namespace

const char* DkimStatusName(int32_t status) {
  for (const StatusText& entry : kStatusTexts) {
    if (entry.status == status) return entry.text;
  }
  return "Unknown Error";
}

int DkimDnsTxtCallback(const char* name, char* buffer, int32_t size) {
  if (name == nullptr || buffer == nullptr || size <= 0) return 2;
  if (strncmp(name, kTxtKeyPrefix, sizeof(kTxtKeyPrefix) - 1) == 0) name += sizeof(kTxtKeyPrefix) - 1;
  CStr answer;
  const int result = DNSLookupTXT(name, answer);
  if (result == kDNSWaiting) return 1;
  if (result != kDNSFound) return 2;
  const int32_t limit = size < kDkimLookupBufferSize ? size : kDkimLookupBufferSize;
  const int32_t count = answer.GetLength() + 1 < limit ? answer.GetLength() + 1 : limit;
  memcpy(buffer, answer.GetTextOrEmpty(), static_cast<size_t>(count));
  buffer[limit - 1] = 0;
  return 0;
}

int32_t CDkimVerifier::MapEngineStatus(int code) {
  switch (code) {
    case DKIM_RESULT_OK:
    case DKIM_RESULT_BODY_DONE: return 0;
    case DKIM_RESULT_PARTIAL:
    case DKIM_RESULT_NEUTRAL:
    case DKIM_RESULT_OK_EXTRA_BODY: return code;
    case DKIM_SELECTOR_DNS_TEMP_FAILURE:
    case DKIM_ADSP_TEMP_FAILURE: return kDkimAwaitingLookup;
    case DKIM_BAD_PRIVATE_KEY: return 9;
    case DKIM_SIGNATURE_BAD:
    case DKIM_NO_VALID_SIGNATURES: return 12;
    case DKIM_NO_SIGNATURES: return kDkimNoSignature;
    case DKIM_SELECTOR_DNS_PERM_FAILURE: return 14;
    case DKIM_SELECTOR_KEY_REVOKED: return 5;
    case DKIM_SELECTOR_INVALID: return 10;
    case DKIM_BAD_SYNTAX: return 7;
    default: return -1;
  }
}

int CDkimVerifier::Start() {
  CCheckResult::Reset();
  holder.reset();
  holder = std::make_unique<CDkimContextHolder>();
  DkimVerifyOptions options{};
  options.selectorLookup = DkimDnsTxtCallback;
  options.policyLookup = DkimDnsTxtCallback;
  options.checkPolicy = 1;
  DkimEngineVerifyInit(&holder->context, &options);
  return status;
}

int32_t CDkimVerifier::ProcessChunk(int32_t length, const char* text) {
  if (length <= 0 || text == nullptr) return status = 0;
  DkimContext* context = holder ? &holder->context : nullptr;
  const int code = DkimEngineVerifyProcess(context, text, length);
  if (code == DKIM_RESULT_OK || code == DKIM_RESULT_BODY_DONE || code == DKIM_NO_SIGNATURES) {
    status = 0;
  } else {
    status = MapEngineStatus(code);
  }
  return status;
}

int32_t CDkimVerifier::Finish() {
  if (status != 0 && status != kDkimAwaitingLookup) return status;
  DkimContext* context = holder ? &holder->context : nullptr;
  const int code = DkimEngineVerifyResults(context);
  const char* author = DkimEngineVerifyGetAuthorDomain(context);
  resultText.AssignCString(author != nullptr ? author : "");
  status = MapEngineStatus(code);
  return status;
}

int32_t CDkimVerifier::FormatSignatureResults(CStr& out) {
  if (!holder) return kDkimNotInitialized;
  int32_t count = 0;
  DkimSignatureDetail* details = nullptr;
  char policy[2048];
  if (DkimEngineVerifyGetDetails(&holder->context, &count, &details, policy) != 0 || count == 0) {
    return kDkimNoSignature;
  }
  for (int32_t index = 0; index < count; index++) {
    out.AppendFormat("#%d", index + 1);
    if (details[index].status >= 0) {
      out.Append(": Success,");
    } else {
      const char* name = DkimEngineErrorString(details[index].status);
      out.AppendChar(':');
      if (name != nullptr) out.Append(name);
      out.AppendChar(',');
    }
  }
  out.KeepMid(0, out.GetLength() - 1);
  return 0;
}

int32_t VerifyDkimMessage(const char* text, int32_t length) {
  static std::minstd_rand pieces(static_cast<uint32_t>(
      std::chrono::steady_clock::now().time_since_epoch().count()));
  CDkimVerifier verifier;
  verifier.Start();
  int32_t result = 0;
  while (length > 0 || result == kDkimAwaitingLookup) {
    const int32_t piece = std::min(static_cast<int32_t>(pieces() % 6144) + 10, length);
    result = verifier.ProcessChunk(piece, text);
    text += piece;
    length -= piece;
    if (result == kDkimAwaitingLookup) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  while ((result = verifier.Finish()) == kDkimAwaitingLookup) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return result;
}

namespace {

void VerifyFile(CFileSystemItem* item, void* reportText) {
  std::unique_ptr<CStr> text = ReadFileToStr(item->GetPath(), nullptr, nullptr, "rb");
  if (!text || text->GetLength() == 0) return;
  const int32_t status = VerifyDkimMessage(text->GetTextOrEmpty(), text->GetLength());
  auto* report = static_cast<CStr*>(reportText);
  if (report != nullptr) report->AppendFormat("%s: %s\n", item->GetPath(), DkimStatusName(status));
}

}  // namespace

void TestDkimVerify(const char* folder, CStr* report) {
  if (folder == nullptr || *folder == 0) return;
  CDirectoryScan scan(folder);
  scan.ForEach(VerifyFile, report, false);
}
