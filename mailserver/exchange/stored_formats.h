// Stored-format constants of the Exchange and IIS integration: values that files on disk and peers
// depend on and that this code base chose once. Never edit a value that has shipped.
#ifndef MAILSERVER_EXCHANGE_STORED_FORMATS_H
#define MAILSERVER_EXCHANGE_STORED_FORMATS_H

#endif  // MAILSERVER_EXCHANGE_STORED_FORMATS_H
