// The IMAP job: its op builders, the UID-list lines it accepts, saving a fetched message
// to a local folder, and its dumps.
#include "mailserver/retrieval/imap_job.h"

#include <algorithm>
#include <cstring>

#include "mailserver/retrieval/imap_text.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/file_name_sanitise.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/streams/byte_stream.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str_search.h"

namespace {

// Turns mail tasks into a list of ops that the connection runs one after another, and does some of
// the work on what comes back. Builders append ops that carry a success and a failure step,
// counted from the op's own place, so loops and skips depend on the exact number of ops between
// two points. selectedFolder ties the builders together: while ops are being built it is the
// folder the last SELECT will have opened, and while the job runs it belongs to the connection.
// currentOp and idleOpsAt are indexes into the same list, so whatever inserts, drops or clears ops
// has to move them too.
constexpr char kDefaultMessageName[] = "IMAPMSG";

}  // namespace

// The list owns the header lists it points to.
CIMAPJob::CHeaderLists::~CHeaderLists() {
  for (int32_t index = 0; index < count; ++index) delete items[index];
}

CIMAPJob::CIMAPJob(CEmailProtClientManager* jobManager, const char* account, const char* job)
    : CEmlJob(jobManager, account, job) {
  protocol = kImapJobProtocol;
}

CIMAPJob::~CIMAPJob() = default;

// Returns null when the op could not be added, so a caller that sets more fields on the result
// checks it first. A refusal by the server moves on by one op unless the caller changes
// refusalStep, as AddSearchOp does.
CEmlOp* CIMAPJob::NewOp(int32_t opVerb, int32_t success, int32_t failure, int32_t parameter,
                        int32_t action, const char* text, const char* text2, const char* text3,
                        int32_t kind) {
  auto* op = new CEmlOp(opVerb, success, failure, parameter, action, text, text2, text3);
  op->notifyKind = kind;
  op->refusalStep = 1;
  return AddOp(op) != 0 ? op : nullptr;
}

// Puts one CAPABILITY ahead of the first SELECT unless the answer is known or an op already asks
// for it. That check comes before the early return below, so the question is queued even when the
// SELECT itself turns out to be needless.
void CIMAPJob::AddSelectOp(const char* folder, int32_t kind, int32_t success, int32_t failure,
                           int32_t parameter, int32_t action) {
  bool asked = false;
  for (int32_t index = 0; index < GetOpCount() && !asked; ++index) asked = GetOp(index)->verb == kImapCapability;
  if (capabilities == nullptr && !asked) {
    NewOp(kImapCapability, 1, kToLastOp, 0, 0, nullptr, nullptr, nullptr, kNotifyNone);
  }
  // The folder is noted when its SELECT is queued, not when the server answers, so several
  // builders in a row for one folder share a single SELECT.
  if (folder != nullptr && strcmp(folder, selectedFolder.GetTextOrEmpty()) == 0) return;
  selectedFolder.AssignCString(folder);
  NewOp(kImapSelect, success, failure, parameter, action, folder, nullptr, nullptr, kind);
}

void CIMAPJob::AddListOps(bool withLsub, const char* word, const char* arguments, int32_t kind) {
  if (withLsub) NewOp(kImapLsub, 1, kToLastOp, 0, 0, "LSUB", arguments, nullptr, kNotifyAskLeave);
  NewOp(kImapList, 1, kToLastOp, 0, 0, word, arguments, nullptr, kind);
}

// A named folder is only selected. Without one, the LIST is followed by a loop of two ops: SELECT
// of the current list entry, then the next-folder op, whose success step of -1 returns to the
// SELECT. The SELECT goes on by 1 either way, so a folder that cannot be opened does not end the
// walk.
void CIMAPJob::AddFolderListOps(const char* folder) {
  if (folder != nullptr && *folder != 0) {
    AddSelectOp(folder, kNotifyAccountChecked, 1, kToLastOp, 0, 0);
    return;
  }
  NewOp(kImapList, 1, kToLastOp, 0, 0, "LIST", kAllFoldersArguments, nullptr, kNotifyNone);
  AddSelectOp(kFolderListEntry, kNotifyAskLeave, 1, 1, 0, 0);
  NewOp(kImapNextFolder, -1, 1, 0, 0, nullptr, nullptr, nullptr, kNotifyNone);
}

