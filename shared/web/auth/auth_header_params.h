// CAuthHeaderParams: the parameters of an "Authorization:" or "WWW-Authenticate:" value
// (RFC 2617 / RFC 7616 auth-params), as the HTTP server and client read them.
//
// Interface: Parse(text) splits the text at commas and blanks outside double quotes;
// Get(keyLength, key, out) -> 1 with out = the value of the first parameter that begins
// with key (ASCII case ignored; key includes its "=", "nonce="), double quotes trimmed
// from both ends; 0 and out emptied when there is none.
//
// Security: the values are client input; they are only compared and hashed here.
#ifndef SHARED_WEB_AUTH_AUTH_HEADER_PARAMS_H
#define SHARED_WEB_AUTH_AUTH_HEADER_PARAMS_H

#include <cstdint>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"

class CAuthHeaderParams : public CSZList {
 public:
  CAuthHeaderParams() = default;
  ~CAuthHeaderParams() override = default;

  void Parse(const char* text);
  int32_t Get(int32_t keyLength, const char* key, CStr& out) const;
};

#endif  // SHARED_WEB_AUTH_AUTH_HEADER_PARAMS_H
