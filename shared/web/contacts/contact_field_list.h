// CContactFieldList: an owned, sortable list of contact fields; the base of a contact and
// the form of every format table.
//
// Interface: the CExtendibleList fields (count, items) to walk the fields; AddField(code,
// value, type, kind, flags, uniqueOnly) -> added (uniqueOnly: not when a field of that code
// and type exists); AddFieldObject(field) takes ownership and appends; FindField(code,
// type, n) -> the n-th match; the sorts SortByType, SortByKind, SortByCode and
// SortForDisplay (each then by display order); IsModified.
//
// Sorting: a sort runs only when the list is not already in that order; every addition
// clears the sorted state. Texts compare ignoring ASCII case, an empty text before any
// other.
#ifndef SHARED_WEB_CONTACTS_CONTACT_FIELD_LIST_H
#define SHARED_WEB_CONTACTS_CONTACT_FIELD_LIST_H

#include <cstdint>
#include <memory>

#include "shared/base/lists/extendible_list.h"
#include "shared/web/contacts/contact_field.h"

class CContactFieldList : public CExtendibleList<CContactField> {
 public:
  CContactFieldList() = default;
  ~CContactFieldList() override { DeleteAll(); }

  virtual void SortByType();
  virtual void SortByKind();
  virtual void SortByCode();
  virtual void SortForDisplay();
  virtual bool AddField(const char* code, const char* value, const char* type, const char* kind,
                        uint32_t flags, bool uniqueOnly);
  virtual int32_t AddFieldObject(std::unique_ptr<CContactField> field);

  // The n-th (0-based) field whose code equals code ignoring case and, when a type is
  // given (not null or empty), whose type equals it ignoring case (an untyped field never
  // matches a given type); -1 when there is none.
  int32_t FindFieldIndex(const char* code, const char* type, int32_t n) const;

  bool IsModified() const { return modified; }
  void SetModified(bool on) { modified = on; }

 protected:
  void SortWith(Compare comparison);

  bool modified = false;
};

// Whether a field matches (code, type) as FindFieldIndex counts it.
bool ContactFieldMatches(const CContactField& field, const char* code, const char* type);

#endif  // SHARED_WEB_CONTACTS_CONTACT_FIELD_LIST_H
