// The spam sample update: fetches a folder of collected spam samples from an IMAP
// account, turns them into the lists a DNS block list is built from (originating IPs,
// link domains: spam_sample_lists.h) and removes the downloaded samples.
//
// Interface:
//   CSpamSampleSource: the IMAP server (a host is required; port 0 means 993 with TLS
//       from the start, or 143 with STARTTLS), the account and its password;
//   DownloadSpamSamples(source, subfolder, folder, log, &errors) -> 0, or -1 with the
//       reasons in errors: every message of "Spam/<subfolder>" is saved into folder and
//       then deleted on the server (a message that could not be saved stays there);
//   DnsblUpdateFromSpamSamples(source, subfolder, outputFolder, log, &report) -> 0 or -1:
//       the download into outputFolder (created, mode 0700), then the lists
//       outputFolder + ".ip.dat" and + ".url.dat", then outputFolder is removed.
//
// Security: the password goes out only over TLS (implicit, or STARTTLS before the login)
// to a server whose certificate verifies against the trust anchors of the TLS layer.
// The output folder must be new or empty, because it is removed with everything in it
// at the end.
#ifndef MAILSERVER_RETRIEVAL_SPAM_SAMPLE_DOWNLOAD_H
#define MAILSERVER_RETRIEVAL_SPAM_SAMPLE_DOWNLOAD_H

#include <cstdint>

#include "shared/base/strings/str.h"

class CLogFile;

inline constexpr int32_t kSpamSampleTlsPort = 993;
inline constexpr int32_t kSpamSampleStartTlsPort = 143;
inline constexpr char kSpamSampleFolderPrefix[] = "Spam/";

struct CSpamSampleSource {
  CStr host;
  int32_t port = 0;
  bool startTls = false;
  CStr user;
  CStr password;
};

int32_t DownloadSpamSamples(const CSpamSampleSource& source, const char* subfolder, const char* folder,
                            CLogFile* log, CStr& errors);
int32_t DnsblUpdateFromSpamSamples(const CSpamSampleSource& source, const char* subfolder,
                                   const char* outputFolder, CLogFile* log, CStr& report);

#endif  // MAILSERVER_RETRIEVAL_SPAM_SAMPLE_DOWNLOAD_H
