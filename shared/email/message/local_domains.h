// CLocalDomains: the question the e-mail model asks of the mail server's configuration:
// is this domain one of ours? The e-mail processor's domain list answers it; the model
// classifies directions and local senders through it without depending on the
// processor.
//
// Interface: IsLocalDomain(domain) -> 1 or 0 (0 for null).
#ifndef SHARED_EMAIL_MESSAGE_LOCAL_DOMAINS_H
#define SHARED_EMAIL_MESSAGE_LOCAL_DOMAINS_H

#include <cstdint>

class CLocalDomains {
 public:
  virtual ~CLocalDomains() = default;
  virtual int32_t IsLocalDomain(const char* domain) const = 0;
};

#endif  // SHARED_EMAIL_MESSAGE_LOCAL_DOMAINS_H
