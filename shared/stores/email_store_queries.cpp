// CEmailStore: this store's rows through the index's read side (see email_store.h): the
// queries, the status listing of the admin pages and the lookups that load an e-mail.
#include <cstring>

#include "shared/base/lists/xsz_list.h"
#include "shared/email/message/email.h"
#include "shared/stores/email_store.h"
#include "shared/stores/email_store_index.h"

namespace {

// The flags the status listing passes on: the state selector's low bits and 0x200.
constexpr int32_t kStatusListingFlags = 0x20F;

// Folds every failure of the index into one code, so a caller can't tell a failed query from a
// store without rows.
int32_t IndexOutcome(int32_t code) { return code == 0 ? 0 : kEmailStoreNotIndexed; }

// A text counts as a filter only together with flags that say where to search: "x" with flags 0 is
// no filter.
bool HasText(const char* text, int32_t flags) {
  return text != nullptr && *text != 0 && flags != 0;
}

}  // namespace

// Registers the store on first need; while no positive uid results, each later call tries again.
bool CEmailStore::HasIndexRow() {
  if (indexed == 0) return false;
  if (storeUid <= 0) RegisterInIndex();
  return storeUid > 0;
}

int32_t CEmailStore::QueryIndex(std::unique_ptr<CEmailStoreIndexResult>& cursor, const char* id,
                                const char* shortCode) {
  // An open cursor holds the index lock, so the caller's old one is let go before anything else.
  // It stays empty when the call fails early.
  cursor.reset();
  if (!HasIndexRow()) return kEmailStoreNotIndexed;
  return IndexOutcome(index->QueryStore(storeUid, cursor, id, shortCode));
}

int32_t CEmailStore::CountByState(int32_t stateSelector, const CXSZList* addresses,
                                  int64_t& count) {
  count = 0;
  if (!HasIndexRow()) return kEmailStoreNotIndexed;
  return IndexOutcome(index->CountByState(storeUid, stateSelector, addresses, count));
}

int32_t CEmailStore::QueryByUids(const CXSZList* ids,
                                 std::unique_ptr<CEmailStoreIndexResult>& cursor) {
  cursor.reset();
  // Unlike the other queries, this one answers a store without rows with the same code as a null
  // list.
  if (ids == nullptr || !HasIndexRow()) return kQueueBadArguments;
  return IndexOutcome(index->QueryByUIDs(storeUid, *ids, cursor));
}

// The row count comes before the first row here, the reverse of GetStatusXml: 3, 5 asks for three
// rows starting at offset 5.
int32_t CEmailStore::SearchIndex(int32_t stateSelector,
                                 std::unique_ptr<CEmailStoreIndexResult>& cursor,
                                 const CXSZList* addresses, int32_t rowCount, int32_t firstRow,
                                 const char* searchText, int32_t textFlags,
                                 const char* orderSpec) {
  cursor.reset();
  if (!HasIndexRow()) return kEmailStoreNotIndexed;
  return IndexOutcome(index->Search(storeUid, stateSelector, cursor, addresses, rowCount,
                                    firstRow, searchText, textFlags, orderSpec));
}

// Appends to out and leaves it untouched on failure. The rows are collected apart because the
// opening tag needs the total, which counts all matches and not just the page: 12 matches read
// from row 10 give total 12 with two rows.
int32_t CEmailStore::GetStatusXml(int32_t flags, CStr& out, const CXSZList* addresses,
                                  int32_t firstRow, int32_t rowCount, const char* searchText,
                                  int32_t textFlags, const char* orderSpec) {
  if (!HasIndexRow()) return kEmailStoreNotIndexed;
  // Uid 0 makes the listing cover every store.
  const int64_t listed = (flags & kStatusThisStore) != 0 ? storeUid.load() : 0;
  CStr rows;
  int64_t total = 0;
  // The commit comes first so that other processes see the rows that are listed.
  if (index->ExportRows(listed, kExportXml, (flags & kStatusListingFlags) | kIndexCommitFirst,
                        rows, total, addresses, firstRow, rowCount, searchText, textFlags,
                        orderSpec) != 0) {
    return -1;
  }
  // Loaded once, so both comparisons judge the same state.
  const int32_t now = state.load();
  const bool ready = now != kEmailStorePassing && now != kEmailStoreConfigured;
  CStr head;
  head.Format("<store total=\"%lld\" ready=\"%s\">", static_cast<long long>(total),
              ready ? "true" : "false");
  out.AppendCStr(head);
  out.AppendCStr(rows);
  out.Append("</store>");
  return 0;
}

// A filtered call returns 0 or the not-indexed code, while an unfiltered one passes on the result
// of Empty, which is a count of e-mails when it succeeds.
int32_t CEmailStore::MarkMatchingDeleted(const char* searchText, int32_t textFlags,
                                         TimeValue olderThan, const CXSZList* addresses,
                                         CEmailStore* target) {
  if (!HasIndexRow()) return kEmailStoreNotIndexed;
  // A missing target and one without an index row both give 0, which the test below treats as no
  // target.
  const int64_t targetUid =
      target != nullptr && target->HasIndexRow() ? target->storeUid.load() : 0;
  // Only a call without any filter empties the store: a search text alone must never
  // widen the change to every e-mail.
  if ((addresses == nullptr || addresses->GetCount() == 0) && targetUid <= 0 &&
      !HasText(searchText, textFlags)) {
    // The age limit isn't one of the filters tested above; it is handed on to Empty.
    return Empty(olderThan);
  }
  NoteRowsChanged();
  if (target != nullptr) target->NoteRowsChanged();
  return IndexOutcome(index->MarkMatchingDeleted(storeUid, searchText, textFlags, olderThan,
                                                 addresses, targetUid));
}

// The code is looked up without a store uid; it is FindEmail that ties the result to this store.
std::unique_ptr<CEmail> CEmailStore::FindEmailByShortcode(const char* code) {
  if (code == nullptr || *code == 0) return nullptr;
  CXStr id;
  if (index->FindByShortcode(code, id) != 0 || id.GetLength() == 0) return nullptr;
  return FindEmail(id.GetTextOrEmpty());
}

std::unique_ptr<CEmail> CEmailStore::FindEmailForRecipients(int64_t indexUid,
                                                            const CXSZList* addresses,
                                                            CXStr& address) {
  CXStr id;
  if (index->FindIdForRecipients(indexUid, id, addresses, address) != 0 || id.GetLength() == 0) {
    return nullptr;
  }
  return FindEmail(id.GetTextOrEmpty());
}

// Doesn't ask for an index row of this store, and reports any failure as -1 instead of the
// not-indexed code.
int32_t CEmailStore::FilterIdsByRecipients(CXSZList& ids, const CXSZList* addresses) {
  return index->FilterIdsByRecipients(ids, addresses) == 0 ? 0 : -1;
}
