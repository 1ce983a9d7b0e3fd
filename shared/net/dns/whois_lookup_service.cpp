// The whois lookup service (see whois_lookup_service.h).
#include "shared/net/dns/whois_lookup_service.h"

#include "shared/base/files/directories.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/process_helpers.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/strings/str.h"
#include "shared/net/host/host_name_text.h"

namespace {

// The wait runs on the thread that calls WhoisLookup, and only when the folder was not readable
// beforehand.
constexpr int32_t kFolderSettleMs = 50;

}  // namespace

CWhoisLookupService::CWhoisLookupService(int32_t workerCount) : CLookupService(workerCount, 0) {}

// The workers call Resolve, which reads this object's port: they stop first.
CWhoisLookupService::~CWhoisLookupService() { StopWorkers(); }

int CWhoisLookupService::Resolve(CDNSLookupWorker* worker, int kind, const char* key, CStr& out,
                                 int32_t* timeToLive) {
  // The port is read anew for each query, so SetPort affects queries that start after it.
  return WhoisQuery(worker, kind, key, out, timeToLive, port.load());
}

int CWhoisLookupService::WhoisLookup(const char* domain, CWhoisRecord& record) {
  if (domain == nullptr || !IsHostNameText(domain)) return kServiceLookupFailed;
  CStr reply;
  const int result = Lookup(kWhoisLookupKind, domain, reply);
  // Pending and failed both leave here, with the record untouched and no file written.
  if (result != kServiceLookupFound) return result;
  if (!IsPathReadable(kWhoisFolder)) {
    CreateDirectoryPath(kWhoisFolder, kPrivateFolderMode);
    SleepMs(kFolderSettleMs);
  }
  // kWhoisFolder ends in a slash, so "example.com" gives "./temp/whois/example.com.txt".
  CStr path(kWhoisFolder);
  path.Append(domain);
  path.Append(".txt");
  WriteFileData(path.GetTextOrEmpty(), reply.GetLength(), reply.GetTextOrEmpty(), "wb", 1, 0);
  // A reply in no known format still counts as found, so a result of 0 does not promise a filled
  // record.
  WhoisParse(reply, record);
  return kServiceLookupFound;
}

// The parsed record is dropped; what remains is the result and the saved file. The loop has no
// time limit and relies on the lookup leaving the pending state.
int WhoisLookupBlocking(CWhoisLookupService& service, const char* domain) {
  CWhoisRecord record;
  int result;
  while ((result = service.WhoisLookup(domain, record)) == kServiceLookupPending) SleepMs(kWhoisPollMs);
  return result;
}
