// "-smtpsenddirs -server <host> -dir <folder> [-port <n>, 25] [-domain <domain>]
// [-delay <ms>, 0] [-sockets <n>, 1]": the bulk sender. Every sub-folder of the folder is
// a user: all e-mails below it (its own sub-folders too) are sent to
// "<sub-folder>@<domain>" at the given server, one sub-folder after the other, through
// an SMTP relay of its own whose every delivery goes to that server.
//
// QueueFolderAs(address, folder, store): every e-mail of the folder and of its
// sub-folders, with the address as its only recipient (an envelope sender with ".." gets
// each ".." made "."), added to the store.
//
// The tool's relay works on its own four stores under temp/sendtool/ (Out, Queue,
// Retry, Error; nothing is kept as sent) and steps until its Queue and Out stores are
// empty after each sub-folder, so no e-mail is left half sent when it closes. The
// default domain is the primary local domain of the settings ("localhost" without one).
//
// Security: "-dir" is required. A folder that is the program folder, holds it, or holds
// one of the pipeline's store folders of the settings is refused: sending its sub-folders
// would hand the service's own mail (Sent, Error, In...) to the server and move files
// under the running service. The tool's stores are never the service's.
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/smtp/smtp_sender.h"
#include "shared/base/files/directories.h"
#include "shared/email/message/email.h"
#include "shared/net/multiplexer/socket_set.h"
#include "shared/net/socket/network_startup.h"
#include "shared/platform/file_system.h"
#include "shared/stores/email_store.h"

