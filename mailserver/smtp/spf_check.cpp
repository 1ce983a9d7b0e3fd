// The resumable SPF evaluation of one domain's record.
#include "mailserver/smtp/spf_check.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/net/dns/dns_operations.h"
#include "shared/net/dns/dns_results.h"

namespace {

// Evaluates a domain's SPF record against a client address as a state machine that can pause while
// a DNS answer is outstanding. Evaluate runs Step until the check is done or a lookup waits; the
// next Evaluate call then repeats the same state, so finished lookups are kept in members and
// counters move once the answer is in. The include and redirect terms run a child check one level
// deeper that shares the parent's lookup budget. A decision passes through kFinish, which looks
// over the remaining terms, while a spent budget goes straight to kDone. SetRequest has to come
// before the first Evaluate.
constexpr const char* kRecordPrefixes[] = {"v=spf1 ", "spf2.0/mfrom", "spf2.0/pra", "spf2.0/mfrom,pra"};
// The order counts twice. Parsing takes the first name the term starts with, so "all" has to stand
// before "a"; and the switch in Step picks the state by position in this table, so a name inserted
// in the middle shifts the case numbers.
constexpr const char* kTermNames[] = {"all",     "a",      "mx",       "ptr", "ip4",    "ip6",
                                      "include", "exists", "redirect", "exp", "default"};
constexpr char kMacroDelimiters[] = ".-+,/_=";

bool IsSeparator(char c) { return c == ' ' || c == ';'; }

// The length test comes first, so the compare never reads past the end of text. The subtraction is
// unsigned, so at must not exceed text.size().
bool StartsWithNoCase(const std::string& text, size_t at, const char* prefix) {
  const size_t length = strlen(prefix);
  return text.size() - at >= length &&
         AsciiMemEqualNoCase(text.data() + at, prefix, static_cast<int32_t>(length));
}

int QualifierResult(char qualifier) {
  switch (qualifier) {
    case '+': return kSPFPass;
    case '-': return kSPFFail;
    case '~': return kSPFSoftFail;
    default: return kSPFNeutral;
  }
}

// Drops empty parts: "a,,b" gives "a" and "b", and an empty text gives no parts. When no separator
// is left, end becomes text.size() and start moves past it, which ends the loop.
std::vector<std::string> SplitList(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool ContainsExact(const std::string& list, const std::string& address) {
  for (const std::string& entry : SplitList(list, ',')) {
    if (entry == address) return true;
  }
  return false;
}

// name is domain, or a name below it (case-insensitive).
bool IsWithinDomain(const std::string& name, const std::string& domain) {
  if (domain.empty() || name.size() < domain.size()) return false;
  const size_t offset = name.size() - domain.size();
  if (!AsciiMemEqualNoCase(name.data() + offset, domain.data(), static_cast<int32_t>(domain.size()))) {
    return false;
  }
  // The character before the suffix must be a dot. For "example.org", "mail.example.org" has
  // offset 5 and a dot at 4, so it is within; "myexample.org" has offset 2 and "y" at 1, so it is
  // not.
  return offset == 0 || name[offset - 1] == '.';
}

}  // namespace

void CSPFCheck::Reset() {
  state = kStart;
  result = kSPFNeutral;
  status = 0;
  qualifier = '+';
  termsStarted = false;
  cursor = termStart = termEnd = nameLength = 0;
  depth = 0;
  child.reset();
  hosts.clear();
  hostsFetched = false;
  hostIndex = 0;
  ptrNames.clear();
  ptrFetched = false;
  ptrIndex = 0;
  target.clear();
  ownBudget = SPFBudget();
}

// Null becomes empty text, which kStart fills in later: an empty domain comes from the sender or
// the HELO name, and an empty sender becomes postmaster of the domain.
void CSPFCheck::SetRequest(const char* newClientIp, const char* newHelo, const char* newDomain,
                           const char* newSender) {
  clientIp = newClientIp ? newClientIp : "";
  helo = newHelo ? newHelo : "";
  domain = newDomain ? newDomain : "";
  sender = newSender ? newSender : "";
}

std::unique_ptr<CSPFCheck> CSPFCheck::NewChild(const std::string& childDomain) {
  auto check = std::make_unique<CSPFCheck>();
  check->SetRequest(clientIp.c_str(), "", childDomain.c_str(), sender.c_str());
  // The child counts on the parent's budget object, so the limits hold for the whole chain of
  // included and redirected records and not for each record anew. That object has to outlive the
  // child.
  check->budget = budget;
  return check;
}

void CSPFCheck::SplitSender() {
  if (!domain.empty()) return;
  const size_t at = sender.find('@');
  domain = at == std::string::npos ? sender : sender.substr(at + 1);
  if (domain.empty()) domain = helo;
}

// "a:mail.example.org/24" gives "mail.example.org"; "mx/24" has the slash right after its name and
// gives the domain being checked. Relies on termStart, termEnd and nameLength as kNextTerm last
// set them.
std::string CSPFCheck::GetTargetDomain() const {
  const size_t after = termStart + nameLength;
  if (after < termEnd && (record[after] == ':' || record[after] == '=')) {
    size_t end = after + 1;
    while (end < termEnd && record[end] != ';' && record[end] != ' ' && record[end] != '/') end++;
    return record.substr(after + 1, end - after - 1);
  }
  return domain;
}

// Answers -1 when the term has no slash or no digit after it, which callers keep apart from a real
// "/0". "a/24" gives 24.
int CSPFCheck::TermPrefixLength() const {
  const size_t slash = record.find('/', termStart);
  if (slash == std::string::npos || slash >= termEnd) return -1;
  int bits = 0;
  size_t at = slash + 1;
  if (at >= termEnd || record[at] < '0' || record[at] > '9') return -1;
  for (; at < termEnd && record[at] >= '0' && record[at] <= '9'; at++) {
    // Growth stops at four digits, so a long run of them cannot overflow the int; MatchIPPrefix
    // cuts anything above 32 to 32.
    if (bits < 1000) bits = bits * 10 + (record[at] - '0');
  }
  return bits;
}

bool CSPFCheck::MatchIPPrefix(const char* a, const char* b, int bits) {
  if (a == nullptr || b == nullptr || *a == 0 || *b == 0) return false;
  in_addr first{};
  in_addr second{};
  // Both sides must parse as dotted IPv4, and this test comes before the one on bits, so an
  // unparsable address fails even with length 0.
  if (inet_pton(AF_INET, a, &first) != 1 || inet_pton(AF_INET, b, &second) != 1) return false;
  if (bits <= 0) return true;
  if (bits > 32) bits = 32;
  // For 24 bits, 0xFFFFFFFF >> 24 is 0xFF and its complement 0xFFFFFF00, so the last octet is
  // ignored. A shift by the full 32 bits is undefined in C++, hence the separate case.
  const uint32_t mask = bits == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> bits);
  return (ntohl(first.s_addr) & mask) == (ntohl(second.s_addr) & mask);
}

