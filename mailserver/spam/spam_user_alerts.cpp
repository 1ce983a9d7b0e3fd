// Users' quarantine alerts of the spam blocker: each stored spam is counted for the local
// users it was meant for, and a user is sent a digest e-mail when enough new spam waits
// (OnSpamStored, by count) or the oldest new spam has waited long enough
// (CheckSpamAlerts, by age), no more often than the alert interval.
//
// Counters (user record): spamNew new spam since the last alert, spamCount all spam,
// spamDate the time of the first new spam (0: none), spamAlert the time of the last alert.
// An alert clears spamDate; finding fewer e-mails in the store than spamNew brings it down.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "mailserver/app/process_domain_list.h"
#include "mailserver/spam/spam_blocker.h"
#include "mailserver/spam/spam_notice_mail.h"
#include "shared/application/service_application.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/lists/xsz_list.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/addresses/email_address.h"
#include "shared/email/html/html_scan.h"
#include "shared/email/html/html_to_text.h"
#include "shared/email/message/email.h"
#include "shared/storage/logs/log_file.h"
#include "shared/stores/email_store.h"
#include "shared/stores/email_store_index_schema.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"
#include "shared/users/user_query.h"
#include "shared/web/interface/text_with_code_table.h"

namespace {

// Keeps per-user spam counters and turns them into alert e-mails along two paths. A stored e-mail
// raises the counters of its local recipients and may alert each of them by count; a periodic scan
// picks at most one user whose waiting spam is old enough. Both end in SendSpamAlert, which
// applies the interval, compares the user record with what the spam store holds, composes the
// notice and saves the record. A count of -1 tells it that the alert is due by age.
constexpr char kAlertSystemType[] = "junkalert";
constexpr char kAlertTypeHeader[] = "SpamAlert";
constexpr int32_t kAlertScanSpacingSeconds = 10;
// An alert due by age lists this many e-mails at most.
constexpr int32_t kAgeAlertListCount = 10;
constexpr int64_t kSecondsInHour = 3600;
constexpr const char* kAlertImages[] = {"email.gif", "send.gif"};
constexpr char kAlertImageFolder[] = "webui/wwwroot/img/";

}  // namespace

// Returns 1 when at least one user alert was sent, else 0. With the web interface off it returns
// at once, so no challenge goes out either.
int32_t CSpamBlocker::OnSpamStored(CEmailStore* store, CEmail* email) {
  if (settings.webUiEnable == 0 || email == nullptr) return 0;
  int32_t sent = 0;
  if (settings.webUiAlertUsers != 0 && userDatabase != nullptr) {
    const CProcessDomainList* domains = GetLocalDomains();
    const int32_t now = static_cast<int32_t>(GetCachedTime());
    std::set<std::string> counted;
    for (int32_t i = 0; i < email->GetRecipientCount(); i++) {
      const char* recipient = email->GetRecipient(i);
      const char* at = recipient != nullptr ? std::strchr(recipient, '@') : nullptr;
      if (at == nullptr || domains == nullptr || domains->IsLocalDomain(at + 1) == 0) continue;
      std::unique_ptr<CUser> user;
      if (userDatabase->FindUserByAlias(recipient, user, true, true, 0) != 0 || user == nullptr) continue;
      // Aliases of one user resolve to the same name, so an e-mail addressed to two of them raises
      // that user's counters once.
      if (!counted.insert(user->GetName()).second) continue;
      // Only the first spam of a waiting period sets the time; later ones must not move it, or the
      // age alert would keep being put off.
      if (user->spamDate == 0) user->spamDate = now;
      user->spamNew++;
      user->spamCount++;
      user->SetModified(true);
      const int32_t after = settings.webUiAlertUsersAfter;
      // With an interval, reaching the threshold is enough, since SendSpamAlert holds back
      // repeats. Without one, only the exact count alerts, or every further spam would send a
      // mail: with a threshold of 5, a spamNew of 5 alerts and a higher one does not.
      if (settings.webUiAlertIntervalSeconds > 0 ? user->spamNew >= after : user->spamNew == after) {
        sent |= SendSpamAlert(store, user.get(), now, after);
      }
      // Needed even after SendSpamAlert, which returns without saving while the interval still
      // runs; the raised counters would be lost.
      userDatabase->SaveUserRecord(user.get(), true, false);
    }
  }
  // Runs whether or not user alerts are enabled, and does not affect the returned value.
  if (settings.challengeEnable != 0) SendChallenge(store, email);
  return sent;
}