// Queues, from the SELECT at 0: the UID list at 1, the message fetch at 2, then when keeping, next
// message at 3 and next folder at 4. When deleting, a STORE at 3 pushes next message to 4, EXPUNGE
// to 5 and next folder to 6. The next-folder op is there only for a pattern with '*'. Adding or
// removing an op here means recounting each step that crosses it.
void CIMAPJob::AddFolderFetchOps(const char* pattern, const char* localFolder, int32_t action,
                                 bool withFlags, bool withDate) {
  if (pattern == nullptr || *pattern == 0) return;
  if (localFolder != nullptr && *localFolder != 0 && !IsDirectoryPath(localFolder)) {
    CreateDirectoryPath(localFolder);
  }
  const bool keep = action <= 0;
  const int32_t skip = keep ? 3 : 5;
  const bool walk = strchr(pattern, '*') != nullptr;
  if (walk) {
    AddListOps(false, "LIST", kAllFoldersArguments, kNotifyAccountChecked);
    CStr folder(kFolderListEntry);
    // A pattern such as "Work*" travels behind the list-entry marker in the op's text; a bare "*"
    // adds nothing, as NextFolder takes an empty pattern to match any folder.
    if (strcmp(pattern, "*") != 0) folder.Append(pattern);
    AddSelectOp(folder.GetTextOrEmpty(), kNotifyNone, 1, skip, 0, action);
  } else {
    AddSelectOp(pattern, kNotifyNone, 1, skip, 0, action);
  }
  // FLAGS is asked for because AddUid turns down a line that has none. On failure the step leads
  // to the next-message op: 1 + 2 = 3 when keeping, 1 + 3 = 4 when deleting.
  NewOp(kImapUid, 1, keep ? 2 : 3, kImapFetch, action, "1:* FLAGS", kUidListGet, nullptr, kNotifyNone);
  CStr items("(");
  if (withFlags) items.Append("FLAGS ");
  if (withDate) items.Append("INTERNALDATE ");
  items.Append("BODY[])");
  // When deleting, the failure step of 2 jumps over the STORE to the next-message op, so a message
  // that was not received is never flagged \Deleted.
  NewOp(kImapUid, 1, keep ? 1 : 2, kImapFetch, action, items.GetTextOrEmpty(), kUidListEntry, localFolder,
        kNotifyAskLeave);
  if (!keep) {
    NewOp(kImapUid, 1, 1, kImapStore, action, "+FLAGS.SILENT (\\Deleted)", kUidListEntry, nullptr,
          kNotifyNone);
  }
  // Success returns to the message fetch at 2: 3 - 1 when keeping, 4 - 2 when deleting. Failure
  // leaves the loop.
  NewOp(kImapNextMessage, keep ? -1 : -2, 1, 0, 0, nullptr, nullptr, nullptr, kNotifyNone);
  if (!keep) NewOp(kImapExpunge, 1, 1, 0, 0, nullptr, nullptr, nullptr, kNotifyNone);
  // Success returns to the SELECT at 0: 4 - 4 when keeping, 6 - 6 when deleting.
  if (walk) NewOp(kImapNextFolder, keep ? -4 : -6, 1, 0, 0, nullptr, nullptr, nullptr, kNotifyNone);
}

// A failed SELECT steps by 2, over the fetch. Without a UID set the whole folder is asked for.
void CIMAPJob::AddFetchOp(const char* folder, const char* items, const char* uidSet, int32_t kind) {
  AddSelectOp(folder, kNotifyNone, 1, 2, 0, 0);
  CStr text;
  if (uidSet != nullptr && *uidSet != 0) {
    text.Append(uidSet);
    // Takes off one trailing comma, as left by a caller that joins UIDs in a loop: "4,7," becomes
    // "4,7".
    if (text.LastChar() == ',') text.ReplaceRange(1, text.GetLength() - 1, 0, nullptr);
  } else {
    text.Append("1:*");
  }
  text.AppendChar(' ');
  text.Append(items != nullptr ? items : "");
  NewOp(kImapUid, 1, 1, kImapFetch, 0, text.GetTextOrEmpty(), nullptr, nullptr, kind);
}

