// The top-level-domain list and its test (see top_level_domains.h).
#include "shared/net/domains/top_level_domains.h"

#include "shared/base/lists/sz_list.h"

// Holds the known domain endings and tests a text against them by a linear, case-blind comparison.
// Both public functions share one loop, and the flag only decides how far it runs, so the generic
// names must stay in front and their number must agree with kGenericTopLevelDomainCount.
const char* const kTopLevelDomains[kTopLevelDomainCount] = {
    // generic domains
    "COM", "GOV", "NET", "ORG", "AERO", "ARPA", "ASIA", "BIZ", "CAT", "COOP", "EDU", "INFO",
    "INT", "JOBS", "MIL", "MOBI", "MUSEUM", "NAME", "PRO", "TEL", "TRAVEL",    // two-letter codes
    "AC", "AD", "AE", "AF", "AG", "AI", "AL", "AN", "AO", "AQ", "AR", "AS", "AT", "AU", "AW",
    "AX", "AZ", "BA", "BB", "BD", "BE", "BF", "BG", "BH", "BI", "BJ", "BL", "BM", "BN", "BO",
    "BQ", "BR", "BS", "BT", "BV", "BW", "BY", "BZ", "CA", "CC", "CD", "CF", "CG", "CH", "CI",
    "CK", "CL", "CM", "CN", "CO", "CR", "CU", "CV", "CW", "CX", "CY", "CZ", "DE", "DJ", "DK",
    "DM", "DO", "DZ", "EC", "EE", "EG", "EH", "ER", "ES", "ET", "EU", "FI", "FJ", "FK", "FM",
    "FO", "FR", "GA", "GB", "GD", "GE", "GF", "GG", "GH", "GI", "GL", "GM", "GN", "GP", "GQ",
    "GR", "GS", "GT", "GU", "GW", "GY", "HK", "HM", "HN", "HR", "HT", "HU", "ID", "IE", "IL",
    "IM", "IN", "IO", "IQ", "IR", "IS", "IT", "JE", "JM", "JO", "JP", "KE", "KG", "KH", "KI",
    "KM", "KN", "KP", "KR", "KW", "KY", "KZ", "LA", "LB", "LC", "LI", "LK", "LR", "LS", "LT",
    "LU", "LV", "LY", "MA", "MC", "MD", "ME", "MF", "MG", "MH", "MK", "ML", "MM", "MN", "MO",
    "MP", "MQ", "MR", "MS", "MT", "MU", "MV", "MW", "MX", "MY", "MZ", "NA", "NC", "NE", "NF",
    "NG", "NI", "NL", "NO", "NP", "NR", "NU", "NZ", "OM", "PA", "PE", "PF", "PG", "PH", "PK",
    "PL", "PN", "PR", "PS", "PT", "PW", "PY", "QA", "RE", "RO", "RS", "RU", "RW", "SA", "SB",
    "SC", "SD", "SE", "SG", "SH", "SI", "SJ", "SK", "SL", "SM", "SN", "SO", "SR", "SS", "ST",
    "SU", "SV", "SX", "SY", "SZ", "TC", "TD", "TF", "TG", "TH", "TJ", "TK", "TL", "TM", "TN",
    "TO", "TP", "TR", "TT", "TV", "TW", "UA", "UG", "UK", "UM", "US", "UY", "UZ", "VA", "VC",
    "VE", "VG", "VI", "VN", "VU", "WF", "WS", "YE", "YT", "ZA", "ZM", "ZW",};

bool IsKnownTopLevelDomain(const char* text, bool withCountryCodes) {
  // The empty text is refused here too, as its first character is the closing zero.
  if (text == nullptr || text[0] != '.') return false;
  // Only one full stop is skipped: "..com" leaves ".com", which matches no entry, and "." leaves
  // an empty name.
  const char* name = text + 1;
  // Without country codes the loop ends after index 20, "TRAVEL", so ".uk" is never compared with
  // "UK".
  const int32_t count = withCountryCodes ? kTopLevelDomainCount : kGenericTopLevelDomainCount;
  for (int32_t index = 0; index < count; ++index) {
    // Zero means equal over the whole text, so ".comx" and ".com." both fail.
    if (CompareTextNoCase(name, kTopLevelDomains[index]) == 0) return true;
  }
  return false;
}

// Searches all 273 entries, country codes included.
bool IsTopLevelDomain(const char* text) { return IsKnownTopLevelDomain(text, true); }
