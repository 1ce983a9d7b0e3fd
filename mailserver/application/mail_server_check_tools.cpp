// The mail checks' tests on the command line:
//   -testdnsbl (-dnsbl) [list zone] [address]  one block list (or the built-in set)
//       checks the address; the outcome is shown in a box (TestDNSBL);
//   -testuribl                                  the built-in set, nothing checked;
//   -testdkim <folder>                          every message of the folder verified,
//       one line "<file>: <status>" each;
//   -testspf [query <sender> <ip> | list file]  the SPF test driver (TestSPF);
//   -greylist                                   data/greylist/root.dat loaded, merged,
//       its text dump written, and saved;
//   -testmxlookuperrors                         the MX list of every recipient domain of
//       the e-mails in emailerror/;
//   -testmxlookuplog                            the lookups of logs/dnslookup.log again;
//   -testmxlookup [count]                       3000 (or count) MX lookups over 20 names
//       under ".test" (RFC 6761), one of which does not exist, 10 ms apart.
// The DNS tools ask the resolver of the settings ("smtpsender:dnsserverlist"), else the
// system's. Each lookup line is "<kind> <name>: <result text>[ <answer>]".
//
// -testmxlookuplog reads the whole log before its first lookup: the resolver appends
// every lookup to that same file, so reading while asking would never reach the end.
#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/security/dkim_verifier.h"
#include "mailserver/smtp/dnsbl_checker.h"
#include "mailserver/smtp/greylist.h"
#include "mailserver/smtp/sender_check.h"
#include "mailserver/smtp/smtp_setting_reads.h"
#include "mailserver/smtp/stored_formats.h"
#include "shared/email/addresses/email_address.h"
#include "shared/email/message/email.h"
#include "shared/net/dns/dns_operations.h"
#include "shared/net/dns/dns_resolver.h"
#include "shared/net/dns/dns_results.h"
#include "shared/net/socket/network_startup.h"
#include "shared/stores/email_store.h"

namespace {

constexpr int32_t kLookupPollMs = 100;
constexpr int32_t kLookupLimitMs = 60000;
constexpr int32_t kMXTestLookups = 3000;
constexpr int32_t kMXTestPauseMs = 10;
// Names under the reserved top-level domain ".test", so that the lookups reach no site;
// the last one is the name that does not exist.
constexpr const char* kMXTestDomains[] = {
    "example.test",      "mail.example.test",   "lists.example.test",  "shop.example.test",
    "news.example.test", "post.example.test",   "corp.example.test",   "uni.example.test",
    "gov.example.test",  "media.example.test",  "bank.example.test",   "travel.example.test",
    "games.example.test", "music.example.test", "sport.example.test",  "health.example.test",
    "food.example.test", "cars.example.test",   "books.example.test",  "nowhere.invalid.test"};

// Asks again every 100 ms while the resolver answers "waiting", up to a minute.
template <class Lookup>
int WaitForLookup(Lookup&& lookup) {
  int result = lookup();
  for (int32_t waited = 0; result == -3 && waited < kLookupLimitMs; waited += kLookupPollMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kLookupPollMs));
    result = lookup();
  }
  return result;
}

void LookUpMX(const char* domain) {
  std::unique_ptr<CSZList> hosts;
  const int result = WaitForLookup([&] { return DNSLookupMX(domain, hosts); });
  CStr joined;
  if (result == 0 && hosts != nullptr) hosts->Join(joined, ",", false, false);
  std::printf("MX %s: %s %s\n", domain, DNSResultText(result), joined.GetTextOrEmpty());
}

void LookUpText(const char* kind, const char* name) {
  CStr answer;
  const bool address = std::strcmp(kind, "A") == 0;
  const int result =
      WaitForLookup([&] { return address ? DNSLookupA(name, answer) : DNSLookupSPF(name, answer); });
  std::printf("%s %s: %s %s\n", kind, name, DNSResultText(result), answer.GetTextOrEmpty());
}

}  // namespace

// The settings' DNS servers for the lookups of a tool; the network layer is started.
void CMailServerApp::StartToolNetwork() {
  NetworkStartup(1);
  if (ReadToolConfiguration()) ConfigureMailResolver(Configuration(), GetSchemaRoot(), false);
}

