// Exchange detection: the decision on what Exchange's setup left in the registry, and the
// forced presence. The Exchange shell scripts, plain and with hostile values, and the
// runner without PowerShell.
#include "shared/application/exchange_iis_integration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "shared/base/strings/str.h"
#include "shared/base/lists/sz_list.h"
#include "shared/platform/iis_object_store.h"
#include "shared/platform/testing/registry_store_fixture.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_time_zone.h"

namespace {

// Where scripts/install-deps.sh installs the npm modules of the PowerShell parse.
constexpr char kPowerShellGrammarRoot[] = "/usr/local/share/qzv-npm";

// Each row is a registry state with the answer, version code and report text expected for it. A
// report line does not mean Exchange is absent: the "2013 only" row reports that the Exchange key
// could not be opened and still expects 1 with version 5. Likewise "2007 by setup" reports the
// Services Version 55 and goes on to find version 3 through the major number "8".
TEST(ExchangeDetection, RegistryValuesDecideTheVersion) {
  struct Case {
    const char* name;
    // Filled by position in the order of ExchangeRegistryValues: key flag, Services Version, setup
    // major, v8, v14, v15. The five texts have one type, so reordering the struct's fields would
    // shift the rows without a compile error; {true, {}, {}, {}, "14", {}} relies on v14Major
    // being the fifth field.
    ExchangeRegistryValues values;
    int32_t present;
    // The preset 9 lies outside the codes 1 to 5, so a row expecting 9 proves that version was not
    // written. That holds when nothing is found and also when Exchange is present with a Services
    // Version of "6.5", which maps to no code.
    int32_t version;  // the caller presets 9
    // Compared in full, line feeds included. Lines on Exchange\Setup values and on v8.0 end with a
    // line feed, the one on the missing Exchange key does not. "untouched" shows that nothing was
    // reported at all, as when Services Version alone settles the case.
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
    // Both outputs may be null, and leaving them out must not change whether Exchange counts as
    // present.
    EXPECT_EQ(DecideExchangeVersion(c.values, nullptr, nullptr), c.present) << c.name;
  }
}

// Adds nothing to the base fixture; it gives these tests a suite name of their own. The folder
// used by the IIS test further down comes from the base.
class ExchangeDetectionStore : public RegistryStoreFixture {};

TEST_F(ExchangeDetectionStore, NoExchangeHereUnlessForcedWhichLeavesTheCallersCode) {
  int32_t version = 0;
  CStr report;
  EXPECT_EQ(DetectExchangeVersion(&version, &report), 0);
  EXPECT_STREQ(report.GetTextOrEmpty(), "Could not open HKEY_LOCAL_MACHINE/Software/Microsoft/Exchange");
  EXPECT_EQ(IsExchangePresent(), 0);
  // From here presence is forced, so the answer turns to 1 although the registry still holds no
  // Exchange key. The version stays at the caller's 0, which callers have to take as "not known"
  // and not as a release.
  SetExchangeForcePresent(1);
  EXPECT_EQ(DetectExchangeVersion(&version, nullptr), 1);
  EXPECT_EQ(version, 0);
  EXPECT_EQ(IsExchangePresent(), 1);
  // The flag is set through a free function and belongs to no object of this test, so it is put
  // back by hand. The checks above are EXPECT and not ASSERT, so this line is reached even when
  // one of them fails.
  SetExchangeForcePresent(0);
}

// Gives a std::string, so that checks compare contents and not pointers, and expected texts can be
// joined with +.
std::string Text(const CStr& text) { return text.GetTextOrEmpty(); }

// --- IIS: the registry checks -------------------------------------------------------------

IISRegistryValues IIS7(std::optional<int32_t> asp, std::optional<int32_t> aspNet,
                       std::optional<int32_t> adsi, bool components = true) {
  // A complete IIS 7.5 installation in which only the component values vary. The components flag
  // is separate from the three values on purpose: IIS7(1, 1, 1, false) describes a missing key
  // with values filled in, and the expected -5 shows that the flag is looked at before the values.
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

// The two decisions share their codes but read different values. For ASP.NET one component that is
// on is enough: asp 1 with aspNet unreadable gives 0, and so does asp 0 with aspNet 1. With asp
// off or unreadable, aspNet decides between -2 (off) and -3 (unreadable).
TEST(IISRegistryChecks, ComponentTablesDecideASPAndADSICompatibility) {
  // Built without the components key, which under major version 7 would give -5. The expected 0
  // therefore shows that the major version is weighed first and that version 6 needs no
  // components.
  IISRegistryValues iis6 = IIS7(std::nullopt, std::nullopt, std::nullopt, false);
  iis6.majorVersion = 6;
  // Copied from iis6, so the components key is missing here too; an unreadable major version must
  // also end in 0 and not in -5.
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

// Covers the order in which the advice is chosen: no service key ends everything, then the version
// text, then ADSI compatibility, then the root probe, and the ASP advice only when the root could
// be bound.
TEST(IISRegistryChecks, AutoConfigGivesVersionAndAdvice) {
  // The number in brackets follows the component check's code: an ADSICompatibility value of 0
  // gives -2, shown as 0x2. The texts are compared exactly, so the blanks, tabs and \r\n inside
  // them count as well.
  const std::string adsiAdvice =
      "ADSI access to autoconfigure IIS not available (0x2).\r\n \tUnder Windows 7/2008 please "
      "install Programs and Features/Turn Windows features on or off/Internet Information "
      "Services/Web Management Tools/IIS6 Management Compatibility.\r\n \tUnder other "
      "operating systems please check permissions for Active Directory ADSI access";
  // Here the code is 0x3: asp is 0 and aspNet is unreadable, so the ASP.NET check answers -3.
  const std::string aspAdvice =
      "ASP scripting under IIS not available (0x3).\r\n \tUnder Windows 7/2008 please install "
      "Programs and Features/Turn Windows features on or off/Internet Information "
      "Services/World Wide Web Services/Application Development Features";
  // Wins over the ASP advice. The rows "no ASP, ASP.NET unreadable" and "root not bound" have the
  // same registry values and differ only in the probe's answer, true giving aspAdvice and false
  // giving this text.
  const std::string noRootAdvice =
      "ADSI access to autoconfigure IIS not available.\r\n \tCheck permissions for Active "
      "Directory ADSI access and, on Vista, IIS6 Compatibility settings";
  const std::string noVersionAdvice =
      "IIS VersionString registry key could not be determined, autoconfigure IIS not "
      "available.\r\n \t\t\t\t\tCheck permissions for Active Directory ADSI access and, on "
      "Vista, IIS6 Compatibility settings";
  // The setup key, version and components are all there, yet the answer is 0 with both texts
  // empty: the service key alone decides whether IIS counts as installed.
  IISRegistryValues noInetInfo = IIS7(1, 1, 1);
  noInetInfo.inetInfoKey = false;
  // The opposite case, a service key with nothing from the setup. IIS is installed, but no version
  // and no advice are given and the root is not probed.
  IISRegistryValues onlyService;
  onlyService.inetInfoKey = true;
  // An empty version text is not the same as an unreadable one: this row gets noVersionAdvice,
  // while the row with only the service key, where the text is nullopt, gets none.
  IISRegistryValues emptyVersion = IIS7(1, 1, 1);
  emptyVersion.versionString = "";
  // Surrounding white space, the line end and the leading word go, in either spelling seen here:
  // "Version 7.5" gives "7.5" and this one gives "8.0".
  IISRegistryValues oddVersion = IIS7(1, 1, 1);
  oddVersion.versionString = " \tversion 8.0\r\n";
  struct Case {
    const char* name;
    IISRegistryValues values;
    bool rootAccess;
    int32_t installed;
    const char* version;
    std::string advice;
    // Whether the probe may run at all. It is skipped when an earlier finding has already settled
    // the advice, as with a missing version text or ADSI compatibility switched off.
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
    // Both outputs start with text so that a row expecting "" proves they were cleared, also when
    // IIS is not installed.
    CStr version("before");
    CStr advice("before");
    bool asked = false;
    // Notes that it was called before giving the row's answer, so a needless probe fails the test
    // even if the advice comes out right. It captures by reference and must not be kept beyond
    // this round of the loop.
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
  // The path names a file in the fixture's folder that does not exist yet, so the first half runs
  // without IIS and the second, after the file is written, with it. Nothing else changes between
  // the two halves.
  IISStoreSetPath(folder.Join("metabase.iis").c_str());
  CStr version("before");
  CStr advice("before");
  EXPECT_EQ(CheckIISAutoConfig(&version, &advice), 0);
  EXPECT_EQ(Text(version), "");
  EXPECT_EQ(Text(advice), "");
  // Both component checks answer 0 here because no major version can be read, the same outcome as
  // the "major version unreadable" row above. 0 means that nothing stands in the way, not that IIS
  // is installed.
  EXPECT_EQ(CheckIISASPNET(), 0);
  EXPECT_EQ(CheckIISADSICompatibility(), 0);
  ASSERT_TRUE(WriteTestFile(folder.Join("metabase.iis"), "IIS1.0\n"));
  // Now the real registry reader yields the state of the "service key only" row: installed, with
  // version and advice emptied.
  EXPECT_EQ(CheckIISAutoConfig(&version, &advice), 1);
  EXPECT_EQ(Text(version), "");
  EXPECT_EQ(Text(advice), "");
  IISStoreSetPath(nullptr);
}


// Pins the whole command texts, since a changed blank or quote can change what PowerShell reads.
// The second half of the receive connector checks covers the optional parts: an empty fqdn or
// server leaves its parameter out.
TEST(ExchangeScripts, PlainValuesGiveTheTemplatesExactly) {
  // The template puts no quotes around the connector name. "*Default*" gets single quotes because
  // an asterisk is outside the plain characters, while "Default EX1" in the next check consists of
  // plain ones and stays as it is. The grant flag only switches between Add-ADPermission and
  // Remove-ADPermission.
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
  // The size check is an ASSERT because the next line indexes the vector, which is undefined
  // behaviour when it is empty. The same holds for the other size checks ahead of an index.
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
  // Shared by versions 3 and 5. Version 4 passes its switches with a colon
  // (-UseDatabaseQuotaDefaults:$false) where these use a blank, so the two forms cannot be built
  // from one text.
  const char* quota =
      "Set-Mailbox \"jm\" -UseDatabaseQuotaDefaults $false -IssueWarningQuota unlimited "
      "-ProhibitSendQuota unlimited -ProhibitSendReceiveQuota unlimited";
  // 5 stands for the versions other than 4; it differs from 3 only in the second script, where
  // version 3 adds the retention parameters.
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

  // With exchangeServers 0 the script holds two commands parted by a line feed, the second
  // granting relay to anonymous senders. With 1, below, there is one command for the
  // ExchangeServers group. Neither ends with a line feed; RunExchangeScript adds that when the
  // script is run.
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
    // Null selects folder mode, a name selects filter mode. There each expression becomes a -like
    // clause, sub(abc) matching '*abc*' and cmp(def) matching 'def'; two or more are joined with
    // -or inside one more pair of brackets.
    const char* property;
    // The number of slashes put before a folder name under version 3. A leading slash of its own
    // is not counted on top: with depth 2 both cmp(reports) and sub(/Top/Sub) begin with exactly
    // two, giving //Reports and //Top/Sub.
    int32_t depth;
    int32_t quote;
    // One expression that cannot be expressed fails the whole list: reg(a.*) makes the result 0
    // although cmp(Inbox) beside it would be fine alone.
    int32_t result;
    const char* text;
  } cases[] = {
      // A tag is quoted: a bare word beginning with '#' starts a comment.
      {4, {"cmp(Inbox)"}, nullptr, 0, 1, 1, "\"#inbox#\""},
      {4, {"cmp(Sent Items)"}, nullptr, 0, 0, 1, "\"#sentitems#\""},
      {4, {"sub(projects/)"}, nullptr, 0, 1, 1, "\"Projects/*\""},
      {4, {"sub(projects/)"}, nullptr, 0, 0, 1, "Projects/*"},
      {4, {"wild(Archive/*)"}, nullptr, 0, 1, 1, "Archive/*"},
      {4, {"cmp(/Inbox)", "sub(Reports)"}, nullptr, 0, 1, 1, "\"#inbox#\",\"Reports\""},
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
    // The text is compared only on success, so the empty texts in the failing rows say nothing
    // about what out holds after a failure.
    if (c.result == 1) {
      EXPECT_EQ(Text(out), c.text) << c.expressions[0];
    }
  }
  // A null list is a failure, not an empty filter, and the old text must still be gone so that a
  // caller cannot use it by mistake.
  CStr out("stale");
  EXPECT_EQ(PSBuildFolderFilter(4, nullptr, out, nullptr, 0, 1), 0);
  EXPECT_EQ(Text(out), "");
}

// A value that could run code in the shell becomes one single-quoted literal, in place of
// the template's quotes or bare text.
TEST(ExchangeScripts, HostileValuesBecomeOneSingleQuotedLiteral) {
  // The quote field is the template's own quote character. A plain value keeps it, and with 0
  // stays bare; for any other value it is replaced by single quotes, so the '"' rows end up with
  // no double quotes but those of the value itself.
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
    // Starts with text to show that the value is appended and what the script already holds is
    // kept.
    CStr script("X ");
    AppendPSValue(script, c.value, c.quote);
    EXPECT_EQ(Text(script), std::string("X ") + c.appended) << c.value;
  }
  // Script 3 is the last of the four, the one naming the journal recipient; the template's double
  // quotes around it give way to single ones.
  EXPECT_EQ(Text(PSJournalMailboxScripts(3, "$(x)")[3]),
            "set-mailboxdatabase -identity \"Mailbox Database\" -journalrecipient '$(x)'\n");
  EXPECT_EQ(Text(PSNewReceiveConnectorScript("c", "1.2.3.4'; x", 25, "10.0.0.1,$(y)", "", "",
                                             1)),
            "New-ReceiveConnector -Name c -usage Custom -Bindings '1.2.3.4''; x:25' "
            "-RemoteIPRanges 10.0.0.1,'$(y)' -permissiongroups ExchangeServers -AuthMechanism "
            "'TLS, ExternalAuthoritative'");
}

// The script builders take plain pointers and null for "no list", so callers pass get() and must
// keep the returned owner alive for the call.
std::unique_ptr<CSZList> List(std::initializer_list<const char*> entries) {
  auto list = std::make_unique<CSZList>();
  for (const char* entry : entries) list->Add(entry);
  return list;
}

TEST(ExchangeScripts, MailboxExportScripts) {
  const std::vector<CStr> rights4 = PSExportRightsScripts(4, "jm@example.test");
  ASSERT_EQ(rights4.size(), 1u);
  EXPECT_EQ(Text(rights4[0]),
            "Add-PSSnapin Microsoft.Exchange.Management.PowerShell.E2010; Add-AdPermission "
            "-identity 'Mailbox Database' -AccessRights GenericAll -User:$env:UserName; "
            "Add-MailboxPermission -identity (Get-User 'jm@example.test').Identity -Accessrights "
            "FULLACCESS -User (Get-User $env:UserName).Identity;New-ManagementRoleAssignment "
            "-Role \"Mailbox Import Export\" -User:$env:UserName; New-ManagementRoleAssignment "
            "-Role:ApplicationImpersonation -User:$env:UserName; Add-ADPermission -Identity "
            "(Get-ExchangeServer).Identity -User $env:UserName -extendedRight "
            "ms-Exch-EPI-Impersonation; Add-ADPermission -Identity (Get-User "
            "jm@example.test).Identity -User $env:UserName -ExtendedRights "
            "ms-Exch-EPI-May-Impersonate\n");
  const std::vector<CStr> rights3 = PSExportRightsScripts(3, "jm");
  ASSERT_EQ(rights3.size(), 2u);
  EXPECT_EQ(Text(rights3[0]), "Add-AdPermission -identity 'Mailbox Database' -AccessRights "
                              "GenericAll -user 'NT AUTHORITY\\SYSTEM'\n");
  EXPECT_EQ(Text(rights3[1]), "Add-MailboxPermission -identity 'jm' -Accessrights FULLACCESS "
                              "-User 'NT AUTHORITY\\SYSTEM'\n");
  EXPECT_TRUE(PSExportRightsScripts(5, "jm").empty());

  // Dates are written in local time.
  ScopedTimeZone berlin("Europe/Berlin");
  // Berlin is one hour ahead of UTC on both dates, so the scripts must show 5:06 and 13:14. Month
  // and day are written with two digits, the hour without a leading zero.
  const TimeValue start = 1614830760;  // 2021-03-04 04:06 UTC
  const TimeValue end = 1668255240;    // 2022-11-12 12:14 UTC
  // An older request of the same name is removed first, since each export uses this one name.
  const char* head =
      "Add-PSSnapin Microsoft.Exchange.Management.PowerShell.E2010; Get-MailboxExportRequest "
      "-Name 'BrindlowExport0' | Remove-MailboxExportRequest -Confirm:$false; "
      "New-MailboxExportRequest -Mailbox 'jm@example.test' -Name 'BrindlowExport0'";
  auto subjects = List({"sub(report)", "cmp(Weekly)"});
  auto spam = List({"sub(spam)"});
  auto include = List({"cmp(Inbox)", "sub(projects/)"});
  auto exclude = List({"wild(Archive/*)"});
  // The minimum size goes in as it is (10 bytes), the maximum is kilobytes times 1000, so 200
  // becomes 200000 and not 204800. Each time limit is applied to both Received and Sent. The path
  // holds a blank and therefore gets double quotes.
  EXPECT_EQ(Text(PSMailboxExportRequestScript("jm@example.test", start, end, 10, 200,
                                              subjects.get(), spam.get(), include.get(),
                                              exclude.get(), "C:\\PST Files\\jm.pst")),
            std::string(head) +
                " -IncludeFolders \"#inbox#\",\"Projects/*\" -ExcludeFolders Archive/* -ContentFilter "
                "{((Received  -gt \"03/04/2021 5:06\") -and (Sent -gt \"03/04/2021 5:06\")) -and "
                "((Received  -lt \"11/12/2022 13:14\") -and (Sent -lt \"11/12/2022 13:14\")) -and "
                "(Size  -gt 10) -and (Size  -lt 200000) -and ((Subject -like '*report*') -or "
                "(Subject -like 'Weekly')) -and  -not (Subject -like '*spam*')} "
                "-ExcludeDumpster:$true  -FilePath \"C:\\PST Files\\jm.pst\"\n");
  // Sizes alone open no content filter; "*" includes every folder; a lone exclusion.
  auto everything = List({"wild(*)"});
  EXPECT_EQ(Text(PSMailboxExportRequestScript("jm@example.test", 0, 0, 0, 300, nullptr, nullptr,
                                              nullptr, nullptr, "/srv/pst/jm.pst")),
            std::string(head) + " -ExcludeDumpster:$true  -FilePath /srv/pst/jm.pst\n");
  // With no clause before it the exclusion is written without "-and", unlike in the full script
  // above. The path has no blank, so it stays bare.
  EXPECT_EQ(Text(PSMailboxExportRequestScript("jm@example.test", 0, 0, 0, 0, nullptr, spam.get(),
                                              nullptr, nullptr, "jm.pst")),
            std::string(head) + " -ContentFilter { -not (Subject -like '*spam*')} "
                                "-ExcludeDumpster:$true  -FilePath jm.pst\n");

  auto reports = List({"cmp(reports)"});
  // Folders carry one leading slash in this version's form, and the exclusions come before the
  // inclusions. An end time of 0 leaves -EndDate out instead of writing a date in 1970.
  EXPECT_EQ(Text(PSExportMailboxScript("jm", start, 0, reports.get(), spam.get(),
                                       "C:\\PST Files\\jm.pst", 0)),
            "Export-Mailbox -Identity jm -PSTFolderPath \"C:\\PST Files\\jm.pst\" -confirm:$false "
            "-StartDate \"03/04/2021 5:06\" -ExcludeFolders \"/Spam\" -IncludeFolders "
            "\"/Reports\"");
  // With deleteContent set the path is passed but must not appear: the selection is deleted and
  // nothing is written to a PST file.
  EXPECT_EQ(Text(PSExportMailboxScript("jm", 0, end, nullptr, nullptr, "C:\\pst\\jm.pst", 1)),
            "Export-Mailbox -Identity jm -confirm:$false -EndDate \"11/12/2022 13:14\" "
            "-DeleteContent:$true");
}

TEST(ExchangeScripts, ItemDeletionAndMoveScripts) {
  EXPECT_EQ(Text(PSDeleteMailboxContentScript("jm@example.test")),
            "Search-Mailbox -Identity 'jm@example.test' -Confirm:$false -Force -DeleteContent\n");
  // A lone "/" and an empty entry differ. sub(/) is handled, with an empty folder name and its
  // sub-folders, while cmp() is skipped. Only the outer brackets of an expression are removed, so
  // wild(a(b)c) names the folder a(b)c.
  struct Case {
    const char* entry;
    bool handled;
    const char* folder;
    bool subFolders;
  } cases[] = {
      {"wild(Inbox/)", true, "Inbox", true},
      {"Sent Items", true, "Sent Items", false},
      {"cmp(Inbox/Sub/)", true, "Inbox/Sub", true},
      {"wild(a(b)c)", true, "a(b)c", false},
      {"sub(/)", true, "", true},
      {"*", false, "", false},
      {"wild(*)", false, "", false},
      {"cmp()", false, "", false},
      {"", false, "", false},
  };
  for (const Case& c : cases) {
    std::string folder = "stale";
    bool subFolders = true;
    EXPECT_EQ(PSItemsFolder(c.entry, folder, subFolders), c.handled) << c.entry;
    // Folder and flag are checked only for handled entries; after false a caller must not rely on
    // either.
    if (c.handled) {
      EXPECT_EQ(folder, c.folder) << c.entry;
      EXPECT_EQ(subFolders, c.subFolders) << c.entry;
    }
  }
  EXPECT_EQ(Text(PSItemsScript("/opt/brindlow/ps/DeleteItems.ps1",
                               "/opt/brindlow/ps/Microsoft.Exchange.WebServices.dll",
                               "jm@example.test", "Inbox", true, nullptr)),
            ". \"/opt/brindlow/ps/DeleteItems.ps1\" -EWSManagedApiPath "
            "\"/opt/brindlow/ps/Microsoft.Exchange.WebServices.dll\" -Mailbox jm@example.test "
            "-SourceFolder Inbox -impersonate $true  -ProcessSubFolders $true");
  // An empty folder leaves -SourceFolder out altogether, and a target that is not null adds
  // -TargetFolder.
  EXPECT_EQ(Text(PSItemsScript("/p/MoveItems.ps1", "/p/x.dll", "jm", "", false, "Archive")),
            ". \"/p/MoveItems.ps1\" -EWSManagedApiPath \"/p/x.dll\" -Mailbox jm -TargetFolder "
            "Archive -impersonate $true  -ProcessSubFolders $false");
}

// Outside values in the export and item scripts: the mailbox and folders from the
// directory and the importer's settings, the PST path from the configuration.
TEST(ExchangeScripts, HostileValuesInExportAndItemScripts) {
  // Holds a single quote, brackets, a separator and a sub-expression at once, so it would break
  // out of a quoted place as well as a bare one. The literal differs only in the outer quotes and
  // the one quote doubled.
  const char* hostile = "x'); Stop-Computer; $(y)";
  const char* literal = "'x''); Stop-Computer; $(y)'";
  EXPECT_EQ(Text(PSDeleteMailboxContentScript(hostile)),
            std::string("Search-Mailbox -Identity ") + literal +
                " -Confirm:$false -Force -DeleteContent\n");
  EXPECT_EQ(Text(PSExportRightsScripts(3, hostile)[1]),
            std::string("Add-MailboxPermission -identity ") + literal +
                " -Accessrights FULLACCESS -User 'NT AUTHORITY\\SYSTEM'\n");
  // The version 4 script names the mailbox twice, once in quotes and once bare in the template.
  // This looks for the bare place, where the literal has to bring its own quotes.
  EXPECT_NE(Text(PSExportRightsScripts(4, hostile)[0]).find(std::string("(Get-User ") + literal +
                                                            ").Identity -User $env:UserName"),
            std::string::npos);
  EXPECT_EQ(Text(PSExportMailboxScript(hostile, 0, 0, nullptr, nullptr, "C:\\a\"; $(z).pst", 0)),
            std::string("Export-Mailbox -Identity ") + literal +
                " -PSTFolderPath 'C:\\a\"; $(z).pst' -confirm:$false");
  EXPECT_EQ(Text(PSMailboxExportRequestScript("m", 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                              "/srv/`$x.pst")),
            "Add-PSSnapin Microsoft.Exchange.Management.PowerShell.E2010; Get-MailboxExportRequest "
            "-Name 'BrindlowExport0' | Remove-MailboxExportRequest -Confirm:$false; "
            "New-MailboxExportRequest -Mailbox 'm' -Name 'BrindlowExport0' -ExcludeDumpster:$true  "
            "-FilePath '/srv/`$x.pst'\n");
  // Four values in one command, each quoted by itself. The library path is plain and keeps its
  // double quotes, and the line feed in the folder name stays inside its literal, where it does
  // not end the command.
  EXPECT_EQ(Text(PSItemsScript("/p/it's.ps1", "/p/x.dll", hostile, "In\nbox", false, "$(t)")),
            std::string(". '/p/it''s.ps1' -EWSManagedApiPath \"/p/x.dll\" -Mailbox ") + literal +
                " -SourceFolder 'In\nbox' -TargetFolder '$(t)' -impersonate $true  "
                "-ProcessSubFolders $false");
}

std::string JsonString(const std::string& text) {
  std::string json = "\"";
  // Unsigned on purpose: where char is signed, a byte such as 0xE2 would be negative, pass the
  // test for less than 0x20 and be written as an escape.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      json += '\\';
      json += static_cast<char>(c);
    } else if (c < 0x20) {
      // Room for the six characters of an escape and the closing null.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      json += escaped;
    } else {
      json += static_cast<char>(c);
    }
  }
  return json + "\"";
}

