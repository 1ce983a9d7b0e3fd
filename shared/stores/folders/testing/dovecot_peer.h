// Test and benchmark helper: a private Dovecot, the peer the mail folders are compared
// with. No daemon runs: doveadm and the pre-authenticated imap program are started on
// a configuration of their own in a folder of the caller's (mdbox with zlib, logs and
// state inside it). Dovecot refuses mail access as root, so under root both run as
// "nobody" (setpriv), and the folder is handed to that user.
//
// Interface: DovecotPeer peer(folder[, syncWrites[, format]]) (tests leave fsync off,
// the benchmarks keep Dovecot's default; format "mdbox" (with zlib) or "maildir", whose
// files the Maildir imports read); peer.Problem() (empty when the programs and the
// configuration are in place; a test fails on anything else); peer.Doveadm({...}[, discardOutput,
// timeout, inputFile]) runs
// doveadm with the arguments -> ProgramRun; peer.ImapShellCommand() the command line that
// Python's imaplib.IMAP4_stream starts; peer.GiveToPeer(path) lets the peer user read a
// file the caller wrote; peer.MailFolder() the mail root (mdbox or Maildir).
//
// The programs come unpacked (scripts/install-deps.sh) from dovecot-core and
// dovecot-imapd under /usr/local/share/qzv-unpacked.
#ifndef SHARED_STORES_FOLDERS_TESTING_DOVECOT_PEER_H
#define SHARED_STORES_FOLDERS_TESTING_DOVECOT_PEER_H

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "shared/platform/testing/run_program.h"

inline constexpr char kDovecotCoreRoot[] = "/usr/local/share/qzv-unpacked/dovecot-core";
inline constexpr char kDovecotImapRoot[] = "/usr/local/share/qzv-unpacked/dovecot-imapd";
inline constexpr uid_t kDovecotPeerUser = 65534;  // nobody / nogroup

// Dovecot's programs refuse mail access as root: under root they run as the peer user.
inline std::vector<std::string> DovecotPeerUserPrefix() {
  return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

inline void GiveToDovecotPeerUser(const std::string& path) {
  if (geteuid() != 0) return;
  RunProgram({"chown", "-R", "65534:65534", path});
}

// The lines every private Dovecot of the tests is configured with: its folders (run/ and
// state/ below the folder), its log and the user that owns the mail.
inline std::string DovecotCommonConfig(const std::string& folder) {
  const bool root = geteuid() == 0;
  const std::string user = std::to_string(root ? kDovecotPeerUser : geteuid());
  const std::string group = std::to_string(root ? kDovecotPeerUser : getegid());
  return "base_dir = " + folder + "run\nstate_dir = " + folder + "state\nlog_path = " + folder + "dovecot.log\n" +
         "mail_uid = " + user + "\nmail_gid = " + group + "\nfirst_valid_uid = " + user +
         "\nfirst_valid_gid = " + group + "\nssl = no\n";
}

// The user a program runs as where it is not root.
inline const char* DovecotCallerName() {
  const char* name = getenv("USER");
  return name != nullptr && *name != 0 ? name : "tester";
}

// The peer user must reach the folder through the caller's private parents, and owns it.
inline void OpenFolderToDovecotPeerUser(const std::string& folder) {
  for (std::filesystem::path at = folder; at.has_relative_path() && at != "/tmp"; at = at.parent_path()) {
    struct stat status {};
    if (stat(at.c_str(), &status) == 0 && (status.st_mode & S_IXOTH) == 0) chmod(at.c_str(), status.st_mode | S_IXOTH);
    if (at.parent_path() == at) break;
  }
  GiveToDovecotPeerUser(folder);
}

class DovecotPeer {
 public:
  explicit DovecotPeer(const std::string& folderPath, bool syncWrites = false, const std::string& format = "mdbox")
      : folder(folderPath), mailFolder(format == "maildir" ? "home/Maildir" : "home/mdbox") {
    if (folder.empty() || folder.back() != '/') folder += '/';
    const std::string lib = std::string(kDovecotCoreRoot) + "/usr/lib/dovecot";
    doveadm = std::string(kDovecotCoreRoot) + "/usr/bin/doveadm";
    imap = std::string(kDovecotImapRoot) + "/usr/lib/dovecot/imap";
    if (!std::filesystem::exists(doveadm) || !std::filesystem::exists(imap)) {
      problem = "Dovecot is not unpacked under /usr/local/share/qzv-unpacked (run scripts/install-deps.sh)";
      return;
    }
    std::error_code ignored;
    for (const char* sub : {"home", "run", "state"}) std::filesystem::create_directories(folder + sub, ignored);
    const bool root = geteuid() == 0;
    std::ofstream config(folder + "dovecot.conf");
    config << DovecotCommonConfig(folder) << "mail_home = " << folder << "home\n"
           << "mail_location = " << (format == "maildir" ? "maildir:" : "mdbox:") << folder << mailFolder << "\n"
           << "mail_plugin_dir = " << lib << "/modules\n";
    if (format != "maildir") config << "mail_plugins = zlib\n" << "plugin {\n  zlib_save = gz\n}\n";
    if (!syncWrites) config << "mail_fsync = never\n";
    config.close();
    environment = {"USER=" + std::string(root ? "nobody" : DovecotCallerName()), "HOME=" + folder + "home",
                   "LD_LIBRARY_PATH=" + lib, "PATH=/usr/bin:/bin"};
    for (const std::string& entry : environment) environmentPointers.push_back(entry.c_str());
    environmentPointers.push_back(nullptr);
    if (root) {
      prefix = DovecotPeerUserPrefix();
      OpenFolderToDovecotPeerUser(folder);
    }
  }

  const std::string& Problem() const { return problem; }
  std::string MailFolder() const { return folder + mailFolder; }
  std::string ConfigPath() const { return folder + "dovecot.conf"; }

  // discardOutput: standard output goes to /dev/null (a fetch of every message);
  // inputFile: standard input comes from that file (doveadm save).
  ProgramRun Doveadm(const std::vector<std::string>& arguments, bool discardOutput = false,
                     int32_t timeoutMs = 1800000, const std::string& inputFile = "") const {
    std::vector<std::string> argv;
    std::string redirect = discardOutput ? " >/dev/null" : "";
    if (!inputFile.empty()) redirect += " <\"$0\"";
    if (!redirect.empty()) argv = {"sh", "-c", "exec \"$@\"" + redirect, inputFile.empty() ? "sh" : inputFile};
    argv.insert(argv.end(), prefix.begin(), prefix.end());
    argv.push_back(doveadm);
    argv.push_back("-c");
    argv.push_back(ConfigPath());
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgram(argv, timeoutMs, environmentPointers.data());
  }

  std::string ImapShellCommand() const {
    std::string command = "env -i";
    for (const std::string& entry : environment) command += " '" + entry + "'";
    for (const std::string& word : prefix) command += " " + word;
    return command + " '" + imap + "' -c '" + ConfigPath() + "'";
  }

  // Hands a file or a whole tree to the peer user (only needed under root).
  void GiveToPeer(const std::string& path) const { GiveToDovecotPeerUser(path); }

 private:
  std::string folder;
  std::string mailFolder;  // relative to the folder
  std::string doveadm;
  std::string imap;
  std::string problem;
  std::vector<std::string> prefix;
  std::vector<std::string> environment;
  std::vector<const char*> environmentPointers;
};

#endif  // SHARED_STORES_FOLDERS_TESTING_DOVECOT_PEER_H
