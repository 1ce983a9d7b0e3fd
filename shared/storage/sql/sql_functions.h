// The system's own scalar SQL functions: wildcard matching, MD5 and the e-mail field
// functions, registered on an SQLite connection.
//
// Interface (each registers on an open connection and answers SQLite's code):
//   RegisterWildcardFunctionOn(connection)  IWILD(pattern, text): 1 when the text matches
//       the wildcard pattern ("*", "?", several patterns joined by " + " that must all
//       match) ignoring ASCII case, else 0; NULL for a NULL or empty pattern, so that a
//       condition on it is never true. A NULL text reads as the empty text.
//   RegisterMD5FunctionOn(connection)       MD5(value): the 32 lower-case hexadecimal
//       digits of the MD5 digest (RFC 1321) of the value's bytes, every byte of a blob
//       or text included; NULL hashes like the empty text. NULL when the digest cannot
//       be computed.
//   RegisterEmailFunctionsOn(connection)    EMAILADDR(text) the rest behind the first '<'
//       (closing '>' kept), EMAILDISP(text) the rest behind the first '"', EMAILDOM(text)
//       the rest behind the first '@'; each the whole text when the character is absent,
//       NULL for NULL.
//   RegisterSubjectFunctionOn(connection)   EMAILSUBJ(text): the subject without its
//       leading reply and forward prefixes (StripSubjectPrefixes); NULL for NULL.
// A null connection (closed) is refused: 2 for the e-mail and subject functions, kSQLMisuse
// for IWILD and MD5, whose owners must open first. Registrations belong to the
// connection and must be repeated after every open.
//
// Security: patterns and texts come from stored settings and from users; wildcard
// matching takes at most (pattern length x text length) steps with constant stack, and
// no function reads past a value's bytes or keeps a pointer to them. MD5 comes from
// OpenSSL's EVP interface; it serves password columns that the stored data already
// uses and must not be chosen for anything new.
#ifndef SHARED_STORAGE_SQL_SQL_FUNCTIONS_H
#define SHARED_STORAGE_SQL_SQL_FUNCTIONS_H

#include <cstdint>

struct sqlite3;

// The answer of the e-mail and subject registrations on a closed connection.
inline constexpr int32_t kSQLFunctionsClosed = 2;

int32_t RegisterWildcardFunctionOn(sqlite3* connection);
int32_t RegisterMD5FunctionOn(sqlite3* connection);
// EMAILADDR, EMAILDISP, EMAILDOM in this order; the first failing code, else the last.
int32_t RegisterEmailFunctionsOn(sqlite3* connection);
int32_t RegisterSubjectFunctionOn(sqlite3* connection);

#endif  // SHARED_STORAGE_SQL_SQL_FUNCTIONS_H
