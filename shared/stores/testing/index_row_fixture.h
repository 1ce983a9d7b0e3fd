// Test helper for the index's read side: index rows with chosen field values, written by
// the index itself (CEmailStoreIndex::InsertEmail of a real e-mail carrying the values),
// then given the values that a stored e-mail derives rather than carries (state, dates,
// size and, when a test names one, the short code).
//
// Interface: TestIndexRow (the fields of one row; empty texts are left out of the e-mail),
//   MakeIndexRowEmail(row) the e-mail, and InsertIndexRow(index, row) -> the row's uid (0
//   on failure); MakeTextList(texts) an address or id list; ContainsNoCase(haystack,
//   needle), what LIKE '%needle%' means.
#ifndef SHARED_STORES_TESTING_INDEX_ROW_FIXTURE_H
#define SHARED_STORES_TESTING_INDEX_ROW_FIXTURE_H

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shared/base/lists/xsz_list.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/threads/single_lock.h"
#include "shared/email/message/email.h"
#include "shared/storage/sql/sql_statement.h"
#include "shared/stores/email_store_index.h"
#include "shared/stores/testing/store_fixture.h"

struct TestIndexRow {
  int64_t storeUid = 1;
  int32_t flags = kEmailRowActive;
  int64_t date = 1000;
  int64_t dateEmail = 1000;
  int64_t size = 100;
  std::string id;
  std::string shortcode;  // empty: the one the index makes
  std::string subject;
  std::string subjectNorm;
  std::string sender;
  std::string from;
  std::string fromName;
  std::vector<std::string> recipients;
  std::string country;
  std::string ip;
  std::string action;
  std::string reason;
  std::string data;
  std::string error;
  std::string remoteUid;
  std::string match;
};

inline std::unique_ptr<CEmail> MakeIndexRowEmail(const TestIndexRow& row) {
  auto email = std::make_unique<CEmail>();
  email->SetId(row.id.c_str());
  if (!row.sender.empty()) email->SetSender(row.sender.c_str());
  for (const std::string& recipient : row.recipients) email->AddRecipient(recipient.c_str());
  std::string message = "Date: Thu, 01 Jan 1970 00:16:40 +0000\r\n";
  if (!row.from.empty()) message += "From: \"" + row.fromName + "\" <" + row.from + ">\r\n";
  message += "\r\nBody\r\n";
  AttachTestMessage(*email, message);
  email->SetSubject(row.subject.c_str());
  if (!row.ip.empty()) email->SetClientIp(row.ip.c_str());
  const std::pair<const char*, const std::string*> properties[] = {
      {"ipcode", &row.country},      {"subjnorm", &row.subjectNorm}, {"action", &row.action},
      {"reason", &row.reason},       {"reasondata", &row.data},      {"error", &row.error},
      {"remoteuid", &row.remoteUid}, {"match", &row.match}};
  for (const auto& [name, value] : properties) {
    if (!value->empty()) email->SetProperty(name, value->c_str());
  }
  return email;
}

inline int64_t InsertIndexRow(CEmailStoreIndex& index, const TestIndexRow& row) {
  std::unique_ptr<CEmail> email = MakeIndexRowEmail(row);
  if (index.InsertEmail(row.storeUid, email.get()) != kIndexOk) return 0;
  CSingleLock guard(&index.GetLock(), 1);
  CSQLDatabase& database = index.GetDatabase();
  CSQLStatement find;
  find.SetText("SELECT max(uid) FROM tabEmailHeaders WHERE szUID=?1");
  find.Prepare(&database, false);
  find.BindText(1, row.id.c_str());
  if (find.Execute(&database, false) != kSQLRow) return 0;
  const int64_t uid = find.ColumnInt64(0);
  CSQLStatement update;
  update.SetText(
      "UPDATE tabEmailHeaders SET nFlags=?1,lnDate=?2,lnDateChanged=?2,nSize=?3,"
      "lnDateEmail=?4,szShortcode=coalesce(?6,szShortcode) WHERE uid=?5");
  update.Prepare(&database, false);
  update.BindInt(1, row.flags);
  update.BindInt64(2, row.date);
  update.BindInt64(3, row.size);
  update.BindInt64(4, row.dateEmail);
  update.BindInt64(5, uid);
  update.BindText(6, row.shortcode.empty() ? nullptr : row.shortcode.c_str());
  return update.Execute(&database, false) == kSQLDone ? uid : 0;
}

inline std::unique_ptr<CXSZList> MakeTextList(const std::vector<std::string>& texts) {
  auto list = std::make_unique<CXSZList>();
  for (const std::string& text : texts) list->AddCopy(text.c_str());
  return list;
}

// ASCII case-insensitive substring test: what LIKE '%text%' means.
inline bool ContainsNoCase(const std::string& haystack, const std::string& needle) {
  auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                        [](char a, char b) { return AsciiEqualNoCase(a, b); });
  return it != haystack.end();
}

#endif  // SHARED_STORES_TESTING_INDEX_ROW_FIXTURE_H
