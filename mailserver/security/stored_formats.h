// Stored-format constants of the message security and authentication: values that files on disk and peers
// depend on and that this code base chose once. Never edit a value that has shipped.
#ifndef MAILSERVER_SECURITY_STORED_FORMATS_H
#define MAILSERVER_SECURITY_STORED_FORMATS_H

#endif  // MAILSERVER_SECURITY_STORED_FORMATS_H
