// Exchange detection: the decision on what Exchange's setup left in the registry, and the
// forced presence. The Exchange shell scripts, plain and with hostile values, and the
// runner without PowerShell.
#include "shared/application/exchange_iis_integration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "shared/base/strings/str.h"
#include "shared/base/lists/sz_list.h"
#include "shared/platform/iis_object_store.h"
#include "shared/platform/testing/registry_store_fixture.h"
#include "shared/platform/testing/scoped_current_folder.h"

namespace {

TEST(ExchangeDetection, RegistryValuesDecideTheVersion) {
  struct Case {
    const char* name;
    ExchangeRegistryValues values;
    int32_t present;
    int32_t version;  // the caller presets 9
    const char* report;  // the caller presets "untouched"
  } cases[] = {
      {"2003", {true, "65", {}, {}, {}, {}}, 1, 2, "untouched"},
      {"2000", {true, "60", {}, {}, {}, {}}, 1, 1, "untouched"},
      {"6.5 text", {true, "6.5", {}, {}, {}, {}}, 1, 9, "untouched"},
      {"2007 by setup", {true, "55", "8", {}, {}, {}}, 1, 3,
       "HKEY_LOCAL_MACHINE/Software/Microsoft/Exchange/Setup/Services Version 55\n"},
      {"2007 by v8", {true, {}, "6", "8", {}, {}}, 1, 3,
       "HKEY_LOCAL_MACHINE/Software/Microsoft/Exchange/Setup/MsiProductMajor 6\n"},
      {"2010", {true, {}, {}, {}, "14", {}}, 1, 4,
       "Could not open HKEY_LOCAL_MACHINE/Software/Microsoft/Exchange/Setup/Services Version\n"
       "Could not open HKEY_LOCAL_MACHINE/Software/Microsoft/Exchange/Setup/MsiProductMajor\n"
       "Could not open HKEY_LOCAL_MACHINE/Software/Microsoft/Exchange/v8.0/Setup/MsiProductMajor\n"},
      // Without the Exchange key the second look finds the later servers.
      {"2013 only", {false, {}, {}, {}, {}, "15"}, 1, 5,
       "Could not open HKEY_LOCAL_MACHINE/Software/Microsoft/Exchange"},
      {"none", {false, {}, {}, {}, {}, {}}, 0, 9,
       "Could not open HKEY_LOCAL_MACHINE/Software/Microsoft/Exchange"},
  };
  for (const Case& c : cases) {
    int32_t version = 9;
    CStr report("untouched");
    EXPECT_EQ(DecideExchangeVersion(c.values, &version, &report), c.present) << c.name;
    EXPECT_EQ(version, c.version) << c.name;
    EXPECT_STREQ(report.GetTextOrEmpty(), c.report) << c.name;
    EXPECT_EQ(DecideExchangeVersion(c.values, nullptr, nullptr), c.present) << c.name;
  }
}

class ExchangeDetectionStore : public RegistryStoreFixture {};

TEST_F(ExchangeDetectionStore, NoExchangeHereUnlessForcedWhichLeavesTheCallersCode) {
  int32_t version = 0;
  CStr report;
  EXPECT_EQ(DetectExchangeVersion(&version, &report), 0);
  EXPECT_STREQ(report.GetTextOrEmpty(), "Could not open HKEY_LOCAL_MACHINE/Software/Microsoft/Exchange");
  EXPECT_EQ(IsExchangePresent(), 0);
  SetExchangeForcePresent(1);
  EXPECT_EQ(DetectExchangeVersion(&version, nullptr), 1);
  EXPECT_EQ(version, 0);
  EXPECT_EQ(IsExchangePresent(), 1);
  SetExchangeForcePresent(0);
}

std::string Text(const CStr& text) { return text.GetTextOrEmpty(); }

// --- IIS: the registry checks -------------------------------------------------------------

IISRegistryValues IIS7(std::optional<int32_t> asp, std::optional<int32_t> aspNet,
                       std::optional<int32_t> adsi, bool components = true) {
  IISRegistryValues values;
  values.inetInfoKey = true;
  values.inetStpKey = true;
  values.versionString = "Version 7.5";
  values.majorVersion = 7;
  values.componentsKey = components;
  values.asp = asp;
  values.aspNet = aspNet;
  values.adsiCompatibility = adsi;
  return values;
}

TEST(IISRegistryChecks, ComponentTablesDecideASPAndADSICompatibility) {
  IISRegistryValues iis6 = IIS7(std::nullopt, std::nullopt, std::nullopt, false);
  iis6.majorVersion = 6;
  IISRegistryValues unknownVersion = iis6;
  unknownVersion.majorVersion.reset();
  struct Case {
    const char* name;
    IISRegistryValues values;
    int32_t aspNet;
    int32_t adsi;
  } cases[] = {
      {"IIS 6: nothing to check", iis6, 0, 0},
      {"major version unreadable", unknownVersion, 0, 0},
      {"no components key", IIS7(1, 1, 1, false), -5, -5},
      {"ASP on", IIS7(1, std::nullopt, 1), 0, 0},
      {"ASP off, ASP.NET on", IIS7(0, 1, 1), 0, 0},
      {"ASP.NET off, ADSI off", IIS7(0, 0, 0), -2, -2},
      {"nothing readable", IIS7(std::nullopt, std::nullopt, std::nullopt), -3, -3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecideIISASPNET(c.values), c.aspNet) << c.name;
    EXPECT_EQ(DecideIISADSICompatibility(c.values), c.adsi) << c.name;
  }
}

TEST(IISRegistryChecks, AutoConfigGivesVersionAndAdvice) {
  const std::string adsiAdvice =
      "ADSI access to autoconfigure IIS not available (0x2).\r\n \tUnder Windows 7/2008 please "
      "install Programs and Features/Turn Windows features on or off/Internet Information "
      "Services/Web Management Tools/IIS6 Management Compatibility.\r\n \tUnder other "
      "operating systems please check permissions for Active Directory ADSI access";
  const std::string aspAdvice =
      "ASP scripting under IIS not available (0x3).\r\n \tUnder Windows 7/2008 please install "
      "Programs and Features/Turn Windows features on or off/Internet Information "
      "Services/World Wide Web Services/Application Development Features";
  const std::string noRootAdvice =
      "ADSI access to autoconfigure IIS not available.\r\n \tCheck permissions for Active "
      "Directory ADSI access and, on Vista, IIS6 Compatibility settings";
  const std::string noVersionAdvice =
      "IIS VersionString registry key could not be determined, autoconfigure IIS not "
      "available.\r\n \t\t\t\t\tCheck permissions for Active Directory ADSI access and, on "
      "Vista, IIS6 Compatibility settings";
  IISRegistryValues noInetInfo = IIS7(1, 1, 1);
  noInetInfo.inetInfoKey = false;
  IISRegistryValues onlyService;
  onlyService.inetInfoKey = true;
  IISRegistryValues emptyVersion = IIS7(1, 1, 1);
  emptyVersion.versionString = "";
  IISRegistryValues oddVersion = IIS7(1, 1, 1);
  oddVersion.versionString = " \tversion 8.0\r\n";
  struct Case {
    const char* name;
    IISRegistryValues values;
    bool rootAccess;
    int32_t installed;
    const char* version;
    std::string advice;
    bool asksRoot;
  } cases[] = {
      {"no InetInfo key", noInetInfo, true, 0, "", "", false},
      {"service key only", onlyService, true, 1, "", "", false},
      {"all there", IIS7(1, 1, 1), true, 1, "7.5", "", true},
      {"ADSI compatibility off", IIS7(1, 1, 0), true, 1, "7.5", adsiAdvice, false},
      {"no ASP, ASP.NET unreadable", IIS7(0, std::nullopt, 1), true, 1, "7.5", aspAdvice, true},
      {"root not bound", IIS7(0, std::nullopt, 1), false, 1, "7.5", noRootAdvice, true},
      {"empty version", emptyVersion, true, 1, "", noVersionAdvice, false},
      {"version text trimmed", oddVersion, true, 1, "8.0", "", true},
  };
  for (const Case& c : cases) {
    CStr version("before");
    CStr advice("before");
    bool asked = false;
    auto probe = [&] {
      asked = true;
      return c.rootAccess;
    };
    EXPECT_EQ(DecideIISAutoConfig(c.values, probe, &version, &advice), c.installed) << c.name;
    EXPECT_EQ(Text(version), c.version) << c.name;
    EXPECT_EQ(Text(advice), c.advice) << c.name;
    EXPECT_EQ(asked, c.asksRoot) << c.name;
  }
}

// Here the registry has IIS's service key exactly while the IIS object store's file exists,
// and never the keys of IIS's setup.
TEST_F(ExchangeDetectionStore, IISIsInstalledWhileItsStoreExists) {
  IISStoreSetPath(folder.Join("metabase.iis").c_str());
  CStr version("before");
  CStr advice("before");
  EXPECT_EQ(CheckIISAutoConfig(&version, &advice), 0);
  EXPECT_EQ(Text(version), "");
  EXPECT_EQ(Text(advice), "");
  EXPECT_EQ(CheckIISASPNET(), 0);
  EXPECT_EQ(CheckIISADSICompatibility(), 0);
  ASSERT_TRUE(WriteTestFile(folder.Join("metabase.iis"), "IIS1.0\n"));
  EXPECT_EQ(CheckIISAutoConfig(&version, &advice), 1);
  EXPECT_EQ(Text(version), "");
  EXPECT_EQ(Text(advice), "");
  IISStoreSetPath(nullptr);
}


TEST(ExchangeScripts, PlainValuesGiveTheTemplatesExactly) {
  EXPECT_EQ(Text(PSAnonymousRelayScript(1, "*Default*")),
            "Get-ReceiveConnector '*Default*' | Add-ADPermission -User \"NT AUTHORITY\\ANONYMOUS "
            "LOGON\" -ExtendedRights \"ms-Exch-SMTP-Accept-Any-Sender\";Get-ReceiveConnector "
            "'*Default*' | Add-ADPermission -User \"NT AUTHORITY\\ANONYMOUS LOGON\" "
            "-ExtendedRights \"ms-Exch-SMTP-Submit\"\n");
  EXPECT_EQ(Text(PSAnonymousRelayScript(0, "Default EX1")),
            "Get-ReceiveConnector Default EX1 | Remove-ADPermission -User \"NT AUTHORITY\\ANONYMOUS "
            "LOGON\" -ExtendedRights \"ms-Exch-SMTP-Accept-Any-Sender\";Get-ReceiveConnector "
            "Default EX1 | Remove-ADPermission -User \"NT AUTHORITY\\ANONYMOUS LOGON\" "
            "-ExtendedRights \"ms-Exch-SMTP-Submit\"\n");
  EXPECT_EQ(Text(PSSystemDatabaseAccessScript()),
            "Add-ADPermission -Identity \"Mailbox Database\" -Accessrights GenericAll -User "
            "'NT AUTHORITY\\SYSTEM'\n");

  const std::vector<CStr> v4 = PSJournalMailboxScripts(4, "journal@example.test");
  ASSERT_EQ(v4.size(), 1u);
  EXPECT_EQ(Text(v4[0]),
            "Set-Mailbox \"journal@example.test\" -AcceptMessagesOnlyFromSendersOrMembers "
            "\"Microsoft Exchange\" -RequireSenderAuthenticationEnabled:$true; Set-Mailbox "
            "\"journal@example.test\" -UseDatabaseQuotaDefaults:$false -IssueWarningQuota "
            "unlimited -ProhibitSendQuota unlimited -ProhibitSendReceiveQuota unlimited;"
            "Add-MailboxPermission -Identity \"journal@example.test\" -User 'NT AUTHORITY\\SYSTEM' "
            "-AccessRights Fullaccess -InheritanceType all;New-JournalRule -Name \"Brindlow "
            "Archiver Journaling\" -JournalEmailAddress \"journal@example.test\" -Scope Global "
            "-Enabled:$true\n");
  const char* quota =
      "Set-Mailbox \"jm\" -UseDatabaseQuotaDefaults $false -IssueWarningQuota unlimited "
      "-ProhibitSendQuota unlimited -ProhibitSendReceiveQuota unlimited";
  for (int32_t version : {3, 5}) {
    const std::vector<CStr> runs = PSJournalMailboxScripts(version, "jm");
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(Text(runs[0]), "Set-Mailbox \"jm\" -AcceptMessagesOnlyFrom \"Microsoft Exchange\" "
                             "-RequireSenderAuthenticationEnabled $true\n");
    EXPECT_EQ(Text(runs[1]),
              std::string(quota) + (version == 3 ? " -RetainDeletedItemsFor 00.00:00:00 "
                                                   "-UseDatabaseRetentionDefaults $false\n"
                                                 : "\n"));
    EXPECT_EQ(Text(runs[2]), "Add-MailboxPermission -Identity \"jm\" -User 'NT AUTHORITY\\SYSTEM' "
                             "-AccessRights Fullaccess -InheritanceType all\n");
    EXPECT_EQ(Text(runs[3]), "set-mailboxdatabase -identity \"Mailbox Database\" "
                             "-journalrecipient \"jm\"\n");
  }

  EXPECT_EQ(Text(PSNewReceiveConnectorScript("Brindlow Inbound", "127.0.0.1", 2500,
                                             "0.0.0.0-255.255.255.255", "", "", 0)),
            "New-ReceiveConnector -Name Brindlow Inbound -usage Custom -Bindings "
            "'127.0.0.1:2500' -RemoteIPRanges 0.0.0.0-255.255.255.255 -permissiongroups "
            "AnonymousUsers\nGet-ReceiveConnector Brindlow Inbound | Add-ADPermission -User "
            "\"NT AUTHORITY\\ANONYMOUS LOGON\" -ExtendedRights "
            "\"ms-Exch-SMTP-Accept-Any-Recipient\"");
  EXPECT_EQ(Text(PSNewReceiveConnectorScript("In", "0.0.0.0", 25, "10.0.0.1,10.0.0.2",
                                             "mx.example.test", "EX1", 1)),
            "New-ReceiveConnector -Name In -usage Custom -Bindings '0.0.0.0:25' -fqdn "
            "mx.example.test -RemoteIPRanges 10.0.0.1,10.0.0.2 -server EX1 -permissiongroups "
            "ExchangeServers -AuthMechanism 'TLS, ExternalAuthoritative'");
}

TEST(ExchangeScripts, FolderListsAndSubjectFilters) {
  struct Case {
    int32_t version;
    std::vector<const char*> expressions;
    const char* property;
    int32_t depth;
    int32_t quote;
    int32_t result;
    const char* text;
  } cases[] = {
      {4, {"cmp(Inbox)"}, nullptr, 0, 1, 1, "#inbox#"},
      {4, {"cmp(Sent Items)"}, nullptr, 0, 1, 1, "#sentitems#"},
      {4, {"sub(projects/)"}, nullptr, 0, 1, 1, "\"Projects/*\""},
      {4, {"sub(projects/)"}, nullptr, 0, 0, 1, "Projects/*"},
      {4, {"wild(Archive/*)"}, nullptr, 0, 1, 1, "Archive/*"},
      {4, {"cmp(/Inbox)", "sub(Reports)"}, nullptr, 0, 1, 1, "#inbox#,\"Reports\""},
      {3, {"cmp(reports)", "sub(/Top/Sub)"}, nullptr, 2, 1, 1, "\"//Reports\",\"//Top/Sub\""},
      {3, {"cmp(reports)"}, nullptr, 1, 0, 1, "/Reports"},
      {4, {"wild(Arch*)"}, nullptr, 0, 1, 0, ""},
      {4, {"wild(*x/*)"}, nullptr, 0, 1, 0, ""},
      {4, {"reg(a.*)", "cmp(Inbox)"}, nullptr, 0, 1, 0, ""},
      {4, {"sub(abc)", "cmp(def)"}, "Subject", 1, 1, 1,
       "((Subject -like '*abc*') -or (Subject -like 'def'))"},
      {4, {"cmp(Weekly report)"}, "Subject", 1, 1, 1, "(Subject -like 'Weekly report')"},
      {4, {"wild(a?c)"}, "Subject", 1, 1, 0, ""},
      {4, {"word(a)"}, "Subject", 1, 1, 0, ""},
      // Active text stays a literal in both modes.
      {4, {"cmp(x') -or $(Stop-Computer) -or ('y)"}, "Subject", 1, 1, 1,
       "(Subject -like 'x'') -or $(Stop-Computer) -or (''y')"},
      {4, {"sub($(Stop-Computer)/)"}, nullptr, 0, 1, 1, "'$(stop-computer)/*'"},
      {4, {"cmp(/a\"b)"}, nullptr, 0, 1, 1, "'A\"b'"},
  };
  for (const Case& c : cases) {
    CSZList list;
    for (const char* expression : c.expressions) list.Add(expression);
    CStr out("stale");
    EXPECT_EQ(PSBuildFolderFilter(c.version, &list, out, c.property, c.depth, c.quote),
              c.result)
        << c.expressions[0];
    if (c.result == 1) {
      EXPECT_EQ(Text(out), c.text) << c.expressions[0];
    }
  }
  CStr out("stale");
  EXPECT_EQ(PSBuildFolderFilter(4, nullptr, out, nullptr, 0, 1), 0);
  EXPECT_EQ(Text(out), "");
}

// A value that could run code in the shell becomes one single-quoted literal, in place of
// the template's quotes or bare text.
TEST(ExchangeScripts, HostileValuesBecomeOneSingleQuotedLiteral) {
  struct Case {
    const char* value;
    char quote;
    const char* appended;
  } cases[] = {
      {"plain name@x.test", '"', "\"plain name@x.test\""},
      {"plain", 0, "plain"},
      {"", '"', "\"\""},
      {"$(Remove-Item C:\\ -Recurse)", '"', "'$(Remove-Item C:\\ -Recurse)'"},
      {"a\"; Stop-Computer; \"", '"', "'a\"; Stop-Computer; \"'"},
      {"it's", 0, "'it''s'"},
      {"`$env:Path", '"', "'`$env:Path'"},
      {"line\nStop-Computer", 0, "'line\nStop-Computer'"},
      // Typographic single quotes end single-quoted strings too.
      {"a\xE2\x80\x99; Stop-Computer", 0, "'a\xE2\x80\x99\xE2\x80\x99; Stop-Computer'"},
  };
  for (const Case& c : cases) {
    CStr script("X ");
    AppendPSValue(script, c.value, c.quote);
    EXPECT_EQ(Text(script), std::string("X ") + c.appended) << c.value;
  }
  EXPECT_EQ(Text(PSJournalMailboxScripts(3, "$(x)")[3]),
            "set-mailboxdatabase -identity \"Mailbox Database\" -journalrecipient '$(x)'\n");
  EXPECT_EQ(Text(PSNewReceiveConnectorScript("c", "1.2.3.4'; x", 25, "10.0.0.1,$(y)", "", "",
                                             1)),
            "New-ReceiveConnector -Name c -usage Custom -Bindings '1.2.3.4''; x:25' "
            "-RemoteIPRanges 10.0.0.1,'$(y)' -permissiongroups ExchangeServers -AuthMechanism "
            "'TLS, ExternalAuthoritative'");
}

class PowerShellRunner : public RegistryStoreFixture {};

TEST_F(PowerShellRunner, WithoutPowerShellRunsFailAndKeepTheScript) {
  ScopedCurrentFolder here(folder.Join(""));
  CStr detail;
  EXPECT_EQ(IsPowerShellInstalled(&detail), 0);
  EXPECT_TRUE(detail.IsNotEmpty());

  CPowerShell shell;
  EXPECT_EQ(Text(shell.error), "");
  CStr output("untouched");
  EXPECT_EQ(shell.RunConsoleCommand(4, "Get-ExecutionPolicy", &output, 0, 0), -2);
  EXPECT_EQ(Text(shell.error), "Powershell not found (" + Text(detail) + ")");

  // Each failed run of one command keeps its script under a name of its own.
  for (int run = 0; run < 2; ++run) {
    CStr script("Get-ReceiveConnector x");
    EXPECT_EQ(shell.RunExchangeScript(5, script, &output, 0, 0), -2);
    EXPECT_EQ(Text(script), "Get-ReceiveConnector x\n");
  }
  EXPECT_FALSE(std::filesystem::exists(folder.Join("ps.ps1")));
  int kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Join("logs"))) {
    EXPECT_EQ(entry.path().filename().string().rfind("failed_Get-ReceiveConnector", 0), 0u);
    std::ifstream file(entry.path());
    std::stringstream content;
    content << file.rdbuf();
    EXPECT_EQ(content.str(), "Get-ReceiveConnector x\n");
    ++kept;
  }
  EXPECT_EQ(kept, 2);

  // The commands check first: nothing is written when PowerShell is missing.
  std::filesystem::remove_all(folder.Join("logs"));
  shell.error.Empty();
  EXPECT_EQ(shell.PSSetAnonymousRelay(4, 1, "*Default*", &output, 0, 0), -2);
  EXPECT_EQ(shell.PSGrantSystemDatabaseAccess(3, &output, 0, 0), -2);
  EXPECT_EQ(shell.PSSetupJournalMailbox(4, CStr("jm"), &output, 0, 0), -2);
  EXPECT_EQ(shell.PSNewReceiveConnector(5, "c", "127.0.0.1", 2500, "0.0.0.0-255.255.255.255",
                                        "", "", 0, &output, 0, 0),
            -2);
  EXPECT_EQ(Text(shell.error), "Powershell not found (" + Text(detail) + ")");
  EXPECT_FALSE(std::filesystem::exists(folder.Join("logs")));
  EXPECT_EQ(Text(output), "untouched");
}

}  // namespace
