// Sender challenges of the spam blocker: the challenge e-mail sent for a stored spam, the
// answer that releases it, the local addresses the blocker answers for, and the idle
// step that saves the honeypot hive.
//
// Security: a challenge goes out only to an outside address that this e-mail's SPF pass
// or a verified DKIM signature aligned with the address's domain vouches for, so forged
// senders get no mail from us (backscatter); one address gets a few challenges a day at
// most. The link carries a 128-bit random token (spam_challenge_tokens.h) and nothing
// else about the e-mail; the answer uses the token up, releases only that e-mail and
// allows only the sender the challenge went to. Texts from the spam reach the challenge
// subject only without line breaks.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "mailserver/app/email_processor.h"
#include "mailserver/app/local_destination_index.h"
#include "mailserver/app/process_domain_list.h"
#include "mailserver/spam/honeypot_hive.h"
#include "mailserver/spam/spam_blocker.h"
#include "mailserver/spam/spam_notice_mail.h"
#include "mailserver/spam/web/spam_challenge_area.h"
#include "shared/application/service_application.h"
#include "shared/base/lists/pattern_list.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/addresses/email_address.h"
#include "shared/email/message/email.h"
#include "shared/platform/os_random.h"
#include "shared/storage/logs/log_file.h"
#include "shared/stores/email_store.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"
#include "shared/web/interface/http_interface.h"

namespace {

constexpr char kChallengeSystemType[] = "challenge";
constexpr char kDefaultChallengeSubject[] = "Please confirm that you sent: <subject>";

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

const char* DomainOf(const char* address) {
  const char* at = address != nullptr ? std::strrchr(address, '@') : nullptr;
  return at != nullptr && at[1] != 0 ? at + 1 : nullptr;
}

// The domain, or a parent domain of it, is the signing domain.
bool IsAlignedDomain(const char* domain, const char* signer) {
  if (domain == nullptr || signer == nullptr || *signer == 0) return false;
  const size_t length = std::strlen(domain);
  const size_t signerLength = std::strlen(signer);
  if (length == signerLength) return strcasecmp(domain, signer) == 0;
  return length > signerLength && domain[length - signerLength - 1] == '.' &&
         strcasecmp(domain + length - signerLength, signer) == 0;
}

}  // namespace

const char* CSpamBlocker::GetWebInterfaceURL() const {
  if (challengeArea == nullptr || challengeArea->GetServer() == nullptr) return "";
  return challengeArea->GetServer()->webUIURL.GetTextOrEmpty();
}

bool CSpamBlocker::IsVouchedSender(CEmail* email, const char* address) {
  const char* domain = DomainOf(address);
  if (email == nullptr || domain == nullptr) return false;
  const char* spf = email->GetProperty("spf");
  const char* spfSender = DomainOf(email->GetProperty("spfsender"));
  if (spf != nullptr && std::strcmp(spf, "Pass") == 0 && spfSender != nullptr && strcasecmp(spfSender, domain) == 0) {
    return true;
  }
  const char* dkim = email->GetProperty("dk");
  return dkim != nullptr && std::strcmp(dkim, "verified") == 0 && IsAlignedDomain(domain, email->GetProperty("dkdomain"));
}

CStr CSpamBlocker::VouchedFromDomain(CEmail* email) {
  CEmailAddress* from = email != nullptr ? email->GetFrom() : nullptr;
  if (from == nullptr) return CStr();
  const CStr address(OrEmpty(from->GetAddress()));
  if (!IsVouchedSender(email, address.GetTextOrEmpty())) return CStr();
  return CStr(OrEmpty(DomainOf(address.GetTextOrEmpty())));
}

