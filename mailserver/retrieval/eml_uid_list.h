// CEmlUIDMsg and CEmlUIDList: the message entries that a mail protocol job works
// through: one per message on the server, with its folder, sequence number and UID.
//
// Interface:
//   CEmlUIDMsg(folder)  null or "INBOX" (any case) stores no folder; SetUid, SetNumber;
//                       MakeKey(out): folder text (empty for the INBOX) then the UID;
//   CEmlUIDList         owns its entries (CExtendibleList); current: the entry index;
//                       CurrentUid, Current, Advance, DeleteAll.
#ifndef MAILSERVER_RETRIEVAL_EML_UID_LIST_H
#define MAILSERVER_RETRIEVAL_EML_UID_LIST_H

#include <cstdint>

#include "shared/base/lists/extendible_list.h"
#include "shared/base/strings/str.h"

class CEmlUIDMsg {
 public:
  explicit CEmlUIDMsg(const char* folderName);
  virtual ~CEmlUIDMsg() = default;
  CEmlUIDMsg(const CEmlUIDMsg&) = delete;
  CEmlUIDMsg& operator=(const CEmlUIDMsg&) = delete;

  void SetUid(const char* text) { uid.AssignCString(text); }
  void SetNumber(const char* text) { number.AssignCString(text); }
  void MakeKey(CStr& out) const;
  const char* GetUid() const { return uid.GetLength() > 0 ? uid.GetTextOrEmpty() : nullptr; }
  const char* GetFolder() const { return folder.GetLength() > 0 ? folder.GetTextOrEmpty() : nullptr; }

  CStr folder;  // empty: the INBOX
  CStr number;  // the server's sequence number, when it gave one
  CStr uid;
  int32_t spare = 0;
};

class CEmlUIDList : public CExtendibleList<CEmlUIDMsg> {
 public:
  CEmlUIDList() = default;
  ~CEmlUIDList() override { DeleteAll(); }

  CEmlUIDMsg* Current() const {
    return current >= 0 && current < count ? items[current] : nullptr;
  }
  const char* CurrentUid() const {
    const CEmlUIDMsg* entry = Current();
    return entry != nullptr ? entry->GetUid() : nullptr;
  }
  CEmlUIDMsg* Advance() {
    ++current;
    return Current();
  }
  // Deletes every entry and starts again at index 0.
  void Clear() {
    DeleteAll();
    current = 0;
  }
  // Takes the entry at index out of the list (the caller owns it).
  CEmlUIDMsg* TakeAt(int32_t index) { return RemoveAt(index); }

  int32_t current = 0;
};

#endif  // MAILSERVER_RETRIEVAL_EML_UID_LIST_H
