// Adding an e-mail to the e-mail index: the stored message, the tabEmail row and its
// full-text row, attachments, threading references and recipients (see email_index.h).
//
// Every value from the message is bound to its statement, never written into SQL text.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archiveindex/indexes/email_index.h"
#include "shared/base/files/directories.h"
#include "shared/base/files/file_copy.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/mime/bracketed_parts.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/threads/single_lock.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/addresses/email_address.h"
#include "shared/email/message/email.h"
#include "shared/email/mime/mime_part.h"
#include "shared/storage/sql/sql_statement.h"

namespace {

// The same selection must go to FindFirstAttachment and FindNextAttachment, so that one walk over
// the parts keeps to one choice.
constexpr int32_t kAttachmentSelection = 9;

bool Succeeded(int32_t code) { return IsSQLSuccess(code); }

// A statement of fixed text whose values are bound; the connection keeps the prepared
// form for the next e-mail.
class CBoundStatement {
 public:
  CBoundStatement(CSQLDatabase& database, const char* sql) : database(database) {
    statement.SetText(sql);
    // A failed Prepare is remembered, not reported here: the bind calls then do nothing and Run
    // returns kSQLError, so callers can chain binds and check one result at the end.
    prepared = statement.Prepare(&database, false) == kSQLOk;
  }
  // Parameter indexes count from 1, in the order of the question marks, while GetColumnText counts
  // result columns from 0.
  CBoundStatement& Text(int32_t index, const char* text) {
    if (prepared) statement.BindText(index, text);
    return *this;
  }
  CBoundStatement& Int(int32_t index, int64_t value) {
    if (prepared) statement.BindInt64(index, value);
    return *this;
  }
  // A value of 0 is stored as NULL (a missing id or position).
  CBoundStatement& IntOrNull(int32_t index, int64_t value) {
    if (prepared) {
      if (value != 0) {
        statement.BindInt64(index, value);
      } else {
        statement.BindText(index, nullptr);
      }
    }
    return *this;
  }
  int32_t Run() { return prepared ? statement.Execute(&database, false) : kSQLError; }
  CSQLStatement& Get() { return statement; }

 private:
  // Held by reference, so the connection must outlive the statement; here each statement is a
  // local of one method.
  CSQLDatabase& database;
  CSQLStatement statement;
  bool prepared = false;
};

void AddUnique(std::vector<std::string>& list, const char* text) {
  if (text == nullptr) return;
  for (const std::string& existing : list) {
    if (existing == text) return;
  }
  list.emplace_back(text);
}

// The result tells whether the text was in the list, which lets AddRecipients test for membership
// and take the text out in one call.
bool RemoveText(std::vector<std::string>& list, const std::string& text) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it == text) {
      list.erase(it);
      return true;
    }
  }
  return false;
}

void AddAll(std::vector<std::string>& list, CSZList* texts) {
  if (texts == nullptr) return;
  for (int32_t index = 0; index < texts->GetCount(); index++) AddUnique(list, texts->GetAt(index));
}

// An empty text counts as missing, just like null. The fallback is returned unchecked and may
// itself be null, so calls can be nested to try several sources.
const char* TextOr(const char* text, const char* fallback) {
  return text != nullptr && *text != 0 ? text : fallback;
}

// The value of the first header line of that name, without the colon and leading blanks.
const char* HeaderValue(CEmail& email, const char* name) {
  const char* value = email.FindHeaderValue(static_cast<int32_t>(std::strlen(name)), name);
  if (value == nullptr) return nullptr;
  if (*value == ':') value++;
  while (*value == ' ' || *value == '\t') value++;
  return value;
}

}  // namespace

