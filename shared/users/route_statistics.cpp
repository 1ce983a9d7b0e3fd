// CUserDatabase: route statistics, one tabRouteStats row per sender/recipient pair with its
// message count, total size, last use and direction flags, and their pruning by age.
//
// Route writes ride the connection's timed batch: losing the last seconds of counts in a
// crash costs statistics, not mail.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "shared/email/addresses/email_address.h"
#include "shared/storage/logs/log_file.h"
#include "shared/users/stored_formats.h"
#include "shared/users/user_database.h"
#include "shared/users/user_statement.h"
#include "shared/users/user_text_helpers.h"

namespace {

// Keeps one row per sender and recipient pair and answers questions from those rows. UpdateRoute
// cleans both addresses, turns them into tabEA ids, then bumps the existing row or inserts one,
// and an insert also prunes a few old rows of its direction. ClearRouteFlags, HasSentTo, HasRoute
// and ListRoutes work on the flags, where 1 is outbound, 2 is inbound and the bits of 0xF00 are
// marks laid over them. Pruning and Maintain share two prepared candidate statements, so each use
// must rebind them and reset them afterwards.
constexpr int32_t kMarkBits = 0xF00;
// Rows removed at most after one insert, which keeps the cost of recording a message small;
// PruneRoutes takes up to kFullPrune per direction.
constexpr int32_t kSmallPrune = 10;
constexpr int32_t kFullPrune = 100;
// Seconds, so Maintain probes at most about every 15 minutes.
constexpr TimeValue kMaintainInterval = 900;
// Must stay above kProbeThreshold: the probe never sees more rows than this, so a smaller limit
// would keep Maintain from ever reporting work.
constexpr int32_t kProbeRows = 55;
constexpr int32_t kProbeThreshold = 50;
constexpr int32_t kLogKind = 3;
constexpr int32_t kLogLevel = 5;

}  // namespace

void CUserDatabase::CleanRouteAddress(const char* text, CStr& out) {
  out.AssignCString(text);
  out.Trim();
  // A quoted local part keeps its quotes and blanks ("john doe"@example.org, as the SMTP
  // server takes it): the cut comes behind it.
  const char* start = out.GetTextOrEmpty();
  size_t kept = 0;
  if (*start == '"') {
    const char* closing = std::strchr(start + 1, '"');
    // Quotes count as a local part only when '@' follows the closing one. For "john
    // doe"@example.org kept is 10, and the search for a stop character starts at the '@'.
    // Otherwise kept stays 0, the opening quote itself ends the text and the result is empty.
    if (closing != nullptr && closing[1] == '@') kept = static_cast<size_t>(closing + 1 - start);
  }
  // A copy, because start points into out, which the next call overwrites.
  const std::string cleaned(start, kept + std::strcspn(start + kept, "\t\r\n\" "));
  out.SetBytes(static_cast<int32_t>(cleaned.size()), cleaned.data());
}

// Only looks up and never adds an address; 0 means there is none. The comparison is exact, so the
// caller lowers the text first.
int64_t CUserDatabase::FindAddressId(const char* lowered) {
  CUserStatement select(connection, "SELECT uidEA FROM tabEA WHERE szEAEmail=? LIMIT 1;");
  select.Text(lowered);
  return select.Run() == kSQLRow ? select.GetFirstColumnInt64() : 0;
}

