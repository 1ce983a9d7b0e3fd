// The spam sample update: an IMAP download of collected samples over TLS, the DNS block
// list's source lists made from them, and the removal of the downloaded files.
#include "mailserver/retrieval/spam_sample_download.h"

#include <memory>
#include <string>

#include "mailserver/retrieval/email_prot_client_manager.h"
#include "mailserver/retrieval/imap_client.h"
#include "mailserver/retrieval/imap_job.h"
#include "mailserver/spam/spam_sample_lists.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/directory_scan.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/folder_operations.h"
#include "shared/net/host/host_info.h"
#include "shared/net/multiplexer/socket_set.h"
#include "shared/storage/logs/log_file.h"

namespace {

// Fetches spam samples over IMAP and turns them into an IP list and a URL domain list.
// DownloadSpamSamples runs a single job on a client of its own, polling until it is finished, and
// its manager collects the error text that decides the result. DnsblUpdateFromSpamSamples checks
// the output folder first, then downloads, extracts both lists beside the folder and removes the
// folder last.
constexpr int32_t kPollMilliseconds = 10;
constexpr char kSampleAccount[] = "spamsamples";

// Keeps what went wrong with the download for the tool's report.
class CSampleDownloadManager : public CEmailProtClientManager {
 public:
  // Writes one line per job: the job's own error, then each failed item after a semicolon, such as
  // "5 text; 7 text". Even a job without error text adds a number and a line end, so any report
  // makes the download count as failed.
  void ReportJobError(const char*, const char*, CEmlJob* job) override {
    if (job == nullptr) return;
    errors.AppendFormat("%ld %s", static_cast<long>(job->error), job->errorText.GetTextOrEmpty());
    // The list may be null, which the loop condition tests before it reads the count.
    std::unique_ptr<CProtErrorList> failed = job->CollectErrors();
    for (int32_t i = 0; failed != nullptr && i < failed->count; i++) {
      errors.AppendFormat("; %ld %s", static_cast<long>(failed->items[i]->error),
                          failed->items[i]->errorText.GetTextOrEmpty());
    }
    errors.Append("\n");
  }
  CStr errors;
};

}  // namespace

int32_t DownloadSpamSamples(const CSpamSampleSource& source, const char* subfolder, const char* folder,
                            CLogFile* log, CStr& errors) {
  // An empty password is let through, and a null subfolder is handled further down.
  if (source.host.GetLength() == 0 || source.user.GetLength() == 0 || folder == nullptr || *folder == 0) {
    errors.Append("a host, a user and a folder are needed\n");
    return -1;
  }
  CSampleDownloadManager manager;
  CIMAPClient client(&manager, log);
  auto* job = new CIMAPJob(&manager, kSampleAccount, nullptr);
  // A positive port is used as given. With port 0, startTls selects 143 and implicit TLS selects
  // 993.
  const int32_t port = source.port > 0 ? source.port : source.startTls ? kSpamSampleStartTlsPort : kSpamSampleTlsPort;
  // Without implicit TLS the connection must secure itself with STARTTLS before it logs in.
  job->endpoint.Set(source.host.GetTextOrEmpty(), port, source.startTls ? 0 : 1);
  job->login.Set(0, source.user.GetTextOrEmpty(), source.password.GetTextOrEmpty(), 0, nullptr);
  job->allowPlainLogin = 0;
  CStr mailbox(kSpamSampleFolderPrefix);
  // "new" gives the mailbox "Spam/new"; a null subfolder leaves "Spam/".
  mailbox.Append(subfolder != nullptr ? subfolder : "");
  job->AddFolderFetchOps(mailbox.GetTextOrEmpty(), folder, kActionDelete, false, false);
  job->AddClosingOp();
  // QueueJob takes the address of a base class pointer, and the address of a CIMAPJob pointer does
  // not convert to that.
  CEmlJob* queued = job;
  client.QueueJob(&queued);
  CSocketSet set;
  // Blocks the caller until the client has no jobs left. The set is emptied and refilled on each
  // pass because the client's sockets can change between polls.
  while (client.HasJobs()) {
    set.Clear();
    client.AddSockets(set);
    set.Select(kPollMilliseconds);
    client.Poll(&set);
  }
  errors.AppendCStr(manager.errors);
  // The collected text is the only sign of failure: empty means 0, anything else -1.
  return manager.errors.GetLength() == 0 ? 0 : -1;
}

int32_t DnsblUpdateFromSpamSamples(const CSpamSampleSource& source, const char* subfolder,
                                   const char* outputFolder, CLogFile* log, CStr& report) {
  if (outputFolder == nullptr || *outputFolder == 0) {
    report.Append("no output folder\n");
    return -1;
  }
  // The folder is removed with everything in it at the end: it must hold nothing else.
  if (IsDirectoryPath(outputFolder)) {
    // An existing folder is accepted only when empty; a missing one is created below. Both
    // refusals return before anything is downloaded or removed.
    CDirectoryScan existing(outputFolder);
    if (!existing.IsEmpty()) {
      report.AppendFormat("%s is not empty: give a new or empty folder for the samples\n", outputFolder);
      return -1;
    }
  } else if (!CreateDirectoryPath(outputFolder)) {
    report.AppendFormat("%s cannot be created\n", outputFolder);
    return -1;
  }
  CStr errors;
  // A failure is reported but does not end the function, so the lists are still built from the
  // messages that were saved.
  const int32_t downloaded = DownloadSpamSamples(source, subfolder, outputFolder, log, errors);
  if (downloaded != 0) {
    // The connection layer names no cause for a refused certificate: say where to look.
    report.AppendFormat("The download from %s failed (connection, TLS certificate or login): ",
                        source.host.GetTextOrEmpty());
    report.AppendCStr(errors);
    if (log != nullptr) log->Printf(kLogKindError, kLogLevelCritical, "Spam sample download failed: %s", errors.GetTextOrEmpty());
  }
  // Whatever arrived is used, also after a failure.
  std::string base(outputFolder);
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // The trailing slashes had to go first: "/tmp/s/" becomes "/tmp/s" and the list "/tmp/s" plus
  // the suffix. With the slash kept, the lists would lie inside the folder and be deleted with it.
  const CStr ipList((base + kSampleIPListSuffix).c_str());
  const CStr urlList((base + kSampleUrlListSuffix).c_str());
  CHostInfo ownHosts(0);
  // Uses the process-wide host information when there is one, otherwise the local object, which
  // must outlive the extraction below.
  CHostInfo* hosts = GetProcessHostInfo() != nullptr ? GetProcessHostInfo() : &ownHosts;
  bool listed = ExtractSampleIPs(outputFolder, ipList.GetTextOrEmpty());
  // The call stands before "&& listed" so that the URL list is written even when the IP list
  // failed.
  listed = ExtractSampleUrlDomains(outputFolder, urlList.GetTextOrEmpty(), *hosts) && listed;
  if (!listed) report.AppendFormat("The lists %s and %s could not both be written\n", ipList.GetTextOrEmpty(),
                                   urlList.GetTextOrEmpty());
  // Must follow both extractions, which read the samples from this folder. It also runs after a
  // failed download or extraction.
  RemoveFolderTree(outputFolder);
  if (downloaded == 0 && listed) {
    report.AppendFormat("Lists updated: %s, %s\n", ipList.GetTextOrEmpty(), urlList.GetTextOrEmpty());
  }
  // Lists made from a partial download still give -1, so a caller can find new list files despite
  // the failure.
  return downloaded == 0 && listed ? 0 : -1;
}
