// The tables, columns, computed columns and order keys of the index's read side: the one
// place where the search names the SQL it may write besides quoted values and numbers.
// Internal to email_store_search*.cpp.
#ifndef SHARED_STORES_EMAIL_STORE_SEARCH_NAMES_H
#define SHARED_STORES_EMAIL_STORE_SEARCH_NAMES_H

#include "shared/base/strings/xstr.h"

inline const CXStr kTabHeaders{"tabEmailHeaders"};
inline const CXStr kTabStore{"tabStore"};
inline const CXStr kTabAddress{"tabEmailAddress"};
inline const CXStr kTabRcpt{"tabRcptAddr"};

inline const CXStr kColUid{"uid"};
inline const CXStr kColUidStore{"uidStore"};
inline const CXStr kColFlags{"nFlags"};
inline const CXStr kColDate{"lnDate"};
inline const CXStr kColShortcode{"szShortcode"};
inline const CXStr kColUID{"szUID"};
inline const CXStr kColCntry{"szCntry"};
inline const CXStr kColIP{"szIP"};
inline const CXStr kColSubj{"szSubj"};
inline const CXStr kColSubjNorm{"szSubjNorm"};
inline const CXStr kColUidSndr{"uidSndr"};
inline const CXStr kColUidFrom{"uidFrom"};
inline const CXStr kColFrm{"szFrm"};
inline const CXStr kColAction{"szAction"};
inline const CXStr kColReason{"szReason"};
inline const CXStr kColData{"szData"};
inline const CXStr kColError{"szError"};
inline const CXStr kColMatch{"szMatch"};
inline const CXStr kColAddress{"szAddress"};
inline const CXStr kColUidEmail{"uidEmail"};
inline const CXStr kColUidAddr{"uidAddr"};

// The computed columns of a row query: the addresses come from sub-selects per row, so
// the outer query never joins the address tables.
inline constexpr char kSenderExpression[] =
    "(SELECT tabEmailAddress.szAddress FROM tabEmailAddress WHERE "
    "tabEmailAddress.uid=tabEmailHeaders.uidSndr)";
inline constexpr char kFromExpression[] =
    "(SELECT tabEmailAddress.szAddress FROM tabEmailAddress WHERE "
    "tabEmailAddress.uid=tabEmailHeaders.uidFrom)";
inline constexpr char kRcptExpression[] =
    "(SELECT group_concat(tabEmailAddress.szAddress) FROM tabEmailAddress,tabRcptAddr WHERE "
    "tabEmailAddress.uid=tabRcptAddr.uidAddr AND tabRcptAddr.uidEmail=tabEmailHeaders.uid)";
inline constexpr char kDateOrderExpression[] = "tabEmailHeaders.lnDateEmail";

// An order key: matched by its first letters; the result column it sorts by and the same
// as an expression over tabEmailHeaders alone (for choosing a page before the computed
// columns exist).
struct OrderKey {
  const char* key;
  const char* column;
  const char* expression;
  bool nocase;
};

inline constexpr OrderKey kOrderKeys[] = {
    {"date", "lnDateEmail", kDateOrderExpression, false},
    {"time", "lnDateEmail", kDateOrderExpression, false},
    {"size", "nSize", "tabEmailHeaders.nSize", false},
    {"rcpt", "szRcpt", kRcptExpression, false},
    {"subj", "szSubj", "tabEmailHeaders.szSubj", true},
    {"uid", "szUID", "tabEmailHeaders.szUID", false},
    {"cnt", "szCntry", "tabEmailHeaders.szCntry", false},
    {"from", "szFrom", kFromExpression, false},
    {"sndr", "szSender", kSenderExpression, false},
    {"ip", "szIP", "tabEmailHeaders.szIP", false},
    {"reason", "szReason", "tabEmailHeaders.szReason", true},
    {"data", "szData", "tabEmailHeaders.szData", true},
    {"action", "szAction", "tabEmailHeaders.szAction", false},
    {"error", "szError", "tabEmailHeaders.szError", true},
    {"remoteuid", "szRemoteUID", "tabEmailHeaders.szRemoteUID", false},
    {"match", "szMatch", "tabEmailHeaders.szMatch", true},
};

#endif  // SHARED_STORES_EMAIL_STORE_SEARCH_NAMES_H
