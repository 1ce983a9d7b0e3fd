// Stored-format constants of the spam filter: values that files on disk and peers
// depend on and that this code base chose once. Never edit a value that has shipped.
#ifndef MAILSERVER_SPAM_STORED_FORMATS_H
#define MAILSERVER_SPAM_STORED_FORMATS_H

#endif  // MAILSERVER_SPAM_STORED_FORMATS_H