// Handles at most one user per scan, so several due users are worked off over several calls.
int32_t CSpamBlocker::CheckSpamAlerts(CEmailStore* store) {
  if (settings.webUiEnable == 0 || settings.webUiAlertUsers == 0 || settings.webUiAlertUsersAgeSeconds <= 0 ||
      userDatabase == nullptr) {
    return 0;
  }
  const TimeValue now = GetCachedTime();
  // A scan needs more than 10 seconds since the last: at 10 it returns, at 11 it runs. A clock set
  // back also lets it run, instead of blocking scans until the old time is reached again.
  if (now - lastAlertScan <= kAlertScanSpacingSeconds && now >= lastAlertScan) return 0;
  lastAlertScan = now;
  const TimeValue interval = settings.webUiAlertIntervalSeconds;
  std::unique_ptr<CUserQuery> query;
  std::unique_ptr<CUser> user;
  // Both limits are points in time. With now at 100000, an age of 7200 and an interval of 3600,
  // they are 92800 and 96400; without an interval the second is 0.
  if (userDatabase->QuerySpamAlertDue(query, now - settings.webUiAlertUsersAgeSeconds,
                                      interval > 0 ? now - interval : 0) == 0) {
    user = std::make_unique<CUser>(userDatabase);
    user->LoadFromRow(*query);
  }
  // The query holds the database's read side: it is closed before the user is saved.
  userDatabase->CloseQuery(query);
  if (user == nullptr) return 0;
  return SendSpamAlert(store, user.get(), static_cast<int32_t>(now), -1);
}

