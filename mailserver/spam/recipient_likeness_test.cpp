// The likeness of recipients on tables: pairs of addresses, and whole To lines counted as
// the similar-recipients test counts them (harvested runs against group mail to firms,
// schools, families and committees).
#include "mailserver/spam/recipient_likeness.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mailserver/spam/spam_sender_tests.h"
#include "shared/email/message/email.h"
#include "shared/email/message/testing/record_streams.h"
#include "shared/email/text/word_set.h"

namespace {

TEST(RecipientLikenessTest, PairsWithTheFirstRecipient) {
  using enum CRecipientLikeness;
  struct Row {
    const char* first;
    const char* other;
    CRecipientLikeness likeness;
  } rows[] = {
      // A dictionary run: a stem that goes on differently inside its word.
      {"ilug@linux.ie", "ilugo@bogfoot.com", kStem},
      {"ilug@linux.ie", "Iluha@iluha.tiac.net", kStem},
      {"jlwill22@earthlink.net", "jlwillert@aol.com", kStem},
      // One local part: at sorted sites, at unrelated ones, and a role at any.
      {"yyyy@neteze.com", "yyyy@netmagic.net", kSameLocalPartAtAlikeSite},
      {"ilug@linux.ie", "ilug@moil.demon.co.uk", kSameLocalPartElsewhere},
      {"webmaster@electritek.com", "webmaster@einkauf-center.de", kSameLocalPartAtAlikeSite},
      {"info@hotel-alpenblick.at", "info@hotel-almhof.at", kUnlike},
      {"sales@schrauben-mueller.de", "sales@schraubenwelt.de", kUnlike},
      // Sites that share a whole word, their name, or differ by a number are not sorted.
      {"team-a@hotel-alpenblick.at", "team-a@hotel-bergkristall.at", kSameLocalPartElsewhere},
      {"anna@widgets.de", "anna@widgets.at", kSameLocalPartElsewhere},
      {"kontakt7@sp1-krakow.edu.pl", "kontakt7@sp2-krakow.edu.pl", kSameLocalPartElsewhere},
      // Shared whole words, numbers, first.last addresses and first names are no stems.
      {"nowak.anna@wp.pl", "nowak.jan@onet.pl", kUnlike},
      {"przedszkole5@wp.pl", "przedszkole12@onet.pl", kUnlike},
      {"christine.huber@gmx.at", "christoph.wagner@web.de", kUnlike},
      {"christoph@web.de", "christine@gmx.at", kUnlike},
      {"chris.baker@gmail.com", "christine@gmx.at", kUnlike},
      {"ab@x.example", "abc@y.example", kUnlike},
      // One organisation: colleagues and numbered students.
      {"mark@mail.example.co.uk", "martin@example.co.uk", kUnlike},
      {"s1234567@student.example.nl", "s1234568@student.example.nl", kUnlike},
      {"not-an-address", "ilugo@bogfoot.com", kUnlike},
  };
  CPersonNameSet names;
  for (const Row& row : rows) {
    EXPECT_EQ(CompareWithFirstRecipient(row.first, row.other, &names), row.likeness)
        << row.first << " / " << row.other;
  }
}

// Five or more recipients, four fifths of them alike: the test's own threshold.
bool Fires(const std::string& to) {
  auto email = std::make_unique<CEmail>();
  email->AttachMessage(MemoryOf("From: eve@partner.example\r\nTo: " + to + "\r\nSubject: s\r\n\r\nText\r\n"));
  CPersonNameSet names;
  CSpamCheckResult result;
  CSpamTestSlot slot;
  const CRecipientCounts counts = CountRecipients(email.get(), &names, &slot, &result);
  return counts.valid > 4 && counts.similar >= counts.valid * 4 / 5;
}

TEST(RecipientLikenessTest, HarvestedRunsAgainstGroupMail) {
  struct Row {
    const char* kind;
    const char* to;
    bool fires;
  } rows[] = {
      {"a dictionary run over a list's local parts",
       "ilug@linux.ie, ilug@moil.demon.co.uk, ilugo@bogfoot.com, ilugui@elogica.com.br, iluha@iluha.tiac.net", true},
      {"one local part at sorted sites",
       "evie@mms.de, evie@merlin.mb.ca, evie@midrangecomputing.com, evie@mindspring.com, evie@millkern.com", true},
      {"one local part at unrelated sites, no run",
       "anna.k@wp.pl, anna.k@gmx.de, anna.k@web.de, anna.k@outlook.com, anna.k@firm.example", false},
      {"hotels of one valley",
       "info@hotel-alpenblick.at, info@hotel-bergkristall.at, info@hotel-edelweiss.at, info@hotel-gletscherblick.at, "
       "info@hotel-sonnenhof.at", false},
      {"a firm in five countries",
       "info@widgets.de, info@widgets.at, info@widgets.ch, info@widgets.fr, info@widgets.it", false},
      {"a family", "nowak.anna@wp.pl, nowak.jan@onet.pl, nowak.piotr@gmail.com, nowak.ewa@interia.pl, nowak.tomasz@o2.pl",
       false},
      {"schools",
       "sekretariat@sp1-krakow.edu.pl, sekretariat@sp2-krakow.edu.pl, sekretariat@sp3-krakow.edu.pl, "
       "sekretariat@sp12-krakow.edu.pl, sekretariat@sp15-krakow.edu.pl", false},
      {"suppliers",
       "sales@acme-tools.com, sales@boltworks.de, sales@steelparts.co.uk, sales@fastenit.nl, sales@schrauben.at", false},
      {"kindergartens",
       "przedszkole5@wp.pl, przedszkole12@onet.pl, przedszkole17@interia.pl, przedszkole21@o2.pl, "
       "przedszkole33@gmail.com", false},
      {"practices", "praxis@dr-huber.at, praxis@dr-moser.at, praxis@dr-wagner.at, praxis@dr-gruber.at, praxis@dr-bauer.at",
       false},
      {"a committee",
       "christoph@web.de, christine@gmx.at, christian@outlook.com, christa@aon.at, chris@gmail.com", false},
  };
  for (const Row& row : rows) EXPECT_EQ(Fires(row.to), row.fires) << row.kind;
}

}  // namespace