void CEmailIndex::BuildMessageId(CEmail& email, CXStr& out) {
  out.Empty();
  const char* messageId = email.GetMessageId();
  if (messageId != nullptr && *messageId != 0) {
    out.SetText(messageId);
    return;
  }
  const char* sender = TextOr(email.GetSenderAddress(true), email.GetFromAddressText());
  if (sender != nullptr) out.Append(sender);
  out.Append("_");
  const char* recipient = email.GetRecipient(0);
  // The envelope recipient comes first; the first To address only stands in when there is none.
  if (recipient == nullptr && email.GetToCount() > 0) {
    CEmailAddress* to = email.GetToAddress(0);
    if (to != nullptr) recipient = to->GetAddress(false);
  }
  if (recipient != nullptr) out.Append(recipient);
  // The separators are added even when sender and recipient are missing, so a built id is never
  // empty.
  out.AppendFormat("_%x", static_cast<unsigned int>(email.GetDate(false)));
  for (int32_t index = 0; index < out.GetLength(); index++) {
    char& c = out.GetData()[index];
    if (c == '@' || c == ' ' || c == '<' || c == '>') c = '_';
  }
}

// Shared by the dictionary tables: returns 0 and the row's uid in id, adding the row if the text
// is new. With counted set, a found row's nCount goes up by one and a new row starts at 1, so each
// call stands for one more use. Table and column become part of the SQL, since names cannot be
// bound, and must therefore be fixed names from the code.
int32_t CEmailIndex::LookupOrInsert(const char* table, const char* column, bool counted,
                                    const char* text, int64_t& id) {
  // Texts compare byte for byte, as the column's index does.
  std::string select = std::string("SELECT uid, ") + column + " FROM " + table + " WHERE " +
                       column + "=?";
  CBoundStatement lookup(database, select.c_str());
  lookup.Text(1, text);
  // Run delivers the first row and Step the following ones. Any other code ends the loop, so a
  // lookup that fails is treated like a text not found and goes on to the insert.
  for (int32_t code = lookup.Run(); code == kSQLRow; code = lookup.Get().Step(true)) {
    const char* found = lookup.Get().GetColumnText(1);
    if (found == nullptr || std::strcmp(found, text) != 0) continue;
    id = lookup.Get().GetFirstColumnInt64();
    if (!counted) return 0;
    CBoundStatement count(database, (std::string("UPDATE ") + table +
                                     " SET nCount=nCount+1 WHERE uid=?").c_str());
    return Succeeded(count.Int(1, id).Run()) ? 0 : kEmailIndexDatabaseFailed;
  }
  // For tabRefs this gives "INSERT INTO tabRefs (szID, nCount) VALUES(?, 1)"; for the uncounted
  // tabCType the nCount part is left out.
  std::string insert = std::string("INSERT INTO ") + table + " (" + column +
                       (counted ? ", nCount) VALUES(?, 1)" : ") VALUES(?)");
  CBoundStatement add(database, insert.c_str());
  if (!Succeeded(add.Text(1, text).Run())) return kEmailIndexDatabaseFailed;
  // Must be read before another insert on this connection, which would replace the value.
  id = database.GetLastInsertRowId();
  return 0;
}

int32_t CEmailIndex::GetAddressId(const char* text, int64_t& id) {
  std::string address = text != nullptr ? text : "";
  for (char& c : address) c = static_cast<char>(AsciiToLower(static_cast<unsigned char>(c)));
  // Lowercasing has to come first, or a prefix written "SMTP:" would not match. An address shorter
  // than five characters just compares unequal.
  if (address.compare(0, 5, "smtp:") == 0) address.erase(0, 5);
  for (char& c : address) {
    if (c == '"' || c == '`') c = '\'';
  }
  if (address.empty()) address = kNoValueText;
  return LookupOrInsert("tabEmailAddress", "szAddress", true, address.c_str(), id);
}

// Message ids and thread references share tabRefs. Unlike addresses they keep their case; only
// double quotes and backticks are turned into single quotes.
int32_t CEmailIndex::GetRefId(const char* text, int64_t& id) {
  std::string reference = text != nullptr ? text : "";
  for (char& c : reference) {
    if (c == '"' || c == '`') c = '\'';
  }
  if (reference.empty()) reference = kNoValueText;
  return LookupOrInsert("tabRefs", "szID", true, reference.c_str(), id);
}

int32_t CEmailIndex::GetContentTypeId(const char* text, int64_t& id) {
  return LookupOrInsert("tabCType", "szCType", false, TextOr(text, kNoValueText), id);
}

