// CArchiver: choosing, configuring, starting and stopping the mail importers that feed
// the Input store from their own threads (see archiver.h and import/mailbox_importer.h).
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "mailserver/archive/archiver.h"
#include "mailserver/archive/import/exchange_importer.h"
#include "mailserver/archive/import/hmail_importer.h"
#include "mailserver/archive/import/import_requirements.h"
#include "mailserver/archive/import/imail_importer.h"
#include "mailserver/archive/import/maildir_importer.h"
#include "mailserver/archive/import/mdaemon_importer.h"
#include "mailserver/archive/import/pst_scan_importer.h"
#include "mailserver/archive/import/server_mailbox_importer.h"
#include "shared/application/exchange_iis_integration.h"
#include "shared/app/config/config.h"
#include "shared/base/ciphers/random_hex.h"
#include "shared/base/files/file_delete.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/threads/single_lock.h"
#include "shared/platform/child_process.h"
#include "shared/storage/logs/log_file.h"
#include "shared/users/ldap_client.h"

namespace {

// Gives every importer class a plain function with the same signature, so that a table row or
// KeepOrCreate can hold the way to build it without building it yet.
template <class Importer>
std::unique_ptr<CMailboxImporter> Make() {
  return std::make_unique<Importer>();
}

// One mail source that is read from a list of folders.
struct FolderSource {
  const char* value;       // of archiver:radioexchange; also the data and store name
  // Has to equal what the importer's GetObjectName returns. KeepOrCreate compares the two, and a
  // mismatch would replace the importer at every configuration.
  const char* objectName;  // of the importer
  const char* foldersSetting;
  std::unique_ptr<CMailboxImporter> (*make)();
};

// A new folder source needs a row here, and its class must derive from CFileStoreImporter, because
// ConfigureMailboxImporter casts the result to that type without a check.
const FolderSource kFolderSources[] = {
    {"mdaemon", kMDaemonImportName, "archiver:mdaemonfolders", Make<CMDaemonImporter>},
    {"imail", kIMailImportName, "archiver:imailfolders", Make<CIMailImporter>},
    {"hmail", kHMailImportName, "archiver:hmailfolders", Make<CHMailImporter>},
    {kMaildirSourceName, kMaildirImportName, "archiver:maildirfolders", Make<CMaildirImporter>},
};

constexpr int32_t kDefaultIntervalMinutes = 15;
constexpr char kPSTScanDataName[] = "pstscan";
constexpr char kPSTScanStoreName[] = "pstqueue";
constexpr char kPSTScanConfigFile[] = "pstscan.cfg";
// Written without its terminating zero: the array has 15 bytes, 14 of them text, which is why the
// size is reduced by one where it is used.
constexpr char kEmptyArchiverSection[] = "[Archiver]\r\n\r\n";
constexpr char kExchangePSTConfigFile[] = "pst.cfg";
// Both hints are appended to messages that serve as printf formats, so a percent sign in them
// would have to be doubled.
constexpr char kShareHint[] =
    "\n Be sure to set the permissions and sharing on the folder such that the LOCAL SERVICE accounts can read and "
    "write to the folder";
constexpr char kPermissionsHint[] =
    "\n Be sure to set the permissions so that the account the service runs under can read and write to the folder";

}  // namespace

// Writes and removes a file of a name of its own in the folder: the service can extract
// there. Logged as the writeFailure or deleteFailure message otherwise.
bool CArchiver::PassesFolderWriteTest(const char* folder, const char* writeFailure, const char* deleteFailure) {
  // Both messages are formats with one %s for the folder. A file that can be written but not
  // deleted fails the test as well.
  const int32_t result = TestFolderWrite(folder);
  if (result == kFolderNotWritable) LogLine(kLogKindError, kLogLevelCritical, writeFailure, folder);
  if (result == kFolderNotDeletable) LogLine(kLogKindError, kLogLevelCritical, deleteFailure, folder);
  return result == kFolderWritable;
}

