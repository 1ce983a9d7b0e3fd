// Stored-format constants of the SMTP server and client: values that files on disk and peers
// depend on and that this code base chose once. Never edit a value that has shipped.
#ifndef MAILSERVER_SMTP_STORED_FORMATS_H
#define MAILSERVER_SMTP_STORED_FORMATS_H

#endif  // MAILSERVER_SMTP_STORED_FORMATS_H
