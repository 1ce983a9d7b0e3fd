// The spam check of one e-mail (CSpamBlocker::Process): the entry, the stages that decide
// by lists (honeypot feedback, challenge address, allowed senders and IPs, recipient
// lists), and the tests of the envelope, the headers and the subject. The body,
// attachment, link and score stages follow in spam_check_content.cpp; the verdict stage
// (spam_verdict.cpp) then acts on the blocker's result.
//
// Security: every address, header and property read here comes from mail or from the
// SMTP server's record of the session; they are compared, counted and quoted into logs
// and headers, never run. Nothing here lets a sender bypass the check by a marker in the
// mail: only the administrator's lists allow.
#include <algorithm>
#include <cstring>
#include <vector>
#include <string>

#include "mailserver/app/process_domain_list.h"
#include "mailserver/spam/category_pattern_agent.h"
#include "mailserver/spam/honeypot_hive.h"
#include "mailserver/spam/ngram_pattern_agents.h"
#include "mailserver/spam/spam_action_matcher.h"
#include "mailserver/spam/spam_blocker.h"
#include "mailserver/spam/spam_check_state.h"
#include "mailserver/spam/spam_header_tests.h"
#include "mailserver/spam/spam_sender_tests.h"
#include "mailserver/spam/spam_subject_text.h"
#include "mailserver/spam/spam_text_tests.h"
#include "mailserver/spam/spam_word_lists.h"
#include "shared/base/lists/pattern_list.h"
#include "shared/base/lists/sz_list.h"
#include "shared/base/time/cached_clock.h"
#include "shared/base/strings/str_search.h"
#include "shared/base/tokens/token_table.h"
#include "shared/email/addresses/email_address.h"
#include "shared/email/message/email.h"
#include "shared/email/message/message_id.h"
#include "shared/email/text/word_set.h"
#include "shared/net/ip/ip_location.h"
#include "shared/net/ip/ip_range_set.h"
#include "shared/storage/logs/log_file.h"
#include "shared/storage/sql/sql_result_codes.h"
#include "shared/stores/email_store.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"
#include "shared/users/user_query.h"

namespace {

// Large senders whose From: legitimately differs from their envelope sender (bounce
// addresses of mailing services); the first is the mobile-device relay domain.
constexpr const char* kBulkSenderDomains[] = {
    "mobile.relay.example", "bounces.amazonses.com", "sendgrid.net",     "mcsv.net", "mailchimpapp.net",
    "bounce.linkedin.com",  "facebookmail.com",      "bounces.google.com", "mandrillapp.com"};

// Counted in bytes of the decoded subject; the "..." that marks a cut comes on top, so a log line
// shows at most 103.
constexpr int32_t kDisplaySubjectLength = 100;
// 131072 bytes is 128 KB. FeedRetrainStore learns only from mail below this size; an e-mail of
// exactly this size is left out.
constexpr int64_t kRetrainMaximumBytes = 131072;
constexpr char kNoSubject[] = "<no subject>";

// A null text or a null part counts as no match, so callers can pass an address straight from the
// e-mail without testing it first.
bool ContainsNoCase(const char* text, const char* part) {
  return text != nullptr && part != nullptr && StrFindNoCaseForwarder(text, part) != nullptr;
}

bool EqualNoCase(const char* a, const char* b) {
  return a != nullptr && b != nullptr && strcasecmp(a, b) == 0;
}

// The end is compared with the tail of the text, ignoring case. "Mail.Shop.example" ends with
// "shop.example": 17 - 12 = 5, so the comparison starts at offset 5. The length test must come
// first, or a longer end would move the pointer before the text. An empty end matches every text,
// so callers that pass a domain must rule out an empty one themselves.
bool EndsWithNoCase(const char* text, const char* end) {
  if (text == nullptr || end == nullptr) return false;
  const size_t length = std::strlen(text);
  const size_t endLength = std::strlen(end);
  return endLength <= length && strcasecmp(text + length - endLength, end) == 0;
}

bool IsBulkSender(const char* sender) {
  for (const char* domain : kBulkSenderDomains) {
    if (ContainsNoCase(sender, domain)) return true;
  }
  return false;
}

// A missing or empty list names nobody. FindText is not a const method, hence the cast; it answers
// the index of the matching entry, and a negative number when there is none.
bool OnList(const CPatternList* list, const char* text) {
  return list != nullptr && list->GetCount() > 0 && const_cast<CPatternList*>(list)->FindText(text) >= 0;
}

bool HasEntries(const CPatternList* list) { return list != nullptr && list->GetCount() > 0; }

// A named check exists when any of its lists holds a term.
bool CheckExists(CSpamActionMatcher* check) { return check != nullptr && check->GetStrongestAction() != 0; }

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// "Subject" in log lines: decoded, one line, at most 100 characters.
void BuildDisplaySubject(CEmail* email, CStr& out) {
  const char* subject = email->GetDecodedSubject();
  // A missing and an empty subject both get the placeholder, so the quotes in a log line are never
  // left empty.
  if (subject == nullptr || *subject == 0) {
    out.AssignCString(kNoSubject);
    return;
  }
  std::string text(subject);
  if (text.size() > static_cast<size_t>(kDisplaySubjectLength)) {
    text.resize(kDisplaySubjectLength);
    text += "...";
  }
  // The subject comes from the sender and may hold line breaks after decoding. They become spaces
  // so that one e-mail cannot spread over several log lines.
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  out.AssignCString(text.c_str());
}

}  // namespace

