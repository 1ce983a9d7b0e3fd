// CWebMailMessageList's batch actions: message keys, delete and undelete of the ticked
// messages, purge, move and copy, and the senders filed in the address book (see
// web_mail_message_list.h).
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <vector>

#include "mailserver/webapps/webmail/web_mail_address_book.h"
#include "mailserver/webapps/webmail/web_mail_area.h"
#include "mailserver/webapps/webmail/web_mail_header_html.h"
#include "mailserver/webapps/webmail/web_mail_message_list.h"
#include "mailserver/webapps/webmail/web_mail_sharing.h"
#include "shared/base/lists/sz_list.h"
#include "shared/email/addresses/email_address.h"
#include "shared/storage/logs/log_file.h"
#include "shared/storage/records/record_stores.h"
#include "shared/stores/folders/mail_folder.h"
#include "shared/stores/mailboxes/mailbox.h"
#include "shared/web/http/http_request.h"
#include "shared/web/interface/web_area.h"

namespace {

constexpr char kCheckedPrefix[] = "chk";
constexpr char kKeyCharacters[] = "0123456789,:";

// A message and the folder it is in.
struct FolderMessage {
  CMailFolder* folder;
  uint32_t uid;
};

}  // namespace

void ParseMessageRef(const char* text, CStr& name, int32_t* index) {
  const char* first = text != nullptr ? std::strchr(text, ':') : nullptr;
  const char* second = first != nullptr ? std::strchr(first + 1, ':') : nullptr;
  name.AssignCString(second != nullptr ? second + 1 : (text != nullptr ? text : ""));
  if (index == nullptr) return;
  *index = -1;
  if (second == nullptr || second == first + 1 || second - first > 10) return;
  int32_t number = 0;
  for (const char* at = first + 1; at < second; ++at) {
    if (*at < '0' || *at > '9') return;
    number = number * 10 + (*at - '0');
  }
  *index = number;
}

uint32_t CWebMailMessageList::ParseMessageKey(CMailbox* mailbox, const char* text, CMailFolder*& folder) {
  if (text == nullptr || *text == 0) return 0;
  char* end = nullptr;
  const unsigned long uid = std::strtoul(text, &end, 10);
  const char* rest = end;
  if (*rest == ':') {
    rest++;
  } else if (strncasecmp(rest, "%3A", 3) == 0) {
    rest += 3;
  } else {
    rest = nullptr;
  }
  if (rest != nullptr) {
    char* indexEnd = nullptr;
    const long index = std::strtol(rest, &indexEnd, 10);
    if (indexEnd != rest && index != -1) {
      folder = mailbox != nullptr && index >= 0 && index <= INT32_MAX ? mailbox->GetFolderAt(static_cast<int32_t>(index))
                                                                     : nullptr;
    }
  }
  return uid <= kFolderUIDMask ? static_cast<uint32_t>(uid) : 0;
}

uint32_t CWebMailMessageList::ParseCheckedKey(CMailbox* mailbox, const char* variable, CMailFolder*& folder) {
  if (variable == nullptr) return 0;
  const char* equals = std::strchr(variable, '=');
  if (equals != nullptr) return ParseMessageKey(mailbox, equals + 1, folder);
  return ParseMessageKey(mailbox, variable + (strncasecmp(variable, kCheckedPrefix, 3) == 0 ? 3 : 0), folder);
}

