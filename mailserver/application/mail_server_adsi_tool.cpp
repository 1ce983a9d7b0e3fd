// "-adsi <command> [-d domain] [-m machine] [-a admin] [-p password] [-f filter]
// [-i Exchange instance] [-s SMTP instance, 1] [-sm smart host] [-b bindings]
// [-j journal account]": the directory client's tool, logged to logs/adsi.log.
//   listusers     the directory's users with the filter, one line each;
//   exchangeinfo  every Exchange server with its version, smart host, bindings, journal
//                 recipient and hub flag (the chosen instance marked "SELECTED");
//   exchangeset   the chosen server's smart host, bindings and journal recipient, each
//                 when given;
//   pickobject    loads and releases the client;
//   other         the usage text.
// Without "-p" the account of the user import is taken from the settings (when no other
// admin is named).
//
// Security: the log's "Command Line:" line shows the value after "-p" as "********";
// no password reaches the log or the console otherwise.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "mailserver/application/mail_server_app.h"
#include "shared/app/config/config.h"
#include "shared/storage/logs/log_file.h"
#include "shared/users/adsi_client.h"
#include "shared/users/user_database.h"

namespace {

// Runs one directory command from the command line and reports its outcome to the "adsi" log.
// ADSITool settles the account, loads the client and packs both with the target parameters into an
// ADSIToolCall, which it hands to ListUsers, ExchangeInfo or ExchangeSet by the command word.
// Those make their client calls with it and log a success or, for a result other than
// kADSISuccess, the detail text and the code. The client must be loaded before a command runs and
// is unloaded after it, inside the BeginDirectoryTool and EndDirectoryTool pair.
constexpr char kADSIUsage[] =
    "\n-adsi <command>\n"
    "-adsi listusers -d <domain> -m <machine> -a <admin> -p <password> -f <filter> \n"
    "-adsi exchangeinfo -d <domain> -m <machine> -a <admin> -p <password> -s <smtpsvc> \n"
    "-adsi exchangeset -d <domain> -m <machine> -a <admin> -p <password> -s <smtpsvc> -sm <smarthost> -b "
    "<bindings> -j <journalaccount>\n"
    "-adsi pickobject\n";
// The same eight characters whatever the password is, so the log does not show its length either.
constexpr char kHiddenPassword[] = "********";

// The arguments joined with blanks, the value after "-p" hidden.
void CommandLineText(const CSZList& arguments, CStr& out) {
  // Appends to out without clearing it, so the caller passes an empty string.
  for (int32_t i = 0; i < arguments.GetCount(); i++) {
    if (i > 0) out.AppendChar(' ');
    // Looks back one argument: "-a ann -p abc" becomes "-a ann -p ********". Case is ignored, so
    // the value after "-P" is hidden too. The test for i > 0 comes first because index 0 has no
    // predecessor.
    const bool hidden = i > 0 && strcasecmp(arguments.GetAt(i - 1), "-p") == 0;
    out.Append(hidden ? kHiddenPassword : arguments.GetAt(i));
  }
}

// "<what> error: <detail> <code>", the form of every failed step.
void LogFailure(CLogFile& log, const char* what, const CStr& detail, int32_t result) {
  // The cast matches %ld: an int32_t passed through variable arguments must not be read as a long.
  log.Printf(kLogKindError, kLogLevelCritical, "%s error: %s %ld", what, detail.GetTextOrEmpty(),
             static_cast<long>(result));
}

// The directory's parameters of one run.
struct ADSIToolCall {
  // The call borrows everything it holds: the client, the log and the texts belong to ADSITool and
  // must outlive it.
  CADSIClient& client;
  CLogFile& log;
  // Null when the option was not given; it goes to the client as it is.
  const char* domain;
  const char* machine;
  // Null, never an empty text, when no account is known; the password follows the same rule.
  const char* admin;
  const char* password;
  // Zero-based position in the server list, the number that exchangeinfo prints in its first
  // brackets; 0 without "-i".
  int32_t instance;
  int32_t smtpInstance;
};

// Collects the whole listing in one string and logs it as a single entry, so a failed import
// leaves only the error line and no partial list.
void ListUsers(ADSIToolCall& call, const char* filter) {
  std::unique_ptr<CDirectoryUserList> users;
  CStr detail;
  uint32_t systemError = 0;
  const int32_t result = call.client.ImportADUsers(call.domain, call.machine, call.admin, call.password, filter,
                                                   users, detail, systemError, nullptr);
  if (result != kADSISuccess) {
    call.log.Printf(kLogKindError, kLogLevelCritical, "listusers ADSI Error %s %ld 0x%x %s", ADSIResultText(result),
                    static_cast<long>(result), systemError, detail.GetTextOrEmpty());
    return;
  }
  CStr lines;
  // A null list counts as empty: the success line is then logged with no users after it.
  for (size_t i = 0; users != nullptr && i < users->size(); i++) {
    const CDirectoryUser& user = *(*users)[i];
    // The line break comes before each user, so the first one starts below the "listusers
    // Success:" heading.
    lines.AppendFormat("\n%s (\"%s\") DN %s", user.name.GetTextOrEmpty(), user.displayName.GetTextOrEmpty(),
                       user.distinguishedName.GetTextOrEmpty());
    const CSZList* addresses = user.GetAddresses();
    if (addresses != nullptr && addresses->GetCount() > 0) {
      lines.Append(" [");
      for (int32_t a = 0; a < addresses->GetCount(); a++) {
        if (a > 0) lines.AppendChar(',');
        lines.Append(addresses->GetAt(a));
      }
      lines.AppendChar(']');
    }
  }
  call.log.Printf(kLogKindMessage, kLogLevelCritical, "listusers Success: %s", lines.GetTextOrEmpty());
}

// Lists the servers, then asks five things of each one. A failed list ends the command, while a
// failed question is only logged, so the remaining questions and servers still get their turn.
void ExchangeInfo(ADSIToolCall& call) {
  // Two parallel lists: entry i of both belongs to the same server.
  CSZList dns;
  CSZList names;
  CStr detail;
  int32_t result = call.client.ListExchangeServers(call.domain, call.machine, call.admin, call.password, dns,
                                                   names, detail);
  if (result != kADSISuccess) {
    call.log.Printf(kLogKindError, kLogLevelCritical, "Couldn't get Exchange server list: %s %ld",
                    detail.GetTextOrEmpty(), static_cast<long>(result));
    return;
  }
  for (int32_t i = 0; i < names.GetCount(); i++) {
    // With "-i 1" and two servers the lines begin "[0][]" and "[1][SELECTED]". An index beyond the
    // list marks no server. If dns is shorter than names, the parentheses stay empty instead of
    // reading past its end.
    call.log.Printf(kLogKindMessage, kLogLevelCritical, "Exchange Instance [%ld][%s]: '%s' (%s)",
                    static_cast<long>(i), i == call.instance ? "SELECTED" : "", names.GetAt(i),
                    i < dns.GetCount() ? dns.GetAt(i) : "");
    CStr versionText;
    int32_t version = 0;
    // Asks for server i, not for call.instance: the selection affects only the mark above.
    result = call.client.GetExchangeServerVersion(call.domain, call.machine, call.admin, call.password, i,
                                                  versionText, version, detail);
    if (result == kADSISuccess) {
      call.log.Printf(kLogKindMessage, kLogLevelCritical, "\tExchange version: '%s' %ld", versionText.GetTextOrEmpty(),
                      static_cast<long>(version));
    } else {
      // The leading tab puts the failure under its server, in line with the successful answers.
      LogFailure(call.log, "\tExchange version", detail, result);
    }
    int32_t smartHostType = 0;
    CStr smartHost;
    result = call.client.GetSendConnectorSettings(call.domain, call.machine, call.admin, call.password, i,
                                                  call.smtpInstance, smartHostType, smartHost, detail);
    if (result == kADSISuccess) {
      call.log.Printf(kLogKindMessage, kLogLevelCritical, "\tExchange smarthost: '%s' %ld", smartHost.GetTextOrEmpty(),
                      static_cast<long>(smartHostType));
    } else {
      LogFailure(call.log, "\tExchange smarthost", detail, result);
    }
    // Made anew for each server, so no binding of the previous one can show up here.
    CSZList bindings;
    result = call.client.GetExchangeServerBindings(call.domain, call.machine, call.admin, call.password, i,
                                                   call.smtpInstance, bindings, detail);
    if (result == kADSISuccess) {
      CStr joined;
      bindings.Join(joined, ",", false, false);
      call.log.Printf(kLogKindMessage, kLogLevelCritical, "\tExchange bindings: %s", joined.GetTextOrEmpty());
    } else {
      LogFailure(call.log, "\tExchange bindings", detail, result);
    }
    CStr journal;
    int32_t heuristics = 0;
    result = call.client.GetExchangeJournalRecipient(call.domain, call.machine, call.admin, call.password, i, journal,
                                                     heuristics, detail);
    if (result == kADSISuccess) {
      call.log.Printf(kLogKindMessage, kLogLevelCritical, "\tExchange journal: %s %ld", journal.GetTextOrEmpty(),
                      static_cast<long>(heuristics));
    } else {
      LogFailure(call.log, "\tExchange journal", detail, result);
    }
    int32_t hub = 0;
    // Despite the method's name, the answer used here is the integer hub, printed as a flag.
    result = call.client.GetExchangeVersionText(call.domain, call.machine, call.admin, call.password, i,
                                                call.smtpInstance, hub, detail);
    if (result == kADSISuccess) {
      call.log.Printf(kLogKindMessage, kLogLevelCritical, "\tExchange hub: %s", hub != 0 ? "TRUE" : "FALSE");
    } else {
      LogFailure(call.log, "\tExchange hub", detail, result);
    }
  }
}

// Changes the chosen server in up to three independent steps. A failed step is logged and the next
// is still tried, so one run may apply some settings and not others.
void ExchangeSet(ADSIToolCall& call, const char* smartHost, const char* bindings, const char* journal) {
  CStr versionText;
  CStr detail;
  int32_t version = 0;
  // Comes first because the smart host call needs the version number; if it cannot be read, the
  // command ends before anything is changed.
  int32_t result = call.client.GetExchangeServerVersion(call.domain, call.machine, call.admin, call.password,
                                                        call.instance, versionText, version, detail);
  if (result != kADSISuccess) {
    LogFailure(call.log, "Exchange version", detail, result);
    return;
  }
  // Null means the option was absent and the setting stays untouched.
  if (smartHost != nullptr) {
    result = call.client.SetSendConnectorSmartHost(call.domain, call.machine, call.admin, call.password, call.instance,
                                                   version, call.smtpInstance, smartHost, detail);
    if (result == kADSISuccess) {
      call.log.Printf(kLogKindMessage, kLogLevelCritical, "Exchange smarthost set to: '%s'", smartHost);
    } else {
      LogFailure(call.log, "Exchange smarthost set", detail, result);
    }
  }
  if (bindings != nullptr) {
    // Takes the bindings as the one text from the command line, whereas reading them back gives a
    // list.
    result = call.client.SetExchangeServerBindings(call.domain, call.machine, call.admin, call.password, call.instance,
                                                   call.smtpInstance, bindings, detail);
    if (result == kADSISuccess) {
      call.log.Printf(kLogKindMessage, kLogLevelCritical, "Exchange bindings set to: %s", bindings);
    } else {
      LogFailure(call.log, "Exchange bindings set", detail, result);
    }
  }
  if (journal != nullptr) {
    result = call.client.SetExchangeJournalRecipient(call.domain, call.machine, call.admin, call.password,
                                                     call.instance, journal, detail);
    if (result == kADSISuccess) {
      call.log.Printf(kLogKindMessage, kLogLevelCritical, "Exchange journal set to: %s", journal);
    } else {
      LogFailure(call.log, "Exchange journal set", detail, result);
    }
  }
}

}  // namespace

