// MakeUniqueId: the short code of an e-mail that the store index keeps beside its row and
// that admin pages show and look e-mails up by.
//
// The code is "%x%x" of the CRC of the e-mail's id (the whole 32-bit register Crc16
// returns) and the e-mail's own date (its Date line, without the Received fall-back),
// both as lower-case hexadecimal numbers. The date is taken as the 32-bit number the
// stored codes were always made from, so a missing date (-1) gives "ffffffff".
#ifndef SHARED_STORES_MAKE_UNIQUE_ID_H
#define SHARED_STORES_MAKE_UNIQUE_ID_H

class CEmail;
class CStr;

// out = the short code; empty for a null e-mail.
void MakeUniqueId(CEmail* email, CStr& out);

#endif  // SHARED_STORES_MAKE_UNIQUE_ID_H
