// The DNS servers the machine is set up to use, read from the resolver's configuration
// file (/etc/resolv.conf), in place of the "NameServer" value of Windows' TCP/IP
// parameters.
//
// Interface:
//   kResolverConfigPath                     the system's file;
//   ParseResolverNameServers(text, &list)   the addresses of the text's "nameserver"
//                                           lines, in file order;
//   ReadResolverNameServers(path, &list)    the same for a file (through the file
//                                           funnel); false when it cannot be read;
//   ParseResolverDomain(text, &domain), ReadResolverDomain(path, &domain)
//                                           the machine's local domain: the name of the
//                                           last "domain" line, or the first name of the
//                                           last "search" line, whichever comes later
//                                           (the two keywords replace each other); empty
//                                           when there is none.
//
// The format is resolv.conf(5)'s: a line whose first word is "nameserver" names one
// server by its IPv4 or IPv6 address (an IPv6 address may carry a "%zone"); lines that
// begin with '#' or ';' are comments, and whatever follows the address on its line is
// ignored. Anything that is not a valid address is skipped.
//
// Security: the file is read as untrusted text; only addresses that parse as IPv4 or
// IPv6 literals are handed on, so nothing else from it reaches the DNS client.
#ifndef SHARED_PLATFORM_RESOLVER_CONFIG_H
#define SHARED_PLATFORM_RESOLVER_CONFIG_H

#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* kResolverConfigPath = "/etc/resolv.conf";

void ParseResolverNameServers(std::string_view text, std::vector<std::string>* servers);

bool ReadResolverNameServers(const char* path, std::vector<std::string>* servers);

void ParseResolverDomain(std::string_view text, std::string* domain);

bool ReadResolverDomain(const char* path, std::string* domain);

#endif  // SHARED_PLATFORM_RESOLVER_CONFIG_H
