// IMAP sequence sets over a mail folder: "2,5,9:11", "n:*", "*" (RFC 3501 section 9,
// sequence-set), read one item at a time.
//
// Interface: CSequenceFolder (what a set needs of a folder) and CMailFolderSequence (a
// mail folder as one); ReadSequenceRange (an item's lowest and highest value, '*' given
// by the caller); ParseSequenceItem (an item as message numbers, UIDs mapped through the
// folder); IsInSequenceSet (whether a value lies in a whole set).
//
// A range may be written either way round ("11:9" is "9:11"); "n:*" with n above '*' is
// the one value '*'. Items end at ',', a space, ')', a line end or the text's end.
#ifndef SHARED_STORES_FOLDERS_SEQUENCE_SET_H
#define SHARED_STORES_FOLDERS_SEQUENCE_SET_H

#include <cstdint>

class CMailFolder;

class CSequenceFolder {
 public:
  virtual ~CSequenceFolder() = default;
  virtual int32_t GetCount() = 0;
  virtual uint32_t GetMaxUID() = 0;
  // The 1-based number of the message with that UID, or below 1 when absent.
  virtual int32_t FindNumberByUID(uint32_t uid) = 0;
  // The number of the first message whose UID is at least uid, or below 1 when none.
  virtual int32_t FindFirstNumberAtOrAboveUID(uint32_t uid) = 0;
};

class CMailFolderSequence : public CSequenceFolder {
 public:
  explicit CMailFolderSequence(CMailFolder& mailFolder) : folder(mailFolder) {}
  int32_t GetCount() override;
  uint32_t GetMaxUID() override;
  int32_t FindNumberByUID(uint32_t uid) override;
  int32_t FindFirstNumberAtOrAboveUID(uint32_t uid) override;

 private:
  CMailFolder& folder;
};

// One item as low <= high, '*' read as star; isRange tells "n:m" from "n". rest points
// behind the item (past a ','). False when malformed.
bool ReadSequenceRange(const char* item, uint32_t star, uint32_t& low, uint32_t& high,
                       bool& isRange, const char*& rest);

// One item of a sequence set ("n", "n:m", "n:*", "*"); rest points behind the item (past
// a ','). With byUid and a folder, UIDs become message numbers. False when malformed or
// when a single UID is not in the folder.
bool ParseSequenceItem(CSequenceFolder* folder, bool byUid, const char* item, int32_t& first,
                       int32_t& last, const char*& rest);

// Whether value lies in one of the items of the whole set text; false for a malformed set.
bool IsInSequenceSet(const char* set, uint32_t star, uint32_t value);

#endif  // SHARED_STORES_FOLDERS_SEQUENCE_SET_H