int32_t CEmailIndex::AddRefMap(int64_t uid, int64_t refId) {
  CBoundStatement insert(database, "INSERT INTO tabRefMap (uidEmail, uidRef) VALUES(?, ?)");
  return Succeeded(insert.Int(1, uid).Int(2, refId).Run()) ? 0 : kEmailIndexDatabaseFailed;
}

// Merges flags into the e-mail's existing row for this address, or inserts a row if there is none.
// The unary plus on uidAddr keeps SQLite from choosing an index on that column, which leaves
// uidEmail to narrow the search.
int32_t CEmailIndex::AddRecipient(int64_t uid, int64_t addressId, int32_t flags) {
  // The e-mail's own few rows are searched, never the address's: a mailing list's address
  // has a row in most e-mails, and reading them all made each add slower than the last.
  CBoundStatement update(database,
                         "UPDATE tabRcptAddr SET nAFlag=nAFlag|? WHERE uidEmail=? AND +uidAddr=?");
  // A placeholder row's NULL flags stay NULL, as a 0 bit set would leave them.
  if (!Succeeded(update.Int(1, flags).Int(2, uid).Int(3, addressId).Run())) {
    return kEmailIndexDatabaseFailed;
  }
  // SQLite counts a matched row as changed even if its flags already had these bits, so zero means
  // that no row exists. The count must be read before the next statement changes it.
  if (database.GetChanges() > 0) return 0;
  return InsertRecipient(uid, addressId, flags);
}

int32_t CEmailIndex::InsertRecipient(int64_t uid, int64_t addressId, int32_t flags) {
  CBoundStatement insert(database,
                         "INSERT INTO tabRcptAddr (uidEmail, uidAddr, nAFlag) VALUES(?, ?, ?)");
  // Flags of 0, as used for the placeholder recipient, are stored as NULL.
  return Succeeded(insert.Int(1, uid).Int(2, addressId).IntOrNull(3, flags).Run())
             ? 0
             : kEmailIndexDatabaseFailed;
}

// Returns the uid of an e-mail whose own id is this text, or 0. An id known only from other
// e-mails' reference headers has a tabRefs row but no tabEmail row pointing to it, so the join
// leaves it out.
int64_t CEmailIndex::FindEmailByMessageId(const char* messageId) {
  CBoundStatement select(database,
                         "SELECT tabEmail.uid, tabRefs.szID FROM tabEmail, tabRefs WHERE "
                         "tabRefs.szID=? AND tabRefs.uid=tabEmail.uidMsgID");
  select.Text(1, messageId);
  for (int32_t code = select.Run(); code == kSQLRow; code = select.Get().Step(true)) {
    const char* found = select.Get().GetColumnText(1);
    if (found != nullptr && std::strcmp(found, messageId) == 0) {
      return select.Get().GetFirstColumnInt64();
    }
  }
  return 0;
}

