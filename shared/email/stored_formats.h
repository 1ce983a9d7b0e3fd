// Stored-format constants of the e-mail message model: values that files on disk and peers
// depend on and that this code base chose once. Never edit a value that has shipped.
#ifndef SHARED_EMAIL_STORED_FORMATS_H
#define SHARED_EMAIL_STORED_FORMATS_H

#endif  // SHARED_EMAIL_STORED_FORMATS_H