bool CSPFCheck::MatchAddressList(const std::string& list) const {
  const int bits = TermPrefixLength();
  if (bits < 0) return ContainsExact(list, clientIp);
  for (const std::string& address : SplitList(list, ',')) {
    if (MatchIPPrefix(address.c_str(), clientIp.c_str(), bits)) return true;
  }
  return false;
}

// Goes to kFinish and not to kDone, so the terms after the matching one are still looked over.
void CSPFCheck::Match() {
  result = QualifierResult(qualifier);
  state = kFinish;
}

// The term that reaches the limit still runs; the next one fails the record. On false the state is
// already kDone, and the caller must not overwrite it.
bool CSPFCheck::SpendTerm() {
  if (++budget->dnsTerms <= kSPFMaxDNSTerms) return true;
  status = kSPFStatusBadRecord;
  state = kDone;
  return false;
}

// Counts lookups that found nothing, with the same contract as SpendTerm: callers move on to the
// next term only when it answers true.
bool CSPFCheck::SpendVoid() {
  if (++budget->voidLookups <= kSPFMaxVoidLookups) return true;
  status = kSPFStatusBadRecord;
  state = kDone;
  return false;
}

// Call again with the same depth while it answers kSPFStatusPending; the result stored until then
// is provisional. Once done, further calls repeat the stored answer until Reset.
int CSPFCheck::Evaluate(int newDepth, int* resultOut) {
  depth = newDepth;
  if (state == kStart) result = kSPFNeutral;
  int wait = 0;
  while (state != kDone && wait == 0) Step(&wait);
  if (resultOut) *resultOut = result;
  return wait != 0 ? kSPFStatusPending : status;
}

