// The e-mail store index's tables and triggers (see email_store_index_schema.h).
#include "shared/stores/email_store_index_schema.h"

#include "shared/storage/sql/sql_database.h"
#include "shared/storage/sql/sql_result_codes.h"

namespace {

// Describes the four index tables as column descriptors and turns them into real tables and
// triggers in a database. The constructor fills the descriptors, CreateTables passes each one to
// the database, and CreateTriggers runs fixed SQL texts that do not use the descriptors. The texts
// repeat table and column names, so both places must agree. CreateTables has to come first, since
// SQLite refuses a trigger on a table that does not exist.
constexpr char kKey[] = "PRIMARY KEY AUTOINCREMENT";
// SQLite does not enforce the 45: longer texts are stored whole.
constexpr char kText[] = "VARCHAR(45)";
constexpr char kIndex[] = "INDEX";

// The header trigger needs two separate UPDATEs: when uidSndr and uidFrom name the same address,
// deleting one row must lower nRefs twice, say from 3 to 1. A single UPDATE matching either uid
// would lower it once. An address that reaches 0 keeps its row.
constexpr const char* kTriggers[] = {
    "CREATE TRIGGER IF NOT EXISTS trgdeltabRcptAddr AFTER DELETE ON tabRcptAddr FOR EACH ROW "
    "BEGIN UPDATE tabEmailAddress SET nRefs=nRefs-1 WHERE tabEmailAddress.uid=old.uidAddr; "
    "END;",
    "CREATE TRIGGER IF NOT EXISTS trgdeltabEmailHeaders AFTER DELETE ON tabEmailHeaders FOR "
    "EACH ROW BEGIN UPDATE tabEmailAddress SET nRefs=nRefs-1 WHERE "
    "tabEmailAddress.uid=old.uidSndr; UPDATE tabEmailAddress SET nRefs=nRefs-1 WHERE "
    "tabEmailAddress.uid=old.uidFrom; END;",
};

}  // namespace

CEmailStoreIndexSchema::CEmailStoreIndexSchema() {
  tabStore.SetName("tabStore", false);
  storeUid.DefineInteger(tabStore, "uid", nullptr, nullptr, kKey);
  storeName.DefineTyped(tabStore, "szName", kText, nullptr);
  storeStatus.DefineTyped(tabStore, "szStatus", kText, nullptr);

  tabEmailAddress.SetName("tabEmailAddress", false);
  addressUid.DefineInteger(tabEmailAddress, "uid", nullptr, nullptr, kKey);
  addressText.DefineTyped(tabEmailAddress, "szAddress", kText, kIndex);
  // The triggers only lower this count; whoever inserts a referring row has to raise it.
  addressRefs.DefineInteger(tabEmailAddress, "nRefs", nullptr, nullptr, kIndex);

  tabEmailHeaders.SetName("tabEmailHeaders", false);
  uid.DefineInteger(tabEmailHeaders, "uid", nullptr, nullptr, kKey);
  // Points at tabStore's uid, which is already defined above.
  uidStore.DefineInteger(tabEmailHeaders, "uidStore", &tabStore, &storeUid, kIndex);
  nFlags.DefineInteger(tabEmailHeaders, "nFlags", nullptr, nullptr, kIndex);
  lnDate.DefineInteger(tabEmailHeaders, "lnDate", nullptr, nullptr, kIndex);
  lnDateChanged.DefineInteger(tabEmailHeaders, "lnDateChanged", nullptr, nullptr, kIndex);
  szShortcode.DefineTyped(tabEmailHeaders, "szShortcode", kText, nullptr);
  nSize.DefineInteger(tabEmailHeaders, "nSize", nullptr, nullptr, nullptr);
  lnDateEmail.DefineInteger(tabEmailHeaders, "lnDateEmail", nullptr, nullptr, nullptr);
  // Every move, mark and removal selects its row by the e-mail id, so the id is indexed:
  // without it each of them scans the whole table.
  szUID.DefineTyped(tabEmailHeaders, "szUID", kText, kIndex);
  szCntry.DefineTyped(tabEmailHeaders, "szCntry", kText, nullptr);
  szIP.DefineTyped(tabEmailHeaders, "szIP", kText, nullptr);
  szSubj.DefineTyped(tabEmailHeaders, "szSubj", kText, nullptr);
  szSubjNorm.DefineTyped(tabEmailHeaders, "szSubjNorm", kText, nullptr);
  // Sender and From are separate references, counted one each even when they are the same address.
  uidSndr.DefineInteger(tabEmailHeaders, "uidSndr", &tabEmailAddress, &addressUid, kIndex);
  uidFrom.DefineInteger(tabEmailHeaders, "uidFrom", &tabEmailAddress, &addressUid, kIndex);
  szFrm.DefineTyped(tabEmailHeaders, "szFrm", kText, nullptr);
  szAction.DefineTyped(tabEmailHeaders, "szAction", kText, nullptr);
  szReason.DefineTyped(tabEmailHeaders, "szReason", kText, nullptr);
  szData.DefineTyped(tabEmailHeaders, "szData", kText, nullptr);
  szError.DefineTyped(tabEmailHeaders, "szError", kText, nullptr);
  szRemoteUID.DefineTyped(tabEmailHeaders, "szRemoteUID", kText, nullptr);
  szMatch.DefineTyped(tabEmailHeaders, "szMatch", kText, nullptr);
  szVirus.DefineTyped(tabEmailHeaders, "szVirus", kText, nullptr);

  tabRcptAddr.SetName("tabRcptAddr", false);
  // One row links one e-mail to one recipient address; both sides are indexed, so lookups work
  // from either end.
  rcptEmail.DefineInteger(tabRcptAddr, "uidEmail", &tabEmailHeaders, &uid, kIndex);
  rcptAddr.DefineInteger(tabRcptAddr, "uidAddr", &tabEmailAddress, &addressUid, kIndex);
}

int32_t CEmailStoreIndexSchema::CreateTables(CSQLDatabase& database) {
  for (CSQLTable* table : {&tabEmailHeaders, &tabStore, &tabEmailAddress, &tabRcptAddr}) {
    const int32_t code = database.CreateTable(*table);
    // Tables made before a failure are not undone here.
    if (!IsSQLSuccess(code)) return code;
  }
  return kSQLOk;
}

int32_t CEmailStoreIndexSchema::CreateTriggers(CSQLDatabase& database) {
  for (const char* text : kTriggers) {
    const int32_t code = database.ExecuteText(text);
    if (!IsSQLSuccess(code)) return code;
  }
  return kSQLOk;
}
