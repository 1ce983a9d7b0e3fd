// The likeness of a recipient to the first one (see recipient_likeness.h).
#include "mailserver/spam/recipient_likeness.h"

#include <cstring>
#include <string>

#include "mailserver/spam/spam_registrable_domain.h"
#include "mailserver/spam/spam_tests.h"
#include "shared/email/text/word_set.h"

namespace {

// Shorter than this, a shared start of two local parts means nothing.
constexpr size_t kStemLength = 3;

// Mailboxes that every firm, school or practice has, in the languages group mail to firms
// is written in: one of these at several sites is a supplier list, not a harvested
// address. The technical mailboxes every domain has (RFC 2142: "webmaster", "postmaster",
// "abuse") are not among them: they are what a run over a list of domains is sent to,
// and they count like any other local part.
constexpr const char* kRoleNames[] = {
    "accounting",   "accounts",     "accueil",      "admin",        "administration", "administrator",
    "billing",      "biuro",        "booking",      "bookings",     "bestellung",     "buchhaltung",
    "buchung",      "bureau",       "careers",      "commercial",   "contact",        "contacto",
    "contatto",     "customerservice", "direction", "direktion",    "dyrekcja",       "einkauf",
    "email",        "empfang",      "enquiries",    "feedback",     "hallo",          "hello",
    "help",         "helpdesk",     "hotel",        "hr",           "info",           "information",
    "inquiries",    "invoice",      "invoices",     "jobs",         "kancelaria",     "kindergarten",
    "kita",         "kontakt",      "ksiegowosc",   "kundenservice", "mail",          "mailbox",
    "marketing",    "news",         "newsletter",   "no-reply",     "noreply",        "office",
    "oficina",      "order",        "orders",       "personal",     "post",           "poczta",
    "praxis",       "press",        "presse",       "przedszkole",  "purchasing",     "recepcja",
    "reception",    "rechnung",     "reserva",      "reservas",     "reservation",    "reservations",
    "reservierung", "rezeption",    "sales",        "school",       "schule",         "secretaria",
    "secretariat",  "secretary",    "segreteria",   "sekretariat",  "service",        "services",
    "shop",         "store",        "support",      "szkola",       "team",           "ufficio",
    "ventas",       "vendite",      "ventes",       "verkauf",      "vertrieb",       "verwaltung",
    "zamowienia",
};

bool IsWordSeparator(char c) { return c != 0 && std::strchr("._-+", c) != nullptr; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsRoleName(const std::string& local) {
  for (const char* role : kRoleNames) {
    if (local == role) return true;
  }
  return false;
}

bool HasWordSeparator(const std::string& text) {
  for (char c : text) {
    if (IsWordSeparator(c)) return true;
  }
  return false;
}

std::string FirstWord(const std::string& local) {
  size_t end = 0;
  while (end < local.size() && !IsWordSeparator(local[end])) end++;
  return local.substr(0, end);
}

// How many characters of the common start of a and b lie in its last word, or 0 when
// that start is no stem: when it is a whole word of either text (a separator follows it),
// or when both texts go on with a digit or end there (numbered names).
size_t SharedStemLength(const std::string& a, const std::string& b) {
  size_t common = 0;
  while (common < a.size() && common < b.size() && a[common] == b[common]) common++;
  const char nextA = common < a.size() ? a[common] : 0;
  const char nextB = common < b.size() ? b[common] : 0;
  if (IsWordSeparator(nextA) || IsWordSeparator(nextB)) return 0;
  if ((nextA == 0 || IsDigit(nextA)) && (nextB == 0 || IsDigit(nextB))) return 0;
  size_t wordStart = common;
  while (wordStart > 0 && !IsWordSeparator(a[wordStart - 1])) wordStart--;
  return common - wordStart;
}

bool IsPersonName(const CWordSet* names, const std::string& word) {
  return names != nullptr && !word.empty() && names->Contains(word.c_str());
}

}  // namespace

CRecipientLikeness CompareWithFirstRecipient(const char* first, const char* other, const CWordSet* names) {
  const char* firstAt = std::strrchr(first, '@');
  const char* otherAt = std::strrchr(other, '@');
  if (firstAt == nullptr || otherAt == nullptr) return CRecipientLikeness::kUnlike;
  if (RegistrableDomainOf(first) == RegistrableDomainOf(other)) return CRecipientLikeness::kUnlike;
  const std::string firstLocal = SpamLowerCopy(std::string(first, firstAt));
  const std::string otherLocal = SpamLowerCopy(std::string(other, otherAt));
  if (firstLocal == otherLocal) {
    if (IsRoleName(firstLocal)) return CRecipientLikeness::kUnlike;
    const std::string firstSite = SpamLowerCopy(firstAt + 1);
    const std::string otherSite = SpamLowerCopy(otherAt + 1);
    return SharedStemLength(firstSite, otherSite) > 0 ? CRecipientLikeness::kSameLocalPartAtAlikeSite
                                                      : CRecipientLikeness::kSameLocalPartElsewhere;
  }
  if (SharedStemLength(firstLocal, otherLocal) < kStemLength) return CRecipientLikeness::kUnlike;
  if (HasWordSeparator(firstLocal) && HasWordSeparator(otherLocal)) return CRecipientLikeness::kUnlike;
  if (IsPersonName(names, FirstWord(firstLocal)) || IsPersonName(names, FirstWord(otherLocal))) {
    return CRecipientLikeness::kUnlike;
  }
  return CRecipientLikeness::kStem;
}
