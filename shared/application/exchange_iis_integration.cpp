// Exchange detection, the Exchange shell scripts and their runner, and the IIS calls
// answering "not available" (see exchange_iis_integration.h).
#include "shared/application/exchange_iis_integration.h"

#include <strings.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "shared/base/files/unique_names.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/match_expr/match_term.h"
#include "shared/base/os/registry_key.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"
#include "shared/base/time/time_conversions.h"
#include "shared/platform/file_system.h"
#include "shared/platform/iis_object_store.h"

namespace {

// Finds out from the registry whether Exchange, PowerShell and the needed parts of IIS are there,
// and builds and runs the scripts that set up or export Exchange mailboxes. The IIS and Exchange
// checks come in two halves: a reader gathers registry values into a struct, and a Decide function
// turns the struct into a result, so its rules can be tried with made-up values. The PS...
// builders just return script text; the CPowerShell methods check for PowerShell, build a script
// and pass it through RunExchangeScript and PSRunUnrestricted to RunConsoleCommand. Failures leave
// their reason in the member error.
std::atomic<int32_t> exchangeForcePresent{0};

// Serves the report texts alone; the registry reads below spell their own paths.
constexpr char kSetupKey[] = "HKEY_LOCAL_MACHINE/Software/Microsoft/Exchange/Setup/";

// Copies the text and releases the buffer with free on both ways out, which is allowed for null
// too. No value means that the read failed or gave null, while an empty registry text comes back
// as an empty string.
std::optional<std::string> ReadRegistryText(CRegistryKey& registry, const char* path,
                                            const char* name) {
  char* text = nullptr;
  if (RegistryReadPathString(&registry, true, path, name, &text, nullptr) == 0 ||
      text == nullptr) {
    std::free(text);
    return std::nullopt;
  }
  std::string value = text;
  std::free(text);
  return value;
}

}  // namespace

// --- IIS: the registry checks ---------------------------------------------------------

namespace {

constexpr char kInetStpKey[] = "Microsoft\\InetStp";
constexpr char kInetStpComponentsKey[] = "Microsoft\\InetStp\\Components";
// The %x takes the check's result with its sign turned: -2 is shown as 0x2 and -5 as 0x5.
// kAspAdvice is filled the same way.
constexpr char kAdsiAdvice[] =
    "ADSI access to autoconfigure IIS not available (0x%x).\r\n \tUnder Windows 7/2008 please "
    "install Programs and Features/Turn Windows features on or off/Internet Information "
    "Services/Web Management Tools/IIS6 Management Compatibility.\r\n \tUnder other operating "
    "systems please check permissions for Active Directory ADSI access";
constexpr char kAspAdvice[] =
    "ASP scripting under IIS not available (0x%x).\r\n \tUnder Windows 7/2008 please install "
    "Programs and Features/Turn Windows features on or off/Internet Information Services/World "
    "Wide Web Services/Application Development Features";
constexpr char kNoRootAccessAdvice[] =
    "ADSI access to autoconfigure IIS not available.\r\n \tCheck permissions for Active "
    "Directory ADSI access and, on Vista, IIS6 Compatibility settings";
constexpr char kNoVersionAdvice[] =
    "IIS VersionString registry key could not be determined, autoconfigure IIS not "
    "available.\r\n \t\t\t\t\tCheck permissions for Active Directory ADSI access and, on Vista, "
    "IIS6 Compatibility settings";

// Keeps a missing number apart from a stored 0, because the Decide functions answer them with
// different codes, -3 and -2.
std::optional<int32_t> ReadRegistryNumber(CRegistryKey& registry, const char* path,
                                          const char* name) {
  int32_t number = 0;
  if (RegistryReadPathInt(&registry, true, path, name, &number, nullptr) == 0) {
    return std::nullopt;
  }
  return number;
}

// The version text: one leading "Version" dropped (any case), blanks and line ends trimmed.
std::string IISVersionText(const std::string& value) {
  constexpr char kSpace[] = " \t\r\n";
  std::string text = value;
  // Blanks go first, or "Version" would not stand at the start for the comparison. " Version 7.5"
  // and a line end become "Version 7.5", then " 7.5" after the word is cut, and "7.5" after the
  // second trim.
  size_t first = text.find_first_not_of(kSpace);
  text.erase(0, first == std::string::npos ? text.size() : first);
  if (strncasecmp(text.c_str(), "Version", 7) == 0) text.erase(0, 7);
  first = text.find_first_not_of(kSpace);
  text.erase(0, first == std::string::npos ? text.size() : first);
  // When nothing is left, find_last_not_of gives npos, and npos + 1 wraps round to 0, so erase
  // works on the empty text without an error.
  text.erase(text.find_last_not_of(kSpace) + 1);
  return text;
}

// The bound object only proves that access works and is released on return.
bool ProbeIISRoot() {
  std::unique_ptr<IISObject> root;
  return IISBindObject("IIS://LocalHost/W3SVC/1/Root", &root) == kIISOk;
}

}  // namespace

// 0 means that nothing stands in the way, which covers an unknown version and versions up to 6.
// After that the order of the tests decides: a missing components key gives -5, a nonzero ASP is
// enough whatever ASPNET says, a missing ASPNET gives -3 and an ASPNET of 0 gives -2.
int32_t DecideIISASPNET(const IISRegistryValues& values) {
  if (!values.majorVersion || *values.majorVersion <= 6) return 0;
  if (!values.componentsKey) return -5;
  if (values.asp && *values.asp != 0) return 0;
  if (!values.aspNet) return -3;
  return *values.aspNet != 0 ? 0 : -2;
}

// Uses the same codes and the same version bound as DecideIISASPNET, but a single value decides
// here.
int32_t DecideIISADSICompatibility(const IISRegistryValues& values) {
  if (!values.majorVersion || *values.majorVersion < 7) return 0;
  if (!values.componentsKey) return -5;
  if (!values.adsiCompatibility) return -3;
  return *values.adsiCompatibility != 0 ? 0 : -2;
}

