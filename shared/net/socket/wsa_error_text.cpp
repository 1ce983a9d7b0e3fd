// WSAErrorText: heap copies of the Winsock error texts.
#include "shared/net/socket/wsa_error_text.h"

#include <cstring>

#include "shared/platform/winsock_errors.h"

char* WSAErrorText(int code) { return strdup(WinsockErrorText(code)); }
