// Tests of the MX host list: order by preference, and the exchanges that are dropped.
#include "shared/net/dns/dns_mx_list.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds answer texts to AppendMXHosts and compares the whole resulting list as one string, hosts
// joined by '|'. The holder starts null, so "(no list)" shows that no list was created at all.
std::string Hosts(const char* text) {
  std::unique_ptr<CSZList> list;
  AppendMXHosts(text, list);
  std::string joined;
  for (int32_t index = 0; list && index < list->GetCount(); index++) {
    joined += std::string(index > 0 ? "|" : "") + list->GetAt(index);
  }
  return list ? joined : "(no list)";
}

TEST(DNSMXList, SortedByPreferenceWithTiesInAnswerOrder) {
  EXPECT_EQ(Hosts("10:b.example.,5:a.example."), "a.example|b.example");
  EXPECT_EQ(Hosts("20:z.example.,10:c.example.,10:a.example.,10:b.example."),
            "c.example|a.example|b.example|z.example");
}

TEST(DNSMXList, LocalAndNullExchangesAreDropped) {
  EXPECT_EQ(Hosts("10:127.0.0.1.,20:0.0.0.0.,30:good.example."), "good.example");
  EXPECT_EQ(Hosts("10:127.0.0.1."), "(no list)");
  EXPECT_EQ(Hosts("0:."), "(no list)") << "a null MX (RFC 7505) names no host";
  EXPECT_EQ(Hosts(""), "(no list)");
  // "garbage" has no colon and the piece between the two commas has length 0, so just the third
  // entry is kept.
  EXPECT_EQ(Hosts("garbage,,10:x.example."), "x.example");
}

}  // namespace
