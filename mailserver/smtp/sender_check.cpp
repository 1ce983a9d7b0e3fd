// The SPF sender check of an SMTP session and its test routines.
#include "mailserver/smtp/sender_check.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "shared/storage/logs/log_file.h"

// Answers whether a client address may send for a sender's domain, with an evaluation that may
// need several calls. The session fills the request texts and calls Check until the status is no
// longer pending; the evaluator is kept in spf between those calls, so Clear must come before
// another sender is checked. RunSenderCheck wraps this loop for callers that can block, and the
// test routines feed it from arguments, a list file or the logged checks.
void CSenderCheck::Clear() {
  spf.reset();
  clientIp.Empty();
  helo.Empty();
  sender.Empty();
  chainText.Empty();
  explanation.Empty();
}

void CSenderCheck::GetChainText(CStr& out) const {
  out.Empty();
  if (spf) spf->AppendChain(out);
}

int CSenderCheck::Check(int* result) {
  int outcome = kSPFNeutral;
  const char* ip = clientIp.GetTextOrEmpty();
  if (*ip == 0) {
    outcome = kSPFNone;
    // An empty address and a loopback client are settled without an evaluator, so they cost no
    // lookup and can never be pending.
    status = 0;
  } else if (strncmp(ip, "127.", 4) == 0) {
    outcome = kSPFPass;
    status = 0;
  } else {
    // The request is handed over once, when the evaluator is made. Later calls resume the same
    // evaluation, so a change to helo or sender has no effect until Clear drops spf.
    if (!spf) {
      spf = std::make_unique<CSPFCheck>();
      spf->Reset();
      spf->SetRequest(ip, helo.GetTextOrEmpty(), "", sender.GetTextOrEmpty());
    }
    status = spf->Evaluate(0, &outcome);
  }
  if (result) *result = outcome;
  if (log != nullptr) {
    CStr line;
    line.AppendFormat("%s:%s:%s:", helo.GetTextOrEmpty(), sender.GetTextOrEmpty(), ip);
    if (status == kSPFStatusPending) {
      line.AppendFormat("%ld:%ld", static_cast<long>(status), static_cast<long>(outcome));
    } else {
      // The chain is complete only after the evaluation has ended, so a pending call logs status
      // and outcome alone.
      GetChainText(chainText);
      line.AppendFormat("%ld:%ld:%s", static_cast<long>(status), static_cast<long>(outcome),
                        chainText.GetTextOrEmpty());
    }
    log->Write(kLogKindMessage, kLogLevelDebug, line.GetTextOrEmpty());
  }
  return status;
}

int RunSenderCheck(const char* clientIp, const char* helo, const char* sender, int* result) {
  CSenderCheck check;
  check.clientIp.AssignCString(clientIp);
  check.helo.AssignCString(helo);
  check.sender.AssignCString(sender);
  int status = 0;
  // The same check object is asked again each round, which lets the evaluation go on; this blocks
  // the calling thread until it ends.
  while ((status = check.Check(result)) == kSPFStatusPending) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status;
}

void TestSenderCheck(const char* clientIp, const char* sender) {
  int result = 0;
  RunSenderCheck(clientIp, "", sender, &result);
}

namespace {

// Empty fields are kept so that positions stay fixed: "a::b" gives "a", "" and "b", and an empty
// line gives one empty field.
std::vector<std::string> SplitColons(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t colon = line.find(':', start);
    fields.push_back(line.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) return fields;
    start = colon + 1;
  }
}

}  // namespace

int TestSPF(int argc, const char* const* argv) {
  if (argc > 4 && argv[2] != nullptr && strcmp(argv[2], "query") == 0) {
    int result = 0;
    const int status = RunSenderCheck(argv[4], "", argv[3], &result);
    printf(" -> %ld %ld\n", static_cast<long>(status), static_cast<long>(result));
    return 0;
  }
  if (argc > 2 && argv[2] != nullptr && *argv[2] != 0) {
    // A list file: the third and fourth fields of each line are sender and client IP.
    std::ifstream list(argv[2]);
    std::string line;
    while (std::getline(list, line)) {
      const std::vector<std::string> fields = SplitColons(line);
      if (fields.size() < 4) continue;
      int result = 0;
      const int status = RunSenderCheck(fields[3].c_str(), "", fields[2].c_str(), &result);
      printf("%s %s -> %ld %ld\n", fields[2].c_str(), fields[3].c_str(), static_cast<long>(status),
             static_cast<long>(result));
    }
    return 0;
  }
  // Replay of the logged checks: "<date> <time> <helo>:<sender>:<ip>:...".
  long number = 0, domains = 0, failures = 0, slow = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const char* path : {kSPFLogPath, kSPFOldLogPath}) {
    std::ifstream log(path);
    std::string line;
    while (std::getline(log, line)) {
      size_t space = line.find(' ');
      // The second blank ends the date and time. From "D T host:a@b:ip:0" the rest splits into
      // host, a@b and ip, the order used below.
      if (space != std::string::npos) space = line.find(' ', space + 1);
      if (space == std::string::npos) continue;
      const std::vector<std::string> fields = SplitColons(line.substr(space + 1));
      if (fields.size() < 3) continue;
      if (!fields[0].empty()) domains++;
      const auto began = std::chrono::steady_clock::now();
      int result = 0;
      const int status = RunSenderCheck(fields[2].c_str(), fields[0].c_str(), fields[1].c_str(), &result);
      number++;
      domains++;
      if (status < 0) failures++;
      if (std::chrono::steady_clock::now() - began > std::chrono::seconds(120)) slow++;
    }
  }
  const long seconds = static_cast<long>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
  // A run shorter than one second counts as one, which avoids a division by zero.
  const long divisor = seconds > 0 ? seconds : 1;
  char summary[256];
  snprintf(summary, sizeof(summary),
           "Number %ld Time %ld (%ld/sec) Domains %ld (%ld/sec) (Failures %ld Slow %ld)\r\n", number,
           seconds, number / divisor, domains, domains / divisor, failures, slow);
  std::ofstream times(kSPFTimesLogPath, std::ios::app | std::ios::binary);
  times << summary;
  return 0;
}
