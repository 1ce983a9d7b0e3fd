// CSPFCheck: one Sender Policy Framework evaluation of a domain's record ("v=spf1 ..."),
// run as a resumable state machine over the program's asynchronous resolver: when a DNS
// answer is not there yet, Evaluate answers -2 and continues where it stopped on the
// next call. Include and redirect terms run child checks.
//
// Interface:
//   Reset(); SetRequest(clientIp, helo, domain, sender);
//   Evaluate(depth, &result) -> status: 0 evaluated, -2 pending, -5 unknown term or a
//     processing limit passed, 13 the domain has no usable record. Results: 0 pass,
//     1 fail, 2 soft fail, 3 neutral, 4 none.
//   AppendChain(out) the record texts of this check and its live children, "\t->" between.
//   ExpandMacros(text, out) -> 0, or -2 while the "p" macro waits for DNS.
//   MatchIPPrefix(a, b, bits) for dotted IPv4 texts.
//
// Security: records come from strangers. One evaluation, children included, asks for at
// most 10 DNS-querying terms (include, a, mx, ptr, exists, redirect), an mx term for at
// most 10 hosts, and tolerates at most 2 lookups that find nothing; past that it stops
// with -5 (RFC 7208 4.6.4), so a crafted record cannot turn one message into a flood of
// queries. Nesting stops at depth 10, a ptr term uses the first 10 names, and a ptr name
// counts only when it is the domain or below it.
//
// Standards: RFC 7208 (IPv4 only; ip6 terms are skipped and exp is not evaluated).
#ifndef MAILSERVER_SMTP_SPF_CHECK_H
#define MAILSERVER_SMTP_SPF_CHECK_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shared/base/strings/str.h"

inline constexpr int kSPFPass = 0;
inline constexpr int kSPFFail = 1;
inline constexpr int kSPFSoftFail = 2;
inline constexpr int kSPFNeutral = 3;
inline constexpr int kSPFNone = 4;

inline constexpr int kSPFStatusDone = 0;
inline constexpr int kSPFStatusPending = -2;
inline constexpr int kSPFStatusBadRecord = -5;
inline constexpr int kSPFStatusNoRecord = 13;

inline constexpr int kSPFMaxDepth = 10;
inline constexpr int kSPFMaxDNSTerms = 10;
inline constexpr int kSPFMaxVoidLookups = 2;
inline constexpr size_t kSPFMaxNames = 10;
inline constexpr size_t kSPFMaxDomainLength = 63;

// What the checks of one evaluation have spent, shared by a check and its children.
struct SPFBudget {
  int dnsTerms = 0;
  int voidLookups = 0;
};

class CSPFCheck {
 public:
  virtual ~CSPFCheck() = default;

  void Reset();
  void SetRequest(const char* clientIp, const char* helo, const char* domain, const char* sender);
  int Evaluate(int depth, int* result);
  void AppendChain(CStr& out) const;
  int ExpandMacros(const std::string& text, std::string& out);
  static bool MatchIPPrefix(const char* a, const char* b, int bits);

  int GetResult() const { return result; }

 private:
  enum State {
    kStart = 0,
    kNextTerm = 1,
    kAll = 2,
    kA = 3,
    kMX = 4,
    kPTR = 5,
    kIP4 = 6,
    kInclude = 8,
    kExists = 9,
    kRedirect = 10,
    kDefault = 12,
    kIncludeWait = 13,
    kRedirectWait = 14,
    kFinish = 32,
    kDone = 64,
  };

  int Step(int* wait);
  void SplitSender();
  std::string GetTargetDomain() const;
  int TermPrefixLength() const;
  bool MatchAddressList(const std::string& list) const;
  void Match();
  // Counts a DNS-querying term; false (status -5) past the limit.
  bool SpendTerm();
  // Counts a lookup that found nothing; false (status -5) past the limit.
  bool SpendVoid();
  void ApplyMacroTransformers(std::string value, const std::string& transformers,
                              std::string& out) const;
  int ValidatedName(std::string& out);
  std::unique_ptr<CSPFCheck> NewChild(const std::string& domain);

  int result = kSPFNeutral;
  int status = 0;
  State state = kStart;
  int depth = 0;
  bool termsStarted = false;
  std::string record;
  size_t cursor = 0;
  size_t termStart = 0;  // the term's name, after its qualifier
  size_t termEnd = 0;
  size_t nameLength = 0;
  char qualifier = '+';
  std::string clientIp;
  std::string helo;
  std::string domain;
  std::string sender;
  std::string target;
  std::vector<std::string> hosts;
  size_t hostIndex = 0;
  bool hostsFetched = false;
  std::vector<std::string> ptrNames;
  size_t ptrIndex = 0;
  bool ptrFetched = false;
  std::string pendingRedirect;
  std::unique_ptr<CSPFCheck> child;
  SPFBudget ownBudget;
  SPFBudget* budget = &ownBudget;
};

#endif  // MAILSERVER_SMTP_SPF_CHECK_H
