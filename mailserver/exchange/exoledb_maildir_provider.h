// The Exchange mailbox provider's stand-in: Exchange mailboxes kept as Maildir++ folders
// below "data/exchange/" (the program folder's), one per "<domain>/<local part>/", which
// Dovecot, doveadm and other Maildir tools fill and read alike. The ExOLEDB store,
// mailbox and message set classes reach their mailboxes only through this file.
//
// The mailbox URL "file://./backofficestorage/admin/<domain>/MBX/<local>" names the
// folder data/exchange/<domain>/<local>/. Its Maildir root is the folder "Inbox"; every
// Maildir++ sub-folder ".A.B" holding "cur" or "new" is the folder "A/B" ("INBOX" as a
// first level, as Dovecot names the Inbox's sub-folders, reads "Inbox"); a folder's URL
// is the mailbox URL, "/" and its name. A folder's messages are the files of its "cur"
// and "new" (received order: modification time, then name); a message's URL is the
// folder URL, "/" and the file name without its ":2,<flags>" part, so that it survives
// the flag changes and the move from "new" to "cur" of a Maildir client.
//
// Interface:
//   ExOleDBMailboxUrl(domain, local), ExOleDBMailboxFolder(domain, local, &path),
//   ExOleDBListFolders(mailboxUrl, &folders), ExOleDBResolveFolder(folderUrl, &folder),
//   ExOleDBListMessages(folder, &rows), ExOleDBFindMessage(messageUrl, &path),
//   ExOleDBDeleteMessage(messageUrl, hint): 0 or the HRESULT of the failure
//   (kExOleDBProviderMissing without data/exchange/, kExOleDBNotFound for a mailbox,
//   folder or message that is not there, kExOleDBBadName for a URL or name refused);
//   CExOleDBMessageStream: a message file read in pieces, its lines ended by CR LF.
//
// Security: URLs come from the importer's settings, the directory and the messages'
// rows. A domain or local part holding '/', '\\', a control byte, or being "." or "..",
// is refused; folders and messages are found by listing the mailbox, never by joining a
// name from a URL into a path, so no URL reaches outside data/exchange/<domain>/<local>/.
// Symbolic links inside a mailbox are not followed.
#ifndef MAILSERVER_EXCHANGE_EXOLEDB_MAILDIR_PROVIDER_H
#define MAILSERVER_EXCHANGE_EXOLEDB_MAILDIR_PROVIDER_H

#include <cstdint>
#include <string>
#include <vector>

inline constexpr char kExOleDBRoot[] = "data/exchange/";
inline constexpr char kExOleDBUrlPrefix[] = "file://./backofficestorage/admin/";
inline constexpr char kExOleDBInboxName[] = "Inbox";

// HRESULTs of the provider: the Windows codes a client of ExOLEDB sees for the same cases.
inline constexpr uint32_t kExOleDBProviderMissing = 0x800A0E7A;  // ADO: provider not found
inline constexpr uint32_t kExOleDBNotFound = 0x80070002;         // file not found
inline constexpr uint32_t kExOleDBBadName = 0x8007007B;          // invalid name
inline constexpr uint32_t kExOleDBAccessDenied = 0x80070005;
inline constexpr uint32_t kExOleDBReadFault = 0x8007001E;
inline constexpr uint32_t kExOleDBWriteFault = 0x8007001D;
inline constexpr uint32_t kExOleDBFailure = 0x80004005;

struct ExOleDBFolder {
  std::string url;
  std::string path;  // the Maildir folder, ending with '/'
};

// One row of a message query: the message's URL, its file, its Date header and its
// received time (UTC, ISO 8601), both as text.
struct ExOleDBRow {
  std::string href;
  std::string path;
  std::string date;
  std::string received;
};

std::string ExOleDBMailboxUrl(const char* domain, const char* local);
uint32_t ExOleDBMailboxFolder(const char* domain, const char* local, std::string* path);
// The Inbox first, then the sub-folders in name order.
uint32_t ExOleDBListFolders(const char* mailboxUrl, std::vector<ExOleDBFolder>* folders);
uint32_t ExOleDBResolveFolder(const char* folderUrl, ExOleDBFolder* folder);
uint32_t ExOleDBListMessages(const ExOleDBFolder& folder, std::vector<ExOleDBRow>* rows);
// *path may hold where the message was listed (its row's path), which is taken when
// the message is still there; else cur/ and new/ are searched.
uint32_t ExOleDBFindMessage(const char* messageUrl, std::string* path);
uint32_t ExOleDBDeleteMessage(const char* messageUrl, const std::string& hint);

// A message as its stream: pieces of at most the size asked for, every bare LF made
// CR LF (Maildir keeps lines ended by LF; the Exchange store gives them as CR LF).
class CExOleDBMessageStream {
 public:
  CExOleDBMessageStream() = default;
  ~CExOleDBMessageStream();
  CExOleDBMessageStream(const CExOleDBMessageStream&) = delete;
  CExOleDBMessageStream& operator=(const CExOleDBMessageStream&) = delete;

  uint32_t Open(const char* path);
  // Bytes placed in buffer (0 at the end), -1 on a read failure.
  int32_t Read(char* buffer, int32_t size);

 private:
  int descriptor = -1;
  std::string pending;
  bool lastWasCR = false;
  bool ended = false;
};

#endif  // MAILSERVER_EXCHANGE_EXOLEDB_MAILDIR_PROVIDER_H