// Returns 1 for every outcome, an unknown command or a failed call included; the log tells them
// apart.
int32_t CMailServerApp::ADSITool() {
  CLogFile log("adsi", false, true, false);
  CStr commandLine;
  CommandLineText(GetArguments(), commandLine);
  log.Printf(kLogKindMessage, kLogLevelCritical, "Command Line: %s", commandLine.GetTextOrEmpty());
  // The word after "-adsi". A missing one becomes an empty text, which strcasecmp can take and
  // which leads to the usage text.
  const char* command = ToolArgument(2) != nullptr ? ToolArgument(2) : "";

  CStr admin(NamedToolArgument("-a") != nullptr ? NamedToolArgument("-a") : "");
  // Lets the account be typed with a slash: "EXAMPLE/ann" becomes "EXAMPLE\ann". It must happen
  // before the comparison with the configured admin. The null test covers a string without a
  // buffer.
  for (char* at = admin.GetData(); at != nullptr && *at != 0; at++) {
    if (*at == '/') *at = '\\';
  }
  CStr password(NamedToolArgument("-p") != nullptr ? NamedToolArgument("-p") : "");
  BeginDirectoryTool();
  // Tests whether the option is present, not whether it has a value: an empty "-p" still keeps the
  // settings from being read.
  if (NamedToolArgument("-p") == nullptr && GetSchemaRoot() != nullptr) {
    CStr configuredAdmin;
    CStr configuredPassword;
    Configuration().GetString(GetSchemaRoot(), "users:userimportadmin", configuredAdmin, nullptr, -1, -1);
    Configuration().GetEncrypted(GetSchemaRoot(), "users:userimportadminpass", configuredPassword, nullptr, -1, -1);
    // The stored password is used only with the account it belongs to: without "-a" both come from
    // the settings, and with the same name, in any case, only the password does.
    if (admin.GetLength() == 0) {
      admin = configuredAdmin;
      password = configuredPassword;
      log.Write(kLogKindMessage, kLogLevelCritical, "Using admin and password from config file");
    } else if (strcasecmp(admin.GetTextOrEmpty(), configuredAdmin.GetTextOrEmpty()) == 0) {
      password = configuredPassword;
      log.Write(kLogKindMessage, kLogLevelCritical, "Using password from config file");
    } else {
      // Only a warning: the run goes on, and the client gets a null password.
      log.Write(kLogKindWarning, kLogLevelCritical, "Admin differs from config file, and no password provided");
    }
  }

  CADSIClient client;
  client.Load();
  // Without a user database the client keeps the transport it started with.
  if (GetUserDatabase() != nullptr) {
    client.SetTransport(GetUserDatabase()->GetLDAPTransport(), GetUserDatabase()->GetLDAPCAFile());
  }
  const char* instanceText = NamedToolArgument("-i");
  const char* smtpText = NamedToolArgument("-s");
  // The values follow the order of the struct's fields. Text that is no number becomes 0 through
  // atoi, so "-i x" selects the first server.
  ADSIToolCall call{client,
                    log,
                    NamedToolArgument("-d"),
                    NamedToolArgument("-m"),
                    admin.GetLength() > 0 ? admin.GetTextOrEmpty() : nullptr,
                    password.GetLength() > 0 ? password.GetTextOrEmpty() : nullptr,
                    instanceText != nullptr ? std::atoi(instanceText) : 0,
                    smtpText != nullptr ? std::atoi(smtpText) : 1};
  if (strcasecmp(command, "listusers") == 0) {
    ListUsers(call, NamedToolArgument("-f"));
  } else if (strcasecmp(command, "exchangeinfo") == 0) {
    ExchangeInfo(call);
  } else if (strcasecmp(command, "exchangeset") == 0) {
    ExchangeSet(call, NamedToolArgument("-sm"), NamedToolArgument("-b"), NamedToolArgument("-j"));
  } else if (strcasecmp(command, "pickobject") != 0) {
    // Reached by an empty or unknown command; pickobject skips it, as loading and unloading the
    // client is all it does.
    log.WriteLines(kLogKindMessage, kLogLevelCritical, "", (std::string("Usage: ") + kADSIUsage).c_str());
  }
  client.Unload();
  EndDirectoryTool();
  return 1;
}
