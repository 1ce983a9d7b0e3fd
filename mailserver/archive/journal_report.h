// Exchange journal reports in SMTP archiving: a report that Exchange sends to its journal
// mailbox carries the message it reports on as an attachment and the message's true
// envelope (sender, recipients, Message-ID) in its text; the archiver archives the
// reported message with that envelope instead of the report.
//
// Interface:
//   IsJournalReport(e-mail): a non-empty "X-MS-Journal-Report:" header, or
//     "Content-Identifer:" (so spelled by Exchange) equal to "ExJournalReport";
//   UnwrapJournalReport(store, e-mail, &replacement) -> 1 when the reported message was
//     written into the store as a record of the report's id + "journal" and given the
//     report's envelope (replacement holds it), else 0. Every address the report lists
//     after "Recipients:" (or "Recipient:", "To:") becomes an envelope recipient of its
//     own.
//
// Security: the envelope comes from the report's text, which only the journaling server
// writes; the archiver trusts it no further than it trusts any received e-mail.
#ifndef MAILSERVER_ARCHIVE_JOURNAL_REPORT_H
#define MAILSERVER_ARCHIVE_JOURNAL_REPORT_H

#include <cstdint>
#include <memory>

class CEmail;
class CEmailStore;

bool IsJournalReport(CEmail& email);
int32_t UnwrapJournalReport(CEmailStore* store, CEmail& email, std::unique_ptr<CEmail>& replacement);

#endif  // MAILSERVER_ARCHIVE_JOURNAL_REPORT_H
