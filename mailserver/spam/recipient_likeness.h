// How a later To or Cc address of an e-mail relates to the first one, for the similar-
// recipients test. The spam that test is for goes to harvested lists, sorted: a dictionary
// run over local parts ("ilug@linux.ie", "ilugo@bogfoot.com", "iluha@tiac.net") or one
// local part over sorted sites ("evie@mms.de", "evie@merlin.mb.ca", "evie@millkern.com"). Group
// mail is none of that, however alike its addresses look: one organisation's colleagues
// and numbered students, one role at several firms ("info@", "sales@", "sekretariat@"),
// a family's surname or a committee's first names at several providers.
//
// Interface: CompareWithFirstRecipient(first, other, names) -> the likeness below; the
// addresses are compared without regard to case; `names` (a person-name set, may be
// null) tells a shared first name from the stem of a run.
//
// Security: the addresses come from the header of mail; they are only read.
#ifndef MAILSERVER_SPAM_RECIPIENT_LIKENESS_H
#define MAILSERVER_SPAM_RECIPIENT_LIKENESS_H

#include <cstdint>

class CWordSet;

enum class CRecipientLikeness {
  kUnlike,
  // At another organisation, a local part that shares a stem of three or more
  // characters with the first's and goes on differently inside that word ("ilugo" after
  // "ilug"): neither a shared whole word ("nowak.anna", "nowak.jan"), nor a number
  // ("przedszkole5", "przedszkole12"), nor two people's first.last addresses, nor a
  // listed first name.
  kStem,
  // The first's local part, not a firm's role name, at a site whose name begins like the
  // first's inside a word ("yyyy@neteze.com", "yyyy@netmagic.net"): a sorted list of
  // sites. Sites that share a whole word ("hotel-alpenblick.at", "hotel-edelweiss.at"),
  // their name under other endings ("widgets.de", "widgets.at") or a number ("sp1-",
  // "sp2-") are not sorted.
  kSameLocalPartAtAlikeSite,
  // The first's local part, not a firm's role name, at an unrelated site: a list's address
  // harvested from several sites ("ilug@moil.demon.co.uk"); it counts only inside a run
  // that also has stems.
  kSameLocalPartElsewhere,
};
inline constexpr int32_t kRecipientLikenessKinds = 4;

CRecipientLikeness CompareWithFirstRecipient(const char* first, const char* other, const CWordSet* names);

#endif  // MAILSERVER_SPAM_RECIPIENT_LIKENESS_H
