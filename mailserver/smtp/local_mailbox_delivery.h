// CLocalMailboxDelivery: how the relay delivers into the mailboxes this server keeps.
// Before an e-mail of the Queue store is relayed, each envelope recipient without a result
// whose local destination is a user and whose mailbox exists under the mail root (or is
// made on delivery, when the root does that) gets the e-mail in that mailbox's INBOX, and
// its result becomes "delivered"; the relay then sends only to the others. A delivery
// that fails leaves a temporary result, retried as a failed relay is. Without a mail root,
// or for recipients without a mailbox, nothing changes: they are relayed as before.
//
// Interface:
//   CLocalMailboxDelivery(root, destinations, log)  all borrowed (null root: nothing);
//   Deliver(email) -> the recipients it settled; the e-mail lies in a store and its record
//     is rewritten (WriteStoreFile) as described below. It is the two steps below in one:
//   ChooseRecipients(email) -> the places in the envelope of the recipients to file: those
//     without a result whose destination is a user with a mailbox here (or one the root
//     makes); HasWork(email, chosen) -> whether File has anything to do (chosen
//     recipients, or a note left by an earlier attempt to clear);
//   File(email, chosen) -> the recipients it settled among the chosen.
//
// Exactly once across a crash: the e-mail's record is rewritten before the first
// delivery with a note (the property "mailboxpending": for each recipient about to be
// delivered to, its place in the envelope and its INBOX's UID validity and next UID;
// stored_formats.h) and after the deliveries with their results in its place. An e-mail
// that comes back with a note (the program ended between the two writes) first looks
// into each noted INBOX, from the noted UID on, for a message equal to what it delivers
// (CMailbox::HasDeliveredCopy); one found counts as delivered and is not filed again. A
// note that cannot be written delivers nothing (the recipients get a temporary result).
// A message without a Message-ID is given one with the note, so that its text is the
// same in every mailbox and in the copy a restarted delivery looks for.
//
// The "Delivered-To:" line a mailbox adds to the e-mail is taken off again after each
// delivery: the next mailbox and the relay see the e-mail as it came.
//
// Concurrency: ChooseRecipients and Deliver on the main-loop thread (the destination index
// is the main loop's); File on any thread that holds the e-mail alone (the relay's filing
// thread, mailbox_filing_thread.h): the mail root and its mailboxes lock themselves, and
// the log must be a locked one when File runs beside the main loop.
#ifndef MAILSERVER_SMTP_LOCAL_MAILBOX_DELIVERY_H
#define MAILSERVER_SMTP_LOCAL_MAILBOX_DELIVERY_H

#include <cstdint>
#include <vector>

#include "mailserver/smtp/stored_formats.h"

class CLocalDestinationIndex;
class CLogFile;
class CMailRoot;
class CQueuedEmail;

class CLocalMailboxDelivery {
 public:
  CLocalMailboxDelivery(CMailRoot* root, const CLocalDestinationIndex* destinations, CLogFile* log)
      : root(root), destinations(destinations), log(log) {}

  int32_t Deliver(CQueuedEmail& email);
  std::vector<int32_t> ChooseRecipients(CQueuedEmail& email) const;
  static bool HasWork(CQueuedEmail& email, const std::vector<int32_t>& chosen);
  int32_t File(CQueuedEmail& email, const std::vector<int32_t>& chosen);

 private:
  // DeliverEmailFor with the e-mail's "Delivered-To" left as it was.
  int32_t DeliverOne(const char* recipient, CQueuedEmail& email);

  CMailRoot* root;                              // the application's
  const CLocalDestinationIndex* destinations;  // the application's
  CLogFile* log;                               // the relay's
};

#endif  // MAILSERVER_SMTP_LOCAL_MAILBOX_DELIVERY_H