// Returns 0 when the InetInfo key is missing and 1 otherwise, so the result alone does not say
// that automatic setup will work: advice does, by naming the first obstacle found. Both outputs
// may be null, and both are emptied at the start so that no old text is left in them.
int32_t DecideIISAutoConfig(const IISRegistryValues& values,
                            const std::function<bool()>& rootAccess, CStr* version,
                            CStr* advice) {
  if (version != nullptr) version->Empty();
  if (advice != nullptr) advice->Empty();
  if (!values.inetInfoKey) return 0;
  if (!values.inetStpKey) return 1;
  CStr text;
  if (!values.versionString || values.versionString->empty()) {
    text.AssignCString(kNoVersionAdvice);
  } else {
    if (version != nullptr) version->AssignCString(IISVersionText(*values.versionString).c_str());
    const int32_t compatibility = DecideIISADSICompatibility(values);
    if (compatibility != 0) {
      // rootAccess is called only once the registry check has passed, and the scripting check only
      // after access was shown. At most one advice is therefore given.
      text.Format(kAdsiAdvice, static_cast<unsigned>(-compatibility));
    } else if (rootAccess()) {
      const int32_t scripting = DecideIISASPNET(values);
      if (scripting != 0) text.Format(kAspAdvice, static_cast<unsigned>(-scripting));
    } else {
      text.AssignCString(kNoRootAccessAdvice);
    }
  }
  if (advice != nullptr) advice->Assign(text);
  return 1;
}

// Takes a snapshot of the values that the IIS checks share. The Check functions each read anew, so
// a change in the registry is seen at the next call.
IISRegistryValues ReadIISRegistryValues() {
  // Read-only: looking must not create IIS's keys.
  CRegistryKey registry;
  IISRegistryValues values;
  values.inetInfoKey =
      RegistryPathExists(&registry, false, "CurrentControlSet\\Services\\InetInfo", nullptr) != 0;
  values.inetStpKey = RegistryPathExists(&registry, true, kInetStpKey, nullptr) != 0;
  values.versionString = ReadRegistryText(registry, kInetStpKey, "VersionString");
  values.majorVersion = ReadRegistryNumber(registry, kInetStpKey, "MajorVersion");
  values.componentsKey = RegistryPathExists(&registry, true, kInetStpComponentsKey, nullptr) != 0;
  values.asp = ReadRegistryNumber(registry, kInetStpComponentsKey, "ASP");
  values.aspNet = ReadRegistryNumber(registry, kInetStpComponentsKey, "ASPNET");
  values.adsiCompatibility = ReadRegistryNumber(registry, kInetStpComponentsKey, "ADSICompatibility");
  return values;
}

int32_t CheckIISASPNET() { return DecideIISASPNET(ReadIISRegistryValues()); }

int32_t CheckIISADSICompatibility() { return DecideIISADSICompatibility(ReadIISRegistryValues()); }

// --- Exchange ----------------------------------------------------------------------------

void SetExchangeForcePresent(int32_t flag) { exchangeForcePresent.store(flag != 0 ? 1 : 0); }

int32_t IsExchangeForcePresent() { return exchangeForcePresent.load(); }

// Returns 1 when Exchange is found and writes a code from 1 to 5 through version, which keeps the
// caller's value when no code applies. report gathers what was looked for without success. Either
// pointer may be null; the small lambdas below take care of that.
int32_t DecideExchangeVersion(const ExchangeRegistryValues& values, int32_t* version,
                              CStr* report) {
  auto set = [version](int32_t code) {
    if (version != nullptr) *version = code;
  };
  auto replace = [report](const CStr& text) {
    if (report != nullptr) report->Assign(text);
  };
  auto append = [report](const char* text) {
    if (report != nullptr) report->Append(text);
  };
  CStr line;
  if (values.exchangeKey) {
    // Only the first two characters are looked at: "65" gives code 2. Another second character
    // still returns 1 but sets no code. An empty text does no harm, since index 0 of an empty
    // std::string is the zero character.
    if (values.servicesVersion && (*values.servicesVersion)[0] == '6') {
      const char second = values.servicesVersion->size() > 1 ? (*values.servicesVersion)[1] : 0;
      if (second == '0') set(1);
      if (second == '5') set(2);
      return 1;
    }
    if (values.servicesVersion) {
      line.Format("%sServices Version %s\n", kSetupKey, values.servicesVersion->c_str());
    } else {
      line.Format("Could not open %sServices Version\n", kSetupKey);
    }
    replace(line);
    if (values.setupMajor && std::atoi(values.setupMajor->c_str()) > 7) {
      set(3);
      return 1;
    }
    if (values.setupMajor) {
      line.Format("%sMsiProductMajor %s\n", kSetupKey, values.setupMajor->c_str());
      replace(line);
    } else {
      append("Could not open HKEY_LOCAL_MACHINE/Software/Microsoft/Exchange/Setup/MsiProductMajor\n");
    }
    if (values.v8Major) {
      set(3);
      return 1;
    }
    append("Could not open HKEY_LOCAL_MACHINE/Software/Microsoft/Exchange/v8.0/Setup/MsiProductMajor\n");
    if (values.v14Major) {
      set(4);
      return 1;
    }
    append("Could not open HKEY_LOCAL_MACHINE/Software/Microsoft/ExchangeServer/v14/Setup/MsiProductMajor\n");
    if (values.v15Major) {
      set(5);
      return 1;
    }
    append("Could not open HKEY_LOCAL_MACHINE/Software/Microsoft/ExchangeServer/V15/Setup/MsiProductMajor\n");
  } else {
    replace(CStr("Could not open HKEY_LOCAL_MACHINE/Software/Microsoft/Exchange"));
  }
  // The second look (the 64-bit view): a later find overwrites an earlier code.
  int32_t found = 0;
  if (values.exchangeKey && values.v8Major) {
    set(3);
    found = 1;
  }
  // These two also count without the exchangeKey. With both present the code is first 4 and then
  // 5, and 5 stays.
  if (values.v14Major) {
    set(4);
    found = 1;
  }
  if (values.v15Major) {
    set(5);
    found = 1;
  }
  return found;
}

// When presence is forced, neither version nor report is written, so a caller that goes on to use
// the version has to give it a start value.
int32_t DetectExchangeVersion(int32_t* version, CStr* report) {
  if (IsExchangeForcePresent() != 0) return 1;
  // Read-only: looking must not create Exchange's keys.
  CRegistryKey registry;
  ExchangeRegistryValues values;
  values.exchangeKey = RegistryPathExists(&registry, true, "Microsoft\\Exchange", nullptr) != 0;
  values.servicesVersion =
      ReadRegistryText(registry, "Microsoft\\Exchange\\Setup", "Services Version");
  values.setupMajor = ReadRegistryText(registry, "Microsoft\\Exchange\\Setup", "MsiProductMajor");
  values.v8Major =
      ReadRegistryText(registry, "Microsoft\\Exchange\\v8.0\\Setup", "MsiProductMajor");
  values.v14Major =
      ReadRegistryText(registry, "Microsoft\\ExchangeServer\\v14\\Setup", "MsiProductMajor");
  values.v15Major =
      ReadRegistryText(registry, "Microsoft\\ExchangeServer\\v15\\Setup", "MsiProductMajor");
  return DecideExchangeVersion(values, version, report);
}

