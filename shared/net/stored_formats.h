// Stored-format constants of the network layer: values that files on disk and peers
// depend on and that this code base chose once. Never edit a value that has shipped.
#ifndef SHARED_NET_STORED_FORMATS_H
#define SHARED_NET_STORED_FORMATS_H

#endif  // SHARED_NET_STORED_FORMATS_H
