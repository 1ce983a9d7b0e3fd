// The schema of the e-mail store index ("data/emailstore.db"): the table descriptors of
// tabStore, tabEmailAddress, tabEmailHeaders and tabRcptAddr, and the delete triggers that
// keep each address's reference count equal to the rows that point at it.
//
// Interface: CEmailStoreIndexSchema (the descriptors as members, defined by the
// constructor; the columns' positions are their indexes in "SELECT *" results);
// CreateTables(database) (every open: creates missing tables, columns and indexes);
// CreateTriggers(database) (when the file is made).
//
// Stored format: table, column, index and trigger names are what existing databases and
// the listing and search code use; never rename one.
#ifndef SHARED_STORES_EMAIL_STORE_INDEX_SCHEMA_H
#define SHARED_STORES_EMAIL_STORE_INDEX_SCHEMA_H

#include <cstdint>

#include "shared/storage/sql/sql_column.h"
#include "shared/storage/sql/sql_table.h"

class CSQLDatabase;

// Row states (column nFlags).
inline constexpr int32_t kEmailRowToPurge = 0;
inline constexpr int32_t kEmailRowDeleted = 1;
inline constexpr int32_t kEmailRowActive = 2;

class CEmailStoreIndexSchema {
 public:
  CEmailStoreIndexSchema();
  CEmailStoreIndexSchema(const CEmailStoreIndexSchema&) = delete;
  CEmailStoreIndexSchema& operator=(const CEmailStoreIndexSchema&) = delete;

  // The four tables in the order tabEmailHeaders, tabStore, tabEmailAddress, tabRcptAddr;
  // the first failure's SQLite code, else 0.
  int32_t CreateTables(CSQLDatabase& database);
  // The two AFTER DELETE triggers; the first failure's code, else 0.
  static int32_t CreateTriggers(CSQLDatabase& database);

  CSQLTable tabStore;
  CSQLColumn storeUid, storeName, storeStatus;

  CSQLTable tabEmailAddress;
  CSQLColumn addressUid, addressText, addressRefs;

  CSQLTable tabEmailHeaders;
  CSQLColumn uid, uidStore, nFlags, lnDate, lnDateChanged, szShortcode, nSize, lnDateEmail,
      szUID, szCntry, szIP, szSubj, szSubjNorm, uidSndr, uidFrom, szFrm, szAction, szReason,
      szData, szError, szRemoteUID, szMatch, szVirus;

  CSQLTable tabRcptAddr;
  CSQLColumn rcptEmail, rcptAddr;
};

#endif  // SHARED_STORES_EMAIL_STORE_INDEX_SCHEMA_H