int32_t IsExchangePresent() { return DetectExchangeVersion(nullptr, nullptr); }

int32_t CheckIISAutoConfig(CStr* version, CStr* advice) {
  return DecideIISAutoConfig(ReadIISRegistryValues(), ProbeIISRoot, version, advice);
}

// A version text that exists but is empty counts as not installed. detail is passed to the
// registry read, and PowerShellMissing puts it into its message.
int32_t IsPowerShellInstalled(CStr* detail) {
  CRegistryKey registry;
  char* text = nullptr;
  const int32_t found = RegistryReadPathString(&registry, true,
                                               "Microsoft\\PowerShell\\1\\PowerShellEngine",
                                               "PowerShellVersion", &text, detail);
  const bool present = found != 0 && text != nullptr && text[0] != '\0';
  std::free(text);
  return present ? 1 : 0;
}

namespace {

// Letters, digits and the punctuation given: text that PowerShell takes as it is.
bool IsPlainPSValue(const char* value, const char* punctuation = "@._ -") {
  // An empty value passes as plain, so AppendPSValue adds nothing for it when no quote is asked
  // for.
  for (const char* p = value; *p != '\0'; ++p) {
    // isalnum is undefined for negative values, which a plain char holds for bytes above 127 where
    // char is signed.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (!std::isalnum(c) && std::strchr(punctuation, c) == nullptr) return false;
  }
  return true;
}

// PowerShell ends a single-quoted string at ' and at the typographic single quotes
// U+2018 to U+201B; each is doubled to stand for itself.
void AppendSingleQuoted(CStr& script, const char* value) {
  script.AppendChar('\'');
  for (const char* p = value; *p != '\0'; ++p) {
    // The bytes are compared as unsigned, since 0xE2 would be negative in a signed char. The tests
    // stop at the first mismatch, so a text that ends early is not read past its zero byte.
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    if (*p == '\'') {
      // O'Brien comes out as 'O''Brien', which PowerShell reads as one string holding one quote.
      script.Append("''");
    } else if (u[0] == 0xE2 && u[1] == 0x80 && u[2] >= 0x98 && u[2] <= 0x9B) {
      script.AppendBytes(3, p);
      script.AppendBytes(3, p);
      // Two here and one from the loop step over the three bytes just written twice.
      p += 2;
    } else {
      script.AppendChar(*p);
    }
  }
  script.AppendChar('\'');
}

constexpr char kAnonymous[] = "NT AUTHORITY\\ANONYMOUS LOGON";

}  // namespace

// Adds a caller's text to a script. Plain text gets the asked quote character, or none when quote
// is 0. Other text becomes a single-quoted literal and the asked quote is ignored, because inside
// double quotes PowerShell would still expand $ and the backtick. With a double quote asked, bob
// becomes "bob" but a$b becomes 'a$b'. Null counts as empty.
void AppendPSValue(CStr& script, const char* value, char quote) {
  if (value == nullptr) value = "";
  if (!IsPlainPSValue(value)) {
    AppendSingleQuoted(script, value);
    return;
  }
  if (quote != 0) script.AppendChar(quote);
  script.Append(value);
  if (quote != 0) script.AppendChar(quote);
}

// Writes one pipeline for each of the two rights, joined by ';' on a single line; the separator is
// left out while script is still empty. A nonzero grant adds the rights and 0 removes them.
CStr PSAnonymousRelayScript(int32_t grant, const char* connectorName) {
  const char* verb = grant != 0 ? "Add" : "Remove";
  CStr script;
  for (const char* right : {"ms-Exch-SMTP-Accept-Any-Sender", "ms-Exch-SMTP-Submit"}) {
    if (script.IsNotEmpty()) script.AppendChar(';');
    script.Append("Get-ReceiveConnector ");
    AppendPSValue(script, connectorName, 0);
    script.AppendFormat(" | %s-ADPermission -User \"%s\" -ExtendedRights \"%s\"", verb,
                        kAnonymous, right);
  }
  script.AppendChar('\n');
  return script;
}

// The database name is fixed in the text, so this reaches just a database called "Mailbox
// Database".
CStr PSSystemDatabaseAccessScript() {
  return CStr(
      "Add-ADPermission -Identity \"Mailbox Database\" -Accessrights GenericAll -User "
      "'NT AUTHORITY\\SYSTEM'\n");
}

// Version 4 gets a single script with its steps joined by ';' and ends with a journal rule. Other
// versions get four scripts of one command each, to be run in the order returned, and the last of
// these sets the mailbox as the database's journal recipient. Version 3 differs from the rest by
// also setting the retention of deleted items.
std::vector<CStr> PSJournalMailboxScripts(int32_t version, const char* mailbox) {
  // Puts the mailbox name between two pieces of fixed text, so that the name goes through
  // AppendPSValue wherever it appears.
  auto quoted = [mailbox](const char* before, const char* after) {
    CStr text(before);
    AppendPSValue(text, mailbox, '"');
    text.Append(after);
    return text;
  };
  if (version == 4) {
    CStr script = quoted("Set-Mailbox ",
                         " -AcceptMessagesOnlyFromSendersOrMembers \"Microsoft Exchange\" "
                         "-RequireSenderAuthenticationEnabled:$true; ");
    script.AppendCStr(quoted("Set-Mailbox ",
                             " -UseDatabaseQuotaDefaults:$false -IssueWarningQuota unlimited "
                             "-ProhibitSendQuota unlimited -ProhibitSendReceiveQuota "
                             "unlimited;"));
    script.AppendCStr(quoted("Add-MailboxPermission -Identity ",
                             " -User 'NT AUTHORITY\\SYSTEM' -AccessRights Fullaccess "
                             "-InheritanceType all;"));
    script.AppendCStr(quoted("New-JournalRule -Name \"Brindlow Archiver Journaling\" "
                             "-JournalEmailAddress ",
                             " -Scope Global -Enabled:$true\n"));
    return {script};
  }
  std::vector<CStr> scripts;
  scripts.push_back(quoted("Set-Mailbox ",
                           " -AcceptMessagesOnlyFrom \"Microsoft Exchange\" "
                           "-RequireSenderAuthenticationEnabled $true\n"));
  scripts.push_back(quoted(
      "Set-Mailbox ",
      version == 3 ? " -UseDatabaseQuotaDefaults $false -IssueWarningQuota unlimited "
                     "-ProhibitSendQuota unlimited -ProhibitSendReceiveQuota unlimited "
                     "-RetainDeletedItemsFor 00.00:00:00 -UseDatabaseRetentionDefaults $false\n"
                   : " -UseDatabaseQuotaDefaults $false -IssueWarningQuota unlimited "
                     "-ProhibitSendQuota unlimited -ProhibitSendReceiveQuota unlimited\n"));
  scripts.push_back(quoted("Add-MailboxPermission -Identity ",
                           " -User 'NT AUTHORITY\\SYSTEM' -AccessRights Fullaccess "
                           "-InheritanceType all\n"));
  scripts.push_back(quoted(
      "set-mailboxdatabase -identity \"Mailbox Database\" -journalrecipient ", "\n"));
  return scripts;
}