// Runs the stages in order and answers the e-mail, or null when it was deleted on the way; after
// null the caller must not touch its pointer again. The stages hand on what they find in two
// places: the local state holds facts about this e-mail, and the member result collects hits and
// actions. Once a list stage clears state.goOn, the remaining tests are skipped, but the verdict
// stage still runs.
CEmail* CSpamBlocker::Process(CEmailStore* store, CEmail* email) {
  if (email == nullptr) return email;
  ApplyAgentUpdates();
  CSpamCheckState state;
  // Only the exact word "untrusted" counts. Without the property the e-mail is treated as trusted,
  // which matters for internal and relayed mail in IsCheckedDirection and for the two honeypot
  // stages.
  state.untrusted = std::strcmp(OrEmpty(email->GetProperty("trust")), "untrusted") == 0;
  const char* source = email->GetProperty("src");
  // An absent or empty source counts as SMTP. Only a source that is named and is something else
  // sets the flag, which decides how the client IP is looked up and whether RecordIpCountry does
  // anything.
  state.notSmtp = source != nullptr && *source != 0 && std::strcmp(source, "smtp") != 0;
  state.direction = email->ClassifyDirection(GetLocalDomains(), false);
  // Built before the first stage because the honeypot and challenge stages already quote it in
  // their log lines.
  BuildDisplaySubject(email, state.displaySubject);

  // Comes before the direction test: feedback is trusted internal mail, which IsCheckedDirection
  // would otherwise send straight through as not to be checked.
  if (FeedHoneypot(store, email, state)) return nullptr;
  // Mail that is not checked leaves here without a verdict and without being counted as processed;
  // it may still serve as a sample of good mail.
  if (!IsCheckedDirection(state)) {
    FeedRetrainStore(email);
    return email;
  }
  if (DeleteIfChallengeOnly(store, email, state)) return nullptr;
  // Done before the size limit, so an e-mail too large to be checked still carries its country
  // code.
  RecordIpCountry(email, state);
  // A limit of 0 switches this off. The limit itself is already too large: with 262144, an e-mail
  // of 262144 bytes is passed unchecked and the header says 256KB. Such mail counts as processed
  // but never reaches ApplyVerdict.
  if (settings.maxSizeBytes > 0 && email->GetSize() >= settings.maxSizeBytes) {
    CStr text;
    text.Format("Email is over the maximum size (%ldKB) for spam blocker to check it",
                static_cast<long>(settings.maxSizeBytes / 1024));
    SetReasonHeader(email, text.GetTextOrEmpty());
    if (CLogFile* log = GetLog()) {
      log->Printf(kLogKindMessage, kLogLevelFull,
                  "spam Blocker didn't check '%s' (%s) as it is over the maximum size for spam blocking",
                  OrEmpty(email->GetSubject()), email->GetId());
    }
    Count(kSpamCounterProcessed);
    return email;
  }

  // Both are members that outlive one call. Without this reset the hits and reasons of the
  // previous e-mail would be added to this one.
  composedReason.Empty();
  result.Reset();
  // Runs ahead of the allow lists, so its hits are on the result when they are asked. If one of
  // them makes CanContinue answer no, the sender allow lists no longer pass the e-mail.
  CheckFromAgainstSender(email, state);
  CheckAllowedFrom(email, state);
  if (state.goOn) CheckAllowedIps(email, state);
  if (state.goOn) ApplyRecipientLists(email, state);
  if (state.goOn) CheckAllowedEnvelopeSender(email, state);
  if (state.goOn) {
    if (result.CanApply(settings.senderBlank)) {
      SpamTestSenderBlank(email, state.Slot(1), settings.senderBlank, email->GetSenderAddress(), &result);
    }
    CheckHoneypotRecipients(email, state);
    CheckSenderCountry(email, state);
    CheckSmtpFindings(email, state);
    CheckSender(email, state);
    CheckRecipients(email, state);
    CheckHeaders(email, state);
    CheckSubject(email, state);
    CheckBackscatter(email, &result);

    // The content tests sit behind a gate of their own. FindBodyText comes before the text tests,
    // and CheckBase64Text must follow CheckText because it reads which text tests have fired.
    if (PassesContentGate(state)) {
      CheckStructure(email, state);
      FindBodyText(email, state);
      CheckText(email, state);
      CheckBase64Text(state);
      CheckAttachments(email, state);
    }
    CheckLinkCountries(email, state);
    CheckSpf(email, state);
    CheckHive(email, state);
    ScorePatterns(email, state);
  }
  // The reason is put together once all hits are in and before the verdict acts on the result.
  result.FormatReason(composedReason);
  email->SetModified(1);
  CEmail* passed = ApplyVerdict(store, email, state);
  Count(kSpamCounterProcessed);
  CheckSpamAlerts(store);
  return passed;
}

// --- Entry stages ----------------------------------------------------------------------

bool CSpamBlocker::FeedHoneypot(CEmailStore* store, CEmail* email, CSpamCheckState& state) {
  // Feedback is taken only from trusted internal mail, with the feature on, a hive to train and at
  // least one honeypot address. Other mail to a honeypot address stays in the check and is handled
  // by CheckHoneypotRecipients.
  if ((state.direction & kDirectionInternal) == 0 || state.untrusted || settings.honeypot == 0 ||
      localHive == nullptr || !HasEntries(honeypotAddresses.get())) {
    return false;
  }
  for (int32_t i = 0; i < email->GetRecipientCount(); i++) {
    const char* recipient = email->GetRecipient(i);
    // The first honeypot recipient settles the whole e-mail: it is trained once and removed, even
    // if further recipients are ordinary addresses or other honeypots.
    if (!OnList(honeypotAddresses.get(), recipient)) continue;
    int32_t added = 0;
    // Zero means the training worked, and added then holds how many attached e-mails were taken.
    // The fifth argument is true here and false in CheckHoneypotRecipients, where the received
    // e-mail itself is the sample.
    const int32_t code = localHive->Train(email, true, true, GetCachedTime(), true, &added);
    const char* sender = OrEmpty(email->GetSenderAddress());
    if (CLogFile* log = GetLog()) {
      if (code != 0) {
        log->Printf(kLogKindWarning, kLogLevelVerbose,
                    "Honeypot feedback email from <%s> to <%s> detected, but email not correctly attached for "
                    "feedback usage. Please advise sender that email must be forwarded as attachments for "
                    "feedback to operate correctly.",
                    sender, recipient);
      } else {
        log->Printf(kLogKindMessage, kLogLevelDebug,
                    "Honeypot feedback email from <%s> to <%s> detected, added %ld attached emails from '%s'", sender,
                    recipient, static_cast<long>(added), state.displaySubject.GetTextOrEmpty());
      }
    }
    // Set before the e-mail is moved or deleted, while the object can still be changed.
    email->SetProperty("reason", "Honeypot email address as recipient");
    // Only the block action keeps the e-mail, by moving it to the spam store. Each other setting
    // deletes it from its store, and so does block when there is no spam store.
    if (settings.honeypotEmail == kSpamActionBlock && spamStore != nullptr && store != nullptr) {
      store->MoveTo(email, spamStore.get(), 1);
    } else if (store != nullptr) {
      store->Delete(email);
    }
    // Frees the object itself, apart from what happened in the store. The true answer tells
    // Process that the pointer is gone.
    delete email;
    return true;
  }
  return false;
}

// Decides from the direction bits. No bits at all or the inbound bit mean the e-mail is checked,
// whatever other bits are set. Relayed and internal mail is checked only when it is marked
// untrusted.
bool CSpamBlocker::IsCheckedDirection(const CSpamCheckState& state) const {
  const int32_t direction = state.direction;
  return direction == 0 || (direction & kDirectionInbound) != 0 ||
         ((direction & kDirectionRelayed) != 0 && state.untrusted) ||
         ((direction & kDirectionInternal) != 0 && state.untrusted);
}

void CSpamBlocker::FeedRetrainStore(CEmail* email) {
  // Mail this server's own users send is good mail to learn from.
  if (settings.autoRetrainNonJunk == 0 || retrainStore == nullptr || email->GetSize() >= kRetrainMaximumBytes) {
    return;
  }
  // The learning store gets a copy, because Process still returns the e-mail itself for delivery.
  // If the copy can't be made, the sample is dropped and the mail goes on.
  std::unique_ptr<CEmail> copy = email->CloneToStore(nullptr, true, true);
  if (copy == nullptr) return;
  copy->SetModified(1);
  retrainStore->AddEmail(copy.get());
}

