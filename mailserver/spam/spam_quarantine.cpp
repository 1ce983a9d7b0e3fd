// The quarantine side of the spam blocker: its statistics counters, the store verbs'
// bookkeeping of the spam store (CSpamQuarantine: reporting e-mails as spam, releasing
// them to their recipients), and the admin verbs JUNKCOUNT and HIVEMERGE.
//
// Security: ids come from admin and user requests; they reach the spam store's files only
// through the store's own name sanitiser, and an id the store does not hold is skipped.
// HIVEMERGE reads only folders below the local hive's folder: the request names a plain
// relative folder there, and the file system must agree that it lies inside.
#include <cstring>
#include <memory>

#include "mailserver/app/email_processor.h"
#include "mailserver/spam/honeypot_hive.h"
#include "mailserver/spam/spam_blocker.h"
#include "shared/app/components/service_result_codes.h"
#include "shared/app/stats/stat_counter.h"
#include "shared/app/stats/statistics_set.h"
#include "shared/base/files/path_confinement.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/message/email.h"
#include "shared/storage/logs/log_file.h"
#include "shared/stores/email_store.h"
#include "shared/stores/email_store_index_schema.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"
#include "shared/web/http/http_request.h"

const char* const kSpamCounterNames[kSpamCounterCount] = {
    "EmailSPAMProcessed", "EmailJunk",     "EmailJunkMarked", "EmailJunkDeleted", "EmailQuarReleased",
    "EmailQuarDeleted",   "HoneySbjMatch", "HoneyImgMatch",   "HoneyIPMatch",     "HoneyCntMatch",
    "HoneyEmail",         "HoneySbjBees",  "HoneyImgBees",    "HoneyIPBees",      "HoneyCntBees"};

namespace {

constexpr int32_t kCompositeCounter = 4;
// Released e-mails up to this size teach the retraining as wanted mail.
constexpr int64_t kRetrainMaximumBytes = 131072;

bool EqualNoCase(const char* a, const char* b) { return a != nullptr && b != nullptr && strcasecmp(a, b) == 0; }

const char* Query(CHTTPRequest* request, const char* name) {
  return request != nullptr ? request->GetQueryVar(static_cast<int32_t>(std::strlen(name)), name, true) : nullptr;
}

}  // namespace

void CSpamBlocker::RegisterStatistics() {
  CStatisticsSet* set = GetStatisticsSet();
  if (set == nullptr) return;
  for (int32_t i = 0; i < kSpamCounterCount; i++) set->GetCounter(kCompositeCounter, kSpamCounterNames[i], &counters[i]);
  WireHiveCounters();
}

void CSpamBlocker::Count(int32_t counter, int32_t amount) {
  if (counter >= 0 && counter < kSpamCounterCount && counters[counter] != nullptr) counters[counter]->Add(amount);
}

int32_t CSpamBlocker::HandleCommand(const char* action, int32_t /*authenticated*/, CHTTPRequest* request,
                                    CStr& reply) {
  if (EqualNoCase(action, "JUNKCOUNT")) return CountJunk(request, reply);
  if (EqualNoCase(action, "HIVEMERGE")) return MergeHive(request, reply);
  return kServiceResultMethodNotFound;
}

// --- CSpamQuarantine -----------------------------------------------------------------------

void CSpamBlocker::AddQuarantineCount(int64_t delta) {
  if (delta > 0) Count(kSpamCounterQuarDeleted, static_cast<int32_t>(delta));
  if (delta < 0 && counters[kSpamCounterQuarDeleted] != nullptr) {
    counters[kSpamCounterQuarDeleted]->Subtract(static_cast<int32_t>(-delta));
  }
}

void CSpamBlocker::ReportSpamList(const CSZList* ids) {
  if (ids == nullptr || spamStore == nullptr) return;
  Count(kSpamCounterQuarDeleted, ids->GetCount());
  if (localHive != nullptr && settings.honeypotDelete != 0) {
    for (int32_t i = 0; i < ids->GetCount(); i++) {
      std::unique_ptr<CEmail> email = spamStore->FindEmail(ids->GetAt(i));
      if (email == nullptr) continue;
      localHive->Train(email.get(), false, true, GetCachedTime(), false, nullptr);
      Count(kSpamCounterHoneyEmail);
    }
  }
  spamStore->MoveList(ids, nullptr);
}

void CSpamBlocker::ReleaseQuarantinedList(const CSZList* ids, bool markReleased) {
  for (int32_t i = 0; ids != nullptr && i < ids->GetCount(); i++) ReleaseQuarantined(ids->GetAt(i), markReleased);
}

