// Stored-format constants of the user accounts and directory access: values that files on disk and peers
// depend on and that this code base chose once. Never edit a value that has shipped.
#ifndef SHARED_USERS_STORED_FORMATS_H
#define SHARED_USERS_STORED_FORMATS_H

// The route statistics' stand-ins for an empty sender or recipient: stored in tabEA like
// any address, valid by the address rules, and in a domain no user can own.
inline constexpr const char kRouteInternalSender[] = "internal-sender@routes.placeholder.invalid";
inline constexpr const char kRouteGeneralPlaceholder[] = "unknown@routes.placeholder.invalid";

#endif  // SHARED_USERS_STORED_FORMATS_H
