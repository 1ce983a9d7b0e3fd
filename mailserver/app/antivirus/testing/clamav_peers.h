// Test helper: ClamAV's own scanners as peers of the antivirus tests and benchmark.
// clamscan and clamd come unpacked from their packages (scripts/install-deps.sh), so no
// system service runs; clamdscan is installed. ClamdServer starts clamd in the
// foreground on a free loopback port with its own configuration and the signature folder
// it is given, and stops it with the object.
//
// Interface: kClamscanProgram, kClamdProgram, kClamdscanProgram; kEicarTestText;
//   HashSignatureLine(data, name) a ClamAV hash signature line ("md5:size:name\n");
//   ClamdServer server; server.Start(signatureFolder) -> true once clamd takes
//   connections (Failure() says why not); server.ConfigFolder() holds its "clamd.conf"
//   (the folder the ClamD scanner is given); server.ConfigFile().
#ifndef MAILSERVER_APP_ANTIVIRUS_TESTING_CLAMAV_PEERS_H
#define MAILSERVER_APP_ANTIVIRUS_TESTING_CLAMAV_PEERS_H

#include <cstdlib>
#include <string>

#include "shared/base/ciphers/md5_hex.h"
#include "shared/net/socket/testing/peer_process.h"
#include "shared/platform/testing/scoped_test_folder.h"

inline constexpr char kClamscanProgram[] = "/usr/local/share/qzv-unpacked/clamav/usr/bin/clamscan";
inline constexpr char kClamdProgram[] = "/usr/local/share/qzv-unpacked/clamav-daemon/usr/sbin/clamd";
inline constexpr char kClamdscanProgram[] = "/usr/bin/clamdscan";

inline constexpr char kEicarTestText[] =
    "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

inline std::string HashSignatureLine(const std::string& data, const std::string& name) {
  char* digest = nullptr;
  Md5Hex(static_cast<int32_t>(data.size()), data.data(), &digest);
  std::string line = std::string(digest != nullptr ? digest : "") + ":" + std::to_string(data.size()) + ":" + name + "\n";
  free(digest);
  return line;
}

class ClamdServer {
 public:
  bool Start(const std::string& signatureFolder) {
    for (int attempt = 0; attempt < 5; attempt++) {
      const int port = FreeLoopbackPort();
      if (port == 0) continue;
      WriteTestFile(ConfigFile(),
                    "TCPSocket " + std::to_string(port) + "\nTCPAddr 127.0.0.1\n"
                    "DatabaseDirectory " + signatureFolder + "\nForeground yes\n"
                    "LogFile " + folder.Join("clamd.log") + "\nTemporaryDirectory " + folder.Path() +
                    "\nSelfCheck 0\n");
      if (process.Start({kClamdProgram, "--config-file=" + ConfigFile()}, folder.Join("output.log"),
                        {{"127.0.0.1", port}})) {
        return true;
      }
      failure = process.Failure() + " " + ReadTestFile(folder.Join("clamd.log"));
    }
    return false;
  }

  std::string ConfigFolder() const { return folder.Path(); }
  std::string ConfigFile() const { return folder.Join("clamd.conf"); }
  const std::string& Failure() const { return failure; }

 private:
  ScopedTestFolder folder;
  PeerProcess process;
  std::string failure;
};

#endif  // MAILSERVER_APP_ANTIVIRUS_TESTING_CLAMAV_PEERS_H
