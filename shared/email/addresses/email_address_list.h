// CEmailAddressList: an owning list of CEmailAddress items (header address lists,
// recipient lists, addresses found in text), with the lenient list parser and the
// extraction of addresses from free text.
//
// Interface: Parse; AddText, AddUniqueText, Add, AddUnique, AddCopy, AddTexts,
// AddUniqueTexts; MoveUniqueFrom, AppendUniqueCopies, AppendCopies, CopyFrom; Contains,
// ContainsText, IndexOf, RemoveAddressesIn; GetAddressAt, GetRawDisplayNameAt,
// GetDisplayNameAt; TakeAt, DeleteAt, DeleteAtChecked, RemoveAll; FormatFull,
// FormatAddresses. ExtractAddressesFromText (free function).
//
// Ownership: an address belongs to the list from a successful add until it is taken out
// (TakeAt), deleted or the list is emptied or destroyed. A refused add leaves the
// address with the caller, except for the text forms, which delete what they made.
//
// Comparisons of addresses ignore ASCII case. The list grows by the rule of
// CExtendibleList (shared/base/lists/extendible_list.h).
//
// Security: Parse cuts the caller's text in place and never reads past its terminator;
// ExtractAddressesFromText stops at the caller's count and scan limits, so a hostile
// body cannot make it run long.
#ifndef SHARED_EMAIL_ADDRESSES_EMAIL_ADDRESS_LIST_H
#define SHARED_EMAIL_ADDRESSES_EMAIL_ADDRESS_LIST_H

#include <cstdint>

#include "shared/base/lists/extendible_list.h"
#include "shared/base/lists/sz_list.h"
#include "shared/email/addresses/email_address.h"

class CEmailAddressList : public CExtendibleList<CEmailAddress> {
 public:
  CEmailAddressList() = default;
  CEmailAddressList(const CEmailAddressList& other);
  CEmailAddressList& operator=(const CEmailAddressList& other);
  ~CEmailAddressList() override;

  // Empties the list, then adds every valid, new address of the list text (cut in place;
  // display names decoded to ISO-8859-1).
  void Parse(char* text);

  bool AddText(const char* text);
  bool AddUniqueText(const char* text);
  bool Add(CEmailAddress* address);
  bool AddUnique(CEmailAddress* address);
  bool AddCopy(CEmailAddress& address);
  bool AddTexts(const CSZList& texts);
  bool AddUniqueTexts(const CSZList& texts);

  void MoveUniqueFrom(CEmailAddressList& other);
  void AppendUniqueCopies(CEmailAddressList& other);
  void AppendCopies(CEmailAddressList& other);
  void CopyFrom(CEmailAddressList& other);

  bool Contains(CEmailAddress& address);
  bool ContainsText(const char* text);
  int32_t IndexOf(const char* text);
  int32_t RemoveAddressesIn(CEmailAddressList& other);

  const char* GetAddressAt(int32_t index);
  const char* GetRawDisplayNameAt(int32_t index);
  const char* GetDisplayNameAt(int32_t index);

  CEmailAddress* TakeAt(int32_t index);
  bool DeleteAt(int32_t index);
  bool DeleteAtChecked(int32_t index);
  void RemoveAll();

  // Every item followed by ", ", the last separator removed; the number written.
  int32_t FormatFull(CXStr& out, bool decoded);
  int32_t FormatAddresses(CXStr& out);

 private:
  bool AddParsed(const char* text, bool unique);
};

// Adds the addresses found in [begin, end) to the list (see email_address_list.cpp);
// the number added. The byte at end is replaced by a terminator during the call.
int32_t ExtractAddressesFromText(char* begin, char* end, int32_t maxCount, int32_t maxScan,
                                 CEmailAddressList& list);

#endif  // SHARED_EMAIL_ADDRESSES_EMAIL_ADDRESS_LIST_H
