// Host names in the form a browser looks them up by: a name in its own letters, in other
// case and in punycode alike; a look-alike of other letters apart; names a browser refuses.
#include "shared/platform/idna_host.h"

#include <gtest/gtest.h>

namespace {

TEST(IdnaHostTest, NamesTakeTheFormABrowserLooksThemUpBy) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"www.m\xC3\xBCnchen.de", "www.xn--mnchen-3ya.de"},
      {"WWW.M\xC3\x9C" "NCHEN.DE", "www.xn--mnchen-3ya.de"},
      {"www.xn--mnchen-3ya.de", "www.xn--mnchen-3ya.de"},
      {"b\xC3\xBC" "cher.example", "xn--bcher-kva.example"},
      {"Shop.Example.COM", "shop.example.com"},
      {"p\xD0\xB0ypal.com", "xn--pypal-4ve.com"},  // a Cyrillic "а"
      {"fa\xC3\x9F.de", "xn--fa-hia.de"},          // nontransitional: "ß" is kept
      {"a\xE3\x80\x82" "example", "a.example"},    // an ideographic full stop is a dot
      {"-a-.example", "-a-.example"},              // hyphens go unchecked, as the URL rules ask
      {"a\xE2\x80\x8D" "b.example", ""},           // a joiner where no script asks for one
      {"", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(HostToAscii(row.in), row.out) << row.in;
}

}  // namespace
