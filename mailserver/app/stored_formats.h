// Stored-format constants of the mail server application and pipeline: values that files on disk and peers
// depend on and that this code base chose once. Never edit a value that has shipped.
#ifndef MAILSERVER_APP_STORED_FORMATS_H
#define MAILSERVER_APP_STORED_FORMATS_H

#endif  // MAILSERVER_APP_STORED_FORMATS_H
