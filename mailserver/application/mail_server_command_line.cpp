// The mail server's product options on the command line: the table that CommandLineTools
// walks, in its order, and the small tools that need no file of their own. The families
// live beside it: mail_server_outbound_tool.cpp ("-outbound"), mail_server_send_tool.cpp
// ("-smtpsenddirs"), mail_server_attachment_grab.cpp ("-grabattachments"),
// mail_server_user_tools.cpp (user and white-list imports and exports, "-usersvacuum"),
// mail_server_adsi_tool.cpp ("-adsi"), mail_server_exchange_tools.cpp (Exchange rows and
// "-mxlookup"), mail_server_iis_tools.cpp (the IIS SMTP service, "-testiis", the mail
// services' stop and start), mail_server_check_tools.cpp (block-list, DKIM, SPF, greylist and resolver
// tests) and mail_server_spam_tools.cpp.
//
// Interface: CMailServerApp::CommandLineTools() -> 1 when argument 1 is an option of the
//   table (the tool ran, whatever its outcome; a failure sets exit status 1), 0 otherwise
//   (the program then starts normally). Options are compared without regard to case; a
//   row marked as a prefix matches every argument that begins with its text. A tool
//   answers 0 itself only where an option without its arguments is not handled
//   ("-smtpsenddirs" alone).
//
// The framework asks its own options first, so the "-mxlookup" row is never reached.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/spam/honeypot_hive_tools.h"
#include "shared/base/files/directories.h"
#include "shared/base/match_expr/substring_index.h"
#include "shared/net/ip/ip_location_self_test.h"
#include "shared/web/contacts/contacts_self_test.h"
#include "shared/web/images/image_self_test.h"

namespace {

// The contact files of "-testvcard" and "-testcontactcsv" without a file of their own.
constexpr char kContactTestFolderVCard[] = "test/contacts/vcard/";
constexpr char kContactTestFolderCsv[] = "test/contacts/csv/";

struct CommandLineTool {
  const char* option;
  bool prefix;
  int32_t (CMailServerApp::*run)();
};

// In the order the options are compared.
constexpr CommandLineTool kTools[] = {
    {"-attachmentsreindex", false, &CMailServerApp::ReindexAttachmentsTool},
    {"-iplocator", false, &CMailServerApp::IPLocatorTool},
    {"-avscan", false, &CMailServerApp::ScanPathTool},
    {"-testvcard", false, &CMailServerApp::TestContactsTool},
    {"-testcontactcsv", false, &CMailServerApp::TestContactsTool},
    {"-dnsblupdate", false, &CMailServerApp::DnsblUpdate},
    {"-testrar", false, &CMailServerApp::HandledTool},
    {"-testuserstoredb", false, &CMailServerApp::HandledTool},
    {"-testemailsecure", false, &CMailServerApp::TestEmailSecure},
    {"-testmultisub", false, &CMailServerApp::TestMatchSubstitutionTool},
    {"-outbound", false, &CMailServerApp::OutboundTool},
    {"-grabattachments", false, &CMailServerApp::GrabAttachmentsTool},
    {"-testdnsbl", false, &CMailServerApp::TestDNSBLTool},
    {"-dnsbl", false, &CMailServerApp::TestDNSBLTool},
    {"-testdkim", false, &CMailServerApp::TestDkimTool},
    {"-testuribl", false, &CMailServerApp::TestURIBLTool},
    {"-exchangesmtpsettings", true, &CMailServerApp::ExchangeSmtpSettingsTool},
    {"-smtpsvcgetsmarthost", true, &CMailServerApp::SmtpSvcGetSmartHostTool},
    {"-smtpsvcsetsmarthost", true, &CMailServerApp::SmtpSvcSetSmartHostTool},
    {"-smtpsenddirs", true, &CMailServerApp::SendTool},
    {"-smtpsvcsetport", true, &CMailServerApp::SmtpSvcSetPortTool},
    {"-exchangeregisterbindings:", true, &CMailServerApp::HandledTool},
    {"-exchangestop", false, &CMailServerApp::ExchangeStopTool},
    {"-exchangestart", false, &CMailServerApp::ExchangeStartTool},
    {"-exchangeintegrate", false, &CMailServerApp::ExchangeIntegrateTool},
    {"-exchangeunintegrate", false, &CMailServerApp::ExchangeUnintegrateTool},
    {"-exportusers", false, &CMailServerApp::ExportUsersTool},
    {"-usersexport", false, &CMailServerApp::ExportUsersTool},
    {"-importusers", false, &CMailServerApp::ImportUsersTool},
    {"-usersimport", false, &CMailServerApp::ImportUsersTool},
    {"-exportuserwhitelists", false, &CMailServerApp::ExportWhiteListsTool},
    {"-userwhitelistsexport", false, &CMailServerApp::ExportWhiteListsTool},
    {"-importuserwhitelists", false, &CMailServerApp::ImportWhiteListsTool},
    {"-userwhitelistsimport", false, &CMailServerApp::ImportWhiteListsTool},
    {"-usersvacuum", false, &CMailServerApp::UsersVacuumTool},
    {"-adsi", false, &CMailServerApp::ADSITool},
    {"-exchangepresent", false, &CMailServerApp::ExchangePresentTool},
    {"-mxlookup", false, &CMailServerApp::MXLookupTool},
    {"-testiis", false, &CMailServerApp::TestIISTool},
    {"-testemail", false, &CMailServerApp::HandledTool},
    {"-testattachimage", false, &CMailServerApp::HandledTool},
    {"-testhoneypot", false, &CMailServerApp::HandledTool},
    {"-testgreylist", false, &CMailServerApp::HandledTool},
    {"-testtnef", false, &CMailServerApp::HandledTool},
    {"-testdataindex", false, &CMailServerApp::HandledTool},
    {"-testftp", false, &CMailServerApp::HandledTool},
    {"-testimage", false, &CMailServerApp::TestImageTool},
    {"-testspamurldownload", false, &CMailServerApp::TestSpamUrlDownloads},
    {"-honeypotlistbees", false, &CMailServerApp::HoneypotTool},
    {"-honeypotlistglobalbees", false, &CMailServerApp::HoneypotTool},
    {"-honeypotthreshglobalbees", false, &CMailServerApp::HoneypotTool},
    {"-testspamshapetext", false, &CMailServerApp::TestSpamShapeTextTool},
    {"-greylist", false, &CMailServerApp::GreylistTool},
    {"-testspf", false, &CMailServerApp::TestSPFTool},
    {"-testmxlookuperrors", false, &CMailServerApp::TestMXLookupErrorsTool},
    {"-testmxlookuplog", false, &CMailServerApp::TestMXLookupLogTool},
    {"-testmxlookup", false, &CMailServerApp::TestMXLookupTool},
};

bool Matches(const CommandLineTool& tool, const char* argument) {
  if (tool.prefix) return strncasecmp(argument, tool.option, std::strlen(tool.option)) == 0;
  return strcasecmp(argument, tool.option) == 0;
}

}  // namespace

