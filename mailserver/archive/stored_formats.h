// Stored-format constants of the archive client and mail import: values that files on disk and peers
// depend on and that this code base chose once. Never edit a value that has shipped.
#ifndef MAILSERVER_ARCHIVE_STORED_FORMATS_H
#define MAILSERVER_ARCHIVE_STORED_FORMATS_H

#endif  // MAILSERVER_ARCHIVE_STORED_FORMATS_H
