// CADsSearch: a subtree search of the domain's directory below its default naming
// context, read row by row and column by column, the way the user import and the
// directory lookups walk Active Directory.
//
// Interface:
//   Open(client, domain, machine, user, password, baseDN, &detail, &result) -> 0, -2, -4,
//     -8, -9 or -11: binds the root DSE, reads its defaultNamingContext and binds the
//     search base (baseDN, when given, completed by the naming context);
//   SetColumns(names): the attributes the rows hold, in column order;
//   Execute(filter, &result) -> 0 or -5 (an empty filter: users, contacts and groups);
//   FirstRow(), NextRow() -> 0, or kADsNoMoreRows;
//   GetColumn(index, &values) -> 0 or kADsColumnNotSet (every value of the column);
//   GetColumnText(index, &text) -> 0 or kADsColumnNotSet (its first value).
//
// The search pages through the result (simple paged results, 1000 entries a page, which
// is what Active Directory sends at most) and orders the rows by "cn". The column
// "distinguishedName" is the entry's name when the directory has no such attribute.
#ifndef SHARED_USERS_ADS_SEARCH_H
#define SHARED_USERS_ADS_SEARCH_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shared/users/adsi_directory.h"

class CADSIClient;
class CSZList;
class CStr;

inline constexpr char kADsDefaultFilter[] =
    "(|(objectCategory=user)(objectCategory=contact)(objectCategory=group))";
inline constexpr int32_t kADsPageSize = 1000;

class CADsSearch {
 public:
  CADsSearch() = default;
  CADsSearch(const CADsSearch&) = delete;
  CADsSearch& operator=(const CADsSearch&) = delete;

  int32_t Open(CADSIClient& client, const char* domain, const char* machine, const char* user,
               const char* password, const char* baseDN, CStr& detail, uint32_t& result);
  void SetColumns(const std::vector<std::string>& names) { columns = names; }
  int32_t Execute(const char* filter, uint32_t& result);
  uint32_t FirstRow();
  uint32_t NextRow();
  uint32_t GetColumn(int32_t index, CSZList& values) const;
  uint32_t GetColumnText(int32_t index, CStr& text) const;
  size_t GetRowCount() const { return rows.size(); }

 private:
  struct Row {
    std::string dn;
    std::vector<std::vector<std::string>> values;  // per column
  };
  bool ReadPage(std::string& cookie, int32_t pageSize, int32_t& rc);

  std::unique_ptr<CADsObject> search;
  std::vector<std::string> columns;
  std::string filterText;
  std::vector<Row> rows;
  size_t current = 0;
};

#endif  // SHARED_USERS_ADS_SEARCH_H