// Returns the new uid, or 0 with the last error set. The dictionary rows come first because the
// e-mail row stores their uids; an id that could not be obtained stays 0 and is written as NULL.
int64_t CEmailIndex::InsertEmailRows(CEmail& email, uint64_t contentPosition, int32_t flags,
                                     const char* messageId, const char* subject,
                                     const char* body) {
  int64_t fromId = 0;
  int64_t senderId = 0;
  int64_t messageRefId = 0;
  const char* fromName = nullptr;
  const char* envelopeSender = email.GetSenderAddress(true);
  CEmailAddress* from = email.GetFrom();
  if (from != nullptr) {
    GetAddressId(from->GetAddress(false), fromId);
    fromName = TextOr(from->GetDisplayName(), kNoValueText);
  } else {
    GetAddressId(TextOr(envelopeSender, kNoValueText), fromId);
  }
  // The envelope sender wins and the From address stands in for it. With neither, the sender is
  // filed under kNoValueText.
  const char* senderText = TextOr(envelopeSender, from != nullptr ? from->GetAddress(false) : nullptr);
  GetAddressId(TextOr(senderText, kNoValueText), senderId);
  // With the duplicate check off, StoreEmail builds no message id, so all such e-mails refer to
  // the one placeholder row.
  GetRefId(duplicateCheck != 0 ? TextOr(messageId, kNoValueText) : kNoValueText, messageRefId);

  // The text row takes the e-mail row's uid as its rowid; both stand or fall together.
  // No savepoint guards the pair: the full-text table writes out its pending terms at
  // every savepoint, which would make one segment per e-mail (slow to write, and every
  // search reads every segment). A text row that fails takes its e-mail row with it
  // instead, whose delete trigger also undoes the dictionary counts taken above.
  CBoundStatement row(database,
                      "INSERT INTO tabEmail (uidData, nFlags, lnDate, nSize, lnDateEmail, "
                      "uidMsgID, uidSndr, uidFrom, szFrm) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
  row.IntOrNull(1, static_cast<int64_t>(contentPosition))
      .Int(2, flags)
      .Int(3, GetCachedTime())
      .Int(4, email.GetSize())
      .Int(5, email.GetDate(false))
      .IntOrNull(6, messageRefId)
      .IntOrNull(7, senderId)
      .IntOrNull(8, fromId)
      .Text(9, fromName);
  if (!Succeeded(row.Run())) {
    SetLastError("cannot store the e-mail: %s", database.GetLastError().GetTextOrEmpty());
    return 0;
  }
  // Taken before the text row is inserted, as that insert sets the connection's last row id again.
  const int64_t uid = database.GetLastInsertRowId();
  CBoundStatement text(database, "INSERT INTO tabEmailFT (rowid, szSubj, szCont) VALUES(?, ?, ?)");
  if (Succeeded(text.Int(1, uid).Text(2, subject).Text(3, body).Run())) return uid;
  // The error text is fetched before the undo runs, since the DELETE would replace it with its own
  // outcome.
  SetLastError("cannot store the e-mail: %s", database.GetLastError().GetTextOrEmpty());
  CBoundStatement undo(database, "DELETE FROM tabEmail WHERE uid=?");
  undo.Int(1, uid).Run();
  return 0;
}

// Results are not checked: an attachment row that fails is left out, and the e-mail and its other
// attachments stay indexed.
void CEmailIndex::AddAttachments(CEmail& email, int64_t uid) {
  for (CMimePart* part = email.FindFirstAttachment(kAttachmentSelection); part != nullptr;
       part = email.FindNextAttachment(part, kAttachmentSelection)) {
    CStr mediaType;
    part->GetMediaType(mediaType);
    int64_t typeId = 0;
    GetContentTypeId(mediaType.GetTextOrEmpty(), typeId);
    std::string extension = TextOr(part->GetAttachmentExtension(), "");
    // Only one leading dot is dropped, then the rest is lowercased: ".PDF" is stored as "pdf".
    if (!extension.empty() && extension[0] == '.') extension.erase(0, 1);
    for (char& c : extension) c = static_cast<char>(AsciiToLower(static_cast<unsigned char>(c)));
    CBoundStatement insert(database,
                           "INSERT INTO tabAttach (uidEmail, szName, nSize, uidType, szExt) "
                           "VALUES(?, ?, ?, ?, ?)");
    insert.Int(1, uid)
        .Text(2, TextOr(part->GetAttachmentNameText(), "noname"))
        .Int(3, part->GetContentLength())
        .IntOrNull(4, typeId)
        .Text(5, extension.c_str())
        .Run();
  }
}

// Gathers the ids of all three headers in one list before touching the database. An id named in
// both References and In-Reply-To thus gets one tabRefMap row and raises its nCount once.
void CEmailIndex::AddReferences(CEmail& email, int64_t uid) {
  CSZList ids;
  for (const char* name : {"References", "In-Reply-To"}) {
    CSZList found;
    ExtractBracketedParts(HeaderValue(email, name), found);
    for (int32_t index = 0; index < found.GetCount(); index++) {
      ids.AddUnique(found.GetAt(index), CompareTextExact);
    }
  }
  CSZList threadIndexes;
  ListEncodedPartVariants(HeaderValue(email, "Thread-Index"), threadIndexes);
  for (int32_t index = 0; index < threadIndexes.GetCount(); index++) {
    ids.AddUnique(threadIndexes.GetAt(index), CompareTextExact);
  }
  for (int32_t index = 0; index < ids.GetCount(); index++) {
    int64_t refId = 0;
    // An id that cannot be stored is skipped, so no map row is written with a reference uid of 0.
    if (GetRefId(ids.GetAt(index), refId) == 0) AddRefMap(uid, refId);
  }
}

// Writes one row per address, its flags telling where the address occurred. The envelope list goes
// first and takes its matches out of To and Cc; To then does the same with Cc. An address in the
// envelope and in Cc is therefore added once, with both flags.
void CEmailIndex::AddRecipients(CEmail& email, int64_t uid, bool fresh) {
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::vector<std::string> envelope;
  for (int32_t index = 0; index < email.GetToCount(); index++) {
    CEmailAddress* address = email.GetToAddress(index);
    if (address != nullptr) AddUnique(to, address->GetAddress(false));
  }
  for (int32_t index = 0; index < email.GetCcCount(); index++) {
    CEmailAddress* address = email.GetCcAddress(index);
    if (address != nullptr) AddUnique(cc, address->GetAddress(false));
  }
  for (int32_t index = 0; index < email.GetRecipientCount(); index++) {
    AddUnique(envelope, email.GetRecipient(index));
  }
  AddAll(envelope, email.GetEnvelopeToList());
  AddAll(envelope, email.GetDeliveredToList());

  int32_t added = 0;
  // A new e-mail has no recipient rows but those this call adds: an address met for the
  // first time here is inserted without looking for its row first.
  std::vector<int64_t> addedIds;
  const auto add = [&](const std::string& text, int32_t flags) {
    int64_t addressId = 0;
    if (GetAddressId(text.c_str(), addressId) != 0) return;
    const bool hasRow =
        !fresh || std::find(addedIds.begin(), addedIds.end(), addressId) != addedIds.end();
    if ((hasRow ? AddRecipient(uid, addressId, flags) : InsertRecipient(uid, addressId, flags)) == 0) {
      added++;
      if (!hasRow) addedIds.push_back(addressId);
    }
  };
  for (const std::string& text : envelope) {
    if (text.empty()) continue;
    int32_t flags = kRecipientEnvelope;
    if (RemoveText(to, text)) flags |= kRecipientTo;
    if (RemoveText(cc, text)) flags |= kRecipientCc;
    add(text, flags);
  }
  for (const std::string& text : to) {
    if (!text.empty()) add(text, RemoveText(cc, text) ? kRecipientTo | kRecipientCc : kRecipientTo);
  }
  for (const std::string& text : cc) {
    if (!text.empty()) add(text, kRecipientCc);
  }
  // Without a usable recipient the e-mail still gets a row, under a placeholder address.
  if (added == 0) add(kNoRecipientsAddress, 0);
}

// Wraps an e-mail the caller already holds. The e-mail is only borrowed for the call, while the
// content is moved out, leaving the caller's pointer empty.
int32_t CEmailIndex::AddEmail(CEmail& email, std::unique_ptr<CCompressedStr>* content,
                              int32_t flags, int32_t countAsNew) {
  CPreparedEmail prepared;
  prepared.email = &email;
  prepared.flags = flags;
  if (content != nullptr) prepared.content = std::move(*content);
  return StoreEmail(prepared, countAsNew);
}

// Stores a new e-mail completely; for one already in the index it only merges the recipients, so
// that a copy delivered to someone else adds that person to the existing e-mail. Both cases return
// 0.
int32_t CEmailIndex::StoreEmail(CPreparedEmail& prepared, int32_t countAsNew) {
  CEmail& email = *prepared.email;
  const TimeValue startTime = GetCachedTime();
  const TimeValue date = email.GetDate(false);
  // Held until the method returns. Reading the last row id and the change count relies on no other
  // thread using the connection in between.
  CSingleLock lock(&GetIndexLock(), 1);
  if (!IsOpen() || !databaseReady || contentStore == nullptr) {
    SetLastError("the e-mail index has no database");
    return kEmailIndexNotStored;
  }
  CountChange();

  CXStr messageId;
  int64_t uid = 0;
  bool fresh = false;
  if (duplicateCheck != 0) {
    BuildMessageId(email, messageId);
    if (messageId.GetLength() > 0) uid = FindEmailByMessageId(messageId.GetTextOrEmpty());
  }
  if (uid == 0) {
    // Fills in the subject and body used for the text row below, so it has to run before
    // InsertEmailRows; a known e-mail skips this work.
    DescribeEmail(prepared);
    CContentEntry* entry = contentStore->NewEntry();
    entry->SetFromEmail(email, prepared.content, rawContent);
    // The entry can stay in the store after this call, but the e-mail belongs to the caller, so
    // the entry must not keep pointing to it.
    entry->email = nullptr;
    const uint64_t position = contentStore->StoreEntry(entry, false, true, false);
    if (entry != nullptr) contentStore->ReleaseEntry(entry);  // the store was full
    // A position of 0 means the content was not stored. The header then keeps its value and the
    // e-mail row gets a NULL uidData, but the e-mail is still indexed.
    if (position != 0) Header().nextRecordId = position;
    UpdateDateRange(date);
    if (contentStore->NeedsFlush()) contentStore->GetCache().Flush();

    uid = InsertEmailRows(email, position, prepared.flags, messageId.GetTextOrEmpty(),
                          prepared.hasSubject ? prepared.subject.GetTextOrEmpty() : nullptr,
                          prepared.body.GetTextOrEmpty());
    if (uid == 0) return kEmailIndexNotStored;
    fresh = true;
    AddAttachments(email, uid);
    AddReferences(email, uid);
    // This is the time read before waiting for the lock, not the e-mail's own date.
    if (countAsNew != 0) Header().latestDate = startTime;
  }
  AddRecipients(email, uid, fresh);
  return 0;
}

// Announces a file that AddFile will ask for later, so that it can be prepared in the meantime.
// The helper is created on the first call and started only then.
void CEmailIndex::ReadAhead(const char* path) {
  if (readAhead == nullptr) {
    readAhead = std::make_unique<CEmailReadAhead>();
    // Without its thread every file is prepared where it is added, as before.
    if (!readAhead->Start()) return;
  }
  readAhead->Request(path);
}

// Takes the prepared e-mail from the read-ahead if it is still valid, otherwise loads the file
// here, and then stores it. Preparing happens outside the index lock, which StoreEmail takes
// itself.
int32_t CEmailIndex::AddFile(const char* path, int64_t* /*bytes*/, int32_t* count) {
  if (path == nullptr || *path == 0) {
    SetLastError("Missing file name");
    return kEmailIndexFileFailed;
  }
  // The copy is a diagnosis aid only: a failure to make it must not keep the e-mail out.
  if (GetDebugCopy()) {
    CopyFileWithOptions(path, kDebugCopyPath, nullptr, true, true, true, kPrivateFolderMode);
  }
  std::unique_ptr<CPreparedEmail> prepared;
  if (readAhead != nullptr) prepared = readAhead->Take(path);
  // What the read-ahead made is used only for the file as it is now; a file it could not
  // load is tried again here, so a failure is always this moment's.
  if (prepared != nullptr && (prepared->result != 0 || !IsPreparedFrom(*prepared, path))) {
    prepared.reset();
  }
  if (prepared == nullptr) prepared = PrepareEmailFile(path);
  if (prepared->result != 0) {
    // The text is passed as an argument, not as the format, so a percent sign in it is not read as
    // a placeholder.
    SetLastError("%s", prepared->errorText.GetTextOrEmpty());
    return prepared->result;
  }
  const int32_t result = StoreEmail(*prepared, 1);
  // Counts files that could be loaded, including duplicates and those for which StoreEmail reports
  // a failure.
  if (count != nullptr) (*count)++;
  return result;
}