// With exchangeServers set this is one command. Without it a second command follows, which fetches
// the new connector by the same name and gives anonymous senders the right to reach any recipient.
// A null or empty fqdn or server leaves its option out.
CStr PSNewReceiveConnectorScript(const char* name, const char* bindAddress, int32_t port,
                                 const char* remoteIPRanges, const char* fqdn,
                                 const char* server, int32_t exchangeServers) {
  CStr script("New-ReceiveConnector -Name ");
  AppendPSValue(script, name, 0);
  script.Append(" -usage Custom -Bindings ");
  CStr binding(bindAddress != nullptr ? bindAddress : "");
  // The port becomes part of the binding text, so port 2500 adds ":2500" before the whole is
  // quoted.
  binding.AppendFormat(":%d", static_cast<int>(port));
  // ':' is outside the plain set; the template quotes the binding anyway.
  AppendSingleQuoted(script, binding.GetTextOrEmpty());
  if (fqdn != nullptr && fqdn[0] != '\0') {
    script.Append(" -fqdn ");
    AppendPSValue(script, fqdn, 0);
  }
  // A list of ranges stays a list: each entry is its own value.
  script.Append(" -RemoteIPRanges ");
  const std::string ranges = remoteIPRanges != nullptr ? remoteIPRanges : "";
  size_t begin = 0;
  // "one,two/24" is written as one,'two/24': the comma stays outside the quotes and still
  // separates. At the last entry comma is npos and substr takes the rest. An empty text goes round
  // once and adds nothing.
  for (;;) {
    const size_t comma = ranges.find(',', begin);
    AppendPSValue(script, ranges.substr(begin, comma - begin).c_str(), 0);
    if (comma == std::string::npos) break;
    script.AppendChar(',');
    begin = comma + 1;
  }
  if (server != nullptr && server[0] != '\0') {
    script.Append(" -server ");
    AppendPSValue(script, server, 0);
  }
  if (exchangeServers != 0) {
    script.Append(" -permissiongroups ExchangeServers -AuthMechanism 'TLS, ExternalAuthoritative'");
  } else {
    script.Append(" -permissiongroups AnonymousUsers\nGet-ReceiveConnector ");
    AppendPSValue(script, name, 0);
    script.AppendFormat(" | Add-ADPermission -User \"%s\" -ExtendedRights "
                        "\"ms-Exch-SMTP-Accept-Any-Recipient\"", kAnonymous);
  }
  return script;
}

// Besides answering, this sets error when PowerShell is missing, so the callers can return at
// once. When PowerShell is there, error keeps its earlier text.
bool CPowerShell::PowerShellMissing() {
  CStr detail;
  if (IsPowerShellInstalled(&detail) != 0) return false;
  error.Format("Powershell not found (%s)", detail.GetTextOrEmpty());
  return true;
}

namespace {

// prefix is compared with the start of a folder name without regard to case; on a match tag takes
// the place of the whole name.
struct WellKnownFolder {
  const char* prefix;
  const char* tag;
};

// The loop over this table goes on after a match. That does no harm because the tags begin with
// '#' and no prefix does, so a replaced name cannot match again.
constexpr WellKnownFolder kWellKnownFolders[] = {
    {"Inbox", "#Inbox#"},           {"SentItems", "#SentItems#"},
    {"DeletedItems", "#DeletedItems#"}, {"Sent Items", "#SentItems#"},
    {"Deleted Items", "#DeletedItems#"}, {"Calendar", "#Calendar#"},
    {"Contacts", "#Contacts#"},     {"Journal", "#Journal#"},
    {"Drafts", "#Drafts#"},         {"Tasks", "#Tasks#"},
    {"Notes", "#Notes#"},           {"JunkEmail", "#JunkEmail#"},
    {"Junk Email", "#JunkEmail#"},  {"Voicemail", "#Voicemail#"},
    {"Fax", "#Fax#"},               {"Conflicts", "#Conflicts#"},
    {"SyncIssues", "#SyncIssues#"}, {"LocalFailures", "#LocalFailures#"},
    {"ServerFailures", "#ServerFailures#"},
};

// Refuses control bytes, bytes from 0x7F up and the listed punctuation. The range test has to come
// first: strchr would also find a zero byte, as the end of its list. A blank passes, so quoting
// for blanks is left to the caller.
bool IsInertFolderText(const std::string& value) {
  for (unsigned char c : value) {
    if (c < 0x20 || c >= 0x7F || std::strchr("$`\"';(){}|&<>,@", c) != nullptr) return false;
  }
  return true;
}

// Raises the first character of the whole text and lowers the others: "INBOX" gives "Inbox" and
// "SENT ITEMS" gives "Sent items".
std::string Capitalized(std::string value) {
  for (size_t index = 0; index < value.size(); index++) {
    const unsigned char c = static_cast<unsigned char>(value[index]);
    value[index] = static_cast<char>(index == 0 ? std::toupper(c) : std::tolower(c));
  }
  return value;
}

// Quoting where the template asks for it; an active value is a literal whatever the flag.
// A bare word that begins with '#' (a well-known folder's tag) would start a comment that
// swallows the rest of the command, so it is always quoted.
void AppendFolderValue(CStr& out, const std::string& value, bool quote) {
  // Tested before the quote flag is used, because double quotes would not stop PowerShell from
  // expanding $ or a backtick.
  if (!IsInertFolderText(value)) {
    AppendSingleQuoted(out, value.c_str());
    return;
  }
  if (!value.empty() && value[0] == '#') quote = true;
  if (quote) out.AppendChar('"');
  out.Append(value.c_str());
  if (quote) out.AppendChar('"');
}

bool KindIs(const char* kind, const char* word) { return strcasecmp(kind, word) == 0; }

}  // namespace

