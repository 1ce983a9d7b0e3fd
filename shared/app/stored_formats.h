// Stored-format constants of the service application framework: values that files on disk and peers
// depend on and that this code base chose once. Never edit a value that has shipped.
#ifndef SHARED_APP_STORED_FORMATS_H
#define SHARED_APP_STORED_FORMATS_H

#endif  // SHARED_APP_STORED_FORMATS_H
