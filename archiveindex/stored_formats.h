// Stored-format constants of the archive index service: values that files on disk and peers
// depend on and that this code base chose once. Never edit a value that has shipped.
#ifndef ARCHIVEINDEX_STORED_FORMATS_H
#define ARCHIVEINDEX_STORED_FORMATS_H

#endif  // ARCHIVEINDEX_STORED_FORMATS_H