bool CSpamBlocker::DeleteIfChallengeOnly(CEmailStore* store, CEmail* email, CSpamCheckState& state) {
  // Exactly one recipient is required: with a second one, deleting the e-mail would also take it
  // from somebody who is not the challenge address.
  if (settings.challengeSenderDelete == 0 || settings.challengeSender.GetLength() == 0 ||
      email->GetRecipientCount() != 1) {
    return false;
  }
  // The setting may carry a display name; the recipient is the bare address.
  CEmailAddress challengeSender(settings.challengeSender.GetTextOrEmpty(), nullptr);
  if (!EqualNoCase(email->GetRecipient(0), challengeSender.GetAddress())) return false;
  if (CLogFile* log = GetLog()) {
    log->Printf(kLogKindMessage, kLogLevelDebug,
                "Deleting email '%s' <%s> as it was sent to the challenge sender address <%s> only and deletion is "
                "enabled",
                state.displaySubject.GetTextOrEmpty(), email->GetId(), settings.challengeSender.GetTextOrEmpty());
  }
  if (store != nullptr) store->Delete(email);
  delete email;
  return true;
}

void CSpamBlocker::RecordIpCountry(CEmail* email, CSpamCheckState& state) {
  // Applies only to mail that did not come in over SMTP, and only with a location table loaded.
  if (!state.notSmtp || ipLocation == nullptr) return;
  const char* ip = GetClientIP(email, true);
  // Stays "UU" when there is no IP or the lookup fails in a way not singled out below. "AA" is
  // used when the lookup answers -4, or succeeds but has no record for the index.
  // CheckSenderCountry ignores both codes.
  std::string code = "UU";
  int32_t index = 0;
  if (ip != nullptr && *ip != 0) {
    const int32_t found = ipLocation->Lookup(ip, &index);
    if (found == 0) {
      const CIPLocationRecord* location = ipLocation->GetLocation(index);
      code = location != nullptr ? location->code.GetTextOrEmpty() : "AA";
    } else if (found == -4) {
      code = "AA";
    }
  }
  // The property is kept in lower case, so a record with code "FR" is stored as "fr".
  code = SpamLowerCopy(code);
  if (!code.empty()) email->SetProperty("ipcode", code.c_str());
}

// Compares the From: address with the envelope sender at two levels, whole address (slot 6) and
// domain (slot 7). Each level has a general setting and a stricter one for mail to this server
// whose From: claims a local domain. The two settings of a level share a slot, and each is asked
// through CanApply just before use, since the hit before it may have changed the answer.
void CSpamBlocker::CheckFromAgainstSender(CEmail* email, CSpamCheckState& state) {
  CEmailAddress* fromAddress = email->GetFrom();
  const char* from = fromAddress != nullptr ? fromAddress->GetAddress() : nullptr;
  const char* sender = email->GetSenderAddress(true);
  // Without both addresses there is nothing to compare. A blank envelope sender, as bounces have,
  // is the business of the blank sender test.
  if (from == nullptr || *from == 0 || sender == nullptr || *sender == 0) return;
  // Forwarders that use the Sender Rewriting Scheme put their own address in the envelope,
  // starting with "SRS0=". It differs from From: by design, as do the addresses of the bulk
  // services.
  if (strncasecmp(sender, "SRS0=", 5) == 0 || IsBulkSender(sender)) return;
  const bool differ = strcasecmp(from, sender) != 0;
  const bool toUs = (state.direction & (kDirectionInternal | kDirectionInbound)) != 0;
  const char* fromDomain = std::strchr(from, '@');
  const char* senderDomain = std::strchr(sender, '@');
  // Steps past the '@'. An address without one leaves the pointer null, which the tests below must
  // allow for.
  fromDomain = fromDomain != nullptr ? fromDomain + 1 : nullptr;
  senderDomain = senderDomain != nullptr ? senderDomain + 1 : nullptr;
  CProcessDomainList* locals = GetLocalDomains();
  const bool fromLocal = locals != nullptr && fromDomain != nullptr && locals->IsLocalDomain(fromDomain);
  CStr reason;
  if (differ && result.CanApply(settings.senderFromMatch)) {
    reason.Format("MIME From '%s' does not match SMTP Sender address '%s'", from, sender);
    result.AddHit(state.Slot(6), settings.senderFromMatch, "xqzvxfs", reason.GetTextOrEmpty(), nullptr);
  }
  if (differ && toUs && fromLocal && result.CanApply(settings.senderFromMatchInt)) {
    const bool mobileRelay = EndsWithNoCase(sender, kBulkSenderDomains[0]) && ContainsNoCase(sender, fromDomain);
    if (!mobileRelay) {
      reason.Format("Internal MIME From '%s' does not match SMTP Sender address '%s'", from, sender);
      result.AddHit(state.Slot(6), settings.senderFromMatchInt, "xqzvxfs", reason.GetTextOrEmpty(), nullptr);
    }
  }
  if (fromDomain == nullptr || *fromDomain == 0) return;
  // A subdomain on either side counts as the same domain: "mail.shop.example" and "shop.example"
  // do not differ, while "shop.example" and "other.example" do. An absent or empty sender domain
  // is tested first and counts as different; otherwise the empty text would match the end of every
  // domain.
  const bool domainsDiffer = senderDomain == nullptr || *senderDomain == 0 ||
                             (!EndsWithNoCase(fromDomain, senderDomain) && !EndsWithNoCase(senderDomain, fromDomain));
  if (!domainsDiffer) return;
  if (result.CanApply(settings.senderFromMatchDomain)) {
    reason.Format("MIME From domain in '%s' does not match SMTP Sender address domain in '%s'", from, sender);
    result.AddHit(state.Slot(7), settings.senderFromMatchDomain, "xqzvxfsdom", reason.GetTextOrEmpty(), nullptr);
  }
  if (toUs && fromLocal && result.CanApply(settings.senderFromMatchDomainInt)) {
    reason.Format("Internal MIME From domain in '%s' does not match SMTP Sender address domain in '%s'", from,
                  sender);
    result.AddHit(state.Slot(7), settings.senderFromMatchDomainInt, "xqzvxfsdom", reason.GetTextOrEmpty(),
                  nullptr);
  }
}

void CSpamBlocker::LogAllowed(CEmail* email, const CSpamCheckState& state, int32_t level, const char* because) {
  if (CLogFile* log = GetLog()) {
    log->Printf(kLogKindMessage, level, "spam blocker allowed '%s' (%s) because %s",
                state.displaySubject.GetTextOrEmpty(), email->GetId(), because);
  }
}

// An allow list passed the e-mail: the check ends, and the reason goes into the header.
void CSpamBlocker::AllowByList(CEmail* email, CSpamCheckState& state, const CStr& reason, const char* report) {
  (void)report;
  // Process reads this flag after each list stage. The tests are then skipped, yet ApplyVerdict
  // still sees the e-mail.
  state.goOn = false;
  SetReasonHeader(email, reason.GetTextOrEmpty());
}