// One state; sets *wait when a DNS answer is outstanding (the state runs again later).
int CSPFCheck::Step(int* wait) {
  switch (state) {
    case kStart: {
      // Has to run before the sender is rewritten below: with an empty sender the domain comes
      // from the HELO name, and only then can "postmaster@" be put in front of it.
      SplitSender();
      if (domain.size() < 1 || domain.size() > kSPFMaxDomainLength) {
        status = kSPFStatusNoRecord;
        result = kSPFNone;
        state = kFinish;
        return 0;
      }
      // A null sender is checked as postmaster of the domain (its HELO name).
      if (sender.empty()) {
        sender = "postmaster@" + domain;
      } else if (sender.find('@') == std::string::npos) {
        sender = "postmaster@" + sender;
      } else if (sender[0] == '@') {
        sender = "postmaster" + sender;
      }
      CStr text;
      const int lookup = DNSLookupSPF(domain.c_str(), text);
      // Repeating this state is harmless: by now the domain is set and the sender has its "@" with
      // text before it, so neither changes again.
      if (lookup == kDNSWaiting) return *wait = 1;
      if (lookup != kDNSFound || text.GetLength() == 0) {
        status = kSPFStatusNoRecord;
        result = kSPFNone;
        state = kFinish;
        return 0;
      }
      record.assign(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()));
      state = kNextTerm;
      return 0;
    }
    case kNextTerm: {
      if (!termsStarted) {
        termsStarted = true;
        cursor = 0;
        for (const char* prefix : kRecordPrefixes) {
          if (record.compare(cursor, strlen(prefix), prefix) == 0) cursor += strlen(prefix);
        }
      }
      while (cursor < record.size() && IsSeparator(record[cursor])) cursor++;
      if (cursor >= record.size()) {
        // A redirect is followed only when no term has decided. Without one the result is still
        // the neutral that Evaluate set at the start.
        state = pendingRedirect.empty() ? kFinish : kRedirect;
        return 0;
      }
      // A term without a sign counts as "+", so a bare "mx" that matches gives a pass.
      qualifier = '+';
      if (strchr("+-~?", record[cursor]) != nullptr) qualifier = record[cursor++];
      termStart = cursor;
      termEnd = cursor;
      while (termEnd < record.size() && !IsSeparator(record[termEnd])) termEnd++;
      cursor = termEnd;
      size_t which = 0;
      for (; which < std::size(kTermNames); which++) {
        if (StartsWithNoCase(record, termStart, kTermNames[which])) break;
      }
      if (which == std::size(kTermNames)) {
        status = kSPFStatusBadRecord;
        state = kFinish;
        return 0;
      }
      nameLength = strlen(kTermNames[which]);
      switch (which) {
        case 0: pendingRedirect.clear(); state = kAll; break;
        case 1: state = kA; break;
        case 2: state = kMX; break;
        case 3: state = kPTR; break;
        case 4: state = kIP4; break;
        case 6: state = kInclude; break;
        case 7: state = kExists; break;
        case 8: {
          const size_t after = termStart + nameLength;
          if (after >= termEnd || record[after] != '=') {
            status = kSPFStatusBadRecord;
            state = kFinish;
            return 0;
          }
          // Only remembered here: the state stays kNextTerm, so later terms are tried first and a
          // match among them wins over the redirect.
          pendingRedirect = record.substr(after + 1, termEnd - after - 1);
          return 0;
        }
        case 10: state = kDefault; break;
        default: return 0;  // ip6 and exp are skipped
      }
      if (state == kA || state == kMX || state == kPTR || state == kInclude || state == kExists) {
        // Forces a new lookup for each term; a second "mx" must not reuse the hosts of the first.
        hostsFetched = ptrFetched = false;
        // Charged here, once per term, since the states themselves may run several times while
        // waiting. The answer can be ignored because a spent budget has already replaced the state
        // with kDone.
        SpendTerm();
      }
      return 0;
    }
    case kAll:
      status = 0;
      Match();
      return 0;
    case kA: {
      CStr addresses;
      const int lookup = DNSLookupA(GetTargetDomain().c_str(), addresses);
      if (lookup == kDNSWaiting) return *wait = 1;
      if (lookup != kDNSFound) {
        if (SpendVoid()) state = kNextTerm;
        return 0;
      }
      if (MatchAddressList(addresses.GetTextOrEmpty())) {
        Match();
      } else {
        state = kNextTerm;
      }
      return 0;
    }
    case kMX: {
      if (!hostsFetched) {
        std::unique_ptr<CSZList> list;
        const int lookup = DNSLookupMX(GetTargetDomain().c_str(), list);
        if (lookup == kDNSWaiting) return *wait = 1;
        // Set only after an answer has come, so a waiting MX lookup is asked again, while a wait
        // on a host's address skips this block.
        hostsFetched = true;
        hosts.clear();
        hostIndex = 0;
        if (lookup != kDNSFound || !list || list->GetCount() == 0) {
          if (SpendVoid()) state = kNextTerm;
          return 0;
        }
        // Too many MX hosts fail the whole record, whereas the ptr term below just cuts its list
        // to the same limit.
        if (static_cast<size_t>(list->GetCount()) > kSPFMaxNames) {
          status = kSPFStatusBadRecord;
          state = kDone;
          return 0;
        }
        for (int32_t index = 0; index < list->GetCount(); index++) hosts.emplace_back(list->GetAt(index));
      }
      while (hostIndex < hosts.size()) {
        CStr addresses;
        const int lookup = DNSLookupA(hosts[hostIndex].c_str(), addresses);
        if (lookup == kDNSWaiting) return *wait = 1;
        // Advanced only once this host is answered, so a repeated state resumes at the host it was
        // waiting for.
        hostIndex++;
        if (lookup == kDNSFound && MatchAddressList(addresses.GetTextOrEmpty())) {
          hosts.clear();
          Match();
          return 0;
        }
      }
      hosts.clear();
      state = kNextTerm;
      return 0;
    }
    case kPTR: {
      if (!ptrFetched) {
        CStr names;
        const int lookup = DNSLookupPTR(clientIp.c_str(), names);
        if (lookup == kDNSWaiting) return *wait = 1;
        ptrFetched = true;
        ptrNames.clear();
        ptrIndex = 0;
        if (lookup != kDNSFound) {
          if (SpendVoid()) state = kNextTerm;
          return 0;
        }
        ptrNames = SplitList(names.GetTextOrEmpty(), ',');
        if (ptrNames.size() > kSPFMaxNames) ptrNames.resize(kSPFMaxNames);
      }
      const std::string targetDomain = GetTargetDomain();
      while (ptrIndex < ptrNames.size()) {
        CStr addresses;
        const int lookup = DNSLookupA(ptrNames[ptrIndex].c_str(), addresses);
        if (lookup == kDNSWaiting) return *wait = 1;
        const std::string& name = ptrNames[ptrIndex++];
        // A reverse name counts only when it also resolves back to the client address, since
        // whoever controls the reverse zone can put any name there. It must then lie within the
        // target domain.
        if (lookup == kDNSFound && ContainsExact(addresses.GetTextOrEmpty(), clientIp) &&
            IsWithinDomain(name, targetDomain)) {
          ptrNames.clear();
          Match();
          return 0;
        }
      }
      ptrNames.clear();
      state = kNextTerm;
      return 0;
    }
    case kIP4: {
      const size_t after = termStart + nameLength;
      // Set in advance for the ways out below; Match replaces it with kFinish.
      state = kNextTerm;
      if (after >= termEnd || record[after] != ':') return 0;
      size_t end = after + 1;
      while (end < termEnd && strchr(" ;+/~", record[end]) == nullptr) end++;
      const std::string network = record.substr(after + 1, end - after - 1);
      const int bits = TermPrefixLength();
      if (MatchIPPrefix(network.c_str(), clientIp.c_str(), bits < 0 ? 32 : bits)) Match();
      return 0;
    }
    case kInclude: {
      // Ends recursion, such as a record that includes itself, with the result none.
      if (depth > kSPFMaxDepth) {
        status = 0;
        result = kSPFNone;
        state = kFinish;
        return 0;
      }
      const size_t after = termStart + nameLength;
      if (after >= termEnd || record[after] != ':') {
        result = kSPFNone;
        state = kFinish;
        return 0;
      }
      child = NewChild(GetTargetDomain());
      state = kIncludeWait;
      return 0;
    }
    case kIncludeWait: {
      int childResult = kSPFNeutral;
      const int childStatus = child->Evaluate(depth + 1, &childResult);
      if (childStatus == kSPFStatusPending) return *wait = 1;
      child.reset();
      if (childStatus == kSPFStatusNoRecord) {
        result = kSPFNone;
        // A missing record deeper down travels up as kSPFStatusNoRecord, so each including record
        // ends as well. At depth 0 it becomes status 0 with the result none.
        status = depth > 0 ? kSPFStatusNoRecord : 0;
        state = kFinish;
      } else if (childStatus == kSPFStatusBadRecord) {
        status = kSPFStatusBadRecord;
        state = kDone;
      } else if (childResult == kSPFPass) {
        // The included record only says whether the term matches; what a match means is
        // the include term's own qualifier ("-include:" denies).
        Match();
      } else if (childResult == kSPFNone) {
        result = kSPFNone;
        state = kFinish;
      } else {
        // A fail, softfail or neutral from the included record only means that this term does not
        // match.
        state = kNextTerm;
      }
      return 0;
    }
    case kExists: {
      const size_t after = termStart + nameLength;
      if (after >= termEnd || record[after] != ':') {
        state = kNextTerm;
        return 0;
      }
      size_t end = after + 1;
      while (end < termEnd && record[end] != ';' && record[end] != ' ') end++;
      std::string name;
      // A "p" macro may need DNS itself. The whole expansion is then repeated, which works because
      // ExpandMacros clears its output first.
      if (ExpandMacros(record.substr(after + 1, end - after - 1), name) == kSPFStatusPending) {
        return *wait = 1;
      }
      CStr addresses;
      const int lookup = DNSLookupA(name.c_str(), addresses);
      if (lookup == kDNSWaiting) return *wait = 1;
      // The existence of an address is the match; its value is not compared with the client.
      if (lookup == kDNSFound) {
        Match();
      } else if (SpendVoid()) {
        state = kNextTerm;
      }
      return 0;
    }
    case kRedirect: {
      if (depth > kSPFMaxDepth) {
        result = kSPFNone;
        state = kFinish;
        return 0;
      }
      const size_t end = pendingRedirect.find_first_of("; ");
      std::string name;
      if (ExpandMacros(pendingRedirect.substr(0, end), name) == kSPFStatusPending) return *wait = 1;
      // Spent after the expansion, so a repeated wait there does not charge the redirect twice.
      if (!SpendTerm()) return 0;
      child = NewChild(name);
      pendingRedirect.clear();
      state = kRedirectWait;
      return 0;
    }
    case kRedirectWait: {
      int childResult = kSPFNeutral;
      const int childStatus = child->Evaluate(depth + 1, &childResult);
      if (childStatus == kSPFStatusPending) return *wait = 1;
      // Unlike an include, a redirect takes over the other record's status and result as they are.
      status = childStatus;
      result = childResult;
      child.reset();
      state = childStatus == kSPFStatusBadRecord ? kDone : kFinish;
      return 0;
    }
    case kDefault: {
      const size_t after = termStart + nameLength;
      // Decides by the word after the name and ignores the qualifier: "default=deny" fails and
      // "default=allow" passes.
      if (record.compare(after, 5, "=deny") == 0) {
        result = kSPFFail;
        state = kFinish;
      } else if (record.compare(after, 6, "=allow") == 0) {
        result = kSPFPass;
        state = kFinish;
      } else {
        state = kNextTerm;
      }
      return 0;
    }
    case kFinish: {
      // Whatever decided, the rest of the record must be made of known terms.
      size_t at = cursor;
      // Starts at the cursor because kNextTerm has already checked the terms before it. An unknown
      // term changes only the status: "v=spf1 -all foo" keeps its fail but reports
      // kSPFStatusBadRecord.
      while (at < record.size()) {
        while (at < record.size() && IsSeparator(record[at])) at++;
        if (at < record.size() && strchr("+-~?", record[at]) != nullptr) at++;
        size_t end = at;
        while (end < record.size() && !IsSeparator(record[end])) end++;
        if (end > at) {
          bool known = false;
          for (const char* name : kTermNames) known = known || StartsWithNoCase(record, at, name);
          if (!known) status = kSPFStatusBadRecord;
        }
        at = end;
      }
      state = kDone;
      return 0;
    }
    case kDone: return 0;
  }
  return 0;
}