// Turns a list of match expressions into PowerShell text. With a property the result is a filter
// of -like terms joined by -or; without one it is a comma-separated folder list. depth is the
// number of slashes put before a folder name, and a nonzero quoteFlag asks for quotes. Returns 0
// for a null list, which leaves out empty, and for an expression that cannot be put this way,
// after which out may hold the part built so far.
int32_t PSBuildFolderFilter(int32_t version, const CSZList* list, CStr& out,
                            const char* property, int32_t depth, int32_t quoteFlag) {
  out.Empty();
  if (list == nullptr) return 0;
  const bool filter = property != nullptr;
  const int32_t count = list->GetCount();
  int32_t result = 1;
  if (filter && count > 1) out.AppendChar('(');
  for (int32_t index = 0; index < count; index++) {
    const char* expression = list->GetAt(index) != nullptr ? list->GetAt(index) : "";
    const bool quote = quoteFlag != 0 || std::strchr(expression, ' ') != nullptr;
    const size_t length = std::strlen(expression);
    // Only an entry that ends in ')' is read as an expression of the form kind(value); another one
    // is taken as the text itself.
    if (length == 0 || expression[length - 1] != ')') {
      if (filter) {
        std::string literal;
        for (const char* p = expression; *p != '\0'; ++p) {
          literal += *p;
          if (*p == '\'') literal += '\'';
        }
        out.Append(literal.c_str());
      } else {
        AppendFolderValue(out, expression, false);
      }
    } else {
      // The closing bracket is dropped first: "sub(news)" leaves the body "sub(news", and the
      // value after the opening bracket is "news".
      const std::string body(expression, length - 1);
      const char* kind = GetMatchExprKindName(body.c_str(), kMatchOff);
      const size_t open = body.find('(');
      if (open != std::string::npos) {
        std::string value = body.substr(open + 1);
        if (filter) {
          out.AppendFormat("(%s -like '", property);
          std::string pattern;
          if (KindIs(kind, "cmp")) {
            pattern = value;
          } else if (KindIs(kind, "sub")) {
            // With the property Subject, "sub(news)" ends up as (Subject -like '*news*').
            pattern = "*" + value + "*";
          } else if (KindIs(kind, "wild")) {
            if (value.find('?') != std::string::npos) return 0;
            pattern = value;
          } else if (KindIs(kind, "reg") || KindIs(kind, "BOOL") || KindIs(kind, "word")) {
            return 0;
          }
          // Inside the filter's single quotes only a quote character is special.
          CStr quoted;
          AppendSingleQuoted(quoted, pattern.c_str());
          // AppendSingleQuoted adds a quote at each end, but the term already has its own pair.
          // Length - 2 bytes from the second one on leave just the inside, with its inner quotes
          // doubled.
          out.AppendBytes(quoted.GetLength() - 2, quoted.GetTextOrEmpty() + 1);
        } else {
          if (version > 3) {
            // The leading '/' has to go before the table is searched, so that "/Inbox" meets the
            // prefix "Inbox" and becomes "#Inbox#".
            if (!value.empty() && value[0] == '/') value.erase(0, 1);
            for (const WellKnownFolder& folder : kWellKnownFolders) {
              if (strncasecmp(value.c_str(), folder.prefix, std::strlen(folder.prefix)) == 0) {
                value = folder.tag;
              }
            }
          }
          auto pathForm = [&]() {
            std::string text;
            if (depth == 2 && (value.size() < 3 || value[2] != '/')) text = "/";
            AppendFolderValue(out, text + value, quote);
          };
          auto namedForm = [&]() {
            std::string text;
            // For the value "inbox" depth 1 gives "/Inbox" and depth 2 gives "//Inbox".
            if (depth >= 1) text += "/";
            if (depth >= 2) text += "/";
            AppendFolderValue(out, text + Capitalized(value), quote);
          };
          if (KindIs(kind, "cmp")) {
            if (!value.empty() && value[0] == '/') {
              pathForm();
            } else if (version > 3) {
              // Capitalized sees '#' as the first character of a tag, so "#Inbox#" is written as
              // "#inbox#", and AppendFolderValue then quotes it for its '#'.
              AppendFolderValue(out, Capitalized(value), false);
            } else {
              namedForm();
            }
          } else if (KindIs(kind, "sub")) {
            if (version > 3 && !value.empty() && value.back() == '/') value += '*';
            if (!value.empty() && value[0] == '/') {
              pathForm();
            } else {
              namedForm();
            }
          } else if (KindIs(kind, "wild")) {
            if (!value.empty() && value[0] == '*') return 0;
            if (!value.empty() && value.back() == '*') {
              if (value.size() < 2 || value[value.size() - 2] != '/') {
                result = 0;
                break;
              }
              AppendFolderValue(out, value, false);
            }
          } else if (KindIs(kind, "reg") || KindIs(kind, "BOOL") || KindIs(kind, "word")) {
            result = 0;
          }
        }
      }
    }
    // The test for text keeps the list from starting with a comma when the first entries added
    // nothing.
    if (!filter && index + 1 < count && out.IsNotEmpty()) out.AppendChar(',');
    if (filter) {
      out.Append("')");
      if (index + 1 < count) out.Append(" -or ");
    }
  }
  if (result == 0) return 0;
  if (filter && count > 1) out.AppendChar(')');
  return 1;
}

// The last step of a script run. Both ways out return -2 with the reason in error; the parameters
// have no names because none is read, so output stays as it was.
int32_t CPowerShell::RunConsoleCommand(int32_t, const char*, CStr*, int32_t, int32_t) {
  // PowerShell is never installed here (no package of this system's registries carries
  // it), so a run always ends at this check; nothing is ever started.
  if (PowerShellMissing()) return -2;
  error.AssignCString("Could not get Exchange path (PowerShell cannot be run on this system)");
  return -2;
}

// Wraps the script in a command that remembers the execution policy, lifts it, runs the file and
// then sets the remembered policy again. The file must already exist, otherwise error names it and
// -2 is returned.
int32_t CPowerShell::PSRunUnrestricted(int32_t version, const char* scriptPath, CStr* output,
                                       int32_t show, int32_t debug) {
  std::error_code code;
  if (!std::filesystem::exists(scriptPath, code)) {
    error.Format("Can't load %s", scriptPath);
    return -2;
  }
  // A relative name such as "ps.ps1" gets the current folder in front. An absolute one stays as it
  // is, because joining paths lets an absolute right side replace the left.
  std::string absolute = (std::filesystem::current_path(code) / scriptPath).string();
  CStr command("$policy=Get-ExecutionPolicy; Set-ExecutionPolicy Unrestricted; & ");
  AppendSingleQuoted(command, absolute.c_str());
  command.Append("; Set-ExecutionPolicy $policy;");
  return RunConsoleCommand(version, command.GetTextOrEmpty(), output, show, debug);
}