void CSpamBlocker::SendChallenge(CEmailStore* store, CEmail* email) {
  if (challengeArea == nullptr || email == nullptr) return;
  CLogFile* log = GetLog();
  const char* url = GetWebInterfaceURL();
  if (*url == 0) {
    if (log != nullptr) {
      log->Write(kLogKindWarning, kLogLevelCritical,
                 "Cannot send sender verification challenge email until a URL is confgured for the web interface");
    }
    return;
  }
  CStr address(OrEmpty(email->GetReplyAddress()));
  if (address.GetLength() == 0) address.AssignCString(OrEmpty(email->GetReturnPath()));
  if (address.GetLength() == 0) address.AssignCString(OrEmpty(email->GetSenderAddress()));
  address.Trim();
  if (address.GetLength() == 0 || DomainOf(address.GetTextOrEmpty()) == nullptr) {
    if (log != nullptr) log->Write(kLogKindWarning, kLogLevelDebug, "Couldn't send challenge email. No sender or reply path");
    return;
  }
  const char* to = address.GetTextOrEmpty();
  const CProcessDomainList* domains = GetLocalDomains();
  if (domains != nullptr && domains->IsLocalDomain(DomainOf(to)) != 0) {
    if (log != nullptr) log->Printf(kLogKindMessage, kLogLevelDebug, "Not sending challenge to internal sender <%s>", to);
    return;
  }
  if (!IsVouchedSender(email, to)) {
    if (log != nullptr) {
      log->Printf(kLogKindMessage, kLogLevelDebug,
                  "Not sending challenge to <%s>: neither SPF nor a DKIM signature of its domain vouches for it", to);
    }
    return;
  }
  const TimeValue now = GetCachedTime();
  if (!challengeTokens->AllowChallengeTo(to, now)) {
    if (log != nullptr) {
      log->Printf(kLogKindMessage, kLogLevelFull, "Not sending challenge to <%s>: %ld challenges went there today", to,
                  static_cast<long>(kChallengeRateMax));
    }
    return;
  }
  if (log != nullptr) log->Printf(kLogKindMessage, kLogLevelFull, "Sending challenge to sender <%s>", to);
  CStr token;
  if (!challengeTokens->Issue(email->GetId(), to, now, token)) {
    if (log != nullptr) log->Write(kLogKindError, kLogLevelCritical, "Couldn't create challenge email. Disk full?");
    return;
  }
  CStr body;
  challengeArea->RenderEmail(email, token.GetTextOrEmpty(), body);
  if (body.GetLength() == 0) {
    if (log != nullptr) {
      log->Write(kLogKindError, kLogLevelCritical, "Challenge email template yielded empty email. No challenge sent.");
    }
    return;
  }
  CSpamNoticeMail notice;
  const CServiceApplication* owner = GetOwner();
  const char* product = owner != nullptr ? owner->GetProductName() : kSpamBlockerDisplayName;
  const CSZList* admins = GetAdminAddresses();
  const char* admin = admins != nullptr && admins->GetCount() > 0 ? admins->GetAt(0) : nullptr;
  if (settings.challengeSender.GetLength() > 0) {
    CEmailAddress sender(settings.challengeSender.GetTextOrEmpty(), nullptr);
    char* formatted = sender.FormatHeaderValue();
    notice.from.AssignCString(formatted != nullptr ? formatted : settings.challengeSender.GetTextOrEmpty());
    std::free(formatted);
    notice.envelopeSender.AssignCString(OrEmpty(sender.GetAddress()));
  } else {
    FormatServerFrom(product, admin, GetPrimaryDomain(), notice.from);
    notice.envelopeSender.AssignCString(OrEmpty(admin));
  }
  CStr subject(settings.challengeSubject.GetLength() > 0 ? settings.challengeSubject.GetTextOrEmpty()
                                                          : kDefaultChallengeSubject);
  subject.ReplaceAll("<subject>", OrEmpty(email->GetDecodedSubject()));
  subject.ReplaceAll("<to>", email->GetRecipientCount() > 0 ? OrEmpty(email->GetRecipient(0)) : "");
  notice.subject = subject;
  notice.to.Format("<%s>", to);
  notice.recipient.AssignCString(to);
  if (ContainsHtml(body)) {
    notice.html = body;
  } else {
    notice.text = body;
  }
  notice.generatedBy = GetKeyName();
  notice.systemType = kChallengeSystemType;
  if (settings.challengeServer != 0 && settings.challengeHost.GetLength() > 0 && settings.challengePort != 0) {
    notice.forceServer = settings.challengeHost;
    notice.forcePort = settings.challengePort;
  }
  if (!SendNoticeMail(*this, store, notice, now)) {
    if (log != nullptr) log->Write(kLogKindError, kLogLevelCritical, "Couldn't create challenge email. Disk full?");
    return;
  }
  email->SetHeader("X-ChallengeSentTo:", to);
  if (log != nullptr) log->Write(kLogKindMessage, kLogLevelDebug, "Challenge sent");
}

bool CSpamBlocker::FindChallenge(const char* token, CSpamChallenge& entry) {
  return challengeTokens->Find(token, GetCachedTime(), entry);
}

