// The DNS block list's source lists from a folder of spam samples: originating IPs and
// the registrable domains of the samples' links, appended to list files without repeats.
#include "mailserver/spam/spam_sample_lists.h"

#include <cstring>
#include <functional>
#include <memory>

#include "mailserver/smtp/domain_suffix_list.h"
#include "mailserver/spam/spam_blocker.h"
#include "shared/base/files/directory_scan.h"
#include "shared/base/files/file_handles.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/streams/file_stream.h"
#include "shared/email/message/email.h"
#include "shared/net/host/host_info.h"

namespace {

constexpr char kOriginatingIPHeader[] = "X-Originating-IP:";
constexpr int32_t kFileReadOnly = 0;
constexpr int32_t kFileAppend = 4;
constexpr int32_t kDomainBufferSize = 4000;

// The list file's entries, one per CR LF line.
void ReadKnownEntries(const char* listFile, CSampleListEntries& known) {
  // A list that does not exist yet leaves known empty, so a first run starts from nothing.
  std::unique_ptr<CStr> text = ReadFileToStr(listFile, nullptr, nullptr, "rb");
  if (text == nullptr || text->GetLength() == 0) return;
  std::unique_ptr<CSZList> lines = text->SplitByString("\r\n", 64);
  for (int32_t i = 0; lines != nullptr && i < lines->GetCount(); i++) {
    // Empty pieces, such as one after the final CR LF, are not entries.
    if (const char* line = lines->GetAt(i); line != nullptr && *line != 0) known.insert(line);
  }
}

// Writes the entry followed by CR LF unless the list holds it already.
void AddEntry(FILE* file, CSampleListEntries& known, const char* entry) {
  // The insert both tests and records the entry, so a repeat later in the same run is dropped just
  // like one already in the file.
  if (entry == nullptr || *entry == 0 || !known.insert(entry).second) return;
  std::fputs(entry, file);
  std::fputs("\r\n", file);
}

// Hands each message file of the folder, read as an e-mail, to visit.
void ForEachSample(const char* folder, const std::function<void(CEmail&)>& visit) {
  CDirectoryScan scan(folder);
  scan.SetFlags(kScanFiles);
  for (CFileSystemItem* entry = scan.First(); entry != nullptr; entry = scan.Next()) {
    auto stream = std::make_unique<CFileStream>();
    // A file that cannot be opened is passed over, and the scan goes on.
    if (stream->OpenPath(entry->GetPath(), kFileReadOnly) == kStreamOk) {
      CEmail email;
      // The e-mail takes over the stream, so the message is only usable inside visit; both end
      // with this block.
      email.AttachMessage(std::move(stream));
      visit(email);
    }
    scan.RecycleFileEntry(&entry);
  }
  scan.Close();
}

// The folder itself and each folder directly inside it go to extract, with the list file
// open for appending.
bool ExtractIntoList(const char* folder, const char* listFile,
                     const std::function<void(const char*, FILE*, CSampleListEntries&)>& extract) {
  CSampleListEntries known;
  // The old entries are read before the file is opened for appending, and the one set then serves
  // all folders of the run, so an address found in two folders is written once.
  ReadKnownEntries(listFile, known);
  FILE* file = OpenFileByCode(listFile, kFileAppend);
  if (file == nullptr) return false;
  extract(folder, file, known);
  CDirectoryScan scan(folder);
  scan.SetFlags(kScanFolders);
  // Only direct subfolders are visited, because extract reads the files of the folder it gets and
  // does not descend.
  for (CFileSystemItem* entry = scan.First(); entry != nullptr; entry = scan.Next()) {
    extract(entry->GetPath(), file, known);
    scan.RecycleEntry(&entry);
  }
  scan.Close();
  std::fclose(file);
  return true;
}

}  // namespace

void OriginatingIPOf(const char* headerValue, CStr& out) {
  // Emptying first means that a null header value, as for a sample without the header, gives an
  // empty address, which AddEntry then ignores.
  out.Empty();
  if (headerValue == nullptr) return;
  while (*headerValue == ' ' || *headerValue == '\t') headerValue++;
  out.SetBytes(static_cast<int32_t>(std::strcspn(headerValue, "\\/ ]\r\n\t")), headerValue);
  out.Trim();
  out.TrimAny(" []");
}

void ExtractIPsFromStore(const char* folder, FILE* file, CSampleListEntries& known) {
  ForEachSample(folder, [&](CEmail& email) {
    CStr address;
    OriginatingIPOf(email.FindHeaderValue(static_cast<int32_t>(std::strlen(kOriginatingIPHeader)),
                                          kOriginatingIPHeader),
                    address);
    AddEntry(file, known, address.GetTextOrEmpty());
  });
  // The caller owns the file and keeps it open, so the entries are pushed out here at the end of
  // each folder.
  std::fflush(file);
}

void ExtractUrlDomainsFromStore(const char* folder, FILE* file, CSampleListEntries& known, CHostInfo& hosts) {
  const CDomainSuffixList commonDomains;
  ForEachSample(folder, [&](CEmail& email) {
    CSZList linkHosts;
    ExtractEmailLinks(&email, nullptr, &linkHosts);
    char domain[kDomainBufferSize];
    for (int32_t i = 0; i < linkHosts.GetCount(); i++) {
      const char* host = linkHosts.GetAt(i);
      // A host for which the table finds no registrable domain is skipped, not written whole.
      if (host == nullptr ||
          hosts.GetDomainFromHost(static_cast<int32_t>(std::strlen(host)), host, kDomainBufferSize, domain) != 0) {
        continue;
      }
      if (commonDomains.MatchSuffix(static_cast<int32_t>(std::strlen(domain)), domain)) continue;
      AddEntry(file, known, domain);
    }
  });
  std::fflush(file);
}

bool ExtractSampleIPs(const char* folder, const char* listFile) {
  return ExtractIntoList(folder, listFile, ExtractIPsFromStore);
}

bool ExtractSampleUrlDomains(const char* folder, const char* listFile, CHostInfo& hosts) {
  // The lambda carries hosts along, since ExtractIntoList passes only the folder, the file and the
  // known entries.
  return ExtractIntoList(folder, listFile, [&](const char* entry, FILE* file, CSampleListEntries& known) {
    ExtractUrlDomainsFromStore(entry, file, known, hosts);
  });
}
