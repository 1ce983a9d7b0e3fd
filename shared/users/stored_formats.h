// Stored-format constants of the user accounts and directory access: values that files on disk and peers
// depend on and that this code base chose once. Never edit a value that has shipped.
#ifndef SHARED_USERS_STORED_FORMATS_H
#define SHARED_USERS_STORED_FORMATS_H

#endif  // SHARED_USERS_STORED_FORMATS_H