// Writes the script to ps.ps1 in the current folder and runs it. The name is fixed, so scripts
// sharing a folder must run one after another. Returns the result of the run, or -4 when the file
// cannot be written. The caller's script is changed: it gains a line end if it had none.
int32_t CPowerShell::RunExchangeScript(int32_t version, CStr& script, CStr* output,
                                       int32_t show, int32_t debug) {
  if (script.LastChar() != '\n') script.AppendChar('\n');
  // The override files of the debugging tools are left out: a script is code, and the
  // program folder is no place to take code from.
  {
    // The stream lives in a block of its own so that the file is closed before it is run; trunc
    // clears what an earlier run left.
    std::ofstream file("ps.ps1", std::ios::binary | std::ios::trunc);
    if (!file) {
      error.AssignCString("Could not write ps.ps1");
      return -4;
    }
    file.write(script.GetTextOrEmpty(), script.GetLength());
    if (!file.flush()) {
      error.AssignCString("Could not write ps.ps1");
      return -4;
    }
  }
  std::error_code code;
  // A file psdebug.txt in the current folder switches debug on, whatever the caller passed.
  if (debug == 0 && std::filesystem::exists("psdebug.txt", code)) debug = 1;
  const int32_t result = PSRunUnrestricted(version, "ps.ps1", output, show, debug);
  // Only a successful run without debug deletes its script; the others go on to be kept in the
  // logs folder.
  if (result == 0 && debug == 0) {
    std::filesystem::remove("ps.ps1", code);
    return result;
  }
  const char* text = script.GetTextOrEmpty();
  // The first word of the script names the kept file: a failed script that begins with Set-Mailbox
  // asks for the name "failed_Set-Mailbox.ps".
  const std::string word(text, std::strcspn(text, " \"\r\n\t"));
  std::filesystem::create_directories("logs", code);
  CXStr kept;
  const int fd = CreateUniqueFile("./logs", ((result != 0 ? "failed_" : "") + word + ".ps").c_str(),
                                  kept, 0600);
  // CreateUniqueFile has already made a file to reserve the name, and rename puts the script in
  // its place. Only the name is needed, so the descriptor is closed first. If one of the steps
  // fails, the script is removed instead of being left as ps.ps1.
  if (fd < 0 || !FsCloseDescriptor(fd) ||
      std::rename("ps.ps1", kept.Data()) != 0) {
    std::filesystem::remove("ps.ps1", code);
  }
  return result;
}

int32_t CPowerShell::PSSetAnonymousRelay(int32_t version, int32_t grant,
                                         const char* connectorName, CStr* output, int32_t show,
                                         int32_t debug) {
  // Asked before the script is built, so nothing is written to disk when PowerShell is missing.
  if (PowerShellMissing()) return -2;
  CStr script = PSAnonymousRelayScript(grant, connectorName);
  return RunExchangeScript(version, script, output, show, debug);
}

int32_t CPowerShell::PSGrantSystemDatabaseAccess(int32_t version, CStr* output, int32_t show,
                                                 int32_t debug) {
  // Only version 3 has this step. For another version -2 comes back with error unchanged.
  if (PowerShellMissing() || version != 3) return -2;
  CStr script = PSSystemDatabaseAccessScript();
  return RunExchangeScript(version, script, output, show, debug);
}

int32_t CPowerShell::PSSetupJournalMailbox(int32_t version, const CStr& mailbox, CStr* output,
                                           int32_t show, int32_t debug) {
  int32_t result = -2;
  if (PowerShellMissing()) return result;
  // The returned vector lives until the loop ends, so its scripts can be taken by reference and
  // given a line end. The loop does not stop at a failure, and the result is that of the last
  // script.
  for (CStr& script : PSJournalMailboxScripts(version, mailbox.GetTextOrEmpty())) {
    result = RunExchangeScript(version, script, output, show, debug);
  }
  return result;
}

int32_t CPowerShell::PSNewReceiveConnector(int32_t version, const char* name,
                                           const char* bindAddress, int32_t port,
                                           const char* remoteIPRanges, const char* fqdn,
                                           const char* server, int32_t exchangeServers,
                                           CStr* output, int32_t show, int32_t debug) {
  if (PowerShellMissing()) return -2;
  CStr script = PSNewReceiveConnectorScript(name, bindAddress, port, remoteIPRanges, fqdn,
                                            server, exchangeServers);
  return RunExchangeScript(version, script, output, show, debug);
}

// ---- Mailbox export and the item scripts -------------------------------------------

namespace {

// A path of plain path characters as the templates write it (in double quotes when
// quote is set or it holds a blank); any other as one single-quoted literal. Backslash
// escapes mean nothing to PowerShell, so none are added.
void AppendPSPath(CStr& script, const char* path, bool quote) {
  if (path == nullptr) path = "";
  // The wider set lets a path with a drive letter and backslashes through as it is, where
  // AppendPSValue would make a literal of it.
  if (!IsPlainPSValue(path, "@._ -/\\:")) {
    AppendSingleQuoted(script, path);
    return;
  }
  quote = quote || std::strchr(path, ' ') != nullptr;
  if (quote) script.AppendChar('"');
  script.Append(path);
  if (quote) script.AppendChar('"');
}

// Writes local time with the month first and the hour without a leading zero. tm_mon counts from 0
// and tm_year from 1900, hence the two additions. A time that cannot be broken down adds nothing.
void AppendPSDate(CStr& script, TimeValue time) {
  const struct tm* fields = LocalTimeOf(time);
  if (fields == nullptr) return;
  script.AppendFormat("%02ld/%02ld/%ld %ld:%02ld", static_cast<long>(fields->tm_mon + 1),
                      static_cast<long>(fields->tm_mday), static_cast<long>(fields->tm_year + 1900),
                      static_cast<long>(fields->tm_hour), static_cast<long>(fields->tm_min));
}

bool HasEntries(const CSZList* list) { return list != nullptr && list->GetCount() > 0; }

// Ends in "; " so that the builders can put their first command straight behind it.
constexpr char kExportSnapin[] = "Add-PSSnapin Microsoft.Exchange.Management.PowerShell.E2010; ";

}  // namespace

