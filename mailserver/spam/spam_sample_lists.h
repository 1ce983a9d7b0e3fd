// The lists a DNS block list is built from, taken out of a folder of collected spam
// samples: the originating IP addresses ("X-Originating-IP:") and the registrable
// domains of the samples' links. Each list is a text file of one entry per line (CR LF);
// a run appends only entries the file does not hold yet (exact comparison).
//
// Interface:
//   ExtractSampleIPs(folder, listFile), ExtractSampleUrlDomains(folder, listFile, hosts):
//       the folder and each folder directly inside it; false when the list file cannot be
//       opened for appending (nothing written);
//   ExtractIPsFromStore(folder, file, known), ExtractUrlDomainsFromStore(folder, file,
//       known, hosts): one folder's message files (every file of the folder is read as one
//       RFC 822 message); the entries written go into known too. A domain of the built-in
//       common-domains list (CDomainSuffixList) is never written;
//   OriginatingIPOf(headerValue, out): the address text of a header value as the list
//       takes it.
//
// Security: the samples are spam; headers and links are only cut and compared, and a
// domain reaches the list only through the host table's registrable-domain cut.
#ifndef MAILSERVER_SPAM_SPAM_SAMPLE_LISTS_H
#define MAILSERVER_SPAM_SPAM_SAMPLE_LISTS_H

#include <cstdio>
#include <string>
#include <unordered_set>

class CHostInfo;
class CStr;

using CSampleListEntries = std::unordered_set<std::string>;

inline constexpr char kSampleIPListSuffix[] = ".ip.dat";
inline constexpr char kSampleUrlListSuffix[] = ".url.dat";

bool ExtractSampleIPs(const char* folder, const char* listFile);
bool ExtractSampleUrlDomains(const char* folder, const char* listFile, CHostInfo& hosts);
void ExtractIPsFromStore(const char* folder, FILE* file, CSampleListEntries& known);
void ExtractUrlDomainsFromStore(const char* folder, FILE* file, CSampleListEntries& known, CHostInfo& hosts);
void OriginatingIPOf(const char* headerValue, CStr& out);

#endif  // MAILSERVER_SPAM_SPAM_SAMPLE_LISTS_H