// Keeps the current importer, with its running thread, when it is already of the wanted kind, so
// that a change of settings does not interrupt an import. The caller must start the importer only
// if created comes back true. The pointer is not owned and ends with the next reset of
// mailboxImporter.
CMailboxImporter* CArchiver::KeepOrCreate(const char* objectName, std::unique_ptr<CMailboxImporter> (*make)(),
                                           bool& created) {
  created = false;
  if (mailboxImporter != nullptr && std::strcmp(mailboxImporter->GetObjectName(), objectName) == 0) {
    return mailboxImporter.get();
  }
  // Replacing an importer waits for its thread.
  mailboxImporter.reset();
  // Built only after the old importer is gone, so two mailbox importers never exist side by side.
  mailboxImporter = make();
  mailboxImporter->SetOwner(this);
  created = true;
  return mailboxImporter.get();
}

// The two importers are independent: the PST scan can run next to a mailbox source, and an early
// return in one does not affect the other.
void CArchiver::ConfigureImporters(CConfig& configuration, CXMLNode* schemaRoot) {
  ConfigurePSTScanImporter(configuration, schemaRoot);
  ConfigureMailboxImporter(configuration, schemaRoot);
}

// Brings the PST scan in line with the settings: disabled or unusable settings drop the importer,
// usable ones create it or reconfigure the existing one.
void CArchiver::ConfigurePSTScanImporter(CConfig& configuration, CXMLNode* schemaRoot) {
  int32_t enabled = 0;
  configuration.GetBool(schemaRoot, "archiver:pstscanenable", enabled, nullptr, -1, -1);
  if (enabled == 0) {
    pstScanImporter.reset();
    return;
  }
  CStr path;
  int32_t deleteFiles = 0;
  int32_t restrictFlag = 0;
  configuration.GetString(schemaRoot, "archiver:pstscanpath", path, nullptr, -1, -1);
  configuration.GetBool(schemaRoot, "archiver:pstscandelete", deleteFiles, nullptr, -1, -1);
  configuration.GetBool(schemaRoot, "archiver:pstscanrestrict", restrictFlag, nullptr, -1, -1);
  const char* extractor = pstExtractor.GetTextOrEmpty();
  // The first failing test picks the message, and path is its argument. For a missing extractor,
  // path is overwritten with the program's name, so that the message names the program and not the
  // folder. The message for an empty path has no %s and ignores the argument.
  const char* failure = nullptr;
  if (path.GetLength() == 0) {
    failure = "Cannot enable PST file importing with no PST import directory path specified, no PST files will be imported";
  } else if (!IsPathReadable(path.GetTextOrEmpty())) {
    failure = "PST import directory path '%s' does not exist, no PST files will be imported";
  } else if (!IsProgramOnPath(extractor)) {
    failure = "Required PST extractor '%s' does not exist, no PST files will be imported";
    path.AssignCString(extractor);
  }
  if (failure != nullptr) {
    pstScanImporter.reset();
    LogLine(kLogKindConfig, kLogLevelGeneral, failure, path.GetTextOrEmpty());
    return;
  }
  CStr writeFailure("The Brindlow service could not extract to the specified PST folder: '%s', PST importing will not function.");
  writeFailure.Append(kPermissionsHint);
  CStr deleteFailure("The Brindlow service could not delete from the specified PST folder: '%s', PST importing will not function.");
  deleteFailure.Append(kPermissionsHint);
  const bool writable =
      PassesFolderWriteTest(path.GetTextOrEmpty(), writeFailure.GetTextOrEmpty(), deleteFailure.GetTextOrEmpty());
  WritePSTScanConfigFile(restrictFlag);
  if (!writable) return;
  // Remembered before the creation below, because only a new importer gets the owner and the
  // extractor here and is started at the end.
  const bool created = pstScanImporter == nullptr;
  if (created) {
    pstScanImporter = std::make_unique<CPSTScanImporter>();
    pstScanImporter->SetOwner(this);
    pstScanImporter->extractor.AssignCString(pstExtractor.GetTextOrEmpty());
  }
  // Called for new and existing importers alike, and before Start, so that a new thread finds its
  // folder and options already set.
  pstScanImporter->ConfigureScan(kPSTScanDataName, kPSTScanStoreName, kPSTScanConfigFile, path.GetTextOrEmpty(),
                                 deleteFiles, restrictFlag, 1);
  LogLine(kLogKindMessage, kLogLevelVerbose, "PST extractor scanning '%s' for files...", path.GetTextOrEmpty());
  if (created) pstScanImporter->Start(nullptr, importerStartDelayMs);
}