// Version 4 gives the rights to the user who runs the script, in one line. Version 3 gives them to
// the system account in two scripts. Another version gets an empty list, so a loop over the result
// does nothing.
std::vector<CStr> PSExportRightsScripts(int32_t version, const char* mailbox) {
  std::vector<CStr> scripts;
  if (version == 4) {
    CStr script(kExportSnapin);
    script.Append(
        "Add-AdPermission -identity 'Mailbox Database' -AccessRights GenericAll "
        "-User:$env:UserName; Add-MailboxPermission -identity (Get-User ");
    AppendPSValue(script, mailbox, '\'');
    script.Append(
        ").Identity -Accessrights FULLACCESS -User (Get-User $env:UserName).Identity;"
        "New-ManagementRoleAssignment -Role \"Mailbox Import Export\" -User:$env:UserName; "
        "New-ManagementRoleAssignment -Role:ApplicationImpersonation -User:$env:UserName; "
        "Add-ADPermission -Identity (Get-ExchangeServer).Identity -User $env:UserName "
        "-extendedRight ms-Exch-EPI-Impersonation; Add-ADPermission -Identity (Get-User ");
    AppendPSValue(script, mailbox, 0);
    script.Append(").Identity -User $env:UserName -ExtendedRights ms-Exch-EPI-May-Impersonate\n");
    scripts.push_back(script);
  } else if (version == 3) {
    scripts.emplace_back(
        "Add-AdPermission -identity 'Mailbox Database' -AccessRights GenericAll -user "
        "'NT AUTHORITY\\SYSTEM'\n");
    CStr script("Add-MailboxPermission -identity ");
    AppendPSValue(script, mailbox, '\'');
    script.Append(" -Accessrights FULLACCESS -User 'NT AUTHORITY\\SYSTEM'\n");
    scripts.push_back(script);
  }
  return scripts;
}

// Removes the request of the fixed name before making a new one under that name, so that an
// earlier export does not stand in the way. A time of 0 leaves that end of the period open.
CStr PSMailboxExportRequestScript(const char* mailbox, TimeValue startTime, TimeValue endTime,
                                  int64_t minimumSize, int64_t maximumSize,
                                  const CSZList* subjectInclude, const CSZList* subjectExclude,
                                  const CSZList* folderInclude, const CSZList* folderExclude,
                                  const char* pstPath) {
  CStr script(kExportSnapin);
  script.Append(
      "Get-MailboxExportRequest -Name 'BrindlowExport0' | Remove-MailboxExportRequest "
      "-Confirm:$false; New-MailboxExportRequest -Mailbox ");
  AppendPSValue(script, mailbox, '\'');
  script.Append(" -Name 'BrindlowExport0'");
  CStr text;
  PSBuildFolderFilter(4, folderInclude, text, nullptr, 0, 1);
  // "*" alone means all folders, which is what leaving the option out gives as well.
  if (text.IsNotEmpty() && std::strcmp(text.GetTextOrEmpty(), "*") != 0) {
    script.Append(" -IncludeFolders ");
    script.AppendCStr(text);
  }
  // text can be used again because PSBuildFolderFilter empties it first; the included folders do
  // not reach this list.
  PSBuildFolderFilter(4, folderExclude, text, nullptr, 0, 1);
  if (text.IsNotEmpty()) {
    script.Append(" -ExcludeFolders ");
    script.AppendCStr(text);
  }
  if (startTime != 0 || endTime != 0 || HasEntries(subjectInclude) || HasEntries(subjectExclude)) {
    CStr filter;
    // Puts " -and " before each clause but the first and returns the filter to append to, so it
    // should be called only when a clause really follows.
    auto clause = [&filter]() -> CStr& {
      if (filter.IsNotEmpty()) filter.Append(" -and ");
      return filter;
    };
    // One bound becomes two tests joined by -and, so an item must meet it with both its received
    // and its sent time.
    auto dates = [&](const char* comparison, TimeValue time) {
      CStr& out = clause();
      out.AppendFormat("((Received  %s \"", comparison);
      AppendPSDate(out, time);
      out.AppendFormat("\") -and (Sent %s \"", comparison);
      AppendPSDate(out, time);
      out.Append("\"))");
    };
    if (startTime != 0) dates("-gt", startTime);
    if (endTime != 0) dates("-lt", endTime);
    if (minimumSize != 0) clause().AppendFormat("(Size  -gt %lld)", static_cast<long long>(minimumSize));
    if (maximumSize != 0) {
      clause().AppendFormat("(Size  -lt %lld)", static_cast<long long>(maximumSize * 1000));
    }
    // The result is asked for before clause() is called: a null list gives 0 and so leaves no
    // stray " -and " behind.
    if (PSBuildFolderFilter(4, subjectInclude, text, "Subject", 1, 1) == 1) {
      clause().AppendCStr(text);
    }
    if (PSBuildFolderFilter(4, subjectExclude, text, "Subject", 1, 1) == 1) {
      CStr& out = clause();
      out.Append(" -not ");
      out.AppendCStr(text);
    }
    script.Append(" -ContentFilter {");
    script.AppendCStr(filter);
    script.AppendChar('}');
  }
  script.Append(" -ExcludeDumpster:$true  -FilePath ");
  AppendPSPath(script, pstPath, false);
  script.AppendChar('\n');
  return script;
}

// Serves both halves of a version 3 export. With deleteContent set the target path is left out and
// -DeleteContent is added, while the dates and folders are written the same way, so both commands
// select by the same rules.
CStr PSExportMailboxScript(const char* mailbox, TimeValue startTime, TimeValue endTime,
                           const CSZList* folderInclude, const CSZList* folderExclude,
                           const char* pstPath, int32_t deleteContent) {
  CStr script("Export-Mailbox -Identity ");
  AppendPSValue(script, mailbox, 0);
  if (deleteContent == 0) {
    script.Append(" -PSTFolderPath ");
    AppendPSPath(script, pstPath, false);
  }
  script.Append(" -confirm:$false");
  if (startTime != 0) {
    script.Append(" -StartDate \"");
    AppendPSDate(script, startTime);
    script.AppendChar('"');
  }
  if (endTime != 0) {
    script.Append(" -EndDate \"");
    AppendPSDate(script, endTime);
    script.AppendChar('"');
  }
  CStr text;
  PSBuildFolderFilter(3, folderExclude, text, nullptr, 1, 1);
  if (text.IsNotEmpty()) {
    script.Append(" -ExcludeFolders ");
    script.AppendCStr(text);
  }
  if (PSBuildFolderFilter(3, folderInclude, text, nullptr, 1, 1) == 1 &&
      std::strcmp(text.GetTextOrEmpty(), "*") != 0) {
    script.Append(" -IncludeFolders ");
    script.AppendCStr(text);
  }
  if (deleteContent != 0) script.Append(" -DeleteContent:$true");
  return script;
}

// Takes no folder or date, so it addresses the whole mailbox, and it switches the confirmation
// off.
CStr PSDeleteMailboxContentScript(const char* mailbox) {
  CStr script("Search-Mailbox -Identity ");
  AppendPSValue(script, mailbox, '\'');
  script.Append(" -Confirm:$false -Force -DeleteContent\n");
  return script;
}

