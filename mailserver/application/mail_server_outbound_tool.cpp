// "-outbound <command> [patterns]": maintenance of the legacy outbound-recipient file
// data/XXR.dat ("address:count;address:count;..." through the one-byte obfuscation of
// the encrypted-file container, kind 3). The only command is "clean" (exact), which
// drops every entry whose address is empty or matches one of the comma-separated
// wildcard patterns (without regard to case); the other entries stay as they were.
//
// Files: data/XXR.dat is copied to data/XXR.dat.bak first, whatever follows; both the
// copy and the rewrite go to a temporary name that is renamed into place, so a crash
// leaves the old or the new file. The file keeps its kind and mode 0600 obscurity only.
#include <cstring>
#include <string>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "shared/base/ciphers/encrypted_file.h"
#include "shared/base/ciphers/xor_cipher.h"
#include "shared/base/files/file_copy.h"
#include "shared/base/os/message_box.h"
#include "shared/base/strings/str_search.h"

namespace {

constexpr char kOutboundFile[] = "./data/XXR.dat";
constexpr char kOutboundBackup[] = "./data/XXR.dat.bak";
constexpr char kOutboundBoxName[] = "Outbound processing error";

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

bool MatchesAny(const std::string& address, const std::vector<std::string>& patterns) {
  for (const std::string& pattern : patterns) {
    if (!pattern.empty() && WildcardMatchAll(pattern.c_str(), address.c_str(), false)) return true;
  }
  return false;
}

}  // namespace

int32_t CMailServerApp::OutboundTool() {
  const char* command = ToolArgument(2);
  const char* patterns = ToolArgument(3);
  CopyFileContents(kOutboundFile, kOutboundBackup, true);
  std::unique_ptr<CStr> text = CEncryptedFile(kOutboundFile, std::make_unique<CXorCipher>()).Read();
  if (text == nullptr || text->GetLength() == 0) {
    ShowMessageBox(kBoxError, kOutboundBoxName, kOutboundBoxName, "No data file found './data/XXR.dat'");
    SetExitStatus(1);
    return 1;
  }
  if (command == nullptr || *command == 0) {
    ShowMessageBox(kBoxError, kOutboundBoxName, kOutboundBoxName, "No command specified");
    SetExitStatus(1);
    return 1;
  }
  if (std::strcmp(command, "clean") != 0 || patterns == nullptr || *patterns == 0) return 1;
  const std::vector<std::string> wildcards = Split(patterns, ',');
  std::string kept;
  bool first = true;
  for (const std::string& entry : Split(std::string(text->GetData(), text->GetLength()), ';')) {
    const size_t colon = entry.rfind(':');
    if (colon != std::string::npos) {
      const std::string address = entry.substr(0, colon);
      if (address.empty() || MatchesAny(address, wildcards)) continue;
    }
    if (!first) kept += ';';
    kept += entry;
    first = false;
  }
  CStr result(static_cast<int32_t>(kept.size()), kept.data());
  if (CEncryptedFile(kOutboundFile, std::make_unique<CXorCipher>()).Write(result, "wb") == 0) {
    ShowMessageBox(kBoxError, kOutboundBoxName, "The outbound file could not be written", nullptr);
    SetExitStatus(1);
  }
  return 1;
}