// The extractor's settings file in the program folder (the current folder): the
// restriction section when the scan is restricted, else an empty section. readpst does not
// read it; the scan itself applies the restrictions while it imports.
void CArchiver::WritePSTScanConfigFile(int32_t restrictFlag) {
  // Mode "wb" replaces the old content, so restrictions from an earlier configuration do not
  // survive once the scan is unrestricted.
  WriteFileData(kPSTScanConfigFile, static_cast<int32_t>(sizeof kEmptyArchiverSection - 1), kEmptyArchiverSection,
                "wb", 1, 0);
  if (restrictFlag == 0) return;
  // Keeps the restriction lists from changing while they are written out.
  CSingleLock lists(&restrictionLock, 1);
  if (restrictions.WriteRestrictionSection(kPSTScanConfigFile) != 0) {
    LogLine(kLogKindError, kLogLevelCritical, "Could not write the PST extractor settings file '%s'", kPSTScanConfigFile);
  }
}

// Chooses the importer by the source setting. Only "none", a folder source without folders and a
// failed Exchange setup drop the current importer; an empty or unknown source returns and leaves
// it as it is.
void CArchiver::ConfigureMailboxImporter(CConfig& configuration, CXMLNode* schemaRoot) {
  CStr source;
  configuration.GetString(schemaRoot, "archiver:radioexchange", source, nullptr, -1, -1);
  if (source.GetLength() == 0) return;
  bool created = false;
  const FolderSource* folderSource = nullptr;
  for (const FolderSource& candidate : kFolderSources) {
    // The setting is matched without regard to case. From here on the row's own spelling is used,
    // which is why the exact comparison with kMaildirSourceName further down is enough.
    if (strcasecmp(source.GetTextOrEmpty(), candidate.value) == 0) folderSource = &candidate;
  }
  if (folderSource != nullptr) {
    std::unique_ptr<CSZList> folders;
    configuration.GetStringList(schemaRoot, folderSource->foldersSetting, folders, nullptr, -1, -1);
    // Without folders there is nothing to read, so a running importer is ended too.
    if (folders == nullptr || folders->GetCount() == 0) {
      mailboxImporter.reset();
      return;
    }
    int32_t option = 0;
    auto* importer =
        static_cast<CFileStoreImporter*>(KeepOrCreate(folderSource->objectName, folderSource->make, created));
    if (std::strcmp(folderSource->value, kMaildirSourceName) == 0) {
      int32_t withNew = 0;
      configuration.GetBool(schemaRoot, "archiver:maildirnew", withNew, nullptr, -1, -1);
      // The option stays 0 for the other folder sources; only the maildir source reads this extra
      // setting.
      if (withNew != 0) option = kMaildirImportNew;
    }
    importer->SetDirectories(folderSource->value, folders, option);
  } else if (strcasecmp(source.GetTextOrEmpty(), "brindlow") == 0) {
    static_cast<CServerMailboxImporter*>(KeepOrCreate(kServerImportName, Make<CServerMailboxImporter>, created))
        ->ConfigureServerImport(mailRoot, 0);
  } else if (strcasecmp(source.GetTextOrEmpty(), "exchange") == 0) {
    // On failure mailboxImporter is already null, so the method must end before the schedule is
    // set through it.
    if (!ConfigureExchangeImporter(configuration, schemaRoot, created)) return;
  } else if (strcasecmp(source.GetTextOrEmpty(), "none") == 0) {
    LogLine(kLogKindConfig, kLogLevelDebug, smtpArchiving != 0 ? "Only archiving SMTP/POP3 email" : "No source selected");
    mailboxImporter.reset();
    return;
  } else {
    LogLine(kLogKindConfig, kLogLevelDebug, "Source not yet selected (%s)", source.GetTextOrEmpty());
    return;
  }
  // Each branch that arrives here has left an importer in mailboxImporter; the others have
  // returned. The values set here are what applies when the settings are absent, thus no
  // continuous import and 15 minutes.
  int32_t continuous = 0;
  int32_t interval = kDefaultIntervalMinutes;
  configuration.GetBool(schemaRoot, "archiver:continuous", continuous, nullptr, -1, -1);
  configuration.GetInt(schemaRoot, "archiver:interval", interval, nullptr, -1, -1);
  mailboxImporter->SetSchedule(continuous, interval, niceLevel);
  // Comes last, so that the thread starts with source and schedule complete. A kept importer goes
  // on with its thread and just receives the new schedule.
  if (created) mailboxImporter->Start(nullptr, importerStartDelayMs);
}

