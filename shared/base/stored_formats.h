// Stored-format constants of the foundation library: values that files on disk and peers
// depend on and that this code base chose once. Never edit a value that has shipped.
#ifndef SHARED_BASE_STORED_FORMATS_H
#define SHARED_BASE_STORED_FORMATS_H

#endif  // SHARED_BASE_STORED_FORMATS_H