bool CSpamBlocker::AnswerChallenge(const char* token) {
  CSpamChallenge entry;
  if (!challengeTokens->Take(token, GetCachedTime(), entry)) return false;
  CLogFile* log = GetLog();
  if (log != nullptr) {
    log->Printf(kLogKindMessage, kLogLevelFull, "Sender verified after challenge, sending email <%s>",
                entry.emailId.c_str());
  }
  std::unique_ptr<CEmail> email = spamStore != nullptr ? spamStore->FindEmail(entry.emailId.c_str()) : nullptr;
  if (email == nullptr) return false;
  const char* sender = entry.sender.c_str();
  if (settings.challengeWhitelist == 2 && userDatabase != nullptr) {
    // Each recipient user allows the sender on their own list.
    for (int32_t i = 0; i < email->GetRecipientCount(); i++) {
      std::unique_ptr<CUser> user;
      if (userDatabase->FindUserByAlias(email->GetRecipient(i), user, true, true, 0) != 0 || user == nullptr) continue;
      CSZList* list = user->GetAddressList(kWhiteList);
      auto allowed = std::make_unique<CSZList>();
      for (int32_t j = 0; list != nullptr && j < list->GetCount(); j++) {
        if (strcasecmp(list->GetAt(j), sender) != 0) allowed->Add(list->GetAt(j));
      }
      allowed->Add(sender);
      user->ReplaceAddressList(kWhiteList, std::move(allowed));
      userDatabase->SaveUserRecord(user.get(), true, false);
    }
  } else if (settings.challengeWhitelist == 1) {
    if (allowedSenders == nullptr) allowedSenders = std::make_unique<CPatternList>(4, false);
    if (allowedSenders->FindText(sender) < 0) allowedSenders->Add(sender);
  }
  CSZList ids;
  ids.Add(entry.emailId.c_str());
  email.reset();
  ReleaseQuarantinedList(&ids, false);
  if (log != nullptr) log->Printf(kLogKindMessage, kLogLevelDebug, "Email <%s> sent", entry.emailId.c_str());
  return true;
}

void CSpamBlocker::ResolveChallengeSender() {
  CLogFile* log = GetLog();
  CStr& sender = settings.challengeSender;
  if (sender.GetLength() > 0) {
    // A fresh local part on every start keeps harvested challenge senders short-lived.
    char number[24];
    std::snprintf(number, sizeof number, "%x%x", NonSecretRandom() % 65535u,
                  static_cast<unsigned>(time(nullptr) % 65535));
    sender.ReplaceAll("<randomnumber>", number);
    sender.ReplaceAll("<domain>", OrEmpty(GetPrimaryDomain()));
  }
  if (sender.GetLength() == 0) {
    if (log != nullptr) log->Write(kLogKindWarning, kLogLevelGeneral, "No challenge sender address set, using admin address");
    return;
  }
  CEmailAddress address(sender.GetTextOrEmpty(), nullptr);
  if (!address.IsValid(false)) {
    if (log != nullptr) {
      log->Write(kLogKindWarning, kLogLevelGeneral, "Invalid challenge sender address set, using admin address");
    }
    sender.Empty();
    return;
  }
  if (settings.challengeSenderDelete == 0) return;
  // Deleting mail to an address that a person reads would lose their mail.
  const char* bare = address.GetAddress();
  const CSZList* admins = GetAdminAddresses();
  for (int32_t i = 0; admins != nullptr && i < admins->GetCount(); i++) {
    if (strcasecmp(admins->GetAt(i), bare) != 0) continue;
    if (log != nullptr) {
      log->Printf(kLogKindWarning, kLogLevelCritical,
                  "Challenge sender <%s> matches admin address <%s>. Emails to the challenge sender will not be "
                  "deleted until the challenge sender address is changed",
                  bare, admins->GetAt(i));
    }
    settings.challengeSenderDelete = 0;
    return;
  }
  std::unique_ptr<CUser> owner;
  if (userDatabase != nullptr && userDatabase->FindUserByAlias(bare, owner, false, true, 0) == 0 && owner != nullptr) {
    if (log != nullptr) {
      log->Printf(kLogKindWarning, kLogLevelCritical,
                  "Challenge sender <%s> is a valid address for user '%s'. Emails to the challenge sender will not "
                  "be deleted until the challenge sender address is changed",
                  bare, OrEmpty(owner->GetName()));
    }
    settings.challengeSenderDelete = 0;
  }
}

void CSpamBlocker::RegisterDestinations(CLocalDestinationIndex& index) {
  CEmailAddress challengeSender(settings.challengeSender.GetTextOrEmpty(), nullptr);
  const char* address = challengeSender.GetAddress();
  if (address != nullptr && *address != 0) index.Add(address, kDestinationChallengeSender);
  if (settings.honeypot == 0 || honeypotAddresses == nullptr) return;
  for (int32_t i = 0; i < honeypotAddresses->GetCount(); i++) index.Add(honeypotAddresses->GetAt(i), kDestinationHoneypot);
}

int32_t CSpamBlocker::SaveHive(int32_t idleRounds) {
  if (localHive == nullptr || idleRounds - lastHiveSaveRound <= kHiveSaveIdleRounds) {
    if (idleRounds < lastHiveSaveRound) lastHiveSaveRound = idleRounds;
    return 0;
  }
  lastHiveSaveRound = idleRounds;
  if (localHive->Save(-1) != 0) return 0;
  if (CLogFile* log = GetLog()) log->Write(kLogKindMessage, kLogLevelDebug, "Saved honeypot hive");
  return 1;
}

int32_t CSpamBlocker::OnIdle(int32_t idlePasses) {
  SaveHive(idlePasses);
  // Saving is quick bookkeeping: the idle pass stays free for the other components.
  return 0;
}
