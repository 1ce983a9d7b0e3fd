// CDkimVerifier: verifies the DKIM signatures of a message while the SMTP server receives
// it. It owns one verify context of the DKIM engine, answers the engine's key and policy
// lookups from the program's asynchronous resolver, turns engine codes into its own
// statuses with fixed texts and formats the per-signature results as one line.
//
// Interface:
//   Start() (the Reset of CCheckResult): a fresh engine for the next message; 0.
//   ProcessChunk(length, text) -> status: 0 to go on, -2 while a key lookup waits, else
//     the mapped failure; called with no bytes to poll.
//   Finish() -> the final status; -2 while a lookup still waits (ask again later). The
//     result text becomes the message's author domain.
//   FormatSignatureResults(out) -> 15 before Start, 11 without signatures, else 0;
//     out: "#1: Success,#2:DKIM_SIGNATURE_BAD" (no trailing comma).
//   DkimStatusName(status); DkimDnsTxtCallback(name, buffer, size) (the engine's lookup
//   callback on DNSLookupTXT: 0 found, 1 waiting, 2 failed).
//   Test routines: VerifyDkimMessage(text) feeds a message in pieces of random size and
//   polls to the end; TestDkimVerify(folder, report) runs it over every file of a folder.
//
// Concurrency: one verifier per SMTP session, on the session's thread; the resolver
// behind the callback is shared and answers from its cache or queues the query.
#ifndef MAILSERVER_SECURITY_DKIM_VERIFIER_H
#define MAILSERVER_SECURITY_DKIM_VERIFIER_H

#include <cstdint>
#include <memory>

#include "mailserver/security/check_result.h"
#include "mailserver/security/dkimsign/dkim_engine.h"

inline constexpr int32_t kDkimAwaitingLookup = -2;
inline constexpr int32_t kDkimNoSignature = 11;
inline constexpr int32_t kDkimNotInitialized = 15;

// A verify context that frees its engine with itself.
class CDkimContextHolder {
 public:
  CDkimContextHolder() = default;
  ~CDkimContextHolder() { DkimEngineVerifyFree(&context); }
  CDkimContextHolder(const CDkimContextHolder&) = delete;
  CDkimContextHolder& operator=(const CDkimContextHolder&) = delete;

  DkimContext context{};
};

class CDkimVerifier : public CCheckResult {
 public:
  int Reset() override { return Start(); }
  int Start();
  int32_t ProcessChunk(int32_t length, const char* text);
  int32_t Finish();
  int32_t FormatSignatureResults(CStr& out);
  static int32_t MapEngineStatus(int code);

 private:
  std::unique_ptr<CDkimContextHolder> holder;
};

const char* DkimStatusName(int32_t status);
int DkimDnsTxtCallback(const char* name, char* buffer, int32_t size);

// Runs a verifier over one message fed in pieces of random size; gives the final status.
int32_t VerifyDkimMessage(const char* text, int32_t length);
// Every file of the folder, in listing order; does nothing for a null or empty path.
// report (may be null) gets "<path>: <status name>" and a line feed per message.
void TestDkimVerify(const char* folder, CStr* report = nullptr);

#endif  // MAILSERVER_SECURITY_DKIM_VERIFIER_H