// Asks the allowed senders for the From: address. IsAllowedSender reports through its two outputs
// whether the match came from the automatic whitelist or which entry of the administrator's list
// it was, and that chooses the wording of the reason.
void CSpamBlocker::CheckAllowedFrom(CEmail* email, CSpamCheckState& state) {
  CEmailAddress* fromAddress = email->GetFrom();
  const char* from = fromAddress != nullptr ? fromAddress->GetAddress() : nullptr;
  if (from == nullptr || *from == 0) return;
  int32_t automatic = 0;
  int32_t entry = -1;
  if (IsAllowedSender(userDatabase, email, from, &automatic, &entry) == 0 || !result.CanContinue()) return;
  // Set for the two sender lookups, here and in CheckAllowedEnvelopeSender, but not when an IP or
  // recipient list passes the e-mail.
  state.allowedByList = true;
  CStr reason;
  if (automatic != 0) {
    reason.Format("%s is on the automatic whitelist", from);
    AllowByList(email, state, reason, "Autowhitelisted");
    if (CLogFile* log = GetLog()) {
      log->Printf(kLogKindMessage, kLogLevelVerbose,
                  "spam blocker allowed '%s' (%s) because %s is on the automatic whitelist",
                  state.displaySubject.GetTextOrEmpty(), email->GetId(), from);
    }
    return;
  }
  // Entry stays -1 when no list line is known for the match; the reason then quotes an empty text
  // instead of reading the list at a negative index.
  reason.Format("matched allowed sender '%s'",
                entry >= 0 && allowedSenders != nullptr ? allowedSenders->GetAt(entry) : "");
  AllowByList(email, state, reason, reason.GetTextOrEmpty());
  if (CLogFile* log = GetLog()) {
    log->Printf(kLogKindMessage, kLogLevelFull, "spam blocker allowed '%s' (%s) because %s %s",
                state.displaySubject.GetTextOrEmpty(), email->GetId(), from, reason.GetTextOrEmpty());
  }
}

void CSpamBlocker::CheckAllowedIps(CEmail* email, CSpamCheckState& state) {
  const char* ip = GetClientIP(email, state.notSmtp);
  // Without a client IP no list can match, and the check goes on.
  if (ip == nullptr || *ip == 0) return;
  struct ListRow {
    const CPatternList* list;
    const char* format;
  };
  // Each row pairs a list with its own wording. The formats take the IP first and the matching
  // entry second, so a new row must keep that order.
  const ListRow lists[] = {{alwaysAllowedIps.get(), "IP %s matches Always Allowed IP %s"},
                           {relayAllowedIps.get(), "IP %s matches Relay Allowed IP %s"}};
  for (const ListRow& row : lists) {
    if (!HasEntries(row.list)) continue;
    const int32_t entry = const_cast<CPatternList*>(row.list)->FindText(ip);
    if (entry < 0) continue;
    CStr reason;
    reason.Format(row.format, ip, row.list->GetAt(entry));
    AllowByList(email, state, reason, reason.GetTextOrEmpty());
    LogAllowed(email, state, kLogLevelFull, reason.GetTextOrEmpty());
  }
}

// The users whose own white or black list names the sender, for one recipient: each
// match's reason text, once. True when any user's list names the sender.
bool CSpamBlocker::MatchUserLists(int32_t kind, CEmail* email, const char* recipient,
                                  std::vector<std::string>& reasons) {
  const char* from = email->GetFromAddressText();
  const char* sender = email->GetSenderAddress();
  std::unique_ptr<CUserQuery> query;
  // A failed query counts as no match, so an error in the user database lets the e-mail go on to
  // the normal tests.
  if (userDatabase->QueryUsersByList(query, kind, from, sender, recipient) != 0 || query == nullptr) return false;
  // The query arrives already standing on its first row, so the loop reads before it steps. It
  // ends at the first code other than kSQLRow, be that the end of the rows or an error.
  for (int32_t code = kSQLRow; code == kSQLRow; code = query->Step(true)) {
    const char* name = OrEmpty(query->ColumnTextByName("szUName"));
    const char* address = OrEmpty(query->ColumnTextByName("szEmail"));
    const char* alias = OrEmpty(query->ColumnTextByName("szAlias"));
    const char* entry = OrEmpty(query->ColumnTextByName(kind == kBlackList ? "szBlack" : "szWhite"));
    std::string reason = "sender ";
    if (kind == kWhiteList || (from != nullptr && *from != 0)) reason += "'" + std::string(OrEmpty(from)) + "' ";
    reason += "<" + std::string(OrEmpty(sender)) + "> matched '" + entry + "' on the " +
              (kind == kBlackList ? "blacklist" : "whitelist") + " of user " + name;
    if (*address != 0) reason += " <" + std::string(address) + ">";
    if (strcasecmp(alias, address) != 0) reason += "(" + std::string(alias) + ")";
    // The caller passes the same vector for each recipient, so a user found for several recipients
    // is named only once.
    if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) reasons.push_back(reason);
  }
  userDatabase->CloseQuery(query);
  return true;
}