// The UID goes into uidList and the op refers to the list entry, the form AddFolderFetchOps uses
// as well. The job has a single uidList, so this replaces whatever list was there.
void CIMAPJob::AddFetchMessageOp(const char* folder, const char* uid, bool withFlags, bool withDate) {
  AddSelectOp(folder, kNotifyNone, 1, 2, 0, 0);
  CStr items("(");
  if (withFlags) items.Append("FLAGS ");
  if (withDate) items.Append("INTERNALDATE ");
  items.Append("BODY[])");
  NewOp(kImapUid, 1, 1, kImapFetch, 0, items.GetTextOrEmpty(), kUidListEntry, nullptr,
        kNotifyAccountChecked);
  uidList.Clear();
  auto* entry = new CEmlUIDMsg(folder);
  entry->SetUid(uid);
  // The list takes the entry over only when it could be stored.
  if (uidList.SetAt(-1, entry) < 0) delete entry;
}

// Adds no SELECT, so the folder must have been selected by an earlier op. With item "FLAGS",
// values "\Seen", add and silent, the text becomes "+FLAGS.SILENT (\Seen)". With neither add nor
// remove there is no sign, which in IMAP replaces the message's flags; add wins if both are set.
int32_t CIMAPJob::AddStoreOp(const char* uidSet, const char* item, const char* values, bool silent,
                             bool add, bool remove, int32_t kind) {
  if (uidSet == nullptr || *uidSet == 0) return kEmlMissingArgument;
  CStr flags;
  if (add) {
    flags.AppendChar('+');
  } else if (remove) {
    flags.AppendChar('-');
  }
  flags.Append(item != nullptr ? item : "FLAGS");
  const bool silentForm = silent && item != nullptr && strcmp(item, "FLAGS") == 0;
  flags.Append(silentForm ? ".SILENT (" : " (");
  flags.Append(values != nullptr ? values : "");
  flags.AppendChar(')');
  NewOp(kImapUid, 1, 1, kImapStore, 0, uidSet, flags.GetTextOrEmpty(), nullptr, kind);
  return 0;
}

// Like AddStoreOp, works in the folder selected before it; the folder given here is the target of
// the copy.
int32_t CIMAPJob::AddCopyOp(const char* uidSet, const char* folder) {
  if (uidSet == nullptr || *uidSet == 0 || folder == nullptr || *folder == 0) return kEmlMissingArgument;
  NewOp(kImapUid, 1, kToLastOp, kImapCopy, 0, uidSet, folder, nullptr, kNotifyAskLeave);
  return 0;
}

// UID EXPUNGE removes only those messages flagged \Deleted whose UID is in uidSet, where the plain
// EXPUNGE of AddExpungeOps removes all that are flagged.
int32_t CIMAPJob::AddUidExpungeOps(const char* folder, const char* uidSet) {
  AddSelectOp(folder, kNotifyNone, 1, kToLastOp, 0, 0);
  if (uidSet == nullptr || *uidSet == 0) return kEmlMissingArgument;
  NewOp(kImapUid, 1, kToLastOp, kImapExpunge, 0, uidSet, nullptr, nullptr, kNotifyAccountChecked);
  return 0;
}

void CIMAPJob::AddExpungeOps(const char* folder) {
  AddSelectOp(folder, kNotifyNone, 1, kToLastOp, 0, 0);
  NewOp(kImapExpunge, 1, kToLastOp, 0, 0, folder, nullptr, nullptr, kNotifyAccountChecked);
}

void CIMAPJob::AddCreateOp(const char* name) {
  NewOp(kImapCreate, 1, kToLastOp, 0, 0, name, nullptr, nullptr, kNotifyAccountChecked);
}

void CIMAPJob::AddDeleteOp(const char* name) {
  NewOp(kImapDelete, 1, kToLastOp, 0, 0, name, nullptr, nullptr, kNotifyAccountChecked);
}

void CIMAPJob::AddRenameOp(const char* from, const char* to) {
  NewOp(kImapRename, 1, kToLastOp, 0, 0, from, to, nullptr, kNotifyAccountChecked);
}

