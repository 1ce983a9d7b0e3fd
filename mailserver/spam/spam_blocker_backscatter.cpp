// The backscatter check (bounces and automatic replies caused by spam that forged a local
// sender) and the choice of the client IP that the IP-based tests use.
#include <cstring>
#include <string>

#include "mailserver/spam/spam_blocker.h"
#include "shared/base/lists/pattern_list.h"
#include "shared/email/message/email.h"
#include "shared/users/user_database.h"

namespace {

constexpr int32_t kBackscatterRecipientLimit = 3;

// "user/domain" as some reports give a failed recipient becomes "domain@user".
std::string RearrangedAddress(const char* text) {
  // A null pointer becomes an empty string here, because constructing std::string from null is
  // undefined.
  std::string address(text != nullptr ? text : "");
  const size_t slash = address.find('/');
  if (slash != std::string::npos) address = address.substr(slash + 1) + "@" + address.substr(0, slash);
  return address;
}

// True for exactly one @. Text with none, or with two as in "a@b@c", cannot be looked up as an
// address, so the sent-to test passes over it.
bool IsSingleAtAddress(const std::string& address) {
  const size_t at = address.find('@');
  return at != std::string::npos && address.find('@', at + 1) == std::string::npos;
}

// The addresses are compared byte for byte, not as patterns.
bool IsListedExactly(const CPatternList* list, const char* address) {
  if (list == nullptr) return false;
  for (int32_t i = 0; i < list->GetCount(); i++) {
    const char* entry = list->GetAt(i);
    if (entry != nullptr && std::strcmp(entry, address) == 0) return true;
  }
  return false;
}

}  // namespace

// The tests run in a fixed order and the first one to fill reason decides: alias, listed address,
// address not sent to, recipient count. Each later test runs just while reason is empty, so moving
// a block changes which text is reported.
void CSpamBlocker::CheckBackscatter(CEmail* email, CSpamCheckResult* result) {
  if (email == nullptr || result == nullptr || settings.spamNdrEnable == 0 || settings.spamNdrAction == 0) return;
  const bool bounce = email->IsBounce(1) != 0;
  const bool autoReply = email->IsAutoReplySubject() != 0;
  const bool delay = email->IsDelayNotice() != 0;
  const bool verification = email->IsVerificationRequest() != 0;
  if (!bounce && !autoReply && !delay && !verification) return;

  CStr reason;
  const char* recipient = email->GetRecipientCount() > 0 ? email->GetRecipient(0) : nullptr;
  if (recipient != nullptr && *recipient != 0) {
    CStr alias;
    int32_t kind = kAliasPlain;
    if (userDatabase != nullptr && userDatabase->FindAliasOwner(recipient, alias, kind) == 0) {
      const char* shown = alias.GetLength() > 0 ? alias.GetTextOrEmpty() : recipient;
      if (settings.spamNdrAlias != 0) reason.Format("NDR sent to alias %s", shown);
      // With both settings on, this text replaces the alias text written just before.
      if (settings.spamNdrWild != 0) {
        if (alias.GetLength() > 0) {
          reason.Format("NDR sent to wild alias %s", alias.GetTextOrEmpty());
        } else {
          reason.Format("NDR sent to wild alias matching %s", recipient);
        }
      }
    }
    if (reason.GetLength() == 0 && IsListedExactly(backscatterAddresses.get(), recipient)) {
      reason.Format("NDR sent to address%s", recipient);
    }
  }
  if (reason.GetLength() == 0 && settings.spamNdrSenderNotWhitelisted != 0 && userDatabase != nullptr) {
    // Bounces, delay notices and verification requests are judged by the recipient that failed, a
    // pure automatic reply by its From address. A message that is both a bounce and an automatic
    // reply takes this first branch.
    if (bounce || verification || delay) {
      CStr failed;
      email->GetBouncedRecipient(failed);
      const std::string address = RearrangedAddress(failed.GetTextOrEmpty());
      if (IsSingleAtAddress(address) && !userDatabase->HasSentTo(address.c_str())) {
        reason.Format("NDR returned for address %s never sent to with this server", address.c_str());
      }
    } else {
      const char* from = email->GetFromAddressText();
      if (from != nullptr && *from != 0 && !userDatabase->HasSentTo(from)) {
        reason.Format("Out of office reply returned from address %s never sent to with this server", from);
      }
    }
  }
  // Three recipients still pass and four are reported. The reason text spells out the 3, so it has
  // to change together with the constant.
  if (reason.GetLength() == 0 && bounce && email->GetRecipientCount() > kBackscatterRecipientLimit) {
    reason.AssignCString("NDR returned to more than 3 recipients");
  }
  if (reason.GetLength() > 0) result->SetAction(settings.spamNdrAction, reason.GetTextOrEmpty(), nullptr);
}

// Beyond returning an address, this can change the message: when the originating IP is chosen, it
// is stored as the client IP, and later GetClientIp calls on the same email see it.
const char* CSpamBlocker::GetClientIP(CEmail* email, bool notSMTP) {
  if (email == nullptr) return nullptr;
  if (settings.ipMime == 0 && !notSMTP) return email->GetClientIp();
  const char* originating = email->GetOriginatingIp();
  // The text is copied first because the pointer comes from the same email that SetClientIp is
  // about to change. A missing originating IP becomes an empty string, not null.
  const std::string copy(originating != nullptr ? originating : "");
  email->SetClientIp(copy.c_str());
  return email->GetClientIp();
}