// Reads an entry that is either a plain folder name or of the form kind(value). "sub(Inbox/)"
// gives the folder "Inbox" with subFolders set. Without a closing bracket the rest of the text is
// the value. False means that the entry names no single folder, being empty or "*"; folder and
// subFolders are written in that case too.
bool PSItemsFolder(const char* entry, std::string& folder, bool& subFolders) {
  folder = entry != nullptr ? entry : "";
  subFolders = false;
  const size_t open = folder.find('(');
  if (open != std::string::npos) {
    const size_t close = folder.rfind(')');
    folder = close != std::string::npos && close > open ? folder.substr(open + 1, close - open - 1)
                                                        : folder.substr(open + 1);
  }
  if (folder.empty() || folder == "*") return false;
  if (folder.back() == '/') {
    // An entry of "/" becomes an empty folder and still returns true; PSItemsScript then leaves
    // out -SourceFolder.
    folder.erase(folder.rfind('/'));
    subFolders = true;
  }
  return true;
}

// The leading ". " makes PowerShell run the file in the current scope. A null target, as for
// deletion, leaves -TargetFolder out.
CStr PSItemsScript(const char* scriptPath, const char* libraryPath, const char* mailbox,
                   const std::string& folder, bool subFolders, const char* target) {
  CStr script(". ");
  AppendPSPath(script, scriptPath, true);
  script.Append(" -EWSManagedApiPath ");
  AppendPSPath(script, libraryPath, true);
  script.Append(" -Mailbox ");
  AppendPSValue(script, mailbox, 0);
  if (!folder.empty()) {
    script.Append(" -SourceFolder ");
    AppendPSValue(script, folder.c_str(), 0);
  }
  if (target != nullptr) {
    script.Append(" -TargetFolder ");
    AppendPSValue(script, target, 0);
  }
  script.Append(subFolders ? " -impersonate $true  -ProcessSubFolders $true"
                           : " -impersonate $true  -ProcessSubFolders $false");
  return script;
}

// Returns -2 without PowerShell and -5 for a version other than 3 or 4, before anything is run.
// The rights come first because the export depends on them; their results are not passed on, so
// the value returned speaks for the mailbox commands alone. Version 4 creates an export request,
// version 3 exports directly.
int32_t CPowerShell::PSGrantExportRights(int32_t version, const char* mailbox, TimeValue startTime,
                                         TimeValue endTime, int64_t minimumSize,
                                         int64_t maximumSize, const CSZList* subjectInclude,
                                         const CSZList* subjectExclude,
                                         const CSZList* folderInclude,
                                         const CSZList* folderExclude, int32_t grant,
                                         int32_t deleteAfter, const char* pstPath, CStr* output,
                                         int32_t show, int32_t debug) {
  if (PowerShellMissing()) return -2;
  if (version != 3 && version != 4) return -5;
  if (grant != 0) {
    for (CStr& script : PSExportRightsScripts(version, mailbox)) {
      RunExchangeScript(version, script, output, show, debug);
    }
  }
  if (version == 4) {
    CStr script = PSMailboxExportRequestScript(mailbox, startTime, endTime, minimumSize, maximumSize,
                                               subjectInclude, subjectExclude, folderInclude,
                                               folderExclude, pstPath);
    return RunExchangeScript(version, script, output, show, debug);
  }
  CStr script = PSExportMailboxScript(mailbox, startTime, endTime, folderInclude, folderExclude,
                                      pstPath, 0);
  int32_t result = RunExchangeScript(version, script, output, show, debug);
  if (deleteAfter != 0) {
    script = PSExportMailboxScript(mailbox, startTime, endTime, folderInclude, folderExclude,
                                   pstPath, 1);
    result = RunExchangeScript(version, script, output, show, debug);
  }
  return result;
}

// Runs one script for each entry that names a folder, and folders must not be null; both callers
// see to that with HasEntries. The result stays -2 when no script was run and is otherwise that of
// the last one.
int32_t CPowerShell::RunItemScripts(int32_t version, const char* scriptName, const char* mailbox,
                                    const CSZList* folders, const char* target, CStr* output,
                                    int32_t show, int32_t debug) {
  char here[kFsPathMax];
  if (!FsGetCurrentDirectory(here, sizeof here)) here[0] = '\0';
  const std::string folder = std::string(here) + "/ps/";
  const std::string scriptPath = folder + scriptName;
  const std::string libraryPath = folder + "Microsoft.Exchange.WebServices.dll";
  int32_t result = -2;
  for (int32_t index = 0; index < folders->GetCount(); index++) {
    std::string source;
    bool subFolders = false;
    if (!PSItemsFolder(folders->GetAt(index), source, subFolders)) continue;
    FileStatus status;
    // Both files are looked for before a script is built, so error can name the missing one. The
    // loop then goes on, and a later entry runs if the files have appeared by then.
    if (FsStat(scriptPath.c_str(), &status) != FsError::kNone) {
      error.Format("Can't load %s", scriptPath.c_str());
      continue;
    }
    if (FsStat(libraryPath.c_str(), &status) != FsError::kNone) {
      error.Format("Can't load %s", libraryPath.c_str());
      continue;
    }
    CStr script = PSItemsScript(scriptPath.c_str(), libraryPath.c_str(), mailbox, source,
                                subFolders, target);
    result = RunExchangeScript(version, script, output, show, debug);
  }
  return result;
}

// Returns -1 without PowerShell and 0, with nothing run, for a version other than 4. Take care
// with the list: a null or empty one does not mean nothing to delete but, like an entry "*", the
// content of the whole mailbox.
int32_t CPowerShell::PSDeleteItems(int32_t version, const char* mailbox, const CSZList* folders,
                                   CStr* output, int32_t show, int32_t debug) {
  if (PowerShellMissing()) return -1;
  if (version != 4) return 0;
  if (!HasEntries(folders) || folders->ContainsExact("*")) {
    CStr script = PSDeleteMailboxContentScript(mailbox);
    return RunExchangeScript(version, script, output, show, debug);
  }
  return RunItemScripts(version, "DeleteItems.ps1", mailbox, folders, nullptr, output, show, debug);
}

// Unlike deletion, a move needs named folders and a target: an empty list, an entry "*" or a
// missing target gives -1 and nothing is run.
int32_t CPowerShell::PSMoveItems(int32_t version, const char* mailbox, const CSZList* folders,
                                 const char* target, CStr* output, int32_t show, int32_t debug) {
  if (PowerShellMissing()) return -1;
  if (version != 4) return 0;
  if (target == nullptr || *target == '\0' || !HasEntries(folders) || folders->ContainsExact("*")) {
    return -1;
  }
  return RunItemScripts(version, "MoveItems.ps1", mailbox, folders, target, output, show, debug);
}