void CIMAPJob::AddSubscribeOp(const char* name, bool subscribe) {
  NewOp(subscribe ? kImapSubscribe : kImapUnsubscribe, 1, kToLastOp, 0, 0, name, nullptr, nullptr,
        kNotifyAccountChecked);
}

// Needs no SELECT, since APPEND names its folder itself. The op's parameter carries the size, and
// a failed upload moves on to the next op instead of ending the job.
int32_t CIMAPJob::AddAppendOp(const char* folder, const char* flags, const char* date, int64_t size,
                              CByteStream* stream, int32_t kind) {
  CStr flagList;
  if (flags != nullptr && *flags != 0) {
    flagList.AppendChar('(');
    flagList.Append(flags);
    flagList.AppendChar(')');
  }
  CStr quotedDate;
  if (date != nullptr && *date != 0) {
    quotedDate.Append(date);
    Quote(quotedDate);
  }
  CEmlOp* op = NewOp(kImapAppend, 1, 1, static_cast<int32_t>(size), 0, folder,
                     flagList.GetLength() > 0 ? flagList.GetTextOrEmpty() : nullptr,
                     quotedDate.GetLength() > 0 ? quotedDate.GetTextOrEmpty() : nullptr, kind);
  // The stream is only pointed to, and one stream may serve several ops, so it has to stay alive
  // until the last of them is done.
  if (op != nullptr) op->attachment = stream;
  return 0;
}

// idleOpsAt is taken before the SELECT is queued, so it marks the start of the whole idle block
// (CAPABILITY and SELECT where needed, IDLE, DONE), and AddOpsBeforeIdle can insert ahead of all
// of it. Without a folder, the last one selected is used, or else INBOX.
void CIMAPJob::AddIdleOps(const char* folder, int32_t kind) {
  // idleStarted stays: a DONE still to come (ReplaceIdleOps) ends the IDLE before these.
  idleOpsAt = GetOpCount();
  if (folder == nullptr) folder = selectedFolder.GetLength() > 0 ? selectedFolder.GetTextOrEmpty() : "INBOX";
  CStr target(folder);  // the selected folder may change below
  AddSelectOp(target.GetTextOrEmpty(), kNotifyNone, 1, kToLastOp, 0, 0);
  NewOp(kImapIdle, 1, kToLastOp, 0, 0, nullptr, nullptr, nullptr, kind);
  NewOp(kImapDone, 1, kToLastOp, 0, 0, nullptr, nullptr, nullptr, kNotifyNone);
}

// Lets build append at the end as usual, then rotates the new ops in front of the idle block. With
// idleOpsAt 5 and 8 ops, two new ones land at 8 and 9, move to 5 and 6, and the block starts at 7.
// Everything from idleOpsAt to the end moves as one piece, which keeps the steps inside it valid.
// Returns false, without calling build, when there is no idle block or the job has reached it.
bool CIMAPJob::AddOpsBeforeIdle(const std::function<void()>& build) {
  if (ops == nullptr || idleOpsAt <= currentOp || idleOpsAt >= ops->count) return false;
  // The ops before the idle ops keep their places: the current op and those the
  // connection has sent ahead of it stay where the connection expects them.
  const int32_t idleEnd = ops->count;
  // selectedFolder is the connection's while the job runs; AddSelectOp needs the folder
  // that will be selected where the new ops go: that of the last SELECT still to run.
  const CStr selected(selectedFolder);
  for (int32_t index = idleOpsAt - 1; index >= currentOp && index >= 0; --index) {
    if (ops->items[index]->verb == kImapSelect) {
      selectedFolder.AssignCString(ops->items[index]->Text());
      break;
    }
  }
  build();
  // Gives the connection back the folder that is really selected now, whatever the new ops will
  // select later.
  selectedFolder = selected;
  std::rotate(ops->items + idleOpsAt, ops->items + idleEnd, ops->items + ops->count);
  idleOpsAt += ops->count - idleEnd;
  return true;
}