int32_t CMailServerApp::HandleProductCommandLine() { return CommandLineTools(); }

int32_t CMailServerApp::CommandLineTools() {
  const CSZList& arguments = GetArguments();
  if (arguments.GetCount() < 2) return 0;
  for (const CommandLineTool& tool : kTools) {
    if (Matches(tool, arguments.GetAt(1))) return (this->*tool.run)();
  }
  return 0;
}

const char* CMailServerApp::ToolArgument(int32_t index) const {
  const CSZList& arguments = GetArguments();
  return index < arguments.GetCount() ? arguments.GetAt(index) : nullptr;
}

const char* CMailServerApp::NamedToolArgument(const char* key) const {
  return GetArguments().GetValueAfter(key, CompareTextNoCase);
}

int32_t CMailServerApp::HandledTool() { return 1; }

// "-iplocator [csv] [address]": builds data/iplocation.dat from the list (the built-in
// source without one) and looks the address up, or times lookups of a sample.
int32_t CMailServerApp::IPLocatorTool() {
  const char* csvPath = ToolArgument(2);
  const char* address = ToolArgument(3);
  CStr dataFolder(GetProgramFolder());
  dataFolder.Append("data");
  CreateDirectoryPath(dataFolder.GetTextOrEmpty());
  CStr dataPath(GetProgramFolder());
  dataPath.Append(kIPLocationFile);
  CStr result;
  const int32_t status = address != nullptr
                             ? TestIPLocationLookup(csvPath, dataPath.GetTextOrEmpty(), address, result)
                             : TestIPLocationTiming(csvPath, dataPath.GetTextOrEmpty(), result);
  std::printf("%s\n", result.GetTextOrEmpty());
  std::fflush(stdout);
  if (status != 0) SetExitStatus(1);
  return 1;
}

int32_t CMailServerApp::ScanPathTool() { return ScanPath(ToolArgument(2)); }

// "-testvcard [file]" and "-testcontactcsv [file]": without a file every file of
// test/contacts/vcard/ or test/contacts/csv/ in the program folder.
int32_t CMailServerApp::TestContactsTool() {
  const bool vcard = strcasecmp(ToolArgument(1), "-testvcard") == 0;
  const char* path = ToolArgument(2);
  CStr folder(GetProgramFolder());
  folder.Append(vcard ? kContactTestFolderVCard : kContactTestFolderCsv);
  if (path == nullptr || *path == 0) path = folder.GetTextOrEmpty();
  CStr report;
  const int32_t failed = vcard ? TestContactsVCard(path, &report) : TestContactsCSV(path, &report);
  std::fputs(report.GetTextOrEmpty(), stdout);
  std::fflush(stdout);
  if (failed != 0) SetExitStatus(1);
  return 1;
}

int32_t CMailServerApp::TestMatchSubstitutionTool() {
  if (TestMatchSubstitution() != 0) SetExitStatus(1);
  return 1;
}

int32_t CMailServerApp::TestImageTool() {
  CStr icons(GetProgramFolder());
  icons.Append("webui/images/");
  if (ImageSelfTest(icons.GetTextOrEmpty()) != 0) SetExitStatus(1);
  return 1;
}

// The hive listings: the local or global hive's text dumps, or the global hive pruned to
// its pure spam records first.
int32_t CMailServerApp::HoneypotTool() {
  const char* option = ToolArgument(1);
  if (strcasecmp(option, "-honeypotlistbees") == 0) {
    HoneypotListBees();
  } else if (strcasecmp(option, "-honeypotlistglobalbees") == 0) {
    HoneypotListGlobalBees();
  } else {
    HoneypotThresholdGlobalBees();
  }
  return 1;
}

bool CMailServerApp::ReadToolConfiguration() {
  if (ReadSchema(GetExeName()) != 1 || GetSchemaRoot() == nullptr) return false;
  CStr path(GetExeName());
  path.Append(".cfg");
  LoadConfigFile(path.GetTextOrEmpty());
  return true;
}
