// TestDNSBL: the block-list test of the mail server's command line (see dnsbl_checker.h).
#include <memory>

#include "mailserver/smtp/dnsbl_checker.h"
#include "shared/base/os/message_box.h"

namespace {

// The lists of the test without a list of its own: one public IP list and the SURBL
// zones, the combined one last. (The maker's own list is not built in.)
constexpr const char* kTestIPLists[] = {"zen.spamhaus.org"};
constexpr const char* kTestDomainLists[] = {"sc.surbl.org", "ws.surbl.org", "ob.surbl.org", "ab.surbl.org",
                                            kSURBLMultiZone};

const char* TestWord(int32_t result) {
  switch (result) {
    case kDNSBLListed: return "Listed";
    case kDNSBLNotListed: return "Not listed";
    case kDNSBLFailed: return "Failed";
    case kDNSBLInvalid: return "Invalid";
    case kDNSBLTimeout: return "Timeout";
    default: return "Unknown";
  }
}

}  // namespace

int32_t TestDNSBL(const char* listText, const char* address) {
  auto checker = std::make_unique<CDNSBLChecker>(kDNSBLCheckerTimeoutSeconds, kDNSBLCheckerSlots);
  if (listText != nullptr && *listText != 0) {
    checker->AddList(listText, 0, false);
  } else {
    for (const char* zone : kTestIPLists) checker->AddList(zone, 0, false);
    for (const char* zone : kTestDomainLists) checker->AddList(zone, 0, true);
  }
  if (address == nullptr || *address == 0) return kDNSBLNotListed;
  const int32_t result = checker->CheckBlocking(address);
  CStr text(address);
  if (listText != nullptr && *listText != 0) {
    text.Append(" vs ");
    text.Append(listText);
  }
  text.AppendChar('=');
  text.Append(TestWord(result));
  ShowMessageBoxStr(kBoxInformation, "Test", text, nullptr);
  return result;
}