void CIMAPJob::AddSearchOp(const char* folder, const char* criteria, int32_t skipOnRefusal, int32_t kind) {
  AddSelectOp(folder, kNotifyNone, 1, kToLastOp, 0, 0);
  CEmlOp* op = NewOp(kImapUid, 1, 1, kImapSearch, 0, criteria, nullptr, nullptr, kind);
  if (op != nullptr) op->refusalStep = skipOnRefusal;
}

// A success step of 0 keeps the job on this op.
void CIMAPJob::AddWaitOp() { NewOp(kImapWait, 0, kToLastOp, 0, 0, nullptr, nullptr, nullptr, kNotifyNone); }

void CIMAPJob::AddClosingOp() {
  // 37: past the end of any job, so that leaving LOGOUT ends it either way.
  NewOp(kImapLogout, 37, 37, 0, 0, nullptr, nullptr, nullptr, kNotifyAccountChecked);
}

// Deletes ops before limit, never the current one or any after it, and returns how many went, so
// that a caller can shift indexes of its own. Does nothing unless the job has dropsFinishedOps
// set.
int32_t CIMAPJob::DropFinishedOps(int32_t limit) {
  if (!dropsFinishedOps || ops == nullptr) return 0;
  limit = std::min({limit, currentOp, ops->count});
  // An op still to run may step back to a finished one, as the fetch loops do, and its target must
  // stay. With currentOp 9 and an op at 10 that steps by -4, the limit falls from 9 to 6.
  for (int32_t index = limit; index < ops->count && limit > 0; ++index) {
    const CEmlOp* op = ops->items[index];
    for (const int32_t step : {op->successStep, op->failureStep}) {
      // kToLastOp is a marker and not a distance, so it holds nothing back.
      if (step < 0 && step != kToLastOp) limit = std::min(limit, index + step);
    }
  }
  if (limit > 0) limit = KeepHeldOps(limit);
  if (limit <= 0) return 0;
  // Has to come before the deletion, while the ops still exist.
  ForgetOps(limit);
  for (int32_t index = 0; index < limit; ++index) delete ops->items[index];
  std::move(ops->items + limit, ops->items + ops->count, ops->items);
  // The moved pointers are still in the old slots at the end; clearing these leaves each op with
  // one place in the list.
  for (int32_t index = ops->count - limit; index < ops->count; ++index) ops->items[index] = nullptr;
  ops->count -= limit;
  currentOp -= limit;
  // -1 means no idle block, here because its first op was dropped.
  if (idleOpsAt >= 0) idleOpsAt = idleOpsAt >= limit ? idleOpsAt - limit : -1;
  return limit;
}

// Makes room for new work in a job that idles or is going to. The caller appends its ops
// afterwards.
void CIMAPJob::ReplaceIdleOps() {
  if (ops == nullptr) return;
  // DONE answers an IDLE that was sent; at the point of idling, before that, the IDLE
  // is simply not sent.
  if (IsIdling() && idleStarted) {
    // The server is waiting for DONE and takes no other command before it, so DONE becomes the
    // first and only op.
    ClearOps();
    idleOpsAt = -1;
    NewOp(kImapDone, 1, kToLastOp, 0, 0, nullptr, nullptr, nullptr, kNotifyNone);
    return;
  }
  int32_t first = -1;
  for (int32_t index = currentOp < 0 ? 0 : currentOp; index < ops->count; ++index) {
    if (ops->items[index]->verb == kImapIdle) {
      first = index;
      break;
    }
  }
  // Without an IDLE ahead the list stays as it is. Otherwise the IDLE and all ops behind it go, a
  // closing LOGOUT included, while a SELECT queued before it stays.
  if (first < 0) return;
  while (ops->count > first) delete ops->RemoveAt(ops->count - 1);
  idleOpsAt = -1;
}

// Resets both indexes along with the list, so that the ops added next run from the first.
void CIMAPJob::ClearOps() {
  if (ops != nullptr) ops->DeleteAll();
  if (ops != nullptr) ops->RemoveAll();
  currentOp = 0;
  idleOpsAt = -1;
}

const char* CIMAPJob::CurrentOpText() const {
  const CEmlOp* op = GetCurrentOp();
  return op != nullptr ? op->Text() : nullptr;
}

