// IsSecretVariableName: whether a request variable carries a password, so that logs,
// request dumps and status texts write a mask in place of its value.
//
// Interface:
//   IsSecretVariableName(name, length) -> true when the name begins with "QZV_PASS",
//       "setusrpassword" or "password", ASCII case ignored (the variable lookups ignore
//       case too, so "qzv_pass" reaches the same value).
//
// Security: every place that writes request variables where a person can read them asks
// this one predicate.
#ifndef SHARED_WEB_HTTP_SECRET_VARIABLE_NAME_H
#define SHARED_WEB_HTTP_SECRET_VARIABLE_NAME_H

#include <cstdint>

bool IsSecretVariableName(const char* name, int32_t length);

#endif  // SHARED_WEB_HTTP_SECRET_VARIABLE_NAME_H
