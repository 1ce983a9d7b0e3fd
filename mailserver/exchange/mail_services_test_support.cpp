// The mail-services test binary doubles as the services it stops and starts: the child of
// mail_service_child.h, registered with this binary's test environment.
#include "mailserver/exchange/testing/mail_service_child.h"
