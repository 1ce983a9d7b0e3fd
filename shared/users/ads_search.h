// CADsSearch: a subtree search of the domain's directory below its default naming
// context, read row by row and column by column, the way the user import and the
// directory lookups walk Active Directory.
//
// Interface:
//   Open(client, domain, machine, user, password, baseDN, &detail, &result) -> 0, -2, -4,
//     -8, -9 or -11: binds the root DSE, reads its defaultNamingContext and binds the
//     search base (baseDN, when given, completed by the naming context);
//   Attach(object): searches below an object bound by the caller instead;
//   SetColumns(names): the attributes the rows hold, in column order;
//   Execute(filter, &result) -> 0 or -5 (an empty filter: users, contacts and groups; a
//     filter in a redundant outer pair of brackets, as ADSI takes it, is unwrapped);
//   FirstRow(), NextRow() -> 0, or kADsNoMoreRows;
//   GetColumn(index, &values) -> 0 or kADsColumnNotSet (every value of the column);
//   GetColumnText(index, &text) -> 0 or kADsColumnNotSet (its first value);
//   ADsUserColumns(): the 15 columns of the user searches (ADsUserColumn indexes them);
//   EscapeADsFilterValue(value): a value made safe to write into a filter.
//
// The search pages through the result (simple paged results, 1000 entries a page, which
// is what Active Directory sends at most) and orders the rows by "cn". The column
// "distinguishedName" is the entry's name when the directory has no such attribute.
#ifndef SHARED_USERS_ADS_SEARCH_H
#define SHARED_USERS_ADS_SEARCH_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shared/users/adsi_directory.h"

class CADSIClient;
class CSZList;
class CStr;

inline constexpr char kADsDefaultFilter[] =
    "(|(objectCategory=user)(objectCategory=contact)(objectCategory=group))";
inline constexpr int32_t kADsPageSize = 1000;

// The columns of the user and mailbox searches, by index.
enum ADsUserColumn {
  kColumnAccount, kColumnCn, kColumnDescription, kColumnMail, kColumnOtherMailbox,
  kColumnRfc822Mailbox, kColumnProxyAddresses, kColumnAccountControl, kColumnDn,
  kColumnFirstField, kUserColumnCount = 15
};
std::vector<std::string> ADsUserColumns();
// RFC 4515: a value written into a filter with the bytes that would change its meaning
// escaped.
std::string EscapeADsFilterValue(const std::string& value);

class CADsSearch {
 public:
  CADsSearch() = default;
  CADsSearch(const CADsSearch&) = delete;
  CADsSearch& operator=(const CADsSearch&) = delete;

  int32_t Open(CADSIClient& client, const char* domain, const char* machine, const char* user,
               const char* password, const char* baseDN, CStr& detail, uint32_t& result);
  // Searches below an object bound otherwise (the Exchange configuration container).
  void Attach(std::unique_ptr<CADsObject> object) { search = std::move(object); }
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
