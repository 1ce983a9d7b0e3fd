// Directory searches (see ads_search.h).
#include "shared/users/ads_search.h"

#include <ldap.h>
#include <strings.h>

#include <algorithm>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/users/adsi_client.h"

namespace {

// Runs a subtree search over LDAP and holds the complete result in memory, where callers walk it
// with a cursor. Open, or an object attached by the caller, supplies the bound search base; the
// columns are set next, and then Execute fetches page after page through ReadPage and sorts the
// rows. The row and column readers work on that stored result alone and send nothing to the
// directory. Every row carries one value list per column, so the columns must stay as they were
// from Execute until the last read.
constexpr char kDistinguishedName[] = "distinguishedName";

// The position of the bracket that closes the one at start, or npos.
size_t ClosingBracket(const std::string& text, size_t start) {
  // In "(a(b))" a start of 0 gives 5 and a start of 2 gives 4. Depth falls only on a closing
  // bracket, because the decrement sits behind the character test.
  int32_t depth = 0;
  for (size_t at = start; at < text.size(); at++) {
    if (text[at] == '(') depth++;
    if (text[at] == ')' && --depth == 0) return at;
  }
  return std::string::npos;
}

}  // namespace

// The order is a contract with the ADsUserColumn enum: samAccountName is column 0,
// distinguishedName 8 and telephoneNumber 9, which is kColumnFirstField. Moving a name here means
// moving its enumerator too.
std::vector<std::string> ADsUserColumns() {
  return {"samAccountName", "cn", "description", "mail", "otherMailbox", "rfc822Mailbox",
          "proxyAddresses", "userAccountControl", "distinguishedName", "telephoneNumber",
          "physicalDeliveryOfficeName", "mobile", "title", "department", "company"};
}

// Each special byte becomes a backslash and two hex digits, so "a*(b" turns into "a\2a\28b". The
// backslash is escaped as well, since it would otherwise start an escape of its own. Other bytes,
// UTF-8 included, pass unchanged.
std::string EscapeADsFilterValue(const std::string& value) {
  std::string escaped;
  for (const char c : value) {
    if (c == '*' || c == '(' || c == ')' || c == '\\' || c == 0) {
      static constexpr char kHex[] = "0123456789abcdef";
      escaped.push_back('\\');
      escaped.push_back(kHex[(static_cast<unsigned char>(c) >> 4) & 0xF]);
      escaped.push_back(kHex[static_cast<unsigned char>(c) & 0xF]);
    } else {
      escaped.push_back(c);
    }
  }
  return escaped;
}

std::string NormalizeADsFilter(const char* filter) {
  std::string text = filter != nullptr ? filter : "";
  // "((objectCategory=x))": the outer pair encloses exactly one filter.
  while (text.size() >= 4 && text[0] == '(' && text[1] == '(' &&
         ClosingBracket(text, 0) == text.size() - 1 && ClosingBracket(text, 1) == text.size() - 2) {
    // Drops one outer pair per round. "((a=1)(b=2))" is kept, because the bracket at 1 closes at 5
    // and not at 10, the last position but one.
    text = text.substr(1, text.size() - 2);
  }
  return text;
}

int32_t CADsSearch::Open(CADSIClient& client, const char* domain, const char* machine,
                         const char* user, const char* password, const char* baseDN,
                         CStr& detail, uint32_t& result) {
  // The old base goes first, so after a failed Open a call of Execute reports a failure and does
  // not search the previous base.
  search.reset();
  CStr server;
  // Port 0 leaves the port out of the path, and OpenObject then picks the default of the
  // transport.
  CADSIClient::BuildLDAPPath(domain, machine, 0, server);
  CStr rootPath(server);
  rootPath.Append("RootDSE");
  std::unique_ptr<CADsObject> root;
  result = client.OpenObject(rootPath.GetTextOrEmpty(), user, password, root);
  if (result != kADsOk) {
    detail.Format("Open RootDSE %s failure", rootPath.GetTextOrEmpty());
    if (result == kADsLogonFailure) return kADSIAdminLogonFailure;
    if (result == kADsServerDown) return kADSIServerDown;
    if (result == kADsMissingDomain) {
      detail.Format("Open RootDSE %s failure, missing domain part of user",
                    rootPath.GetTextOrEmpty());
      return kADSIMissingDomain;
    }
    return kADSIObjectBindFailure;
  }
  CStr namingContext;
  if (root->Get("defaultNamingContext", namingContext) != kADsOk) {
    detail.AssignCString("Get default naming context failure");
    return kADSIRequiredDataMissing;
  }
  root.reset();
  CStr searchPath(server);
  // The two parts are joined without a separator, so baseDN has to end in a comma: "CN=Users," and
  // "DC=example,DC=org".
  if (baseDN != nullptr) searchPath.Append(baseDN);
  searchPath.Append(namingContext.GetTextOrEmpty());
  result = client.OpenObject(searchPath.GetTextOrEmpty(), user, password, search);
  if (result != kADsOk) {
    detail.AssignCString("Open directory search failure");
    return kADSIObjectBindFailure;
  }
  return kADSISuccess;
}

