// The registrable domain of a host or of an address's domain, lower case: the spam tests
// that ask whether two names belong to one organisation (recipients at one firm, a shop's
// own tracked links) compare these.
//
// Interface: RegistrableDomainOf(text) -> "example.co.uk" for "mail.example.co.uk" or
// "ann@mail.example.co.uk" (the cut of shared/net/domains with its second-level suffix
// table); the whole domain, lower case, when it has none; empty for null or empty text.
//
// Security: the text comes from mail; it is only read and copied.
#ifndef MAILSERVER_SPAM_SPAM_REGISTRABLE_DOMAIN_H
#define MAILSERVER_SPAM_SPAM_REGISTRABLE_DOMAIN_H

#include <string>

std::string RegistrableDomainOf(const char* text);

#endif  // MAILSERVER_SPAM_SPAM_REGISTRABLE_DOMAIN_H