// Reads the Exchange settings, prepares the PST folder and the restriction file, and configures
// the importer. Returns false only after it has dropped the importer; created is passed through
// from KeepOrCreate, and starting is left to the caller.
bool CArchiver::ConfigureExchangeImporter(CConfig& configuration, CXMLNode* schemaRoot, bool& created) {
  int32_t importMailboxes = 1;
  int32_t deleteJournal = 1;
  CStr handling;
  CStr moveTo;
  CStr journal;
  CStr machine;
  CStr admin;
  CStr password;
  CStr pstFolder;
  configuration.GetBool(schemaRoot, "archiver:exchangemailboxes", importMailboxes, nullptr, -1, -1);
  configuration.GetBool(schemaRoot, "archiver:exchangedeletejournal", deleteJournal, nullptr, -1, -1);
  configuration.GetString(schemaRoot, "archiver:exchangemboxdelete", handling, nullptr, -1, -1);
  // The one setting feeds two values: "Delete" gives deleteItems 1 and no target folder, "Move"
  // gives 0 and the folder from exchangemboxmoveto, and anything else gives 0 and an empty folder.
  const int32_t deleteItems = strcasecmp(handling.GetTextOrEmpty(), "Delete") == 0 ? 1 : 0;
  if (strcasecmp(handling.GetTextOrEmpty(), "Move") == 0) {
    configuration.GetString(schemaRoot, "archiver:exchangemboxmoveto", moveTo, nullptr, -1, -1);
  }
  configuration.GetString(schemaRoot, "archiver:exchangejournalmailbox", journal, nullptr, -1, -1);
  configuration.GetString(schemaRoot, "users:userimportmachine", machine, nullptr, -1, -1);
  configuration.GetString(schemaRoot, "users:userimportadmin", admin, nullptr, -1, -1);
  // Stored encrypted, as every password of the configuration.
  configuration.GetEncrypted(schemaRoot, "users:userimportadminpass", password, nullptr, -1, -1);
  configuration.GetString(schemaRoot, "archiver:exchangepstuncpath", pstFolder, nullptr, -1, -1);
  if (pstFolder.GetLength() > 0) {
    if (IsPathReadable(pstFolder.GetTextOrEmpty())) {
      CStr writeFailure(
          "The Brindlow service could not write to the specified UNC share: '%s', Exchange archiving will not "
          "function.");
      writeFailure.Append(kShareHint);
      CStr deleteFailure(
          "The Brindlow service could not delete from the specified UNC share: '%s', Exchange archiving will not "
          "function.");
      deleteFailure.Append(kShareHint);
      // The result is not used: trouble with the share is logged, but the setup goes on and
      // ConfigureExchange receives the folder either way.
      PassesFolderWriteTest(pstFolder.GetTextOrEmpty(), writeFailure.GetTextOrEmpty(), deleteFailure.GetTextOrEmpty());
    } else {
      CStr missing("The Brindlow service could not find the specified UNC share: '%s', Exchange archiving will not "
                   "function.");
      missing.Append(kShareHint);
      LogLine(kLogKindError, kLogLevelCritical, missing.GetTextOrEmpty(), pstFolder.GetTextOrEmpty());
    }
  }
  {
    // The inner block frees restrictionLock before KeepOrCreate, which may wait for the thread of
    // an old importer; the lock must not be held during such a wait.
    CSingleLock lists(&restrictionLock, 1);
    restrictions.WriteRestrictionSection(kExchangePSTConfigFile);
  }
  auto* importer =
      static_cast<CExchangeImporter*>(KeepOrCreate(kExchangeImportName, Make<CExchangeImporter>, created));
  // The directory is reached as the user import reaches it (its transport and CA file).
  int32_t transport = 0;
  CStr caFile;
  configuration.GetEnum(schemaRoot, "users:directorytransport", transport, nullptr, -1, -1);
  configuration.GetString(schemaRoot, "users:directorycafile", caFile, nullptr, -1, -1);
  // Set before the version query below, which already talks to the directory over this connection.
  importer->directory.SetTransport(LDAPTransportOfSetting(transport), caFile.GetTextOrEmpty());
  // Extractor and version are fixed at creation. A kept importer skips this part, and with it the
  // directory query.
  if (created) {
    importer->extractor.AssignCString(pstExtractor.GetTextOrEmpty());
    importer->version = exchangeVersion;
    // Under a forced presence the registry names no version; the organisation's server in
    // the directory does (an Exchange 2003 server is read through OLE DB, not the shell).
    if (IsExchangeForcePresent() != 0 && machine.GetLength() > 0) {
      CStr versionText;
      CStr detail;
      // The version from the directory counts only if the query succeeds and names a known
      // version; otherwise exchangeVersion, set above, stays in force.
      int32_t found = kExchangeUnknown;
      if (importer->directory.GetExchangeServerVersion(nullptr, machine.GetTextOrEmpty(), admin.GetTextOrEmpty(),
                                                       password.GetTextOrEmpty(), 0, versionText, found,
                                                       detail) == kADSISuccess &&
          found != kExchangeUnknown) {
        importer->version = found;
      }
    }
  }
  CStr error;
  const int32_t result = importer->ConfigureExchange(
      machine.GetTextOrEmpty(), admin.GetTextOrEmpty(), password.GetTextOrEmpty(), journal.GetTextOrEmpty(), 0,
      importMailboxes, deleteJournal, deleteItems, moveTo.GetTextOrEmpty(), kExchangePSTConfigFile,
      pstFolder.GetTextOrEmpty(), error);
  // Only these three results end the setup; any other value lets the importer run. The reset also
  // invalidates the local importer pointer, so nothing may use it afterwards.
  if (result == -8 || result == -7 || result == -4) {
    mailboxImporter.reset();
    LogLine(kLogKindError, kLogLevelCritical, "Error setting up Exchange archive source (%s): Disabling archiving",
            error.GetTextOrEmpty());
    return false;
  }
  return true;
}

// Both importers are asked before either is waited for, so they can finish at the same time. The
// objects stay in place, and pointers to them remain valid until the members are reset.
void CArchiver::StopImporters() {
  // The stop is only asked for here: the importers end with their current step, and the
  // destructor waits for them.
  if (mailboxImporter != nullptr) mailboxImporter->RequestStop();
  if (pstScanImporter != nullptr) pstScanImporter->RequestStop();
}
