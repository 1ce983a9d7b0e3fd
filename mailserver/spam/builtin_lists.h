// Built-in lists of the mail server's filters and clients: fixed data that the code
// base chose once and keeps in one place.
#ifndef MAILSERVER_SPAM_BUILTIN_LISTS_H
#define MAILSERVER_SPAM_BUILTIN_LISTS_H

// POP3 services known to refuse APOP: the downloader logs in with USER/PASS there even
// when an account asks for APOP.
inline constexpr const char* kPop3HostsWithoutApop[] = {"pop.gmail.com"};

#endif  // MAILSERVER_SPAM_BUILTIN_LISTS_H
