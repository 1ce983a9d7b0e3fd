// Stored-format constants of the SMTP server and client: values that files on disk and peers
// depend on and that this code base chose once. Never edit a value that has shipped.
#ifndef MAILSERVER_SMTP_STORED_FORMATS_H
#define MAILSERVER_SMTP_STORED_FORMATS_H

// The greylist store's file, below the program folder, and the 18 bytes that open it.
inline constexpr const char* kGreylistFile = "data/greylist/root.dat";
inline constexpr char kGreylistHeader[] = "qzv.grey.01.00.00:";
inline constexpr int kGreylistHeaderLength = sizeof(kGreylistHeader) - 1;

// The property of a queued e-mail that notes the mailbox deliveries under way: entries
// "<recipient index>:<INBOX UID validity>:<INBOX next UID>" joined by ",", empty once
// their results are recorded (local_mailbox_delivery.h).
inline constexpr char kMailboxPendingProperty[] = "mailboxpending";

#endif  // MAILSERVER_SMTP_STORED_FORMATS_H