// Recipients on the do-not-check list, off a non-empty only-check list or whose own
// white list names the sender are passed, and those whose black list names it are
// split off to be deleted: when the e-mail also has recipients to check, each group
// gets a copy of its own that is processed again, where all its recipients are treated
// alike. A split that would leave nobody to check is not made: the e-mail is then
// checked whole.
void CSpamBlocker::ApplyRecipientLists(CEmail* email, CSpamCheckState& state) {
  // Sorts the recipients into three groups: kept are to be checked, passed go through unchecked,
  // and blacklisted are to be deleted. If one group has everybody, the e-mail is settled whole;
  // otherwise the other groups are split off. With four recipients, one on the do-not-check list
  // and one whose user blacklists the sender, two copies are made and the e-mail goes on with the
  // remaining two.
  const bool onlyCheck = HasEntries(onlyCheckRecipients.get());
  const bool ignore = HasEntries(ignoreRecipients.get());
  CProcessDomainList* locals = GetLocalDomains();
  const int32_t count = email->GetRecipientCount();
  int32_t onOnly = 0;
  int32_t onIgnore = 0;
  CSZList kept;
  CSZList passed;
  CSZList blacklisted;
  int32_t whitelistedCount = 0;
  std::vector<std::string> whiteReasons;
  std::vector<std::string> blackReasons;
  for (int32_t i = 0; i < count; i++) {
    const char* recipient = email->GetRecipient(i);
    const bool listedOnly = OnList(onlyCheckRecipients.get(), recipient);
    const bool listedIgnore = OnList(ignoreRecipients.get(), recipient);
    onOnly += listedOnly ? 1 : 0;
    onIgnore += listedIgnore ? 1 : 0;
    // The do-not-check list wins over the only-check list: a recipient on both is not checked.
    const bool toCheck = (!onlyCheck || listedOnly) && !listedIgnore;
    const char* at = recipient != nullptr ? std::strchr(recipient, '@') : nullptr;
    bool white = false;
    bool black = false;
    // Users' own lists are asked only for recipients who would be checked and whose domain is
    // local. Others can't have such a list here, and the query is saved.
    if (toCheck && userDatabase != nullptr && at != nullptr && locals != nullptr && locals->IsLocalDomain(at + 1)) {
      white = MatchUserLists(kWhiteList, email, recipient, whiteReasons);
      // When one recipient matches on both a white and a black list, white wins.
      black = MatchUserLists(kBlackList, email, recipient, blackReasons) && !white;
    }
    whitelistedCount += white ? 1 : 0;
    // The passed group mixes recipients excluded by the administrator's lists with those whose own
    // white list names the sender. Only the latter add to whitelistedCount.
    if (!toCheck || white) passed.Add(recipient);
    else if (black) blacklisted.Add(recipient);
    else kept.Add(recipient);
  }
  // The common case: no recipient list is in use and no user list matched, so the e-mail stays as
  // it is.
  if (!onlyCheck && !ignore && passed.GetCount() == 0 && blacklisted.GetCount() == 0) return;
  const auto joined = [](const std::vector<std::string>& reasons) {
    std::string text;
    for (const std::string& reason : reasons) text += (text.empty() ? "" : ",") + reason;
    return CStr(text.c_str());
  };
  // This exit ends the check directly and not through AllowByList, so the e-mail is passed with a
  // log line but without a reason header.
  if (onlyCheck && onOnly == 0) {
    state.goOn = false;
    if (CLogFile* log = GetLog()) {
      log->Printf(kLogKindMessage, kLogLevelFull,
                  "spam blocker allowed '%s' (%s) because no recipients are on the only check recipients list",
                  state.displaySubject.GetTextOrEmpty(), email->GetId());
    }
    return;
  }
  if (ignore && count > 0 && onIgnore == count) {
    CStr reason("all recipients are on the don't check recipients list");
    AllowByList(email, state, reason, reason.GetTextOrEmpty());
    LogAllowed(email, state, kLogLevelFull, reason.GetTextOrEmpty());
    return;
  }
  // True only if each recipient was passed by a user's white list. One who was passed by the
  // do-not-check list instead breaks the equality.
  if (count > 0 && whitelistedCount == count) {
    const CStr reason = joined(whiteReasons);
    AllowByList(email, state, reason, reason.GetTextOrEmpty());
    LogAllowed(email, state, kLogLevelDebug, reason.GetTextOrEmpty());
    return;
  }
  // All recipients' lists reject the sender, so no copy is needed and the delete action goes on
  // the result of this e-mail.
  if (count > 0 && blacklisted.GetCount() == count) {
    result.SetAction(kSpamActionDelete, joined(blackReasons).GetTextOrEmpty(), nullptr);
    return;
  }
  // Reached when the recipients are divided but none is left to check, for instance one
  // whitelisted and one blacklisted out of two. Splitting would leave this e-mail without
  // recipients.
  if (kept.GetCount() == 0) return;
  // Each copy carries its group's reasons; the e-mail that is checked sheds them.
  if (passed.GetCount() > 0) {
    if (!whiteReasons.empty()) SetReasonHeader(email, joined(whiteReasons).GetTextOrEmpty());
    SplitOffRecipients(email, passed, "white");
  }
  if (blacklisted.GetCount() > 0) {
    SetReasonHeader(email, joined(blackReasons).GetTextOrEmpty());
    SplitOffRecipients(email, blacklisted, "ublk");
  }
}

// Stores a copy for one group by lending the e-mail a new identity: recipients, id and message id
// are replaced, the e-mail is added to the process store, and then the old values are put back.
// The caller sets the reason header beforehand so that the stored copy has it.
void CSpamBlocker::SplitOffRecipients(CEmail* email, CSZList& group, const char* idSuffix) {
  if (processStore == nullptr) return;
  // This takes the list out of the e-mail, so from here on the local variable holds the only full
  // set of recipients. Each path below has to give the e-mail a list again.
  std::unique_ptr<CSZList> all = email->TakeRecipientList();
  CStr id(email->GetId());
  CStr messageId(OrEmpty(email->GetMessageId()));
  auto groupList = std::make_unique<CSZList>();
  for (int32_t i = 0; i < group.GetCount(); i++) groupList->Add(group.GetAt(i));
  email->SetRecipientList(std::move(groupList));
  CStr newId;
  // The suffix keeps the copy's id apart from the original's: id "ab12" becomes "ab12white" or
  // "ab12ublk". The two groups need different suffixes, as both may be split off the same e-mail.
  newId.Format("%s%s", id.GetTextOrEmpty(), idSuffix);
  email->SetId(newId.GetTextOrEmpty());
  // The copy gets a message id of its own, so that it is not taken for a duplicate of the e-mail
  // it came from.
  email->SetMessageId(GenerateMessageId(GetPrimaryDomain(), GetCachedTime()).GetTextOrEmpty());
  email->SetModified(1);
  const bool stored = processStore->AddEmail(email) == 0;
  // Put back whether or not the copy was stored, since this object goes on through the check under
  // its own id.
  email->SetId(id.GetTextOrEmpty());
  // An e-mail that came without a message id has nothing to put back and keeps the generated one.
  if (messageId.GetLength() > 0) email->SetMessageId(messageId.GetTextOrEmpty());
  // The reason belongs to the group just split off; left here, it would show on the e-mail that is
  // still checked and on the next copy.
  RemoveReasonHeader(email);
  auto rest = std::make_unique<CSZList>();
  for (int32_t i = 0; i < all->GetCount(); i++) {
    const char* recipient = all->GetAt(i);
    // If storing failed, all recipients stay, so nobody loses the e-mail and it is checked for the
    // whole set. If it worked, every recipient found in the group goes, including repeated entries
    // of the same address.
    if (!stored || group.Find(recipient, std::strcmp) < 0) rest->Add(recipient);
  }
  email->SetRecipientList(std::move(rest));
  email->SetModified(1);
}

// The second chance for the sender lists, with the envelope sender instead of From:. If the two
// are the same text, CheckAllowedFrom has already asked and the lookup is skipped.
void CSpamBlocker::CheckAllowedEnvelopeSender(CEmail* email, CSpamCheckState& state) {
  const char* sender = email->GetSenderAddress();
  if (sender == nullptr || *sender == 0) return;
  const char* from = email->GetFromAddressText();
  if (from != nullptr && std::strcmp(from, sender) == 0) return;
  int32_t automatic = 0;
  int32_t entry = -1;
  if (IsAllowedSender(userDatabase, email, sender, &automatic, &entry) == 0 || !result.CanContinue()) return;
  state.allowedByList = true;
  CStr reason;
  if (automatic != 0) reason.Format("%s is on the automatic whitelist", sender);
  else reason.Format("%s matches allowed sender %s", sender, entry >= 0 ? allowedSenders->GetAt(entry) : "");
  AllowByList(email, state, reason, reason.GetTextOrEmpty());
  LogAllowed(email, state, kLogLevelDebug, reason.GetTextOrEmpty());
}