// Every script, built from the examples and from hostile values, parsed by Tree-sitter's
// PowerShell grammar: no error node, no sub-expression, no variable but the templates'
// own, and each hostile value one single-quoted string of its own.
TEST(ExchangeScripts, ScriptsParseAsMeantInPowerShell) {
  struct Case {
    std::string script;
    // The strings that must turn up in the parsed script as single-quoted literals of their own,
    // given without the outer quotes and the doubling.
    std::vector<std::string> literals;
  };
  std::vector<Case> cases;
  auto add = [&cases](const CStr& script, std::vector<std::string> literals) {
    cases.push_back({Text(script), std::move(literals)});
  };
  const std::vector<std::string> hostile = {
      "$(Stop-Computer)", "a\"; Stop-Computer; \"", "it's", "`$env:Path", "line\nStop-Computer",
      "a\xE2\x80\x99; Stop-Computer; \xE2\x80\x98", "x') -or $(y) -or ('", "@(1)", "a;b|c&d", "{x}"};
  std::vector<std::string> values = {"jm@example.test", "Brindlow Inbound", "EX1"};
  values.insert(values.end(), hostile.begin(), hostile.end());
  for (const std::string& value : values) {
    const bool active = std::find(hostile.begin(), hostile.end(), value) != hostile.end();
    // A plain value need not appear as a literal, since it may stay bare or keep the template's
    // quotes, so only hostile ones are listed.
    auto literal = [active](const std::string& text) {
      return active ? std::vector<std::string>{text} : std::vector<std::string>{};
    };
    const char* v = value.c_str();
    add(PSAnonymousRelayScript(1, v), literal(value));
    add(PSAnonymousRelayScript(0, v), literal(value));
    for (int32_t version : {3, 4, 5}) {
      for (const CStr& script : PSJournalMailboxScripts(version, v)) add(script, literal(value));
      const std::vector<CStr> rights = PSExportRightsScripts(version, v);
      for (size_t index = 0; index < rights.size(); index++) {
        // Version 3's first script names no mailbox.
        add(rights[index], version == 3 && index == 0 ? std::vector<std::string>{} : literal(value));
      }
    }
    add(PSNewReceiveConnectorScript(v, "127.0.0.1", 2500, "0.0.0.0-255.255.255.255", "", "", 0),
        literal(value));
    // (The grammar takes no list with a bare word in it, which PowerShell does: the ranges
    // are one value here.)
    add(PSNewReceiveConnectorScript("In", v, 25, v, v, v, 1),
        active ? std::vector<std::string>{value, value + ":25"} : std::vector<std::string>{});
    // The value is wrapped once as a subject and once as a folder with sub-folders. In the export
    // request below, the expected literal is the value itself, which the mailbox argument
    // supplies; the folder list and the path have further text around it.
    auto subjects = List({("sub(" + value + ")").c_str(), "cmp(Weekly)"});
    auto folders = List({("sub(" + value + "/)").c_str(), "cmp(Inbox)"});
    add(PSMailboxExportRequestScript(v, 1614830760, 1668255240, 10, 200, subjects.get(),
                                     subjects.get(), folders.get(), folders.get(),
                                     ("C:\\PST Files\\" + value + ".pst").c_str()),
        literal(value));
    add(PSExportMailboxScript(v, 1614830760, 0, folders.get(), folders.get(), v, 0), literal(value));
    add(PSExportMailboxScript(v, 0, 1668255240, folders.get(), nullptr, v, 1), literal(value));
    add(PSDeleteMailboxContentScript(v), literal(value));
    add(PSItemsScript(("/opt/" + value + "/ps/DeleteItems.ps1").c_str(), "/opt/ps/x.dll", v, value,
                      true, nullptr),
        literal(value));
    add(PSItemsScript("/opt/ps/MoveItems.ps1", "/opt/ps/x.dll", v, value, false, v), literal(value));
  }

  ScopedTestFolder here;
  std::string json = "[";
  for (const Case& c : cases) {
    // The text starts as "[", so a length above 1 means that a case has already been written and a
    // comma is due.
    if (json.size() > 1) json += ",";
    json += "{\"script\":" + JsonString(c.script) + ",\"literals\":[";
    for (size_t index = 0; index < c.literals.size(); index++) {
      json += (index > 0 ? "," : "") + JsonString(c.literals[index]);
    }
    json += "]}";
  }
  ASSERT_TRUE(WriteTestFile(here.Join("cases.json"), json + "]"));
  // All cases go to the parser in one file and one run, so node and the grammar are started once
  // and not for every script.
  const ProgramRun run = RunProgram({"node", "--liftoff-only", std::string(QZV_APPLICATION_TESTDATA) + "/powershell_parse.mjs",
                                     kPowerShellGrammarRoot, here.Join("cases.json")},
                                    120000);
  // Checked before the output is read: after a failed start there would be no lines, and the loop
  // below would have nothing to compare.
  ASSERT_EQ(run.exitCode, 0) << run.errors << "\n(scripts/install-deps.sh installs node and the grammar)";
  std::istringstream lines(run.output);
  size_t index = 0;
  for (std::string line; std::getline(lines, line); index++) {
    // The parser answers one line per case in the order of the file, which is how a line finds its
    // script. The bound is an ASSERT because extra lines would otherwise index past the end of
    // cases.
    ASSERT_LT(index, cases.size());
    EXPECT_EQ(line, "ok") << cases[index].script;
  }
  // Catches the opposite, fewer lines than cases, which the loop alone would let pass.
  EXPECT_EQ(index, cases.size());
}