int32_t CMailServerApp::TestDNSBLTool() {
  NetworkStartup(0);
  const int32_t result = TestDNSBL(ToolArgument(2), ToolArgument(3));
  NetworkShutdown();
  if (result < 0) SetExitStatus(1);
  return 1;
}

int32_t CMailServerApp::TestURIBLTool() {
  TestDNSBL(nullptr, nullptr);
  return 1;
}

int32_t CMailServerApp::TestDkimTool() {
  const char* folder = ToolArgument(2);
  if (folder == nullptr || *folder == 0) {
    std::printf("Usage: -testdkim <folder>\n");
    SetExitStatus(1);
    return 1;
  }
  StartToolNetwork();
  CStr report;
  TestDkimVerify(folder, &report);
  std::fputs(report.GetTextOrEmpty(), stdout);
  std::fflush(stdout);
  NetworkShutdown();
  return 1;
}

int32_t CMailServerApp::TestSPFTool() {
  StartToolNetwork();
  const CSZList& arguments = GetArguments();
  std::vector<const char*> argv;
  for (int32_t i = 0; i < arguments.GetCount(); i++) argv.push_back(arguments.GetAt(i));
  TestSPF(static_cast<int>(argv.size()), argv.data());
  std::fflush(stdout);
  NetworkShutdown();
  return 1;
}

int32_t CMailServerApp::GreylistTool() {
  CGreylist greylist;
  if (greylist.Load() != 0) {
    std::printf("The greylist %s could not be read\n", kGreylistFile);
    SetExitStatus(1);
    return 1;
  }
  greylist.Flush();
  if (greylist.Save() != 0) {
    std::printf("The greylist %s could not be written\n", kGreylistFile);
    SetExitStatus(1);
  }
  return 1;
}

int32_t CMailServerApp::TestMXLookupErrorsTool() {
  StartToolNetwork();
  CEmailStore store("testmxlookuperrors", 0, nullptr);
  store.SetNameAndFolder("Error Store", "emailerror", 0, -1);
  for (std::unique_ptr<CEmail> email = store.GetFirstEmail(); email != nullptr; email = store.GetNextEmail()) {
    for (int32_t i = 0; i < email->GetRecipientCount(); i++) {
      CEmailAddress address(email->GetRecipient(i), nullptr);
      const char* domain = address.GetDomain();
      if (domain != nullptr && *domain != 0) LookUpMX(domain);
    }
  }
  std::fflush(stdout);
  NetworkShutdown();
  return 1;
}

int32_t CMailServerApp::TestMXLookupLogTool() {
  std::vector<std::string> lines;
  std::ifstream log(kDNSQueryLogPath);
  for (std::string line; std::getline(log, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  log.close();
  StartToolNetwork();
  for (const std::string& line : lines) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon + 1 == line.size()) continue;
    const std::string kind = line.substr(0, colon);
    const std::string name = line.substr(colon + 1);
    if (kind == "MX") {
      LookUpMX(name.c_str());
    } else if (kind == "TXT" || kind == "SPF") {
      LookUpText("SPF", name.c_str());
    } else if (kind == "A") {
      LookUpText("A", name.c_str());
    }
  }
  std::fflush(stdout);
  NetworkShutdown();
  return 1;
}

int32_t CMailServerApp::TestMXLookupTool() {
  const char* countText = ToolArgument(2);
  const int32_t count = countText != nullptr && std::atoi(countText) > 0 ? std::atoi(countText) : kMXTestLookups;
  StartToolNetwork();
  constexpr int32_t domains = static_cast<int32_t>(std::size(kMXTestDomains));
  for (int32_t i = 0; i < count; i++) {
    DNSCountMXLookup(kMXTestDomains[i % domains], false, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(kMXTestPauseMs));
  }
  int64_t found = 0;
  int64_t failed = 0;
  DNSGetMXLookupCounts(&found, &failed);
  std::printf("MX lookups: %d asked, %lld found, %lld failed\n", static_cast<int>(count),
              static_cast<long long>(found), static_cast<long long>(failed));
  std::fflush(stdout);
  NetworkShutdown();
  return 1;
}
