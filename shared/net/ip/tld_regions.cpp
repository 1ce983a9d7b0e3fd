// Top-level-domain classes (see tld_regions.h).
#include "shared/net/ip/tld_regions.h"

#include <cstring>
#include <initializer_list>

namespace {

// Sorts a domain text into classes by comparing it with short fixed lists. IsOneOf answers 0 for
// null, so the functions built on it need no check of their own.
int32_t IsOneOf(const char* text, std::initializer_list<const char*> names) {
  if (text == nullptr) return 0;
  for (const char* name : names) {
    if (strcmp(text, name) == 0) return 1;
  }
  return 0;
}

}  // namespace

int32_t IsUKDomain(const char* text) { return IsOneOf(text, {"gb", "uk"}); }

int32_t IsEUCountryCode(const char* text) {
  if (IsOneOf(text, {"be", "bg", "cz", "dk", "de", "ee", "ie", "el", "es", "fr", "it", "cy", "lv", "lt",
                     "lu", "hu", "mt", "nl", "at", "pl", "pt", "ro", "si", "sk", "fi", "se", "eu"}) != 0) {
    return 1;
  }
  // The two United Kingdom names are kept in one place and count as EU codes through this call.
  return IsUKDomain(text);
}

int32_t IsSpecialTLD(const char* text) {
  return IsOneOf(text, {"arpa", "aero", "biz", "cat", "coop", "com", "edu", "cc", "tv", "gov", "info", "int",
                        "jobs", "mil", "mobi", "museum", "name", "nato", "net", "org", "pro", "travel"});
}

// Only the whole text matches: "uk.com" gives 1, "shop.uk.com" gives 0.
int32_t IsUKPseudoDomain(const char* text) { return IsOneOf(text, {"uk", "uk.com", "uk.net", "gb.com"}); }

int32_t IsEUPseudoDomain(const char* text) { return IsOneOf(text, {"eu", "eu.com", "eu.net"}); }
