// Test and benchmark helper: Dovecot's Sieve interpreter (Pigeonhole), the peer the e-mail
// rules are compared with. No daemon runs: `sieve-filter` evaluates a script over every
// message of a Maildir INBOX in one run, as a dry run that only prints what it would do.
// The envelope sender it sees is each message's Return-Path; the clock and the zone are
// UTC.
//
// Interface: SievePeer peer(folder); peer.Problem() (empty when the programs are in
// place; a test fails on anything else); peer.AddMessage(bytes) files a message into the
// INBOX; peer.Filter(script[, discardOutput]) -> ProgramRun (hands the folder to the peer
// user first); SievePeer::FiledFolders(output) the folders each message was filed into,
// by its Message-ID.
//
// The programs come unpacked (scripts/install-deps.sh) from dovecot-core and
// dovecot-sieve under /usr/local/share/qzv-unpacked.
#ifndef SHARED_STORES_RULES_TESTING_SIEVE_PEER_H
#define SHARED_STORES_RULES_TESTING_SIEVE_PEER_H

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shared/platform/testing/run_program.h"
#include "shared/stores/folders/testing/dovecot_peer.h"

inline constexpr char kDovecotSieveRoot[] = "/usr/local/share/qzv-unpacked/dovecot-sieve";

class SievePeer {
 public:
  explicit SievePeer(const std::string& folderPath) : folder(folderPath) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    sieveFilter = std::string(kDovecotSieveRoot) + "/usr/bin/sieve-filter";
    if (!std::filesystem::exists(sieveFilter) ||
        !std::filesystem::exists(std::string(kDovecotCoreRoot) + "/usr/lib/dovecot/libdovecot.so.0")) {
      problem = "Dovecot's Sieve interpreter is not unpacked under /usr/local/share/qzv-unpacked "
                "(run scripts/install-deps.sh)";
      return;
    }
    std::error_code ignored;
    for (const char* sub : {"run", "state", "Maildir/cur", "Maildir/new", "Maildir/tmp"}) {
      std::filesystem::create_directories(folder + sub, ignored);
    }
    const bool root = geteuid() == 0;
    std::ofstream config(folder + "dovecot.conf");
    // doveconf starts the program again with a cleaned environment: the library path
    // of the unpacked programs and the zone must be let through.
    config << DovecotCommonConfig(folder) << "mail_location = maildir:" << folder << "Maildir\n"
           << "import_environment = TZ LD_LIBRARY_PATH\n"
           << "mail_fsync = never\n";
    config.close();
    environment = {"USER=" + std::string(root ? "nobody" : DovecotCallerName()), "HOME=" + folder, "TZ=UTC",
                   "LD_LIBRARY_PATH=" + std::string(kDovecotCoreRoot) + "/usr/lib/dovecot:" + kDovecotSieveRoot +
                       "/usr/lib/dovecot",
                   "PATH=/usr/bin:/bin"};
    for (const std::string& entry : environment) environmentPointers.push_back(entry.c_str());
    environmentPointers.push_back(nullptr);
    if (root) prefix = DovecotPeerUserPrefix();
  }

  const std::string& Problem() const { return problem; }

  void AddMessage(const std::string& bytes) {
    handedOver = false;
    std::ofstream file(folder + "Maildir/cur/" + std::to_string(++messageCount) + ".rules:2,", std::ios::binary);
    file << bytes;
  }

  ProgramRun Filter(const std::string& script, bool discardOutput = false) {
    const std::string scriptPath = folder + "rules.sieve";
    std::ofstream(scriptPath, std::ios::binary) << script;
    if (geteuid() == 0 && !handedOver) OpenFolderToDovecotPeerUser(folder);
    handedOver = true;
    std::vector<std::string> argv;
    if (discardOutput) argv = {"sh", "-c", "exec \"$@\" >/dev/null", "sh"};
    argv.insert(argv.end(), prefix.begin(), prefix.end());
    argv.insert(argv.end(), {sieveFilter, "-c", folder + "dovecot.conf", "-v", scriptPath, "INBOX"});
    return RunProgram(argv, 1800000, environmentPointers.data());
  }

  // sieve-filter's report: per message a block that opens with ">> Filtering message:",
  // names the message by "ID:" and lists " * store message in folder: NAME".
  static std::map<std::string, std::set<std::string>> FiledFolders(const std::string& output) {
    std::map<std::string, std::set<std::string>> filed;
    std::istringstream lines(output);
    std::string id;
    const std::string stored = "store message in folder: ";
    for (std::string line; std::getline(lines, line);) {
      const size_t idAt = line.find("ID: ");
      if (line.rfind("  ID:", 0) == 0 && idAt != std::string::npos) {
        id = line.substr(line.find_first_not_of(' ', idAt + 3));
        filed[id];
      } else if (const size_t at = line.find(stored); at != std::string::npos && !id.empty()) {
        filed[id].insert(line.substr(at + stored.size()));
      }
    }
    return filed;
  }

 private:
  std::string folder;
  std::string sieveFilter;
  std::string problem;
  int32_t messageCount = 0;
  bool handedOver = false;  // the folder belongs to the peer user since the last message
  std::vector<std::string> prefix;
  std::vector<std::string> environment;
  std::vector<const char*> environmentPointers;
};

#endif  // SHARED_STORES_RULES_TESTING_SIEVE_PEER_H
