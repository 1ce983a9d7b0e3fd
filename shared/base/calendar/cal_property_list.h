// CCalPropertyList: the editable properties of one calendar component (or of its VALARM
// block) in line order, each owned by the list.
//
// Interface: AddFromLine(line) parses "name[;parameters]:value" (separators inside double
// quotes do not count); Append / InsertAt(index, ...) store a new CCalProperty (index -1
// appends); FindIndex / Find(length, name) match the first property whose name begins
// with the name over its length, case ignored (a trailing ":" is not compared); GetName,
// GetValue, GetParameters, SetValueAt, SetParametersAt, RemoveAt by index;
// RemoveMatching, WriteMatching, CollectMatching by name; DeleteAll; WriteRange(out,
// from, to) writes lines with CR LF. The array grows as CExtendibleList does; when it
// cannot grow, its capacity becomes 0 and the new property is dropped.
//
// Security: lines come from uploads; every index is checked against the count.
#ifndef SHARED_BASE_CALENDAR_CAL_PROPERTY_LIST_H
#define SHARED_BASE_CALENDAR_CAL_PROPERTY_LIST_H

#include <cstdint>
#include <memory>

#include "shared/base/calendar/cal_property.h"
#include "shared/base/lists/extendible_list.h"

class CSZList;
class CStr;

class CCalPropertyList {
 public:
  CCalPropertyList() = default;
  virtual ~CCalPropertyList() { properties.DeleteAll(); }
  CCalPropertyList(const CCalPropertyList&) = delete;
  CCalPropertyList& operator=(const CCalPropertyList&) = delete;

  bool AddFromLine(const char* line);
  bool Append(int32_t nameLength, const char* name, int32_t parametersLength,
              const char* parameters, int32_t valueLength, const char* value);
  bool InsertAt(int32_t index, int32_t nameLength, const char* name, int32_t parametersLength,
                const char* parameters, int32_t valueLength, const char* value);
  int32_t FindIndex(int32_t length, const char* name) const;
  CCalProperty* Find(int32_t length, const char* name) const;
  CCalProperty* GetAt(int32_t index) const;
  const char* GetName(int32_t index) const;
  const char* GetValue(int32_t index) const;
  const char* GetParameters(int32_t index) const;
  bool SetValueAt(int32_t index, const char* text);
  bool SetParametersAt(int32_t index, const char* text);
  bool RemoveAt(int32_t index);
  int32_t RemoveMatching(int32_t length, const char* name);
  void DeleteAll() { properties.DeleteAll(); }
  int32_t WriteRange(CStr& out, int32_t from, int32_t to) const;
  int32_t WriteMatching(int32_t length, const char* name, CStr& out, int32_t separatorLength,
                        const char* separator) const;
  int32_t CollectMatching(int32_t length, const char* name, CSZList& out) const;
  int32_t GetCount() const { return properties.count; }
  int32_t GetCapacity() const { return properties.capacity; }

 private:
  bool Matches(int32_t index, int32_t length, const char* name) const;

  CExtendibleList<CCalProperty> properties;
};

#endif  // SHARED_BASE_CALENDAR_CAL_PROPERTY_LIST_H