// Returns 1 only if the notice was sent. A count of 0 or more is the threshold the store must
// still confirm; -1 skips that test.
int32_t CSpamBlocker::SendSpamAlert(CEmailStore* store, CUser* user, int32_t now, int32_t count) {
  if (user == nullptr || userDatabase == nullptr) return 0;
  const int64_t interval = settings.webUiAlertIntervalSeconds;
  // The 64-bit interval widens the sum, so it cannot overflow 32 bits. With a last alert at 1000
  // and an interval of 3600, 4599 is too early and 4600 is not. Nothing is changed or saved here.
  if (interval > 0 && now < user->spamAlert + interval) return 0;
  auto save = [&] {
    user->SetModified(true);
    userDatabase->SaveUserRecord(user, true, false);
  };
  std::unique_ptr<CSZList> aliases;
  userDatabase->GetAliasList(user->GetRowId(), aliases, true, true, true);
  CXSZList addresses;
  for (int32_t i = 0; aliases != nullptr && i < aliases->GetCount(); i++) addresses.AddCopy(aliases->GetAt(i));
  // The user's main address joins the aliases unless already listed in any letter case, so spam to
  // either is counted.
  if (*user->GetEmail() != 0 && addresses.FindNoCase(user->GetEmail()) < 0) addresses.AddCopy(user->GetEmail());
  int64_t found = 0;
  if (spamStore == nullptr || spamStore->CountByState(kEmailRowActive, &addresses, found) != 0 || found == 0) {
    user->spamNew = static_cast<int32_t>(found);
    save();
    return 0;
  }
  const int32_t listCount = count == -1 ? kAgeAlertListCount : count;
  CStr digest;
  int32_t listed = static_cast<int32_t>(found);
  if (digestRenderer) {
    // A digest that cannot be rendered leaves the plain-text alert for what was counted.
    const int32_t rendered =
        digestRenderer(*user, spamStore.get(), listCount, settings.webUiAlertUsersAgeSeconds, digest);
    if (rendered >= 0) listed = rendered;
  }
  // The store may hold less than the counter says, for instance after e-mails were removed. With a
  // threshold of 5 and 3 listed, spamNew drops to 3 and two more spams are needed. spamDate stays,
  // so the age alert can still come due.
  if (count != -1 && listed < count) {
    user->spamNew = listed;
    save();
    return 0;
  }
  CLogFile* log = GetLog();
  const char* url = GetWebInterfaceURL();
  int32_t sent = 0;
  // Without a URL the user could not reach the store, so only a warning is logged; the record is
  // still updated below.
  if (*url == 0) {
    if (log != nullptr) {
      log->Write(kLogKindWarning, kLogLevelCritical,
                 "Cannot send alerts to users about spam until a URL is confgured for the web interface");
    }
  } else {
    const long hours = static_cast<long>((now - user->spamDate) / kSecondsInHour);
    if (log != nullptr) {
      if (hours < 1) {
        log->Printf(kLogKindMessage, kLogLevelFull, "Sending spam alert to user %s (%ld emails)", user->GetName(),
                    static_cast<long>(listed));
      } else {
        log->Printf(kLogKindMessage, kLogLevelFull, "Sending spam alert to user %s (%ld emails, %ld hours old)",
                    user->GetName(), static_cast<long>(listed), hours);
      }
    }
    const CServiceApplication* owner = GetOwner();
    const char* product = owner != nullptr ? owner->GetProductName() : kSpamBlockerDisplayName;
    CSpamNoticeMail notice;
    const CSZList* admins = GetAdminAddresses();
    const char* admin = admins != nullptr && admins->GetCount() > 0 ? admins->GetAt(0) : nullptr;
    FormatServerFrom(product, admin, GetPrimaryDomain(), notice.from);
    // Without an administrator address the envelope sender is empty.
    notice.envelopeSender.AssignCString(admin != nullptr ? admin : "");
    CStr title;
    // Whole hours, rounded down: 5400 seconds give 1, and anything under 3600 gives 0, which
    // selects the wording without hours.
    const int64_t ageHours = settings.webUiAlertUsersAgeSeconds / kSecondsInHour;
    if (digest.GetLength() > 0 && GetHtmlTitle(digest.GetTextOrEmpty(), digest.GetLength(), title) == 1 &&
        title.GetLength() > 0) {
      // The title is HTML in the digest's charset; the subject is its text, in UTF-8.
      ConvertToPageCharset(title, kSpamNoticeCharset, "UTF-8");
      HtmlToTextUtf8(title);
      title.Trim();
      notice.subject = title;
    } else if (count == -1 || listed < count - 1) {
      if (ageHours < 1) {
        notice.subject.Format("%s Alert: Your spam store contains emails requiring review.", product);
      } else {
        notice.subject.Format("%s Alert: Your spam store contains emails from more than %ld hours ago.", product,
                              static_cast<long>(ageHours));
      }
    } else {
      notice.subject.Format("%s Alert: Your spam store contains more than %ld suspect emails.", product,
                            static_cast<long>(listed));
    }
    if (digest.GetLength() == 0) {
      notice.text.Format(
          "This is an automatic notification from the installation of %s.\r\n\r\nYour spam store contains more "
          "than %ld new suspect emails.\r\nPlease click the link below to check these emails, and empty the "
          "store.\r\n",
          product, static_cast<long>(settings.webUiAlertUsersAfter));
      notice.text.Append(url);
      notice.text.Append("\r\n");
      // OnSpamStored raises both counters together, so they are equal while spamNew has not been
      // changed on its own; such a user is told the login name.
      if (user->spamCount == user->spamNew) {
        notice.text.AppendFormat("Your login username is: %s\r\n", user->GetName());
      } else {
        notice.text.Append(
            "Please use the login details you were sent previously, or, follow the link above and request to be "
            "readvised of your login");
      }
    } else if (ContainsHtml(digest)) {
      notice.html = digest;
      for (const char* image : kAlertImages) {
        std::unique_ptr<CStr> bytes = ReadFileToStr((std::string(kAlertImageFolder) + image).c_str(), nullptr, nullptr, "rb");
        // An image that is missing or empty is left out and the alert still goes. The folder is
        // relative, so the current folder matters.
        if (bytes != nullptr && bytes->GetLength() > 0) {
          notice.images.emplace_back(image, std::string(bytes->GetData(), static_cast<size_t>(bytes->GetLength())));
        }
      }
    } else {
      notice.text = digest;
    }
    const char* display = user->GetField("d");
    const char* name = display != nullptr && *display != 0 ? display : user->GetName();
    CEmailAddress to(static_cast<int32_t>(std::strlen(user->GetEmail())), user->GetEmail(),
                     static_cast<int32_t>(std::strlen(name)), name);
    char* written = to.FormatHeaderValue();
    notice.to.AssignCString(written);
    // The formatted value is a C buffer owned by this method, so it is released with free, after
    // its last use.
    std::free(written);
    notice.recipient.AssignCString(user->GetEmail());
    notice.generatedBy = GetKeyName();
    notice.typeHeader = kAlertTypeHeader;
    notice.systemType = kAlertSystemType;
    CEmailStore* target = GetProcessStore() != nullptr ? GetProcessStore() : store;
    // spamAlert moves only on success, so a failed send does not start a new interval.
    if (SendNoticeMail(*this, target, notice, now)) {
      user->spamAlert = now;
      sent = 1;
    }
  }
  // Reached after a failed send or a missing URL as well. The next stored spam finds 0 here and
  // starts a new waiting period.
  user->spamDate = 0;
  user->spamNew++;
  save();
  return sent;
}
