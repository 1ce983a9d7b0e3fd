// The spam filter's offline tools on the mail server's command line:
//   -dnsblupdate -host <host> [-port <n>] [-starttls] [-cafile <pem>] [-passwordfile <file>]
//       <user> <subfolder> <outputfolder>
//     fetches the collected spam samples of "Spam/<subfolder>" over TLS and appends their
//     originating IPs and link domains to <outputfolder>.ip.dat and .url.dat;
//   -testspamshapetext
//     builds the shape-text agents from nonspamshapetext.dat and spamshapetext.dat in the
//     program folder and trains the spam one.
//
// Security: the password never comes from the command line (every user of the machine
// can read it there): it is the first line of -passwordfile, or of standard input. The
// server's certificate is verified (against -cafile when given, else the system's
// certificates); there is no built-in sample server.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/retrieval/spam_sample_download.h"
#include "mailserver/spam/spam_shape_text.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/lists/sz_list.h"
#include "shared/net/socket/network_startup.h"
#include "shared/net/tls/tls_provider.h"
#include "shared/platform/terminal_prompt.h"
#include "shared/storage/logs/log_file.h"

namespace {

constexpr char kDnsblUpdateUsage[] =
    "-dnsblupdate -host <host> [-port <n>] [-starttls] [-cafile <pem>] [-passwordfile <file>] "
    "<user> <subfolder> <outputfolder>\n"
    "The password is the first line of the password file, else of standard input.\n";
constexpr int32_t kPasswordLineMax = 4096;

// The options of -dnsblupdate that take a value.
bool TakesValue(const char* option) {
  for (const char* name : {"-host", "-port", "-cafile", "-passwordfile"}) {
    if (std::strcmp(option, name) == 0) return true;
  }
  return false;
}

// The first line of the text, without its line end.
void FirstLine(const char* text, CStr& line) {
  line.SetBytes(static_cast<int32_t>(std::strcspn(text, "\r\n")), text);
}

bool ReadPassword(const char* passwordFile, CStr& password) {
  if (passwordFile != nullptr && std::strcmp(passwordFile, "-") != 0) {
    std::unique_ptr<CStr> text = ReadFileToStr(passwordFile, nullptr, nullptr, "rb");
    if (text == nullptr || text->GetLength() == 0) return false;
    FirstLine(text->GetTextOrEmpty(), password);
    return true;
  }
  if (StandardInputIsTerminal()) std::fprintf(stderr, "Password: ");
  char line[kPasswordLineMax];
  if (std::fgets(line, sizeof(line), stdin) == nullptr) return false;
  FirstLine(line, password);
  return true;
}

}  // namespace

int32_t CMailServerApp::DnsblUpdate() {
  const CSZList& arguments = GetArguments();
  CSpamSampleSource source;
  const char* positional[4] = {};
  int32_t count = 0;
  for (int32_t i = 2; i < arguments.GetCount(); i++) {
    const char* argument = arguments.GetAt(i);
    if (TakesValue(argument)) {
      i++;
    } else if (std::strcmp(argument, "-starttls") == 0) {
      source.startTls = true;
    } else if (count < 4) {
      positional[count++] = argument;
    } else {
      count++;
    }
  }
  auto fail = [this](const char* text) {
    std::fputs(text, stderr);
    SetExitStatus(1);
    return 1;
  };
  if (count == 4) {
    return fail("-dnsblupdate takes no password on the command line: give it in -passwordfile or on standard input\n");
  }
  const char* host = arguments.GetValueAfter("-host", CompareTextExact);
  if (count != 3 || host == nullptr || *host == 0) return fail(kDnsblUpdateUsage);
  source.host.AssignCString(host);
  if (const char* port = arguments.GetValueAfter("-port", CompareTextExact)) source.port = std::atoi(port);
  source.user.AssignCString(positional[0]);
  if (!ReadPassword(arguments.GetValueAfter("-passwordfile", CompareTextExact), source.password)) {
    return fail("-dnsblupdate: the password could not be read\n");
  }
  if (NetworkStartup(1) != 0) return fail("-dnsblupdate: the network layer cannot be used\n");
  const char* caFile = arguments.GetValueAfter("-cafile", CompareTextExact);
  CTLSProvider* tls = GetTLSProvider();
  if (tls == nullptr || (caFile != nullptr && tls->SetTrustAnchors(caFile, nullptr) != 0)) {
    NetworkShutdown();
    return fail("-dnsblupdate: TLS or the CA file cannot be used\n");
  }
  CLogFile log("spamdownload", false, true, false);
  CStr report;
  const int32_t result = DnsblUpdateFromSpamSamples(source, positional[1], positional[2], &log, report);
  log.WriteLines(kLogKindMessage, kLogLevelGeneral, "", report.GetTextOrEmpty());
  std::fputs(report.GetTextOrEmpty(), result == 0 ? stdout : stderr);
  NetworkShutdown();
  if (result != 0) SetExitStatus(1);
  return 1;
}

int32_t CMailServerApp::TestSpamShapeTextTool() {
  CStr report;
  TestSpamShapeText(GetProgramFolder(), report);
  std::fputs(report.GetTextOrEmpty(), stdout);
  return 1;
}