// With replace the new flags overwrite the old ones, marks included; without it the stored mark
// bits survive and only the rest is replaced. A call without any address is a success that records
// nothing.
int32_t CUserDatabase::UpdateRoute(bool replace, const char* sender, const char* recipient,
                                   int64_t size, int32_t routeFlags) {
  if ((sender == nullptr || *sender == 0) && (recipient == nullptr || *recipient == 0)) return 0;
  CStr from;
  CStr to;
  CleanRouteAddress(sender, from);
  CleanRouteAddress(recipient, to);
  // Asked again because cleaning can empty a text that was not empty, such as one of blanks only.
  if (from.GetLength() == 0 && to.GetLength() == 0) return 0;
  connection.BatchBegin();
  if (from.GetLength() == 0) {
    // Only flags of exactly 1 select the internal sender; 257, which is outbound with a mark, gets
    // the general placeholder.
    from.AssignCString(routeFlags == 1 ? kRouteInternalSender : kRouteGeneralPlaceholder);
  }
  if (to.GetLength() == 0) to.AssignCString(kRouteGeneralPlaceholder);
  int64_t ids[2] = {0, 0};
  CStr* texts[2] = {&from, &to};
  for (int32_t index = 0; index < 2; index++) {
    // An address that fails the check keeps id 0, so the call ends in an error below without
    // touching tabRouteStats. The placeholders go through the same check.
    if (!IsValidAddressStr(*texts[index], false)) continue;
    CEmailAddress parsed(texts[index]->GetTextOrEmpty(), nullptr);
    GetAddressId(parsed.GetAddress(), ids[index]);
  }
  if (ids[0] <= 0 || ids[1] <= 0) return kUserDatabaseError;
  const TimeValue now = ReadNow();
  CUserStatement update(
      connection,
      replace ? "UPDATE tabRouteStats SET nRCount=nRCount+1, nRLastUsed=?, nRSize=nRSize+?, "
                "nRFlags=? WHERE idRFrom=? AND idRTo=?;"
              : "UPDATE tabRouteStats SET nRCount=nRCount+1, nRLastUsed=?, nRSize=nRSize+?, "
                "nRFlags=((nRFlags & 3840) | (? & ~3840)) WHERE idRFrom=? AND idRTo=?;");
  // Both UPDATE texts take their five parameters in the same order, so one chain of binds serves
  // either. Without replace, stored flags 257 and new flags 2 give 256 | 2 = 258: the mark stays
  // and the direction changes.
  update.Int64(now).Int64(size).Int64(routeFlags).Int64(ids[0]).Int64(ids[1]);
  // An UPDATE that matches no row also ends with kSQLDone, so the change count is what tells a
  // known pair from a new one.
  if (update.Run() == kSQLDone && update.Changes() > 0) {
    lastRouteChange = now;
    return 0;
  }
  CUserStatement insert(connection,
                        "INSERT INTO tabRouteStats (idRFrom, idRTo, nRCount, nRLastUsed, nRSize, "
                        "nRFlags) VALUES (?, ?, 1, ?, ?, ?);");
  insert.Int64(ids[0]).Int64(ids[1]).Int64(now).Int64(size).Int64(routeFlags);
  if (insert.Run() != kSQLDone) return kUserDatabaseError;
  lastRouteChange = now;
  // Only new rows prune, since repeated mail between a known pair does not grow the table. Flags
  // with both direction bits prune inbound only, and the prune's result does not affect the
  // caller.
  if ((routeFlags & 0x2) != 0) {
    PruneInboundRoutes(now, kSmallPrune);
  } else if ((routeFlags & 0x1) != 0) {
    PruneOutboundRoutes(now, kSmallPrune);
  }
  return 0;
}

// Takes the given bits out of matching routes and leaves their counts alone. "*" for one side
// means every address there; success does not say that a row changed.
int32_t CUserDatabase::ClearRouteFlags(const char* sender, const char* recipient,
                                       int32_t routeFlags) {
  CStr texts[2];
  CleanRouteAddress(sender, texts[0]);
  CleanRouteAddress(recipient, texts[1]);
  if (texts[0].GetLength() == 0 && texts[1].GetLength() == 0) return 0;
  connection.BatchBegin();
  if (texts[0].GetLength() == 0) {
    // The same placeholder choice as in UpdateRoute, so an empty side finds the rows that were
    // stored with an empty side.
    texts[0].AssignCString(routeFlags == 1 ? kRouteInternalSender : kRouteGeneralPlaceholder);
  }
  if (texts[1].GetLength() == 0) texts[1].AssignCString(kRouteGeneralPlaceholder);
  int64_t ids[2] = {0, 0};
  for (int32_t index = 0; index < 2; index++) {
    if (std::strcmp(texts[index].GetTextOrEmpty(), "*") == 0) continue;
    if (!IsValidAddressStr(texts[index], false)) continue;
    LowerAscii(texts[index]);
    ids[index] = FindAddressId(texts[index].GetTextOrEmpty());
    // An address that no route ever used has no routes to clear; dropping its condition
    // instead would clear the flags of every route of the other address.
    if (ids[index] == 0) return 0;
  }
  // With no condition on either side the UPDATE would reach every route in the table, so it is
  // refused.
  if (ids[0] == 0 && ids[1] == 0) return kUserDatabaseError;
  // The flags are bound twice, once to clear and once to skip rows that hold none of the bits.
  // Clearing 256 turns 257 into 1.
  std::string sql = "UPDATE tabRouteStats SET nRFlags=(nRFlags & ~?) WHERE (nRFlags & ?)<>0";
  if (ids[0] != 0) sql += " AND idRFrom=?";
  if (ids[1] != 0) sql += " AND idRTo=?";
  sql += ";";
  CUserStatement update(connection, sql.c_str());
  update.Int64(routeFlags).Int64(routeFlags);
  // The binds must follow the order in which the conditions were appended above.
  if (ids[0] != 0) update.Int64(ids[0]);
  if (ids[1] != 0) update.Int64(ids[1]);
  return update.Run() == kSQLDone ? 0 : kUserDatabaseError;
}