namespace {

constexpr char kSendToolUsage[] =
    "Usage: -smtpsenddirs -server <host> -dir <folder> [-port <port>] [-domain <domain>] [-delay <ms>] "
    "[-sockets <count>]\n";
constexpr char kSendToolStores[] = "temp/sendtool/";
constexpr int32_t kSendToolSelectMs = 10;
// The four stores of the tool: folder below kSendToolStores, display name.
constexpr const char* kSendToolStoreFolders[][2] = {
    {"emailout", "Out"}, {"emailqueue", "Queue"}, {"emailretry", "Retry"}, {"emailerror", "Error"}};

// The canonical form of a folder, with a trailing '/'; empty when it does not exist.
std::string Canonical(const char* path) {
  char buffer[kFsPathMax];
  if (path == nullptr || !FsResolvePath(path, buffer)) return "";
  std::string text(buffer);
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

bool IsWithin(const std::string& path, const std::string& folder) {
  return !path.empty() && !folder.empty() && path.compare(0, folder.size(), folder) == 0;
}

std::vector<std::string> SubFolders(const char* folder) {
  std::vector<FsDirectoryEntry> entries;
  std::vector<std::string> names;
  if (FsReadDirectory(folder, &entries) != FsError::kNone) return names;
  for (const FsDirectoryEntry& entry : entries) {
    if (entry.isDirectory && entry.name != "." && entry.name != "..") names.push_back(entry.name);
  }
  return names;
}

std::string Join(const char* folder, const std::string& name) {
  std::string path(folder);
  if (!path.empty() && path.back() != '/') path += '/';
  return path + name;
}

}  // namespace

int32_t CMailServerApp::QueueFolderAs(const char* address, const char* folder, CEmailStore& destination) {
  int32_t queued = 0;
  {
    CEmailStore source("sendtoolsource", 0, nullptr);
    source.SetNameAndFolder("Source", folder, 0, -1);
    for (std::unique_ptr<CEmail> email = source.GetFirstEmail(); email != nullptr; email = source.GetNextEmail()) {
      email->ClearRecipients();
      email->AddRecipient(address);
      const char* sender = email->GetSenderAddress();
      if (sender != nullptr && std::strstr(sender, "..") != nullptr) {
        // Every ".." becomes "." (so "..." becomes ".."), as a replacement pass makes it.
        std::string mended;
        for (const char* at = sender; *at != 0; at++) {
          mended.push_back(*at);
          if (at[0] == '.' && at[1] == '.') at++;
        }
        email->SetSender(mended.c_str());
      }
      email->SetModified(1);
      if (destination.AddEmail(email.get()) == 0) queued++;
    }
  }
  for (const std::string& name : SubFolders(folder)) {
    queued += QueueFolderAs(address, Join(folder, name).c_str(), destination);
  }
  return queued;
}

int32_t CMailServerApp::SendTool() {
  if (GetArguments().GetCount() < 3) return 0;
  const char* server = NamedToolArgument("-server");
  const char* folder = NamedToolArgument("-dir");
  if (server == nullptr || *server == 0 || folder == nullptr || *folder == 0) {
    std::fputs(kSendToolUsage, stderr);
    return 0;
  }
  const std::string dir = Canonical(folder);
  if (dir.empty()) {
    std::fprintf(stderr, "-smtpsenddirs: no folder %s\n", folder);
    SetExitStatus(1);
    return 1;
  }
  const bool schema = ReadToolConfiguration();
  bool refused = IsWithin(Canonical(GetProgramFolder()), dir);
  for (int32_t which = 0; which < kMailStoreCount && !refused && schema; which++) {
    CStr storeFolder;
    GetStoreFolder(static_cast<MailStore>(which), Configuration(), GetSchemaRoot(), storeFolder);
    refused = IsWithin(Canonical(storeFolder.GetTextOrEmpty()), dir);
  }
  if (refused) {
    std::fprintf(stderr, "-smtpsenddirs: %s holds the program's own mail folders and is not sent\n", folder);
    SetExitStatus(1);
    return 1;
  }
  const char* portText = NamedToolArgument("-port");
  const int32_t port = portText != nullptr && std::atoi(portText) > 0 ? std::atoi(portText) : 25;
  const char* delayText = NamedToolArgument("-delay");
  const int32_t delay = delayText != nullptr ? std::max(0, std::atoi(delayText)) : 0;
  const char* socketsText = NamedToolArgument("-sockets");
  const int32_t sockets = socketsText != nullptr && std::atoi(socketsText) > 0 ? std::atoi(socketsText) : 1;

  NetworkStartup(1);
  std::unique_ptr<CEmailStore> stores[4];
  for (int32_t i = 0; i < 4; i++) {
    CStr storeFolder(kSendToolStores);
    storeFolder.Append(kSendToolStoreFolders[i][0]);
    CreateDirectoryPath(storeFolder.GetTextOrEmpty());
    stores[i] = std::make_unique<CEmailStore>("sendtool", 0, nullptr);
    stores[i]->SetNameAndFolder(kSendToolStoreFolders[i][1], storeFolder.GetTextOrEmpty(), 0, -1);
  }
  CEmailStore& out = *stores[0];
  CEmailStore& queue = *stores[1];
  auto sender = std::make_unique<CSMTPSender>(nullptr);
  if (schema) sender->Configure(Configuration(), GetSchemaRoot(), nullptr);
  sender->SetStores(&queue, &out, stores[2].get(), stores[3].get(), nullptr);
  sender->SetForcedDestination(server, port);
  sender->SetConnectionCount(sockets);
  sender->AdjustConnectionPool();
  const char* domainText = NamedToolArgument("-domain");
  CStr domain(domainText != nullptr && *domainText != 0 ? domainText : sender->GetPrimaryDomain().GetTextOrEmpty());
  if (domain.GetLength() == 0) domain.AssignCString("localhost");

  auto step = [&] {
    while (queue.GetQueue().GetCount() > 0 || out.GetQueue().GetCount() > 0) {
      if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      CSocketSet set;
      sender->AddSockets(set);
      set.Select(kSendToolSelectMs);
      sender->Poll(&set);
    }
  };
  step();
  int32_t total = 0;
  for (const std::string& name : SubFolders(dir.c_str())) {
    bool storeFolder = false;
    for (const auto& store : kSendToolStoreFolders) storeFolder = storeFolder || strcasecmp(name.c_str(), store[0]) == 0;
    if (storeFolder) continue;
    const std::string address = name + "@" + domain.GetTextOrEmpty();
    const int32_t queued = QueueFolderAs(address.c_str(), Join(dir.c_str(), name).c_str(), queue);
    step();
    std::printf("%s: %d e-mails\n", address.c_str(), static_cast<int>(queued));
    total += queued;
  }
  std::printf("Sent %d e-mails; %d in the error store\n", static_cast<int>(total),
              static_cast<int>(stores[3]->GetQueue().GetCount()));
  std::fflush(stdout);
  sender->SetConnectionCount(0);
  sender->AdjustConnectionPool();
  sender.reset();
  for (auto& store : stores) store.reset();
  NetworkShutdown();
  return 1;
}
