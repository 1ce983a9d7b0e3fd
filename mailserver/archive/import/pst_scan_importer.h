// CPSTScanImporter ("PSTImport"): imports the Outlook PST files dropped into a scan
// folder. The server does not read PST files itself: the extractor (readpst, from
// pst-utils, run as "readpst -j 0 -e -q -o <output folder> P") turns a file P into a tree
// of folders below P's output folder holding one .eml file per message (line ends made
// CR LF when imported); the importer waits until the extractor ended, records the
// outcome in P's done file ("Completed" on success, else the reason) and imports the
// tree. One state file per PST path (in ./data/pstscan) marks a file as done.
//
// Interface: ConfigureScan(data name, store name, configuration file, scan folder,
//   delete flag, restrict flag, interval minutes) -> 0; RunOnce: one scan of the folder;
//   ImportExtractedTree(output folder, since, until, state) -> 1 every message taken /
//   0 stopped / kImportStoreFull when messages could not be taken;
//   ExtractPST(pst, output folder, done file, journal) -> 1 extracted / 0 failed (the
//   done file holds the outcome either way); PSTOutputFolder / PSTDoneFile of a path.
//
// A PST file still being written (changed within the last kPSTSettledSeconds) is waited
// for with a growing pause, up to 300 times, before it is extracted. The extractor is
// ended after extractTimeoutMs; the done file then holds that reason.
//
// No message is lost: each .eml file of the tree is removed once its message was taken,
// and only a tree whose every message was taken counts as imported. Until then the PST
// file (also with the delete flag, which deletes it only after a complete import), its
// done file and the files left of its tree stay, and the next scan takes the rest.
//
// A stop request does not wait for a running extractor: it records its outcome in the
// done file when it ends, and the next scan goes on from there.
//
// Security: the extractor runs from an argument vector, never through a shell; the
// paths it gets are the scan folder's own file names.
#ifndef MAILSERVER_ARCHIVE_IMPORT_PST_SCAN_IMPORTER_H
#define MAILSERVER_ARCHIVE_IMPORT_PST_SCAN_IMPORTER_H

#include "mailserver/archive/import/mailbox_importer.h"
#include "mailserver/archive/pst_address_map.h"

inline constexpr char kPSTScanImportName[] = "PSTImport";
inline constexpr char kPSTExtractorProgram[] = "readpst";
inline constexpr char kPSTDoneSuffix[] = ".done";
inline constexpr char kPSTDoneCompleted[] = "Completed";
inline constexpr int32_t kPSTSettledSeconds = 2;
inline constexpr int32_t kPSTExtractTimeoutMs = 3600000;

CStr PSTOutputFolder(const char* pstPath);
CStr PSTDoneFile(const char* pstPath);
// The done file exists and begins with "Completed" (without regard to case).
bool IsPSTExtractionComplete(const char* doneFile);

class CPSTScanImporter : public CMailboxImporter {
 public:
  explicit CPSTScanImporter(const char* objectName = kPSTScanImportName);
  ~CPSTScanImporter() override;

  // No mailboxes to find: the scan lists the folder at each pass.
  int32_t OnInit() override { return 1; }
  int32_t RunOnce() override;
  int32_t ImportMailbox(TimeValue since, TimeValue until, CMailboxState& state) override;

  int32_t ConfigureScan(const char* dataName, const char* storeName, const char* configFile, const char* scanFolder,
                        int32_t deleteFlag, int32_t restrictFlag, int32_t intervalMinutes);
  int32_t ImportExtractedTree(const char* outputFolder, TimeValue since, TimeValue until, CMailboxState& state);
  int32_t ExtractPST(const char* pstPath, const char* outputFolder, const char* doneFile, bool journal);

  // The extractor program (a name looked up in PATH, or a path), and how long it may run.
  CStr extractor;
  int32_t extractTimeoutMs = kPSTExtractTimeoutMs;

 private:
  // One PST file of the scan: extracted when new, imported when its done file exists.
  void ScanFile(const char* pstPath, const char* dataFolderCopy, int32_t deleteFile, bool& imported);
  // Waits while the file is still being written; false when it never settled.
  bool WaitUntilSettled(const char* pstPath);
  int32_t ImportTreeFolder(const char* outputFolder, const char* folderPath, TimeValue since, TimeValue until,
                           CMailboxState& state, int32_t& counter);
  int32_t ImportEmlFiles(const char* folderPath, TimeValue since, TimeValue until, CMailboxState& state,
                         int32_t& counter);

  CStr scanDataFolder;
  CStr scanFolder;
  CStr configFile;
  int32_t deleteFlag = 0;
  CPSTAddressMap addressMap;
};

#endif  // MAILSERVER_ARCHIVE_IMPORT_PST_SCAN_IMPORTER_H