// True when the address is the recipient of an outbound route: 1 alone, or with a mark as 257 (256
// + 1) or 513 (512 + 1). Inbound rows and rows with both direction bits do not count. The unary
// plus keeps SQLite from choosing an index for the flags term.
bool CUserDatabase::HasSentTo(const char* address) {
  if (address == nullptr) return false;
  CStr lowered(address);
  LowerAscii(lowered);
  CUserStatement select(connection,
                        "SELECT 1 FROM tabRouteStats, tabEA WHERE tabEA.uidEA=tabRouteStats.idRTo "
                        "AND tabEA.szEAEmail=? AND +tabRouteStats.nRFlags IN (1,257,513) LIMIT 1;");
  return select.Text(lowered.GetTextOrEmpty()).Run() == kSQLRow;
}

// Asks for a route marked 256, whatever its direction bits, hence 256 to 259. A null or empty side
// matches every address, and with both empty the question is whether any marked route exists.
bool CUserDatabase::HasRoute(const char* sender, const char* recipient) {
  std::string sql = "SELECT 1 FROM tabRouteStats WHERE +nRFlags IN (256,257,258,259)";
  const bool withSender = sender != nullptr && *sender != 0;
  const bool withRecipient = recipient != nullptr && *recipient != 0;
  if (withSender) sql += " AND idRFrom=(SELECT uidEA FROM tabEA WHERE szEAEmail=? LIMIT 1)";
  if (withRecipient) sql += " AND idRTo=(SELECT uidEA FROM tabEA WHERE szEAEmail=? LIMIT 1)";
  sql += " LIMIT 1;";
  CUserStatement select(connection, sql.c_str());
  CStr lowered;
  if (withSender) {
    lowered.AssignCString(sender);
    LowerAscii(lowered);
    select.Text(lowered.GetTextOrEmpty());
  }
  if (withRecipient) {
    lowered.AssignCString(recipient);
    LowerAscii(lowered);
    select.Text(lowered.GetTextOrEmpty());
  }
  return select.Run() == kSQLRow;
}

int32_t CUserDatabase::ListRoutes(CSZList* senders, CSZList* recipients) {
  // Only one list is filled per call, and senders wins when both are given.
  CSZList* target = senders != nullptr ? senders : recipients;
  if (target == nullptr) return kUserBadArgument;
  CUserStatement select(
      connection,
      senders != nullptr
          ? "SELECT tabEA.szEAEmail AS szFrom FROM tabRouteStats, tabEA WHERE "
            "tabEA.uidEA=tabRouteStats.idRFrom AND tabRouteStats.nRFlags BETWEEN 256 AND 259 "
            "GROUP BY tabRouteStats.idRFrom;"
          : "SELECT tabEA.szEAEmail AS szTo FROM tabRouteStats, tabEA WHERE "
            "tabEA.uidEA=tabRouteStats.idRTo AND tabRouteStats.nRFlags BETWEEN 256 AND 259 "
            "GROUP BY tabRouteStats.idRTo;");
  int32_t code = select.Run();
  // Done on the very first step means no marked route at all, which is reported apart from an
  // error.
  if (code == kSQLDone) return kUserNotFound;
  while (code == kSQLRow) {
    const char* text = select.GetColumnText(0);
    // Addresses are appended and the list is not emptied first, so entries from an earlier call
    // remain.
    target->Add(text != nullptr ? text : "");
    code = select.Step(true);
  }
  return code == kSQLDone ? 0 : kUserDatabaseError;
}