// --- Envelope and header tests -----------------------------------------------------------

void CSpamBlocker::CheckHoneypotRecipients(CEmail* email, CSpamCheckState& state) {
  if (settings.honeypot == 0 || localHive == nullptr || !HasEntries(honeypotAddresses.get())) return;
  // Trusted internal mail is feedback and belongs to FeedHoneypot; here the mail sent to the
  // honeypot address is itself the sample.
  if ((state.direction & kDirectionInternal) != 0 && !state.untrusted) return;
  for (int32_t i = 0; i < email->GetRecipientCount(); i++) {
    const char* recipient = email->GetRecipient(i);
    if (!OnList(honeypotAddresses.get(), recipient)) continue;
    int32_t added = 0;
    const int32_t code = localHive->Train(email, true, true, GetCachedTime(), false, &added);
    if (CLogFile* log = GetLog()) {
      log->Printf(kLogKindMessage, kLogLevelDebug,
                  code != 0 ? "Honeypot email to <%s> detected, but did not add '%s'"
                            : "Honeypot email to <%s> found, adding '%s'",
                  recipient, state.displaySubject.GetTextOrEmpty());
    }
    // Block and delete put their action on the result. With another setting the e-mail only trains
    // the hive and the other tests decide.
    if (settings.honeypotEmail == kSpamActionBlock) result.Block("Honeypot email address as recipient", nullptr);
    if (settings.honeypotEmail == kSpamActionDelete) result.Delete("Honeypot email address as recipient", nullptr);
    // One honeypot recipient is enough. Going on would train the hive again with the same e-mail
    // for each further one.
    return;
  }
}

void CSpamBlocker::CheckSenderCountry(CEmail* email, CSpamCheckState& state) {
  const char* code = email->GetProperty("ipcode");
  // Needs a real country code. "uu" and "aa" are what RecordIpCountry writes when it found none,
  // and they must not match a list or be compared with a domain.
  if (settings.geolocate == 0 || code == nullptr || *code == 0 || EqualNoCase(code, "uu") || EqualNoCase(code, "aa")) {
    return;
  }
  const char* ip = GetClientIP(email, state.notSmtp);
  // An IP on the exception list skips the country lists and the domain comparison alike.
  if (geolocateWhiteIps != nullptr && ip != nullptr && geolocateWhiteIps->Find(ip) >= 0) return;
  // The code itself serves as the name until the table supplies a better one. RecordIpCountry
  // stores lower case, while the table is asked in capitals.
  CStr name(code);
  if (ipLocation != nullptr) {
    std::string upper(code);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const CIPLocationRecord* location = ipLocation->GetLocation(ipLocation->GetIndexByCode(upper.c_str()));
    if (location != nullptr && location->name.GetLength() > 0) name.AssignCString(location->name.GetTextOrEmpty());
  }
  auto listed = [&](int32_t index) {
    const CSZList* list = senderCountries[static_cast<size_t>(index)].get();
    return list != nullptr && list->FindNoCase(code) >= 0;
  };
  // The lists are tried from the strictest down: index 2 deletes, 1 blocks and 0 only adds weight.
  // A country may be on several, so CanApply is asked again before the block list, after a delete
  // may have been set.
  if (listed(2) && result.CanApply(kSpamActionDelete)) {
    result.SetAction(kSpamActionDelete, "Email IP country matched", name.GetTextOrEmpty());
  }
  if (listed(1) && result.CanApply(kSpamActionBlock)) {
    result.SetAction(kSpamActionBlock, "Email IP country matched", name.GetTextOrEmpty());
  }
  if (listed(0)) result.AddHit(state.Slot(21), kSpamActionWeight, "xqzvxccode", "Email IP country matched", nullptr);
  const char* domain = email->GetSenderDomain();
  // Compares the country the sender's domain points to with that of the IP. The detail then reads
  // like 'shop.fr' != 'us'.
  if (result.CanApply(settings.geolocateSenderMismatch) && domain != nullptr &&
      SenderDomainMismatchesCountry(domain, code)) {
    CStr detail;
    detail.Format("'%s' != '%s'", domain, code);
    result.AddHit(state.Slot(58), settings.geolocateSenderMismatch, "xqzvxsendergeo",
                  "Sender domain mismatched IP location", detail.GetTextOrEmpty());
  }
}

// What the SMTP server found while it received the e-mail: DNS list hits and DKIM.
void CSpamBlocker::CheckSmtpFindings(CEmail* email, CSpamCheckState& state) {
  // The action was decided while the e-mail was being received and is read from the property as
  // text. If it names none, nothing is added; otherwise the matching property goes along as the
  // detail of the hit.
  int32_t action = ParseSpamAction(email->GetProperty("DNSLaction"));
  if (action != kSpamActionNone && result.CanApply(action)) {
    result.AddHit(state.Slot(18), action, "xqzvxdnsbl", "DNSL IP match", email->GetProperty("DNSL"));
  }
  action = ParseSpamAction(email->GetProperty("RHSLaction"));
  if (action != kSpamActionNone && result.CanApply(action)) {
    result.AddHit(state.Slot(19), action, "xqzvxrhsbl", "RHSBL Sender Domain match", email->GetProperty("RHSL"));
  }
  const char* dk = email->GetProperty("dk");
  // A DKIM finding counts only if checking is enabled, the result property is filled and the
  // recorded action is exactly "block". Other recorded actions leave the result alone here.
  if (settings.domainKeyEnable != 0 && dk != nullptr && *dk != 0 &&
      std::strcmp(OrEmpty(email->GetProperty("dkaction")), "block") == 0) {
    const char* domain = email->GetProperty("dkdomain");
    CStr reason("DKIM");
    // With a domain the reason reads "DKIM (shop.example)", without one just "DKIM".
    if (domain != nullptr && *domain != 0) reason.Format("DKIM (%s)", domain);
    result.SetAction(kSpamActionBlock, reason.GetTextOrEmpty(), email->GetProperty("dkreason"));
  }
}