// Every posted "chk..." variable as (folder, UID), folder defaulting to the given one;
// keys without a folder and UIDs of 0 are left out. The list is sorted by UID.
static std::vector<FolderMessage> TickedMessages(CWebMailMessageList& list, CMailbox* mailbox, CMailFolder* folder,
                                                 CHTTPRequest* request) {
  std::vector<FolderMessage> ticked;
  if (request == nullptr) return ticked;
  const int32_t count = request->GetPostVarCount();
  for (int32_t index = 0; index < count; index++) {
    const char* variable = request->GetPostVarAt(index);
    if (variable == nullptr || strncasecmp(variable, kCheckedPrefix, 3) != 0) continue;
    // The value decoded (":" may come as "%3A"), the name kept.
    const char* value = request->GetPostValueAt(index);
    CStr text(variable);
    if (value != nullptr) {
      const char* equals = std::strchr(variable, '=');
      text.KeepMid(0, static_cast<int32_t>(equals != nullptr ? equals - variable : text.GetLength()));
      text.AppendChar('=');
      text.Append(value);
    }
    CMailFolder* own = folder;
    const uint32_t uid = list.ParseCheckedKey(mailbox, text.GetTextOrEmpty(), own);
    if (own != nullptr && uid != 0) ticked.push_back({own, uid});
  }
  std::stable_sort(ticked.begin(), ticked.end(), [](const FolderMessage& a, const FolderMessage& b) { return a.uid < b.uid; });
  return ticked;
}

// The ticked messages and the one the key names (in the folder by default) marked
// deleted, or unmarked.
static void MarkChecked(CWebMailMessageList& list, CMailbox* mailbox, CMailFolder* folder, CHTTPRequest* request,
                        const char* key, bool deleted) {
  const auto mark = [deleted](CMailFolder* target, uint32_t uid) {
    if (deleted) {
      target->MarkDeletedByUID(uid);
    } else {
      target->UndeleteByUID(uid);
    }
  };
  for (const FolderMessage& message : TickedMessages(list, mailbox, folder, request)) mark(message.folder, message.uid);
  CMailFolder* own = folder;
  const uint32_t uid = list.ParseMessageKey(mailbox, key, own);
  if (uid != 0 && own != nullptr) mark(own, uid);
}

void CWebMailMessageList::DeleteChecked(CMailbox* mailbox, CMailFolder* folder, CHTTPRequest* request, const char* key) {
  MarkChecked(*this, mailbox, folder, request, key, true);
}

void CWebMailMessageList::UndeleteChecked(CMailbox* mailbox, CMailFolder* folder, CHTTPRequest* request,
                                          const char* key) {
  MarkChecked(*this, mailbox, folder, request, key, false);
}

void CWebMailMessageList::PurgeMessages(CWebSession* session, CMailbox* mailbox, CMailFolder* folder,
                                        const CSZList* keys) {
  if (keys == nullptr) {
    if (folder == nullptr) return;
    folder->Expunge(nullptr, nullptr);
    const char* name = GetSelectedFolderText();
    DeleteTempMessages(session, name != nullptr ? name : folder->GetName());
    return;
  }
  for (int32_t index = 0; index < keys->GetCount(); index++) {
    CMailFolder* own = folder;
    const uint32_t uid = ParseMessageKey(mailbox, keys->GetAt(index), own);
    if (uid != 0 && own != nullptr) own->RemoveByUID(uid);
  }
}

bool CWebMailMessageList::MoveOne(CMailFolder* source, CMailFolder* target, uint32_t uid, bool copy) {
  if (source == nullptr || target == nullptr) return false;
  if (source->CopyMessageTo(uid, target, true, false) != kFolderOk) {
    if (CLogFile* log = GetArea() != nullptr ? GetArea()->GetServerLog() : nullptr) {
      log->Printf(kLogKindWarning, kLogLevelDebug, "Could not move message %ld to folder %s", static_cast<long>(uid),
                  target->GetName());
    }
    return false;
  }
  target->SaveAll();
  if (!copy) source->MarkDeletedByUID(uid);
  return true;
}