// STORE is queued only as a UID command, which keeps its actual command in parameter.
bool CIMAPJob::IsStoreOp() const {
  const CEmlOp* op = GetCurrentOp();
  return op != nullptr && op->verb == kImapUid && op->parameter == kImapStore;
}

// Leaves folderIndex on the match, so the caller has to move it on before asking again or it gets
// the same folder. Returns 0 when no folder is left.
int32_t CIMAPJob::NextFolder(CStr& name, const char* pattern) {
  if (folders == nullptr) return 0;
  for (; folderIndex < folders->count; ++folderIndex) {
    const char* candidate = folders->items[folderIndex]->name.GetTextOrEmpty();
    if (pattern == nullptr || *pattern == 0 || MatchListPattern(pattern, candidate)) {
      name.AssignCString(candidate);
      return 1;
    }
  }
  return 0;
}

void CIMAPJob::SetMessageResult(CEmlOp* op, const char* result) {
  if (op == nullptr) return;
  op->resultText.AssignCString(result);
  op->status = 3;
}

// Reads the name and value pairs of a line such as "* 1 FETCH (UID 7 FLAGS (\Seen))". True means
// the message is to be fetched: it has a UID, and its flags were given and lack \Deleted. The
// entry may have its UID set even when the result is false.
bool CIMAPJob::AddUid(const char* line, CEmlUIDMsg* entry) {
  if (line == nullptr || entry == nullptr || strncmp(line, "* ", 2) != 0) return false;
  const char* items = strstr(line, "FETCH (");
  if (items == nullptr) return false;
  const char* cursor = items + 7;
  const char* limit = cursor + strlen(cursor);
  bool haveFlags = false;
  bool keep = false;
  CStr name;
  CStr value;
  while (cursor < limit && *cursor != ')') {
    ReadValue(cursor, limit, name, false);
    // No name could be read, so the loop ends here instead of turning on the same spot.
    if (name.GetLength() == 0) break;
    ReadValue(cursor, limit, value, false);
    // The length of 4 takes in the terminating null, so only the whole name matches; the 6 for
    // FLAGS does the same.
    if (AsciiStrEqualNoCaseN(name.GetTextOrEmpty(), "UID", 4)) {
      // When UID is the last item, the list's closing bracket can cling to it: "7)" becomes "7".
      if (value.LastChar() == ')') value.ReplaceRange(1, value.GetLength() - 1, 0, nullptr);
      entry->SetUid(value.GetTextOrEmpty());
    } else if (AsciiStrEqualNoCaseN(name.GetTextOrEmpty(), "FLAGS", 6)) {
      haveFlags = true;
      keep = value.FindTextNoCase("\\Deleted") == nullptr;
    }
    while (cursor < limit && *cursor == ' ') ++cursor;
  }
  return haveFlags && keep && entry->GetUid() != nullptr;
}