void CSpamBlocker::CheckSender(CEmail* email, CSpamCheckState& state) {
  const int32_t actions[] = {settings.senderAddressValid, settings.numericalAddresses,
                             settings.senderAddressInvalidCharacters, settings.senderDisclosed,
                             settings.senderBlank, settings.senderIsReplyTo, settings.senderBayes};
  bool any = false;
  for (int32_t action : actions) any = any || result.CanApply(action);
  if (!any) return;
  CEmailAddress* from = email->GetFrom();
  // Copies: asking the address for a part cuts its text in place.
  const CStr addressCopy(from != nullptr && from->GetAddress() != nullptr ? from->GetAddress() : "");
  const char* address = addressCopy.GetTextOrEmpty();
  // Without an address none of the tests below has anything to read. Past this return, from can't
  // be null, because a null one gave the empty text above.
  if (*address == 0) {
    if (settings.senderAddressValid != 0) {
      result.AddHit(state.Slot(1), settings.senderAddressValid, "xqzvxnosender", "the sender email address is empty",
                    nullptr);
    }
    return;
  }
  const char* displayName = from->GetDisplayName();
  SpamTestProperNamesFrom(personNames.get(), state.Slot(68), kSpamActionWeight, displayName, &result);
  // Taken as copies for the same reason as the address: the next request for a part may change the
  // text the earlier one points into.
  const CStr localPart(OrEmpty(from->GetLocalPart()));
  const CStr domain(OrEmpty(from->GetDomain()));
  if (result.CanContinue()) {
    SpamTestSenderNumerical(state.Slot(4), settings.numericalAddresses, localPart.GetTextOrEmpty(),
                            domain.GetTextOrEmpty(), &result);
    SpamTestSenderStrange(state.Slot(2), settings.senderAddressInvalidCharacters, localPart.GetTextOrEmpty(), &result);
  }
  // Skipped once the e-mail is marked. The undisclosed sender setting decides which of the two
  // tests runs; the Reply-To comparison is used only while it is off.
  if (result.CanContinue() && !result.IsMarked()) {
    if (settings.senderDisclosed != 0) {
      SpamTestSenderUndisclosed(state.Slot(0), settings.senderDisclosed, address, displayName, &result);
    } else {
      SpamTestReplyToMismatch(state.Slot(3), settings.senderIsReplyTo, email->GetReplyTo(), address, &result);
    }
  }
  CSpamActionMatcher* check = matchers[6].get();
  if (CheckExists(check) && result.CanApply(check->GetStrongestAction())) {
    CStr report;
    CStr value;
    int32_t answer = check->Match(static_cast<int32_t>(std::strlen(address)), address, &report, &value, GetLog());
    // The display name is asked only when the address matched nothing, so a term found in the
    // address decides.
    if (answer == 0 && displayName != nullptr && *displayName != 0) {
      answer = check->Match(static_cast<int32_t>(std::strlen(displayName)), displayName, &report, &value, GetLog());
    }
    // Only these three answers change the result. An allowing answer has no effect in this test.
    if (answer == kSpamStateMarked) result.Mark(report.GetTextOrEmpty(), value.GetTextOrEmpty());
    if (answer == kSpamStateBlocked) result.Block(report.GetTextOrEmpty(), value.GetTextOrEmpty());
    if (answer == kSpamStateDeleted) result.Delete(report.GetTextOrEmpty(), value.GetTextOrEmpty());
  }
  // Asked last among the list tests and only while the result may still change. A match deletes
  // the e-mail, with the address and the entry in the reason.
  if (result.CanContinue() && HasEntries(blockedSenders.get())) {
    const int32_t entry = blockedSenders->FindText(address);
    if (entry >= 0) {
      if (CLogFile* log = GetLog()) {
        log->Printf(kLogKindMessage, kLogLevelDebug,
                    "spam blocker deleted '%s' (%s) because '%s' matches the blocked sender list entry '%s'",
                    state.displaySubject.GetTextOrEmpty(), email->GetId(), address, blockedSenders->GetAt(entry));
      }
      CStr reason;
      reason.Format("the sender '%s' was disallowed by the blocked sender list entry '%s'", address,
                    blockedSenders->GetAt(entry));
      result.Delete(reason.GetTextOrEmpty(), nullptr);
    }
  }
  if (result.CanApply(settings.senderBayes)) {
    SpamTestSenderPattern(state.Slot(5), settings.senderBayes, address, settings.senderBayesThreshold,
                          senderSpamAgent.get(), senderNonSpamAgent.get(), &result);
  }
  CMatchExpr* expressions = expressionLists[kSpamExpressionSender].get();
  if (result.CanApply(settings.disallowExpressionsFromCheck) && expressions != nullptr && displayName != nullptr &&
      *displayName != 0) {
    SpamTestDisallowedPhrase(state.Slot(8), settings.disallowExpressionsFromCheck, kRuleSubjectBadPhrase,
                             kSourceUpdatedPhrases, "sender", expressions, displayName, &result);
  }
}

void CSpamBlocker::CheckRecipients(CEmail* email, CSpamCheckState& state) {
  if (!result.CanApply(settings.undisclosedRecipients) && !result.CanApply(settings.validRecipients) &&
      !result.CanApply(settings.multipleSimilarRecipients)) {
    return;
  }
  // Counting also tests the recipients' names against the person names, which is why the slot and
  // the result go in with it. The counts then serve all the tests below.
  const CRecipientCounts counts = CountRecipients(email, personNames.get(), state.Slot(69), &result);
  if (counts.undisclosed > 0 && result.CanApply(settings.undisclosedRecipients)) {
    result.AddHit(state.Slot(12), settings.undisclosedRecipients, "xqzvxundisclosedrecipients",
                  "a recipient was 'Undisclosed'", nullptr);
  }
  const int32_t valid = counts.valid;
  if (settings.validRecipients != 0 && valid == 0) {
    result.AddHit(state.Slot(9), settings.validRecipients, "xqzvxnorecipients", "there were no valid recipients ",
                  nullptr);
  }
  // With four valid recipients or fewer, a shared beginning says little. The integer division
  // rounds down: of 5 recipients 4 must be similar, of 7 it is 28 / 5 = 5. The named test is tried
  // only if the first did not hit, and needs more than half: 3 of 5, 4 of 7.
  if (valid > 4) {
    if (settings.multipleSimilarRecipients != 0 && counts.similar >= valid * 4 / 5) {
      result.AddHit(state.Slot(10), settings.multipleSimilarRecipients, "xqzvxsimilarrecipients",
                    "most recipients started with the same character sequence, characteristic of spamming", nullptr);
    } else if (counts.named > valid / 2) {
      result.AddHit(state.Slot(76), kSpamActionWeight, "xqzvxgrouprecipients", nullptr, nullptr);
    }
  }
  SpamTestRecipientsDisplayed(state.Slot(13), kSpamActionWeight, email, &result);
}

void CSpamBlocker::CheckHeaders(CEmail* email, CSpamCheckState& state) {
  SpamTestRecipientsNoMatch(state.Slot(14), kSpamActionWeight, email, &result);
  SpamTestReferencesNoMailer(state.Slot(20), settings.headersSus, email, &result);
  CSpamActionMatcher* mailer = matchers[0].get();
  if (CheckExists(mailer) && result.CanApply(mailer->GetStrongestAction())) {
    SpamTestMailer(state.Slot(15), false, mailer, email, &result);
  }
  CSpamActionMatcher* header = matchers[1].get();
  const bool headerCheck = CheckExists(header) && result.CanApply(header->GetStrongestAction());
  // One call serves two purposes, so either is reason enough to make it. When the header terms may
  // not apply, null is passed and only the suspicious header tests remain.
  if (result.CanApply(settings.headersSus) || headerCheck) {
    SpamTestHeaders(state.Slot(16), false, settings.headersSus, headerCheck ? header : nullptr, email, &result);
  }
  // Only noted here. CheckBase64Text turns it into a hit later, if the text tests found something.
  state.wholeBase64 = result.CanApply(settings.base64) && IsWholeBase64Email(email);
}