int32_t CWebMailMessageList::MoveMessage(CMailbox* mailbox, CMailFolder* source, CMailFolder* target,
                                         CHTTPRequest* request, int64_t uid, bool copy) {
  if (target == nullptr) return 0;
  int32_t moved = 0;
  if (uid < 0) {
    if (CLogFile* log = GetArea() != nullptr ? GetArea()->GetServerLog() : nullptr) {
      log->Printf(kLogKindWarning, kLogLevelDebug, "Tried to move message %ld to folder %s", static_cast<long>(uid),
                  target->GetName());
    }
  } else if (uid > 0 && MoveOne(source, target, static_cast<uint32_t>(uid), copy)) {
    moved = 1;
  }
  for (const FolderMessage& message : TickedMessages(*this, mailbox, source, request)) {
    if (static_cast<int64_t>(message.uid) == uid && message.folder == source) continue;
    if (MoveOne(message.folder, target, message.uid, copy)) moved = 1;
  }
  return moved;
}

bool CWebMailMessageList::MoveByParameter(CMailbox* mailbox, CMailFolder* folder, CUserAccount* user,
                                          CHTTPRequest* request, const char* rest) {
  const char* cursor = rest;
  const bool purge = strncasecmp(cursor, "purge", 5) == 0;
  if (purge) cursor += 5;
  const size_t keyLength = std::strspn(cursor, kKeyCharacters);
  const CStr keyText(static_cast<int32_t>(keyLength), cursor);
  cursor += keyLength;
  if (std::strncmp(cursor, "to", 2) != 0 || ownerArea == nullptr) return false;
  bool shared = false;
  CMailFolder* target = GetSharedMailboxPath(*ownerArea, mailbox, cursor + 2, nullptr,
                                             user != nullptr ? user->GetName() : "", kShareRightInsert, shared);
  std::unique_ptr<CSZList> keys = keyText.Tokenize(",", 8, nullptr, false, false, false);
  // Each message moves once, however often the keys and the ticks name it.
  std::vector<std::tuple<CMailFolder*, uint32_t, const char*>> messages;
  const auto add = [&messages](CMailFolder* source, uint32_t uid, const char* key) {
    for (const auto& known : messages) {
      if (std::get<0>(known) == source && std::get<1>(known) == uid) return;
    }
    messages.emplace_back(source, uid, key);
  };
  for (int32_t index = 0; keys != nullptr && index < keys->GetCount(); index++) {
    CMailFolder* source = folder;
    const uint32_t uid = ParseMessageKey(mailbox, keys->GetAt(index), source);
    if (source != nullptr && uid != 0) add(source, uid, keys->GetAt(index));
  }
  for (const FolderMessage& message : TickedMessages(*this, mailbox, folder, request)) add(message.folder, message.uid, nullptr);
  // Only a key whose own message reached the target leaves its folder: a message that
  // failed to move stays where it was.
  CSZList moved;
  for (const auto& [source, uid, key] : messages) {
    if (MoveOne(source, target, uid, false) && key != nullptr) moved.Add(key);
  }
  if (purge && moved.GetCount() > 0) PurgeMessages(nullptr, mailbox, folder, &moved);
  return true;
}

void CWebMailMessageList::AddSendersToAddressBook(CMailbox* mailbox, CMailFolder* folder, CHTTPRequest* request) {
  if (mailbox == nullptr) return;
  std::vector<FolderMessage> messages = TickedMessages(*this, mailbox, folder, request);
  if (messages.empty() && folder != nullptr && selectedMessage != 0) messages.push_back({folder, selectedMessage});
  const char* charset = GetCharsetName();
  for (const FolderMessage& message : messages) {
    CMailFolderMessage* first = nullptr;
    if (message.folder->GetMessageByUID(message.uid, first) != kFolderOk) continue;
    CStr buffer;
    std::unique_ptr<CHeaderLines> headers = first->GetHeaderBlock(buffer, kShownHeaderFields);
    const char* from = headers != nullptr ? headers->GetValue(5, "From:") : nullptr;
    if (from != nullptr) {
      CEmailAddress sender;
      sender.SetText(from, *charset != 0 ? charset : nullptr);
      const char* address = sender.GetAddress();
      if (address != nullptr && *address != 0) UpdateAddressBookContact(mailbox, sender.GetDisplayName(), address);
    }
    message.folder->ReleaseMessage(first);
  }
  mailbox->SaveAddressBook();
}
