// CContact: an address-book entry: a list of typed fields plus an optional picture, with
// the queries the address book, the web pages and the file formats ask of it, and its own
// text form.
//
// Interface:
//   fields   AddFieldObject (an "ICON" field of kind "base64" becomes the picture and a
//            file-name field), FindField, GetFieldValue, GetFieldNumber, CountFields,
//            GetFieldAt, SetField, SetFieldText, SetMark, SetMarkAll, ClearWrittenMarks,
//            RemoveField, RemoveFieldAt, RemoveDuplicates, MergeFields, SetTypeWhere;
//   display  SortForDisplay, GetPreferredEmail, GetDisplayName, GetDisplayAddress,
//            GetSummaryText, WriteFields;
//   text     WriteText(out) / ParseText(text) -> 0 or -21: "VERSION#QZVCNT(integer)=1" LF,
//            one field line each (CR LF), and the picture as one base64 "ICONDATA" line.
//
// Codes, types and kinds compare ignoring case in lookups; the display order compares them
// exactly.
#ifndef SHARED_WEB_CONTACTS_CONTACT_H
#define SHARED_WEB_CONTACTS_CONTACT_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/web/contacts/contact_field_list.h"

class CContact : public CContactFieldList {
 public:
  static constexpr int32_t kNotContactText = -21;

  void SortForDisplay() override;
  int32_t AddFieldObject(std::unique_ptr<CContactField> field) override;

  // Among the matches, the last one flagged preferred, else the first; null when none.
  CContactField* FindField(const char* code, const char* type) const;
  // The first match's value (null when none); markWritten sets its written mark.
  const char* GetFieldValue(const char* code, const char* type, bool markWritten) const;
  // The decimal value of the first match when its kind is "date", "number" or "color".
  long GetFieldNumber(const char* code, const char* type) const;
  int32_t CountFields(const char* code, const char* type) const;
  CContactField* GetFieldAt(int32_t n) const;
  void SetField(const char* code, const CXStr& value, const char* type, const char* kind,
                uint32_t flags);
  void SetFieldText(const char* code, const char* value, const char* type, const char* kind,
                    uint32_t flags);
  void SetMark(const char* code, const char* type, bool on);
  void SetMarkAll(bool on);
  void ClearWrittenMarks();
  // Takes the field out of the list and hands it to the caller (null when not in it).
  std::unique_ptr<CContactField> RemoveField(CContactField* field);
  void RemoveFieldAt(int32_t n);
  void RemoveDuplicates();
  bool MergeFields(const CContact& other);
  void SetTypeWhere(const char* type, const char* newType, uint32_t flags);
  void WriteFields(CXStr& out, bool withType, bool withKind, bool withPref, const char* type,
                   const char* kind) const;

  bool GetPreferredEmail(CXStr& out) const;
  bool GetDisplayName(CXStr& out, bool nicknameFirst) const;
  void GetDisplayAddress(CXStr& out) const;
  void GetSummaryText(CXStr& out) const;

  void WriteText(CXStr& out) const;
  int32_t ParseText(const char* text);

  const CStr* GetPicture() const { return picture.get(); }
  void SetPicture(std::unique_ptr<CStr> bytes) { picture = std::move(bytes); }

 private:
  std::unique_ptr<CStr> picture;  // decoded photo bytes; null when none
};

using CContactList = std::vector<std::unique_ptr<CContact>>;

#endif  // SHARED_WEB_CONTACTS_CONTACT_H