// Deletes up to count routes of one direction that are older than its retention. Returns 0 when at
// least one went, or when the retention is 0 or less and pruning is off; kUserNotFound when
// nothing was old enough; otherwise an error.
int32_t CUserDatabase::PruneDirection(CSQLStatement& candidates, int32_t retentionDays,
                                      TimeValue now, int32_t count) {
  if (retentionDays <= 0) return 0;
  if (candidates.BindReset() != kSQLOk ||
      candidates.BindInt64(1, now - static_cast<TimeValue>(retentionDays) * 86400) != kSQLOk ||
      candidates.BindInt64(2, count) != kSQLOk) {
    return kUserDatabaseError;
  }
  int32_t code = candidates.Execute(&connection, false);
  // The pairs are collected and the query reset before anything is deleted, so no DELETE changes
  // the table under a running SELECT.
  std::vector<std::pair<int64_t, int64_t>> pairs;
  while (code == kSQLRow && static_cast<int32_t>(pairs.size()) < count) {
    pairs.emplace_back(candidates.ColumnInt64(0), candidates.ColumnInt64(1));
    code = candidates.Step(true);
  }
  candidates.RowReset();
  // kSQLRow is also a good ending here, as the loop stops early once it has count pairs.
  if (code != kSQLRow && code != kSQLDone) return kUserDatabaseError;
  if (pairs.empty()) return kUserNotFound;
  int32_t result = kUserDatabaseError;
  for (const auto& pair : pairs) {
    if (routeDelete.BindReset() != kSQLOk || routeDelete.BindInt64(1, pair.first) != kSQLOk ||
        routeDelete.BindInt64(2, pair.second) != kSQLOk) {
      // One pair that cannot be bound does not stop the others; a single successful delete is
      // enough for a result of 0.
      continue;
    }
    if (routeDelete.Execute(&connection, false) == kSQLDone) result = 0;
  }
  return result;
}

int32_t CUserDatabase::PruneInboundRoutes(TimeValue now, int32_t count) {
  return PruneDirection(inboundCandidates, inboundRetentionDays, now, count);
}

int32_t CUserDatabase::PruneOutboundRoutes(TimeValue now, int32_t count) {
  return PruneDirection(outboundCandidates, outboundRetentionDays, now, count);
}

int32_t CUserDatabase::PruneRoutes(CLogFile* log) {
  if (!connection.IsOpen()) return 0;
  connection.BatchBegin();
  const TimeValue now = ReadNow();
  // Nothing old enough (-3) is no failure: only real failures are logged, and the
  // unreferenced addresses are removed unless both directions failed.
  const int32_t inbound = PruneInboundRoutes(now, kFullPrune);
  if (inbound == kUserDatabaseError && log != nullptr) {
    log->Printf(kLogKind, kLogLevel, "Could not vacuum inbound/relay routes");
  }
  const int32_t outbound = PruneOutboundRoutes(now, kFullPrune);
  if (outbound == kUserDatabaseError && log != nullptr) {
    log->Printf(kLogKind, kLogLevel, "Could not vacuum outbound routes");
  }
  if (outbound == kUserDatabaseError && inbound == kUserDatabaseError) return kUserDatabaseError;
  // Comes after both directions, because an address can lose its last reference only when its
  // routes are gone.
  if (connection.ExecuteText("DELETE FROM tabEA WHERE nEARefs=0;") != kSQLDone) {
    if (log != nullptr) log->Printf(kLogKind, kLogLevel, "Could not vacuum route email addresses");
    return kUserDatabaseError;
  }
  return outbound == kUserDatabaseError ? kUserDatabaseError : 0;
}

// Only reports whether enough old routes have piled up; it deletes nothing, so acting on true is
// up to the caller.
bool CUserDatabase::Maintain(TimeValue now) {
  if (!connection.IsOpen() || now - lastMaintenance <= kMaintainInterval) return false;
  CSQLStatement* probes[2] = {&inboundCandidates, &outboundCandidates};
  const int32_t retentions[2] = {inboundRetentionDays, outboundRetentionDays};
  bool due = false;
  for (int32_t index = 0; index < 2 && !due; index++) {
    if (retentions[index] <= 0) continue;
    CSQLStatement& probe = *probes[index];
    // The same two parameters as in PruneDirection, with the probe's own row limit.
    if (probe.BindReset() != kSQLOk ||
        probe.BindInt64(1, now - static_cast<TimeValue>(retentions[index]) * 86400) != kSQLOk ||
        probe.BindInt64(2, kProbeRows) != kSQLOk) {
      continue;
    }
    int32_t rows = 0;
    for (int32_t code = probe.Execute(&connection, false); code == kSQLRow;
         code = probe.Step(true)) {
      rows++;
    }
    probe.RowReset();
    // Due from 51 old rows on. Once one direction is due, the loop ends without probing the other.
    due = rows > kProbeThreshold;
  }
  // Set whether or not work was found, so a quiet database is not probed again before the interval
  // is over.
  lastMaintenance = now;
  return due;
}