int32_t CSpamBlocker::ReleaseQuarantined(const char* id, bool mark) {
  if (id == nullptr || *id == 0 || spamStore == nullptr) return 1;
  std::unique_ptr<CEmail> email = spamStore->FindEmail(id);
  if (email == nullptr) return 1;
  const char* verdict = email->GetProperty("spamblocker");
  if (verdict != nullptr && std::strcmp(verdict, "marked") == 0 && settings.webUiResendMarked == 0) {
    // The recipients already have the marked copy.
    spamStore->MarkDeletedByName(id);
    return 1;
  }
  Count(kSpamCounterQuarReleased);
  if (localHive != nullptr && settings.honeypotSent != 0) {
    localHive->Train(email.get(), true, false, GetCachedTime(), false, nullptr);
  }
  if (mark) MarkSubject(email.get(), email->GetProperty("reason"), email->GetProperty("match"));
  if (retrainStore != nullptr && settings.autoRetrainNonJunk != 0 && email->GetSize() < kRetrainMaximumBytes) {
    std::unique_ptr<CEmail> copy = email->CloneToStore(nullptr, true, true);
    if (copy != nullptr) {
      copy->SetModified(1);
      retrainStore->AddEmail(copy.get());
    }
  }
  auto* processor = dynamic_cast<CEmailProcessor*>(GetProcessor());
  if (processor == nullptr) return 1;
  email->SetModified(1);
  CEmail* handed = email.release();
  processor->ProcessDirect(spamStore.get(), handed, 0, 1);
  delete handed;
  return 1;
}

// --- Admin verbs -----------------------------------------------------------------------------

int32_t CSpamBlocker::CountJunk(CHTTPRequest* request, CStr& reply) {
  if (spamStore == nullptr) return kServiceResultInternal;
  CStr text;
  text.AppendXMLDeclaration(5, "UTF-8");
  text.Append("<quarantine");
  // The e-mails waiting for review: those recorded as deleted are gone for users.
  int64_t waiting = 0;
  if (spamStore->CountByState(kEmailRowActive, nullptr, waiting) != 0) waiting = spamStore->GetQueue().GetCount();
  CStr number;
  number.Format("%lld", static_cast<long long>(waiting));
  text.AppendXMLAttribute("count", number.GetTextOrEmpty());
  text.Append(">");
  const CStr users(Query(request, "user") != nullptr ? Query(request, "user") : "");
  std::unique_ptr<CSZList> names = users.GetLength() > 0 ? users.SplitByString(",", 4) : nullptr;
  for (int32_t i = 0; names != nullptr && i < names->GetCount(); i++) {
    const char* name = names->GetAt(i);
    text.Append("<user");
    text.AppendXMLAttribute("name", name);
    std::unique_ptr<CUser> user;
    if (userDatabase != nullptr && userDatabase->FindUser(name, user, false) == 0 && user != nullptr) {
      number.Format("%ld", static_cast<long>(user->spamCount));
      text.AppendXMLAttribute("count", number.GetTextOrEmpty());
    } else {
      text.AppendXMLAttribute("error", "Not found");
    }
    text.Append("/>");
  }
  text.Append("</quarantine>\r\n");
  reply.AppendCStr(text);
  // A complete count is a success, whatever the old code said.
  return kServiceResultSuccess;
}

int32_t CSpamBlocker::MergeHive(CHTTPRequest* request, CStr& /*reply*/) {
  CLogFile* log = GetLog();
  if (localHive == nullptr) {
    if (log != nullptr) log->Write(kLogKindWarning, kLogLevelGeneral, "HiveMerge failed, no honeypot is active");
    return kServiceResultDisabled;
  }
  const char* folder = Query(request, "hive");
  CStr path(kLocalHiveFolder);
  path.Append("/");
  path.Append(folder != nullptr ? folder : "");
  if (!IsPlainRelativePath(folder) || !ResolvesInsideFolder(path.GetTextOrEmpty(), kLocalHiveFolder)) {
    if (log != nullptr) {
      log->Printf(kLogKindWarning, kLogLevelGeneral, "HiveMerge refused '%s': not a folder below %s",
                  folder != nullptr ? folder : "", kLocalHiveFolder);
    }
    return kServiceResultBadParameter;
  }
  CStr report;
  localHive->Merge(path.GetTextOrEmpty(), report);
  if (log != nullptr) log->Printf(kLogKindMessage, kLogLevelFull, "HiveMerge: %s", report.GetTextOrEmpty());
  return kServiceResultSuccess;
}
