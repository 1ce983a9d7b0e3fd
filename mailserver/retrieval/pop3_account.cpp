// CPOP3Account (see pop3_account.h): loading from the settings and from a user record,
// routes, recipients, and the account's busy and checked state.
#include "mailserver/retrieval/pop3_account.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "mailserver/retrieval/imap_client.h"
#include "mailserver/retrieval/pop3_client.h"
#include "mailserver/retrieval/pop3_manager.h"
#include "mailserver/spam/builtin_lists.h"
#include "shared/app/config/config.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/addresses/email_address.h"
#include "shared/email/message/email.h"
#include "shared/storage/logs/log_file.h"
#include "shared/users/user.h"

namespace {

// Fills a mail download account from the indexed system settings or from a user record, and then
// tells whether it is busy, when it was last checked and how a recipient is added to a message.
// Both loaders compare new values with those held and gather the outcome in one changed flag: a
// change sets lastCheck to 0, otherwise it is taken from the time of the UID cache file. The cache
// paths are built from the login user and the host, so both must be set first. IsBusy and
// MarkChecked share the busy flag.
constexpr int32_t kTrimmedFoldersFrom = 9;
constexpr int32_t kSecondsPerDay = 86400;
// The expiry of a deleting account's cache: every stored message counts as expired.
constexpr int32_t kDeleteAnyAge = -1;

// The setting "pop3reader:account:<key>" at the account's index.
std::string AccountKey(const char* key) { return std::string("pop3reader:account:") + key; }

std::string Trimmed(const std::string& text) {
  const size_t start = text.find_first_not_of(" \t\r\n");
  // Blank text must leave here, because substr would throw on a start of npos.
  if (start == std::string::npos) return "";
  return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

// Pieces of text between any of the separators; empty pieces are dropped.
std::unique_ptr<CSZList> Split(const char* text, const char* separators) {
  auto list = std::make_unique<CSZList>();
  std::string piece;
  // The loop also visits the terminator, which adds the last piece. With comma and space as
  // separators, "a, b" gives a and b: the space after the comma finds an empty piece and adds
  // nothing.
  for (const char* c = text != nullptr ? text : ""; ; ++c) {
    if (*c == 0 || std::strchr(separators, *c) != nullptr) {
      if (!piece.empty()) list->Add(piece.c_str());
      piece.clear();
      if (*c == 0) break;
    } else {
      piece += *c;
    }
  }
  return list;
}

// A domain entry as stored: "*" for every domain, else without leading '*' and '@'.
std::string DomainEntry(const char* text) {
  std::string entry = Trimmed(text != nullptr ? text : "");
  // Both forms of "every domain" are tested before the stripping below, which would leave nothing
  // of them. "*@example.com" passes on and becomes example.com.
  if (entry == "*" || entry == "*@*") return "*";
  const size_t start = entry.find_first_not_of("*@");
  return start == std::string::npos ? "" : entry.substr(start);
}

// Returns true only when the text differs, so callers can gather changes. A null value compares as
// empty text, and an equal value leaves the field unassigned.
bool SetText(CStr& field, const char* value) {
  if (std::strcmp(field.GetTextOrEmpty(), value != nullptr ? value : "") == 0) return false;
  field.AssignCString(value);
  return true;
}

template <class T>
bool SetValue(T& field, T value) {
  if (field == value) return false;
  field = value;
  return true;
}

// Null and an empty list count as equal. Entries are compared by position and letter case, so the
// same entries in another order are a difference.
bool ListsDiffer(const CSZList* first, const CSZList* second) {
  const int32_t count = first != nullptr ? first->GetCount() : 0;
  if (count != (second != nullptr ? second->GetCount() : 0)) return true;
  for (int32_t index = 0; index < count; index++) {
    if (std::strcmp(first->GetAt(index), second->GetAt(index)) != 0) return true;
  }
  return false;
}

// The whole host name must match, in any letter case; a subdomain of a listed host does not.
bool IsNoApopHost(const char* server) {
  for (const char* host : kPop3HostsWithoutApop) {
    if (strcasecmp(host, server) == 0) return true;
  }
  return false;
}

bool FieldIsOn(CUser& user, const char* name) { return user.GetFieldBool(name); }

}  // namespace

const char* CPOP3Account::ProtocolName() const {
  if (protocol == kImapProtocol) return endpoint.ssl != 0 ? "IMAP SSL" : "IMAP";
  return endpoint.ssl != 0 ? "POP3 SSL" : "POP3";
}

int32_t CPOP3Account::StandardPort() const {
  if (protocol == kImapProtocol) return endpoint.ssl != 0 ? 993 : 143;
  return endpoint.ssl != 0 ? 995 : 110;
}

const char* CPOP3Account::AccountName() const {
  return userAccount ? email.GetTextOrEmpty() : login.userName.GetTextOrEmpty();
}

void CPOP3Account::SetCachePaths() {
  CXStr path;
  BuildUidCachePath(kUidCacheFolder, login.userName.GetTextOrEmpty(), endpoint.host.GetTextOrEmpty(), path);
  uidCache.SetPaths(path.GetTextOrEmpty());
  // The cache is left alone while a job for the account still runs or removeMark is set. IsBusy
  // may clear an outdated busy flag on the way.
  if (!IsBusy() && !removeMark) uidCache.Reset();
}

std::unique_ptr<CSZList> CPOP3Account::NormaliseFolders(std::unique_ptr<CSZList> list) {
  if (list == nullptr || list->GetCount() == 0) return nullptr;
  auto normalised = std::make_unique<CSZList>();
  for (int32_t index = 0; index < list->GetCount(); index++) {
    // The index is the position in the given list, counted before sorting. " Work" at index 3
    // keeps its space, at index 9 it becomes "Work".
    const std::string name = index >= kTrimmedFoldersFrom ? Trimmed(list->GetAt(index)) : list->GetAt(index);
    if (!name.empty()) normalised->Add(name.c_str());
  }
  // ListsDiffer compares by position, so sorting here keeps a mere reordering of the folders from
  // counting as a change.
  normalised->SortUnique(true);
  // An empty result becomes null, so the caller gets either no list or one with at least one name.
  return normalised->GetCount() > 0 ? std::move(normalised) : nullptr;
}

bool CPOP3Account::SetFolders(std::unique_ptr<CSZList> list) {
  // The comparison must come before the move, which replaces the old list.
  const bool changed = ListsDiffer(folders.get(), list.get());
  folders = std::move(list);
  return changed;
}

// The table is rebuilt on each call, even from equal lines; the comparison with raw decides only
// the return value. It has to run before raw takes the new lines. The table is null when no line
// gives a usable route.
bool CPOP3Account::LoadRoutes(std::unique_ptr<CSZList> lines, std::unique_ptr<CWildcardNameTable>& table,
                              std::unique_ptr<CSZList>& raw) {
  const bool changed = ListsDiffer(raw.get(), lines.get());
  table.reset();
  if (lines != nullptr) {
    auto built = std::make_unique<CWildcardNameTable>(kRouteBuckets);
    for (int32_t index = 0; index < lines->GetCount(); index++) {
      const char* line = lines->GetAt(index);
      const char* colon = std::strchr(line, ':');
      // A line without a colon, or with nothing after it, makes no route but still stays in raw
      // and so takes part in the next comparison.
      if (colon == nullptr || colon[1] == 0) continue;
      std::unique_ptr<CSZList> targets = Split(colon + 1, ", \t");
      if (targets->GetCount() == 0) continue;
      built->Add(Trimmed(std::string(line, static_cast<size_t>(colon - line))).c_str(), std::move(targets));
    }
    if (built->GetCount() > 0) table = std::move(built);
  }
  raw = std::move(lines);
  return changed;
}

// Loads in stages: catch-all domains, routes, cache settings, recipient, then login, server,
// action and export. The result is true only when there is a target address, a login name and no
// export folder that failed. Past the enable check there is no early return, so the domains at the
// end are replaced even for an unusable account.
bool CPOP3Account::LoadFromSettings(int32_t index, CConfig& config, CXMLNode* schema, const char* defaultServer,
                                    int32_t defaultPort, CLogFile* newLog) {
  log = newLog;
  userAccount = false;
  const auto text = [&](const char* key, CStr& out) {
    // The same buffer serves several keys, so it is emptied first to keep the text of an earlier
    // key from standing in for an unset one.
    out.Empty();
    config.GetString(schema, AccountKey(key).c_str(), out, nullptr, index, -1);
  };
  const auto flag = [&](const char* key, int32_t fallback) {
    int32_t value = fallback;
    config.GetBool(schema, AccountKey(key).c_str(), value, nullptr, index, -1);
    return value != 0;
  };
  const auto number = [&](const char* key, long fallback) {
    long value = fallback;
    config.GetLong(schema, AccountKey(key).c_str(), value, nullptr, index, -1);
    return value;
  };
  const auto list = [&](const char* key) {
    std::unique_ptr<CSZList> out;
    config.GetStringList(schema, AccountKey(key).c_str(), out, nullptr, index, -1);
    return out;
  };
  // A disabled account returns with its earlier settings still in place; only log and userAccount
  // have been set.
  if (!flag("enable", 0)) return false;
  bool changed = false;
  CStr address, value;
  text("email", address);
  text("stripstart", stripStart);
  text("stripend", stripEnd);
  trafficLog = flag("diaglog", 0);

  // Catch-all: the old form "*@domain" or "@domain", or the explicit switch with a list.
  bool newCatchAll = false;
  std::string oldStyleDomain;
  CSZList newDomains;
  CStr catchAllChoice;
  // The switch counts as set only when the read returns 0 and gives some text. Otherwise the form
  // of the address decides.
  const bool choiceSet = config.GetString(schema, AccountKey("radiocatchall").c_str(), catchAllChoice, nullptr,
                                          index, -1) == 0 &&
                         catchAllChoice.GetLength() > 0;
  if (!choiceSet) {
    const char* emailText = address.GetTextOrEmpty();
    // The second character is read only after a '*', so an empty address is not read past its end.
    if (emailText[0] == '@' || (emailText[0] == '*' && emailText[1] == '@')) {
      newCatchAll = true;
      oldStyleDomain = DomainEntry(emailText);
    }
  } else if (std::strcmp(catchAllChoice.GetTextOrEmpty(), "catchall") == 0) {
    // Any other value of the switch leaves catch-all off, even for an address that starts with
    // '@'.
    newCatchAll = true;
    std::unique_ptr<CSZList> listed = list("domain");
    for (int32_t at = 0; listed != nullptr && at < listed->GetCount(); at++) {
      const std::string entry = DomainEntry(listed->GetAt(at));
      if (!entry.empty()) newDomains.Add(entry.c_str());
    }
  }
  if (!oldStyleDomain.empty() && newDomains.GetCount() == 0) {
    newDomains.Add(oldStyleDomain.c_str());
    changed = true;  // an old-style catch-all account is due after every load
  }
  if (newCatchAll && newDomains.GetCount() == 0) {
    const char* at = std::strchr(address.GetTextOrEmpty(), '@');
    if (at != nullptr && at[1] != 0) newDomains.Add(at + 1);
  }
  changed = ListsDiffer(&domains, &newDomains) || changed;

  // The setter stands left of the || here and below. The other way round, once changed was true
  // the setter would be skipped and the field would keep its old value.
  changed = SetValue(showDisplayNames, flag("displayto", 0)) || changed;
  changed = SetValue(removeToCc, flag("removeto", 0)) || changed;
  changed = LoadRoutes(list("recipientroutes"), recipientRoutes, recipientRouteLines) || changed;
  changed = LoadRoutes(list("senderroutes"), senderRoutes, senderRouteLines) || changed;
  changed = LoadRoutes(list("subjectroutes"), subjectRoutes, subjectRouteLines) || changed;

  text("startupmode", value);
  const bool downloadAll = value.GetLength() == 0 || strcasecmp(value.GetTextOrEmpty(), "all") == 0;
  const int32_t persistent = flag("pop3persistantidcache", 0) ? 1 : 0;
  // The setting is in days, the cache takes seconds: 7 gives 604800. A deleting account overrides
  // this further down.
  const int32_t expirySeconds = static_cast<int32_t>(number("expiretime", 0) * kSecondsPerDay);
  uidCache.Configure(persistent, downloadAll ? 1 : 0, expirySeconds);

  // The recipient: the address itself, a fixed list, or a template of its local part.
  CStr newRecipient;
  const bool recipientGiven =
      config.GetString(schema, AccountKey("recipient").c_str(), newRecipient, nullptr, index, -1) == 0 &&
      newRecipient.GetLength() > 0;
  const std::string emailText = address.GetTextOrEmpty();
  // Without an '@' the whole text is the local part, since find then gives npos.
  const std::string localPart = emailText.substr(0, emailText.find('@'));
  // A catch-all keeps its recipient as configured, with no template filled in.
  if (!newCatchAll) {
    if (!recipientGiven) {
      newRecipient.AssignCString(IsValidAddressStr(address, false) ? emailText.c_str() : "");
    } else if (std::strncmp(newRecipient.GetTextOrEmpty(), "*@", 2) == 0) {
      const std::string rewritten = localPart + "@" + (newRecipient.GetTextOrEmpty() + 2);
      newRecipient.AssignCString(rewritten.c_str());
    } else {
      newRecipient.ReplaceAll("<localpart>", localPart.c_str());
    }
  }
  // The first load counts as a change through recipientSet, even when the recipient is empty like
  // the fresh field.
  changed = SetText(recipient, newRecipient.GetTextOrEmpty()) || !recipientSet || changed;
  recipientSet = true;
  changed = SetValue(catchAll, newCatchAll) || changed;
  changed = SetText(email, address.GetTextOrEmpty()) || changed;

  // A recipient with a comma is taken as a list and accepted without checking its addresses.
  const bool hasTarget = IsValidAddressStr(email, false) || IsValidAddressStr(recipient, false) ||
                         std::strchr(recipient.GetTextOrEmpty(), ',') != nullptr || catchAll;
  bool usable = false;
  if (!hasTarget) {
    if (log != nullptr) {
      if (email.GetLength() > 0) {
        log->Printf(kLogKindConfig, kLogLevelCritical, "%s: No suitable target email address configured",
                    email.GetTextOrEmpty());
      } else {
        log->Write(kLogKindConfig, kLogLevelCritical, "No suitable target email address configured");
      }
    }
  } else {
    text("sender", value);
    changed = SetText(sender, value.GetTextOrEmpty()) || changed;
    changed = SetValue(forceSender, flag("senderforce", 0)) || changed;
    CStr name;
    text("name", name);
    if (name.GetLength() == 0) {
      if (log != nullptr) log->Write(kLogKindConfig, kLogLevelGeneral, "No login name configured");
    } else {
      usable = true;
      CStr password, server;
      password.Empty();
      config.GetEncrypted(schema, AccountKey("password").c_str(), password, nullptr, index, -1);
      text("server", server);
      // The default server is filled in before the APOP test, so that test covers it too.
      if (server.GetLength() == 0) server.AssignCString(defaultServer);
      const bool apop = flag("useapop", 0) && !IsNoApopHost(server.GetTextOrEmpty());
      changed = login.Set(apop ? kLoginApop : 0, name.GetTextOrEmpty(), password.GetTextOrEmpty(), 0, nullptr) ||
                changed;
      const bool tls = flag("ssl", 0);
      long port = number("port", 0);
      // Both 0 and -1 mean no port of its own; the account then takes the port handed in by the
      // caller, not StandardPort().
      if (port == 0 || port == -1) port = defaultPort;
      changed = endpoint.Set(server.GetTextOrEmpty(), static_cast<int32_t>(port), tls ? 1 : 0) != 0 || changed;
      // The two consents are off unless set. They do not count as a change, so switching one does
      // not make the account due.
      allowPlainLogin = flag("allowplainlogin", 0);
      endpoint.SetAllowUnverifiedPeer(flag("allowunverified", 0) ? 1 : 0);
      changed = SetValue(useDeliveredTo, flag("usedeliveredto", 0)) || changed;
      changed = SetValue(useToCcBcc, flag("usetoccbcc", 1)) || changed;
      collectHeaderFields = flag("headerfieldcollect", 0);
      std::unique_ptr<CSZList> fields = list("headerfield");
      // Compared before the move below hands the new list to the account.
      changed = ListsDiffer(headerFields.get(), fields.get()) || changed;
      headerFields = std::move(fields);
      text("prot", value);
      // Anything but IMAP, empty text included, means POP3.
      const int32_t newProtocol = strcasecmp(value.GetTextOrEmpty(), "IMAP") == 0 ? kImapProtocol : kPop3Protocol;
      changed = SetValue(protocol, newProtocol) || changed;
      int32_t chosen = kAccountKeep;
      // On -2 the setting is read again as a plain number.
      if (config.GetEnum(schema, AccountKey("action").c_str(), chosen, nullptr, index, -1) == -2) {
        chosen = static_cast<int32_t>(number("action", kAccountKeep));
      }
      // Only 0 to 2 are accepted. A value such as 7 falls back to keeping, so a bad number cannot
      // lead to deleted messages.
      action = chosen >= kAccountKeep && chosen <= kAccountExpire ? chosen : kAccountKeep;
      // A deleting account deletes every stored message still on the server, whatever its age.
      if (action == kAccountDelete) uidCache.Configure(persistent, downloadAll ? 1 : 0, kDeleteAnyAge);
      // Needs the login user and the host, both set above.
      SetCachePaths();
      // The setting is in minutes, the field in seconds: 15 gives 900. Without a setting the
      // present interval stays, for example 86400 / 60 = 1440 and back to 86400.
      checkInterval = static_cast<int32_t>(number("schedule", checkInterval / 60) * 60);
      label.Format("System Account %s", login.userName.GetTextOrEmpty());
      if (protocol == kImapProtocol) {
        changed = SetValue(folderTag, flag("foldertag", 0)) || changed;
        text("foldertagname", value);
        changed = SetText(folderTagName, value.GetTextOrEmpty()) || changed;
        changed = SetFolders(NormaliseFolders(list("folders"))) || changed;
      } else {
        // A POP3 account drops its folder settings, so none are left over after a switch from
        // IMAP.
        changed = SetValue(folderTag, false) || changed;
        changed = SetText(folderTagName, "") || changed;
        changed = SetFolders(nullptr) || changed;
      }
      if (changed) {
        alertSent = false;
        lastCheck = 0;
      } else {
        // An unchanged account takes its last check from the cache file, so a reload does not
        // start its interval anew.
        lastCheck = GetInitialCheckTime();
      }
      if (catchAll) {
        restrictToLocal = flag("userrestrictrecipient", 0);
        text("unresolvedforwardto", unresolvedForward);
      }
      // A failed export folder turns an otherwise usable account off.
      if (!LoadExportSettings(index, config, schema)) usable = false;
    }
  }
  // Replaced last, because the comparison above needs the domains of the previous load.
  domains.DeleteAll();
  domains.AddAll(&newDomains);
  return usable;
}

bool CPOP3Account::LoadExportSettings(int32_t index, CConfig& config, CXMLNode* schema) {
  const auto text = [&](const char* key, CStr& out) {
    out.Empty();
    config.GetString(schema, AccountKey(key).c_str(), out, nullptr, index, -1);
    // Folder texts of the settings may use either separator; paths here use '/'.
    out.ReplaceAll("\\", "/");
  };
  const auto flag = [&](const char* key, int32_t fallback) {
    int32_t value = fallback;
    config.GetBool(schema, AccountKey(key).c_str(), value, nullptr, index, -1);
    return value != 0;
  };
  const auto length = [&](const char* key) {
    int32_t value = 256;
    config.GetInt(schema, AccountKey(key).c_str(), value, nullptr, index, -1);
    // Zero and negative lengths fall back to 256.
    return value > 0 ? value : 256;
  };
  // A folder that cannot be made keeps the account from collecting, so nothing is lost.
  const auto folderReady = [&](const CStr& folder) {
    // No folder counts as ready: the export is then switched off below, and the account can still
    // collect.
    if (folder.GetLength() == 0 || CreateDirectoryPath(folder.GetTextOrEmpty())) return true;
    if (log != nullptr) {
      log->Printf(kLogKindConfig, kLogLevelCritical,
                  "Could not detect or create folder '%s' email for '%s' will not be collected until this is "
                  "resolved",
                  folder.GetTextOrEmpty(), email.GetTextOrEmpty());
    }
    return false;
  };
  forwardIntoPipeline = flag("outfwd", 1);
  exportMessage = flag("outfile", 0);
  bool ready = true;
  if (exportMessage) {
    exportNameLength = length("outfilenamelen");
    text("outfilefolder", exportFolder);
    text("outfilename", exportNameTemplate);
    exportFormat.Empty();
    // Read directly and not through text(), which would turn the backslashes of the format into
    // slashes.
    config.GetString(schema, AccountKey("outfileformat").c_str(), exportFormat, nullptr, index, -1);
    ready = folderReady(exportFolder);
    // A message export needs both a folder and a format; without either it is switched off.
    exportMessage = exportFolder.GetLength() > 0 && exportFormat.GetLength() > 0;
  }
  exportAttachments = flag("outattachment", 0);
  // Cleared first, so that old patterns do not outlive a switched-off export.
  attachmentPatterns.reset();
  if (exportAttachments) {
    attachmentNameLength = length("outattachmentfilenamelen");
    text("outattachmentfilefolder", attachmentFolder);
    text("outattachmentfilename", attachmentNameTemplate);
    config.GetPatternList(schema, AccountKey("outattachmentfilematches").c_str(), attachmentPatterns, nullptr, index,
                          -1);
    // folderReady stands first so that this folder is tried, and its failure logged, even when the
    // message folder has failed already.
    ready = folderReady(attachmentFolder) && ready;
    exportAttachments = attachmentFolder.GetLength() > 0;
  }
  return ready;
}

// Loads from the user's own fields. The address is both account name and recipient, and there are
// no routes, catch-all or export settings to read. A missing address or login name ends the load
// early; a missing server, password or port is logged and skips the part that needs all three.
bool CPOP3Account::LoadFromUser(CUser& user, CLogFile* newLog) {
  log = newLog;
  userAccount = true;
  if (!FieldIsOn(user, "p3denable")) return false;
  const char* address = user.GetEmail();
  if (address == nullptr || *address == 0) {
    if (log != nullptr) log->Write(kLogKindConfig, kLogLevelGeneral, "No email address set");
    return false;
  }
  const int32_t expiryDays = user.GetFieldInt("p3dexpiretime");
  // User accounts have no settings for these two switches: the cache is persistent and all
  // messages are downloaded.
  uidCache.Configure(1, 1, expiryDays * kSecondsPerDay);
  bool changed = SetText(recipient, address);
  recipientSet = true;
  changed = SetText(email, address) || changed;
  // Gives a copy, with empty text in place of null, so the results can be tested and compared
  // directly.
  const auto field = [&](const char* name) -> std::string {
    const char* value = user.GetField(name);
    return value != nullptr ? value : "";
  };
  const auto refuse = [&](const char* reason) {
    if (log != nullptr) log->Printf(kLogKindConfig, kLogLevelGeneral, "%s %s", address, reason);
  };
  const std::string name = field("p3dname");
  if (name.empty()) {
    refuse("has no login name configured");
    return false;
  }
  const std::string server = field("p3dserver");
  const std::string password = field("p3dpassword");
  const int32_t port = user.GetFieldInt("p3dport");
  bool complete = false;
  if (server.empty()) {
    refuse("has no server configured");
  } else if (password.empty()) {
    refuse("has no password configured");
  } else {
    changed = login.Set(0, name.c_str(), password.c_str(), 0, nullptr) || changed;
    if (port <= 0) {
      refuse("has no port configured");
    } else {
      complete = true;
    }
  }
  if (complete) {
    // Cleared first, so that a record with a corrected protocol loses its mark. An unknown
    // protocol sets it again and leaves the protocol value as it was.
    removeMark = false;
    const std::string kind = field("p3dprot");
    if (strcasecmp(kind.c_str(), "POP3") == 0) {
      changed = SetValue(protocol, kPop3Protocol) || changed;
    } else if (strcasecmp(kind.c_str(), "IMAP") == 0) {
      changed = SetValue(protocol, kImapProtocol) || changed;
    } else {
      removeMark = true;
    }
    changed = endpoint.Set(server.c_str(), port, FieldIsOn(user, "p3dssl") ? 1 : 0) != 0 || changed;
    if (protocol == kImapProtocol) {
      const std::string listed = field("p3dfolders");
      // Only commas separate here, so "INBOX,Sent Items" gives two folders and the space inside
      // the name stays.
      changed = SetFolders(listed.empty() ? nullptr : NormaliseFolders(Split(listed.c_str(), ","))) || changed;
    }
    const std::string chosen = field("p3daction");
    // rfind with position 0 tests the start of the text, with letter case. Any other start, or
    // empty text, means keep.
    action = chosen.rfind("Expire", 0) == 0 ? kAccountExpire
             : chosen.rfind("Delete", 0) == 0 ? kAccountDelete
                                              : kAccountKeep;
    // Must follow the first Configure call, whose expiry in days it replaces.
    if (action == kAccountDelete) uidCache.Configure(1, 1, kDeleteAnyAge);
    // Comes after the login, the endpoint and removeMark, since SetCachePaths reads all three.
    SetCachePaths();
    checkInterval = user.GetFieldInt("p3dschedule") * 60;
    label.Format("User Account %s", address);
  }
  if (changed || user.GetFieldInt("p3ddownload") == 1) {
    lastCheck = 0;
    alertSent = false;
    // The request for an immediate download is written back as 0, so it works once and not at each
    // load.
    if (user.GetFieldInt("p3ddownload") == 1) user.SetField("p3ddownload", "0");
  } else {
    lastCheck = GetInitialCheckTime();
  }
  return true;
}

void CPOP3Account::AddRecipientTo(CEmail& message, const char* address) const {
  if (address == nullptr) return;
  std::string text = address;
  if (stripStart.GetLength() > 0 &&
      strncasecmp(text.c_str(), stripStart.GetTextOrEmpty(), static_cast<size_t>(stripStart.GetLength())) == 0) {
    text.erase(0, static_cast<size_t>(stripStart.GetLength()));
  }
  if (stripEnd.GetLength() > 0) {
    // Unlike the start, the end text must match in letter case. The cut is at its first
    // occurrence, wherever that is, and takes everything after it.
    const size_t cut = text.find(stripEnd.GetTextOrEmpty());
    if (cut != std::string::npos) text.erase(cut);
  }
  // Nothing left after the cuts means no recipient is added.
  if (text.empty()) return;
  if (showDisplayNames) {
    message.AddRecipientAddress(std::make_unique<CEmailAddress>(text.c_str(), nullptr), true);
  } else {
    message.AddRecipient(text.c_str());
  }
}

// A set flag is believed only while the owner still has a job for this address. Otherwise it is
// cleared here, so a job that ended without MarkChecked does not block the account. Without an
// owner a set flag is cleared too.
bool CPOP3Account::IsBusy() {
  if (!busy) return false;
  if (owner != nullptr && owner->HasJobFor(email.GetTextOrEmpty())) return true;
  busy = false;
  return false;
}

void CPOP3Account::MarkChecked(TimeValue now, bool skipSave) {
  busy = false;
  lastCheck = now;
  uidCache.Touch();
  // Save comes before Reset, so that the file gets the state the check left behind.
  if (!skipSave) uidCache.Save();
  uidCache.Reset();
}

TimeValue CPOP3Account::GetInitialCheckTime() const {
  const TimeValue modified = GetFileModifiedTime(uidCache.GetFilePath().GetTextOrEmpty());
  const TimeValue now = GetCachedTime();
  // A file time in the future is cut to the present, as it would otherwise push the next check
  // back.
  return modified < now ? modified : now;
}
