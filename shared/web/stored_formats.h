// Stored-format constants of the HTTP and web interface framework: values that files on disk and peers
// depend on and that this code base chose once. Never edit a value that has shipped.
#ifndef SHARED_WEB_STORED_FORMATS_H
#define SHARED_WEB_STORED_FORMATS_H

#endif  // SHARED_WEB_STORED_FORMATS_H