// Phones and many mail programs send every text in base64, often as HTML alone: base64 is
// a sign only beside what the text tests found in the decoded text.
void CSpamBlocker::CheckBase64Text(CSpamCheckState& state) {
  // Hash busters, the content tests, comments, gappy and numerical text, money, image
  // maps, pop-ups, inline frames, links, fonts, bad HTML, ASCII art, ActiveX, table text.
  static constexpr int32_t kTextTestSlots[] = {30, 32, 33, 34, 35, 36, 37, 39, 40, 41, 44, 45, 49, 51, 53, 54};
  // The setting is asked again, because the tests since CheckHeaders may have changed what the
  // result accepts.
  if (!state.wholeBase64 || !result.CanApply(settings.base64)) return;
  for (const int32_t slot : kTextTestSlots) {
    // The first slot that fired is enough, and the return keeps the base64 hit from being counted
    // once for each of them.
    if (state.Slot(slot)->fired != 0) {
      result.AddHit(state.Slot(47), settings.base64, "xqzvxbaseencode", "The email was entirely base 64 encoded",
                    nullptr);
      return;
    }
  }
}

// Matches one form of the subject against the subject terms; CheckSubject calls it for the
// normalised and for the raw form. An allowing term clears the action set so far and sets
// allowedByExpression. Stronger answers are turned into an action and added as a hit if the result
// still takes it. Lower answers mean no match.
void CSpamBlocker::MatchSubjectCheck(const CStr& subject, CSpamCheckState& state) {
  CSpamActionMatcher* check = matchers[4].get();
  if (!CheckExists(check) || subject.GetLength() == 0) return;
  CStr report;
  CStr value;
  const int32_t answer = check->Match(subject, &report, &value, GetLog());
  if (answer == kSpamStateAllowed) {
    result.ClearAction(0);
    result.AllowWithDetail(report.GetTextOrEmpty(), value.GetTextOrEmpty());
    state.allowedByExpression = true;
  } else if (answer > kSpamStateAllowed) {
    const int32_t action = SpamStateToAction(answer);
    if (result.CanApply(action)) {
      result.AddHit(state.Slot(27), action, kRuleSubjectBadPhrase, report.GetTextOrEmpty(), value.GetTextOrEmpty());
    }
  }
}

void CSpamBlocker::CheckSubject(CEmail* email, CSpamCheckState& state) {
  const char* decoded = email->GetDecodedSubject();
  if (decoded == nullptr || *decoded == 0) {
    result.AddHit(state.Slot(22), kSpamActionWeight, "xqzvxsubjmissing", "the subject was missing", nullptr);
  } else {
    // Two copies are kept: working is what the tests read and may change, while normalised is what
    // the terms, phrases and shape tokens are matched against.
    CStr working(decoded);
    CStr normalised(decoded);
    // Built even without recipients, from an empty text, but then null is passed on in its place
    // so that no recipient is looked for in the subject.
    CEmailAddress recipient(OrEmpty(email->GetRecipient(0)), nullptr);
    if (NormaliseSubjectForTokens(email->GetRecipientCount() > 0 ? &recipient : nullptr, normalised)) {
      result.CountRuleHit("xqzvxsubjemail", 1);
    }
    // Leaves the normalised subject on the e-mail as a property. It is the form from before the
    // tests and is not updated if normalised is rebuilt below.
    email->SetProperty("subjnorm", normalised.GetTextOrEmpty());
    MatchSubjectCheck(normalised, state);
    // An allowing term spares the subject the run, punctuation, hash buster, gappy, number and
    // phrase tests. Ticker and shape tokens are still collected.
    if (!state.allowedByExpression) {
      // Remembers the subject before the tests, some of which are handed its buffer and can edit
      // it in place.
      const CStr before(working.GetTextOrEmpty());
      // The run tests read the unfolded subject in its own characters.
      const std::string runText = SpamSubjectText(email);
      if (result.CanApply(settings.subjectSpaces)) {
        SpamTestSubjectSpaces(state.Slot(23), settings.subjectSpaces, settings.maxSubjectSpaces, runText.c_str(),
                              &result);
      }
      if (result.CanApply(settings.subjectNonAlpha)) {
        SpamTestSubjectNonAlpha(state.Slot(24), settings.subjectNonAlpha, settings.maxSubjectNonAlpha,
                                runText.c_str(), &result);
      }
      if (result.CanApply(settings.subjectPunct)) {
        SpamTestSubjectPunctuation(state.Slot(29), settings.subjectPunct, working.GetTextOrEmpty(), &result);
      }
      if (result.CanApply(settings.hashBuster)) {
        SpamTestHashBuster(state.Slot(28), settings.hashBuster, kRuleSubjectHashBuster, working.GetData(), &result);
      }
      if (result.CanApply(settings.gappyText)) {
        SpamTestGappyText(state.Slot(25), settings.gappyText, working.GetTextOrEmpty(), kRuleSubjectGappy, &result);
      }
      if (result.CanApply(settings.numberText)) {
        SpamTestNumericalText(state.Slot(26), settings.numberText, working.GetTextOrEmpty(), &result);
      }
      AddTickerTokens(working.GetTextOrEmpty(), &result);
      // If a test changed the working text, the normalised form is built again from it, so the
      // phrases below are matched against the subject as the tests left it.
      if (std::strcmp(before.GetTextOrEmpty(), working.GetTextOrEmpty()) != 0) {
        normalised.AssignCString(working.GetTextOrEmpty());
        NormaliseSubjectForTokens(email->GetRecipientCount() > 0 ? &recipient : nullptr, normalised);
      }
      CMatchExpr* expressions = expressionLists[kSpamExpressionSubject].get();
      if (result.CanApply(settings.disallowExpressionsSubjectCheck) && expressions != nullptr) {
        SpamTestDisallowedPhrase(state.Slot(27), settings.disallowExpressionsSubjectCheck, kRuleSubjectBadPhrase,
                                 kSourceUpdatedPhrases, "subject", expressions, normalised.GetTextOrEmpty(), &result);
      }
    } else {
      AddTickerTokens(working.GetTextOrEmpty(), &result);
    }
    AddSubjectShapeTokens(normalised.GetTextOrEmpty(), &result);
  }
  // The subject as it stands in the header, where encoded words are not yet decoded. It is matched
  // after the tests and outside the branch above, so terms written for the encoded form are found
  // even when decoding gave nothing.
  const char* raw = email->GetSubject();
  CSpamActionMatcher* check = matchers[4].get();
  if (raw != nullptr && *raw != 0 && CheckExists(check) && result.CanApply(check->GetStrongestAction())) {
    MatchSubjectCheck(CStr(raw), state);
  }
}