// Writes the message to the folder in the op's third text, under a name like "Hello_7.eml" for the
// subject "Hello" and UID 7. The stream is used up once the arguments are accepted, whether or not
// the file can be written.
int32_t CIMAPJob::SaveMessageToFolder(CEmlOp* op, CEmlUIDMsg* entry, std::unique_ptr<CByteStream>& stream,
                                      const char* flags, const char* date) {
  if (op == nullptr || stream == nullptr) return kEmlMissingArgument;
  CStr raw;
  stream->Rewind();
  stream->ReadAll(raw);
  stream.reset();
  CStr path(op->Text3());
  if (path.LastChar() != '/') path.AppendChar('/');
  CStr name;
  // The subject of the message names the file (decoded, made a plain file name).
  const char* header = raw.GetTextOrEmpty();
  const char* headerEnd = raw.FindHeaderEnd();
  // Stops at the end of the header, so a "Subject:" line in the body is not taken for the subject.
  // If no end is found, the whole text is searched.
  for (const char* line = header; line != nullptr && *line != 0 && (headerEnd == nullptr || line < headerEnd);) {
    if (AsciiStrEqualNoCaseN(line, "Subject:", 8)) {
      const char* start = line + 8;
      const char* end = start;
      // The header may be folded over several lines.
      while (*end != 0 && !(end[0] == '\n' && end[1] != ' ' && end[1] != '\t')) ++end;
      name.SetBytes(static_cast<int32_t>(end - start), start);
      // Only the line ends are removed; the blank that begins a folded line stays and parts the
      // words, so "one\r\n two" gives "one two".
      name.ReplaceAll("\r\n", "");
      name.ReplaceAll("\n", "");
      name.DecodeMimeWords(nullptr);
      break;
    }
    const char* next = strchr(line, '\n');
    line = next != nullptr ? next + 1 : nullptr;
  }
  name.Trim();
  SanitiseFileName(name, false, true);
  if (name.GetLength() == 0) name.Append(kDefaultMessageName);
  name.AppendChar('_');
  // The UID keeps messages of one folder with equal subjects apart. Without one in the entry, the
  // UID list's current one is used.
  CStr uid(entry != nullptr && entry->GetUid() != nullptr ? entry->GetUid() : uidList.CurrentUid());
  SanitiseFileName(uid, true, true);
  name.AppendCStr(uid);
  name.Append(".eml");
  path.AppendCStr(name);
  CStr content;
  // The flags and the date are no part of the message text, so they are kept as two header lines
  // in front of it.
  content.Append("X-QZV-IMAPFlags: ");
  content.Append(flags != nullptr ? flags : "");
  content.Append("\r\nX-QZV-IMAPDate: ");
  content.Append(date != nullptr ? date : "");
  content.Append("\r\n");
  content.AppendCStr(raw);
  // A short write counts as a failure too.
  return WriteFileData(path.GetTextOrEmpty(), content.GetLength(), content.GetData(), "wb", 1, 0) ==
                 content.GetLength()
             ? 0
             : -7;
}

const char* CIMAPJob::GetFolderName() {
  return selectedFolder.GetLength() > 0 ? selectedFolder.GetTextOrEmpty() : nullptr;
}

// True from the moment the IDLE op is current, even before it is sent; idleStarted tells the two
// apart, as ReplaceIdleOps needs.
bool CIMAPJob::IsIdling() {
  const CEmlOp* op = GetCurrentOp();
  return op != nullptr && op->verb == kImapIdle;
}

void CIMAPJob::DumpText(CStr* out, bool withOps) {
  if (out == nullptr) return;
  CEmlJob::DumpText(out, withOps);
  if (folders != nullptr) folders->JoinNames(*out, ",");
  if (headerLists != nullptr) {
    for (int32_t index = 0; index < headerLists->count; ++index) {
      headerLists->items[index]->Join(*out, "\n", false, false);
    }
  }
}

// Folder, capabilities, folder list and headers each appear only if the job has them, so a missing
// element means not known, not empty.
void CIMAPJob::DumpXml(CStr* out, bool withOps) {
  if (out == nullptr) return;
  out->Append("<job type=\"imap\" ");
  DumpXmlAttrs(out);
  out->AppendChar('>');
  if (withOps) DumpOpsXml(out);
  if (selectedFolder.GetLength() > 0) {
    out->Append("<select>");
    out->AppendCStr(selectedFolder);
    out->Append("</select>");
  }
  if (capabilities != nullptr) {
    out->Append("<caps>");
    capabilities->Join(*out, ",", false, false);
    out->Append("</caps>");
  }
  if (folders != nullptr) {
    out->Append("<folders>");
    folders->JoinNames(*out, ",");
    out->Append("</folders>");
  }
  if (headerLists != nullptr) {
    out->Append("<headers>");
    for (int32_t index = 0; index < headerLists->count; ++index) {
      headerLists->items[index]->Join(*out, ",", false, false);
      out->AppendChar('\n');
    }
    out->Append("</headers>");
  }
  out->Append("</job>\n");
}

// Lists the ops still held: after DropFinishedOps the count and the order begin with the first op
// that was kept.
void CIMAPJob::DumpOpsXml(CStr* out) {
  if (out == nullptr || ops == nullptr) return;
  out->Append("<ops count=\"");
  out->AppendInt(ops->count);
  out->Append("\">\n");
  for (int32_t index = 0; index < ops->count; ++index) {
    out->Append("<op ");
    ops->items[index]->DumpXmlAttrs(out);
    out->Append("/>");
  }
  out->Append("\n</ops>\n");
}