bool CADsSearch::ReadPage(std::string& cookie, int32_t pageSize, int32_t& rc) {
  std::vector<char*> attributes;
  for (std::string& column : columns) attributes.push_back(column.data());
  // The LDAP library finds the end of the attribute list by this null pointer.
  attributes.push_back(nullptr);
  CLDAPClient& connection = search->Connection();
  rc = connection.SearchPage(search->GetDN().c_str(), kLDAPScopeSubtree, filterText.c_str(),
                             attributes.data(), pageSize, cookie);
  // Rows from earlier pages stay in place here; Execute decides whether to drop them.
  if (rc != LDAP_SUCCESS) return false;
  CSZList values;
  for (std::unique_ptr<CLDAPEntry> entry = connection.FirstEntry(); entry;
       connection.NextEntry(entry)) {
    Row row;
    CStr dn;
    connection.GetDN(entry.get(), dn);
    row.dn = dn.GetTextOrEmpty();
    for (const std::string& column : columns) {
      std::vector<std::string> columnValues;
      if (connection.GetValues(entry.get(), column.c_str(), values) == 0) {
        for (int32_t index = 0; index < values.GetCount(); index++) {
          columnValues.emplace_back(values.GetAt(index) != nullptr ? values.GetAt(index) : "");
        }
      } else if (strcasecmp(column.c_str(), kDistinguishedName) == 0) {
        columnValues.push_back(row.dn);
      }
      // Pushed even when the entry lacks the attribute, so that a column index means the same in
      // each row.
      row.values.push_back(std::move(columnValues));
    }
    rows.push_back(std::move(row));
  }
  return true;
}

int32_t CADsSearch::Execute(const char* filter, uint32_t& result) {
  rows.clear();
  current = 0;
  if (search == nullptr) {
    result = kADsFailure;
    return kADSISearchFailure;
  }
  filterText = NormalizeADsFilter(filter != nullptr && *filter != 0 ? filter : kADsDefaultFilter);
  int32_t pageSize = kADsPageSize;
  for (;;) {
    // A retry starts the search over, with an empty cookie.
    std::string cookie;
    int32_t rc = LDAP_SUCCESS;
    bool complete = true;
    do {
      complete = ReadPage(cookie, pageSize, rc);
    } while (complete && !cookie.empty());
    if (complete) break;
    // A directory whose size limit is below the page size refuses the first page: the
    // pages get smaller until they fit.
    const bool tooLarge = rc == LDAP_SIZELIMIT_EXCEEDED || rc == LDAP_ADMINLIMIT_EXCEEDED;
    // Retried only while no row has been stored, because starting over would repeat the rows of
    // earlier pages. The size goes 1000, 500, 250 and so on down to 1, where a refusal is final.
    if (tooLarge && rows.empty() && pageSize > 1) {
      pageSize /= 2;
      continue;
    }
    result = LDAPResultToHResult(rc);
    rows.clear();
    return kADSISearchFailure;
  }
  // Sorted on "cn", ascending, as the search asks of the directory.
  const auto cnColumn = std::find_if(columns.begin(), columns.end(), [](const std::string& name) {
    return strcasecmp(name.c_str(), "cn") == 0;
  });
  if (cnColumn != columns.end()) {
    const size_t cn = static_cast<size_t>(cnColumn - columns.begin());
    // A row without a cn compares as an empty text and comes first; rows with equal names keep the
    // directory's order.
    std::stable_sort(rows.begin(), rows.end(), [cn](const Row& a, const Row& b) {
      const char* left = a.values[cn].empty() ? "" : a.values[cn][0].c_str();
      const char* right = b.values[cn].empty() ? "" : b.values[cn][0].c_str();
      return strcasecmp(left, right) < 0;
    });
  }
  result = kADsOk;
  return kADSISuccess;
}

uint32_t CADsSearch::FirstRow() {
  current = 0;
  return rows.empty() ? kADsNoMoreRows : kADsOk;
}

uint32_t CADsSearch::NextRow() {
  // The cursor stops one past the last row, so further calls keep answering kADsNoMoreRows.
  if (current < rows.size()) ++current;
  return current < rows.size() ? kADsOk : kADsNoMoreRows;
}

uint32_t CADsSearch::GetColumn(int32_t index, CSZList& values) const {
  values.DeleteAll();
  // The sign is checked before the cast, which would turn a negative index into a huge one.
  if (current >= rows.size() || index < 0 || static_cast<size_t>(index) >= columns.size()) {
    return kADsColumnNotSet;
  }
  const std::vector<std::string>& column = rows[current].values[static_cast<size_t>(index)];
  if (column.empty()) return kADsColumnNotSet;
  for (const std::string& value : column) values.Add(value.c_str());
  return kADsOk;
}

uint32_t CADsSearch::GetColumnText(int32_t index, CStr& text) const {
  // Emptied before the checks, so a caller that ignores the result reads an empty text and not the
  // previous row's value.
  text.Empty();
  if (current >= rows.size() || index < 0 || static_cast<size_t>(index) >= columns.size()) {
    return kADsColumnNotSet;
  }
  const std::vector<std::string>& column = rows[current].values[static_cast<size_t>(index)];
  if (column.empty()) return kADsColumnNotSet;
  text.AssignCString(column[0].c_str());
  return kADsOk;
}