// Appends this record and, while an include or redirect is in progress, the records below it,
// parted by a tab and an arrow. Children are dropped once they answer, so a finished one no longer
// shows.
void CSPFCheck::AppendChain(CStr& out) const {
  out.AppendBytes(static_cast<int32_t>(record.size()), record.data());
  if (child) {
    out.Append("\t->");
    child->AppendChain(out);
  }
}

// Tries only the first reverse name of the client and accepts it when it resolves back to the
// client address. In other cases out stays "unknown"; while pending it must not be used.
int CSPFCheck::ValidatedName(std::string& out) {
  out = "unknown";
  CStr names;
  int lookup = DNSLookupPTR(clientIp.c_str(), names);
  if (lookup == kDNSWaiting) return kSPFStatusPending;
  if (lookup != kDNSFound) return 0;
  const std::vector<std::string> list = SplitList(names.GetTextOrEmpty(), ',');
  if (list.empty()) return 0;
  CStr addresses;
  lookup = DNSLookupA(list[0].c_str(), addresses);
  if (lookup == kDNSWaiting) return kSPFStatusPending;
  if (lookup == kDNSFound && ContainsExact(addresses.GetTextOrEmpty(), clientIp)) out = list[0];
  return 0;
}

// Applies an optional count, an optional "r" and then delimiters. With "1r-", "strong-bad" becomes
// "strong.bad", is reversed to "bad", "strong", and its last label "strong" is kept. The value is
// taken by copy because delimiters are rewritten in it.
void CSPFCheck::ApplyMacroTransformers(std::string value, const std::string& transformers,
                                       std::string& out) const {
  size_t at = 0;
  size_t count = 0;
  bool hasCount = false;
  while (at < transformers.size() && transformers[at] >= '0' && transformers[at] <= '9') {
    if (count < 1000) count = count * 10 + static_cast<size_t>(transformers[at] - '0');
    hasCount = true;
    at++;
  }
  bool reverse = false;
  if (at < transformers.size() && (transformers[at] == 'r' || transformers[at] == 'R')) {
    reverse = true;
    at++;
  }
  for (; at < transformers.size(); at++) {
    if (strchr(kMacroDelimiters, transformers[at]) == nullptr) continue;
    for (char& c : value) {
      if (c == transformers[at]) c = '.';
    }
  }
  std::vector<std::string> labels;
  size_t start = 0;
  while (true) {
    const size_t dot = value.find('.', start);
    labels.push_back(value.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (reverse) std::reverse(labels.begin(), labels.end());
  size_t first = 0;
  // Keeps the rightmost labels: count 2 of "mail.example.org" gives first = 1 and "example.org". A
  // count of 0, or one not below the number of labels, keeps them all.
  if (hasCount && count > 0 && count < labels.size()) first = labels.size() - count;
  for (size_t index = first; index < labels.size(); index++) {
    if (index > first) out.push_back('.');
    out.append(labels[index]);
  }
}

int CSPFCheck::ExpandMacros(const std::string& text, std::string& out) {
  out.clear();
  size_t at = 0;
  while (at < text.size()) {
    const size_t percent = text.find('%', at);
    if (percent == std::string::npos) {
      out.append(text, at, std::string::npos);
      return 0;
    }
    out.append(text, at, percent - at);
    if (percent + 1 >= text.size()) return 0;
    const char next = text[percent + 1];
    if (next == '%') {
      out.push_back('%');
    } else if (next == '_') {
      out.push_back(' ');
    } else if (next == '-') {
      out.append("%20");
    } else if (next == '{') {
      const size_t close = text.find('}', percent + 2);
      if (close == std::string::npos) {
        out.clear();
        return 0;
      }
      if (close == percent + 2) return 0;
      const char letter = text[percent + 2];
      const std::string transformers = text.substr(percent + 3, close - percent - 3);
      std::string value;
      const size_t atSign = sender.find('@');
      switch (letter) {
        case 'd': value = domain; break;
        case 'i': value = clientIp; break;
        case 's': value = sender; break;
        // Without an "@", atSign is npos and substr gives the whole sender.
        case 'l': value = sender.substr(0, atSign); break;
        case 'o': value = atSign == std::string::npos ? std::string() : sender.substr(atSign + 1); break;
        case 'h': out.append(helo); at = close + 1; continue;
        case 'v': value = "in-addr"; break;
        case 't': value = std::to_string(static_cast<long long>(time(nullptr))); break;
        case 'p':
          if (ValidatedName(value) == kSPFStatusPending) return kSPFStatusPending;
          break;
        default: return 0;
      }
      ApplyMacroTransformers(value, transformers, out);
      at = close + 1;
      continue;
    } else {
      return 0;
    }
    at = percent + 2;
  }
  return 0;
}
