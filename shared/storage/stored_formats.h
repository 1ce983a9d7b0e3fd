// Stored-format constants of the document and record storage: values that files on disk and peers
// depend on and that this code base chose once. Never edit a value that has shipped.
#ifndef SHARED_STORAGE_STORED_FORMATS_H
#define SHARED_STORAGE_STORED_FORMATS_H

#endif  // SHARED_STORAGE_STORED_FORMATS_H