class PowerShellRunner : public RegistryStoreFixture {};

TEST_F(PowerShellRunner, WithoutPowerShellRunsFailAndKeepTheScript) {
  // The runner uses "ps.ps1" and "logs" relative to the current folder, so the test moves into the
  // fixture's folder before anything runs; the checks below look there.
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
    // Made anew in each round because RunExchangeScript changes the caller's text by adding the
    // line feed, which the check after the run expects to see.
    CStr script("Get-ReceiveConnector x");
    EXPECT_EQ(shell.RunExchangeScript(5, script, &output, 0, 0), -2);
    EXPECT_EQ(Text(script), "Get-ReceiveConnector x\n");
  }
  // The working file is gone after a failed run because it was moved into logs, so its content is
  // looked for there.
  EXPECT_FALSE(std::filesystem::exists(folder.Join("ps.ps1")));
  int kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Join("logs"))) {
    // rfind with start position 0 can only match at the beginning, so this tests that the file
    // name starts with the prefix, which ends in the script's first word.
    EXPECT_EQ(entry.path().filename().string().rfind("failed_Get-ReceiveConnector", 0), 0u);
    std::ifstream file(entry.path());
    std::stringstream content;
    content << file.rdbuf();
    EXPECT_EQ(content.str(), "Get-ReceiveConnector x\n");
    ++kept;
  }
  // Two runs of the same command leave two files, so the second did not replace the first.
  EXPECT_EQ(kept, 2);

  // The commands check first: nothing is written when PowerShell is missing.
  std::filesystem::remove_all(folder.Join("logs"));
  // Emptied so that the message checked at the end must come from the commands below and not from
  // the runs above.
  shell.error.Empty();
  EXPECT_EQ(shell.PSSetAnonymousRelay(4, 1, "*Default*", &output, 0, 0), -2);
  EXPECT_EQ(shell.PSGrantSystemDatabaseAccess(3, &output, 0, 0), -2);
  EXPECT_EQ(shell.PSSetupJournalMailbox(4, CStr("jm"), &output, 0, 0), -2);
  EXPECT_EQ(shell.PSNewReceiveConnector(5, "c", "127.0.0.1", 2500, "0.0.0.0-255.255.255.255",
                                        "", "", 0, &output, 0, 0),
            -2);
  auto folders = List({"wild(Inbox/)"});
  EXPECT_EQ(shell.PSGrantExportRights(4, "jm", 0, 0, 0, 0, nullptr, nullptr, folders.get(),
                                      nullptr, 1, 0, "jm.pst", &output, 0, 0),
            -2);
  // Deleting and moving answer -1 for missing PowerShell, where the commands above answer -2. For
  // the move, -1 can also mean a refused target or list; both are valid here, and the message
  // checked next shows the real reason.
  EXPECT_EQ(shell.PSDeleteItems(4, "jm", folders.get(), &output, 0, 0), -1);
  EXPECT_EQ(shell.PSMoveItems(4, "jm", folders.get(), "Archive", &output, 0, 0), -1);
  EXPECT_EQ(Text(shell.error), "Powershell not found (" + Text(detail) + ")");
  EXPECT_FALSE(std::filesystem::exists(folder.Join("logs")));
  EXPECT_FALSE(std::filesystem::exists(folder.Join("ps.ps1")));
  // None of the failed calls wrote to the output, so a caller has to go by the result and error,
  // not by a changed output text.
  EXPECT_EQ(Text(output), "untouched");
}

}  // namespace
