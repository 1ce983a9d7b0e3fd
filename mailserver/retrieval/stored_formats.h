// Stored-format constants of the mail retrieval clients and IMAP push: values that files on disk and peers
// depend on and that this code base chose once. Never edit a value that has shipped.
#ifndef MAILSERVER_RETRIEVAL_STORED_FORMATS_H
#define MAILSERVER_RETRIEVAL_STORED_FORMATS_H

#endif  // MAILSERVER_RETRIEVAL_STORED_FORMATS_H
