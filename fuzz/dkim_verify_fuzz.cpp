// libFuzzer target: the DKIM verifier on hostile messages: the DKIM-Signature tag lists,
// the signers' key records (and author policy records) as the lookups answer them, and
// the header and body canonicalisation of any message bytes.
//
// Input: byte 0 holds the piece size the message is fed in (bits 0-5, plus one) and the
// options (bit 6: honour l=, bit 7: consult the author policy); the key record runs to
// the first zero byte and answers every lookup (the first answer of each lookup is "not
// there yet" when the record begins with "~"); the rest is the message (up to 256 KB).
// Checks beyond "no crash and no sanitizer report" (a failed check aborts):
//   - pieces make no difference: the message fed whole and in pieces gives the same
//     overall result, the same status per signature and the same author domain;
//   - every signature has details, and a pending lookup is answered on a later ask.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "mailserver/security/dkimsign/dkim_engine.h"

namespace {

std::string keyRecord;
bool answerLater = false;
std::set<std::string> askedOnce;

int Lookup(const char* name, char* buffer, int32_t size) {
  if (answerLater && askedOnce.insert(name != nullptr ? name : "").second) return 1;
  std::snprintf(buffer, static_cast<size_t>(size), "%s", keyRecord.c_str());
  return 0;
}

struct Verdict {
  int result = 0;
  std::vector<int> statuses;
  std::string author;
  bool operator==(const Verdict&) const = default;
};

Verdict Verify(const std::string& message, size_t piece, const DkimVerifyOptions& options) {
  askedOnce.clear();
  Verdict verdict;
  DkimContext context{};
  Check(DkimEngineVerifyInit(&context, &options) == 0, "the engine starts");
  for (size_t at = 0; at < message.size(); at += piece) {
    const int step = DkimEngineVerifyProcess(
        &context, message.data() + at, static_cast<int32_t>(std::min(piece, message.size() - at)));
    if (step != DKIM_RESULT_OK) break;
  }
  // Every lookup is pending at most once, so a few asks settle it.
  for (int tries = 0; tries < 20; ++tries) {
    verdict.result = DkimEngineVerifyResults(&context);
    if (verdict.result != DKIM_SELECTOR_DNS_TEMP_FAILURE &&
        verdict.result != DKIM_ADSP_TEMP_FAILURE) {
      break;
    }
  }
  Check(!answerLater || (verdict.result != DKIM_SELECTOR_DNS_TEMP_FAILURE &&
                         verdict.result != DKIM_ADSP_TEMP_FAILURE),
        "a pending lookup is answered on a later ask");
  int32_t count = 0;
  DkimSignatureDetail* details = nullptr;
  char policy[kDkimLookupBufferSize];
  DkimEngineVerifyGetDetails(&context, &count, &details, policy);
  Check(count == 0 || details != nullptr, "every signature has details");
  for (int32_t i = 0; i < count; ++i) verdict.statuses.push_back(details[i].status);
  const char* author = DkimEngineVerifyGetAuthorDomain(&context);
  verdict.author = author != nullptr ? author : "";
  DkimEngineVerifyFree(&context);
  return verdict;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (256 << 10)) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t cut = rest.find('\0');
  if (cut == std::string::npos) return 0;
  keyRecord = rest.substr(0, std::min<size_t>(cut, kDkimLookupBufferSize - 1));
  answerLater = !keyRecord.empty() && keyRecord[0] == '~';
  if (answerLater) keyRecord.erase(0, 1);
  const std::string message = rest.substr(cut + 1);

  DkimVerifyOptions options{};
  options.selectorLookup = Lookup;
  options.policyLookup = Lookup;
  options.honorBodyLength = (data[0] & 64) != 0;
  options.checkPolicy = (data[0] & 128) != 0;
  options.saveCanonicalizedData = 1;

  const Verdict whole = Verify(message, message.size() + 1, options);
  const Verdict pieces = Verify(message, (data[0] & 63) + 1, options);
  Check(whole == pieces, "pieces make no difference");
  return 0;
}
