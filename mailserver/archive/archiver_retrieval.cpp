// CArchiver: searching the archive, fetching archived e-mails and sending them again
// through the pipeline (see archiver.h and archive_retrieval.h).
#include <strings.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mailserver/app/email_processor.h"
#include "mailserver/archive/archive_retrieval.h"
#include "mailserver/archive/archiver.h"
#include "shared/base/ciphers/random_hex.h"
#include "shared/base/files/file_paths.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/addresses/email_address.h"
#include "shared/email/message/email.h"
#include "shared/email/message/message_id.h"
#include "shared/storage/logs/log_file.h"
#include "shared/storage/objects/qzml_header.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/stores/email_store.h"
#include "shared/users/user.h"
#include "shared/users/user_database.h"
#include "shared/web/archive/archive_client_key.h"

namespace {

// Builds search URLs for the archive index service, reports how queries went, and puts archived
// messages back into the mail pipeline. A resend or forward starts from a fetched ArchivedEmail:
// MakeItemName names a new item, and RecreateEmail writes the record to the Process store's queue
// and loads it back as a CEmail. The caller then rewrites headers and recipients and hands the
// e-mail to ProcessDirect. From RecreateEmail on the item exists on disk, so a path that gives up
// must go through Discard, not just free the object.
constexpr char kArchiveSystemType[] = "archive";
constexpr char kUnparseableReplyFile[] = "xmlerr.txt";
constexpr int32_t kMinimumForwardAddress = 6;

// The domain of an address, or "".
const char* DomainOf(const char* address) {
  // The last '@' counts, so a quoted local part that holds one still yields the right domain. The
  // result points into the argument and lives no longer than it does.
  const char* at = address != nullptr ? std::strrchr(address, '@') : nullptr;
  return at != nullptr ? at + 1 : "";
}

// Appends to out without clearing it: "a@x" and "b@y" add "a@x,b@y".
void JoinRecipients(CEmail& email, CStr& out) {
  for (int32_t index = 0; index < email.GetRecipientCount(); index++) {
    if (index > 0) out.AppendChar(',');
    out.Append(email.GetRecipient(index));
  }
}

}  // namespace

// --- Searching ----------------------------------------------------------------------------

bool CArchiver::PrepareArchiveQuery(const ArchiveQuery& query, CUser* user, CStr& url, CStr& conditions) {
  CStr restriction;
  // A null user means an unrestricted search. A user without "archivereview" gets false, with url
  // and conditions left untouched.
  if (user != nullptr) {
    if (!user->GetFieldBool("archivereview")) return false;
    if (CSZList* aliases = user->GetAliasList(0)) aliases->Join(restriction, ",", false, false);
    CStr extra(user->GetField("archivealias"));
    extra.Trim();
    if (extra.GetLength() > 0) {
      // The comma goes in only after aliases, so a user with nothing but "archivealias" gets no
      // empty first entry.
      if (restriction.GetLength() > 0) restriction.AppendChar(',');
      restriction.AppendCStr(extra);
    }
  }
  CStr path;
  // Null stands for no restriction, while a user without any address still passes "". Keep the two
  // apart, or such a user would be searched for like an unrestricted caller.
  BuildArchiveQueryPath(query, user != nullptr ? restriction.GetTextOrEmpty() : nullptr, ReadSystemClock(), path,
                        conditions);
  CLogFile* log = GetLog();
  if (log != nullptr && log->Passes(kLogKindMessage, kLogLevelDebug)) {
    log->Printf(kLogKindMessage, kLogLevelDebug, "Performing query '%s'", conditions.GetTextOrEmpty());
  }
  // The path brings its own leading slash and query string, so the port is followed by it
  // directly.
  url.AssignCString("http://");
  url.AppendCStr(endpoint.host);
  url.AppendChar(':');
  url.AppendInt(endpoint.queryPort);
  url.AppendCStr(path);
  return true;
}

const std::string& CArchiver::GetClientKey() {
  // Loaded on first use and then kept. After a failure the key stays empty, so the next call tries
  // again and logs the warning again.
  if (clientKey.empty() && !LoadArchiveClientKey(kArchiveClientKeyFile, clientKey)) {
    LogLine(kLogKindWarning, kLogLevelCritical,
            "The archive client key '%s' can be neither read nor made: archive searches share the allowance of "
            "every process at this address",
            kArchiveClientKeyFile);
  }
  return clientKey;
}

// Only diagnoses: nothing is returned, and a reply that does not parse is still the caller's to
// deal with. The body is not looked at when the service gave no answer.
void CArchiver::ReportArchiveQuery(const char* conditions, int32_t status, bool answered, const CStr& body) {
  if (!answered) {
    LogLine(kLogKindWarning, kLogLevelCritical, "Query '%s' failed: %ld", conditions, static_cast<long>(status));
    return;
  }
  CLogFile* log = GetLog();
  // Parsing a whole reply just to check it costs time, so it happens only when the log would take
  // the message.
  if (log != nullptr && log->Passes(kLogKindWarning, kLogLevelDebug)) {
    CXMLDocument document;
    CStr error;
    if (document.Parse(body.GetLength(), body.GetTextOrEmpty(), &error) != 0) {
      log->Printf(kLogKindWarning, kLogLevelDebug, "Query '%s' returned unparseable xml: %s, saved as xmlerr.txt",
                  conditions, error.GetTextOrEmpty());
      // Opened with "wb", so each bad reply replaces the one before. The log text above spells out
      // the file name and must change together with the constant.
      WriteFileData(kUnparseableReplyFile, body.GetLength(), body.GetTextOrEmpty(), "wb", 1, 0);
    }
  }
}

int32_t CArchiver::GetArchivedEmailRecord(const char* reference, CByteStream& stream, int32_t writeHeader) {
  return GetArchivedEmail(endpoint.host.GetTextOrEmpty(), endpoint.queryPort, reference, stream, writeHeader);
}

// --- Sending archived e-mails again --------------------------------------------------------

CStr CArchiver::MakeItemName(const char* prefix, const char* reference) {
  // Joins prefix, reference in hex, clock in hex and random text: "Archived", reference "26" and
  // time 1800000000 give "Archived1a_6b49d200" plus the random part. A reference that does not
  // start with a number counts as 0.
  CStr random;
  // Without random text the name rests on the reference and the clock alone, so two items for one
  // reference at the same clock reading would share a name.
  if (!RandomHexText(4, random)) random.AssignCString("0");
  CStr name;
  name.Format("%s%" PRIx64 "_%" PRIx64 "%s", prefix, static_cast<uint64_t>(std::strtoull(reference, nullptr, 10)),
              static_cast<uint64_t>(ReadSystemClock()), random.GetTextOrEmpty());
  return name;
}

// Returns null after logging the failure itself, so callers just return. The verb serves only the
// log text.
std::unique_ptr<CEmail> CArchiver::RecreateEmail(const char* verb, const char* reference, const char* name,
                                                 const ArchivedEmail& fetched) {
  CEmailProcessor* processor = dynamic_cast<CEmailProcessor*>(GetProcessor());
  CEmailStore* store = processor != nullptr ? processor->GetProcessStore() : nullptr;
  std::unique_ptr<CFileStream> item =
      store != nullptr ? store->GetQueue().CreateItemFile(kQzmlEmailTypeWord, name) : nullptr;
  // The order matters: the item is tested before it is dereferenced, and an empty message is
  // turned down before anything is written. A missing processor or store also ends here, as a null
  // item.
  if (item == nullptr || fetched.message.GetLength() == 0 || WriteArchivedEmailRecord(fetched, *item, 0) != 1) {
    if (item != nullptr) item->Delete();
    LogLine(kLogKindError, kLogLevelGeneral, "Failed to %s email reference '%s', couldn't get stream", verb, reference);
    return nullptr;
  }
  // The file is closed and let go before FindEmail reads the record back by name.
  item->Close();
  item.reset();
  // The item was written straight into the queue folder, so its count is raised by hand, and only
  // once the write has succeeded. The store cannot be null here, since item came from it.
  store->GetQueue().AddCount(1);
  std::unique_ptr<CEmail> email = store->FindEmail(name);
  if (email == nullptr) {
    store->RemoveByName(name);
    LogLine(kLogKindError, kLogLevelGeneral, "Failed to %s email reference '%s', couldn't recreate email", verb,
        reference);
    return nullptr;
  }
  // The record names no identifier: the e-mail is the item's, in every store it goes to.
  email->SetId(name);
  return email;
}

// Takes the e-mail over and removes its stored item too. The file is released before the store
// deletes it; the object itself is freed when the parameter goes out of scope.
void CArchiver::Discard(std::unique_ptr<CEmail> email) {
  CEmailProcessor* processor = dynamic_cast<CEmailProcessor*>(GetProcessor());
  if (email == nullptr || processor == nullptr || processor->GetProcessStore() == nullptr) return;
  email->ReleaseFile();
  processor->GetProcessStore()->Delete(email.get());
}

int32_t CArchiver::ResendArchivedEmailToUser(const char* verb, const char* reference, const ArchivedEmail& fetched,
                                             const char* userName) {
  // A null target means the archived recipients. An unknown user therefore has to return 0 below,
  // since passing null on would send the mail to them instead.
  if (userName == nullptr || *userName == '\0') return ResendArchivedEmail(verb, reference, fetched, nullptr);
  CEmailProcessor* processor = dynamic_cast<CEmailProcessor*>(GetProcessor());
  CUserDatabase* users = processor != nullptr ? processor->GetUserDatabase() : nullptr;
  std::unique_ptr<CUser> user;
  if (users == nullptr || users->FindUser(userName, user, false) == kUserNotFound || user == nullptr) return 0;
  const std::string address = user->GetEmail();
  return ResendArchivedEmail(verb, reference, fetched, address.c_str());
}

// With a target, only that address gets the mail; without one, the archived recipients do, cut
// down to local ones while resendExternal is 0. The log texts append "ing" to the verb, so it must
// be a form such as "resend".
int32_t CArchiver::ResendArchivedEmail(const char* verb, const char* reference, const ArchivedEmail& fetched,
                                       const char* target) {
  CEmailProcessor* processor = dynamic_cast<CEmailProcessor*>(GetProcessor());
  if (processor == nullptr) return 0;
  const CStr name = MakeItemName("Archived", reference);
  std::unique_ptr<CEmail> email = RecreateEmail(verb, reference, name.GetTextOrEmpty(), fetched);
  if (email == nullptr) return 0;
  // A new identifier keeps receiving systems from dropping the copy as a duplicate of the
  // original.
  email->SetMessageId(GenerateMessageId(GetPrimaryDomain(), ReadSystemClock()).GetTextOrEmpty());
  // Marks it as system mail, which the archiver's Process passes on without archiving again.
  email->SetProperty(kSystemTypeProperty, kArchiveSystemType);
  email->SetHeader(kArchiverHeader, "Sent");
  const char* tag = resendSubjectTag.GetTextOrEmpty();
  // The trimmed copy only tells whether the tag is blank. Comparison and prefix use the untrimmed
  // tag, so its trailing space survives: "[Old] " and "Report" give "[Old] Report".
  CStr trimmedTag(tag);
  trimmedTag.Trim();
  if (trimmedTag.GetLength() > 0) {
    const char* subject = email->GetSubject();
    // Comparing without regard to case keeps tags from piling up when a resent mail is resent:
    // "[old] Report" stays as it is.
    if (subject == nullptr || strncasecmp(subject, tag, std::strlen(tag)) != 0) {
      CStr tagged(tag);
      tagged.Append(subject != nullptr ? subject : "");
      email->SetSubject(tagged.GetTextOrEmpty());
    }
  }
  if (target != nullptr) {
    email->ClearRecipients();
    // An invalid target leaves the list empty, which the recipient count check below turns into a
    // refusal.
    if (IsValidAddressText(target, false)) email->AddRecipient(target);
  } else if (resendExternal == 0) {
    CSZList kept;
    CUserDatabase* users = processor->GetUserDatabase();
    CProcessDomainList* domains = GetLocalDomains();
    for (int32_t index = 0; index < email->GetRecipientCount(); index++) {
      const char* recipient = email->GetRecipient(index);
      std::unique_ptr<CUser> user;
      if (users != nullptr && users->FindUserByAlias(recipient, user, false, false, 0) != kUserNotFound &&
          user != nullptr) {
        kept.AddUnique(user->GetEmail(), nullptr);
      } else if (domains != nullptr && domains->IsLocalDomain(DomainOf(recipient)) != 0) {
        kept.AddUnique(recipient, nullptr);
      }
    }
    // Cleared only after the loop, which reads the recipients from the e-mail itself.
    email->ClearRecipients();
    for (int32_t index = 0; index < kept.GetCount(); index++) email->AddRecipient(kept.GetAt(index));
  }
  email->SetModified(1);
  CStr subject(email->GetDecodedSubject());
  if (email->GetRecipientCount() == 0) {
    LogLine(kLogKindError, kLogLevelGeneral, "Not %sing email '%s' <%s>, no internal recipients", verb,
        subject.GetTextOrEmpty(), email->GetId());
    Discard(std::move(email));
    return 0;
  }
  CStr recipients;
  JoinRecipients(*email, recipients);
  // Copied, like the recipients, because the e-mail may be gone once it is handed over and the log
  // lines still need them.
  const CStr id(email->GetId());
  CEmail* handed = email.release();
  if (processor->ProcessDirect(processor->GetProcessStore(), handed, 0, 1) == 0) {
    LogLine(kLogKindError, kLogLevelGeneral, "Failed to %s email '%s' <%s>", verb, subject.GetTextOrEmpty(),
        id.GetTextOrEmpty());
    // The pointer is tested again because the call may have cleared it; if not, the item is still
    // ours to remove.
    if (handed != nullptr) Discard(std::unique_ptr<CEmail>(handed));
    return 0;
  }
  // Frees the object only and leaves the stored item alone, unlike Discard.
  delete handed;
  LogLine(kLogKindMessage, kLogLevelDebug, "%sing email '%s' <%s> to %s", verb, subject.GetTextOrEmpty(),
      id.GetTextOrEmpty(), recipients.GetTextOrEmpty());
  return 1;
}

// A missing address and an empty one differ: without addressGiven the forward is refused and
// address is never read, while "" sends to the first administrator address.
int32_t CArchiver::ForwardArchivedEmail(const char* reference, const ArchivedEmail& fetched, const char* address,
                                        bool addressGiven) {
  CEmailProcessor* processor = dynamic_cast<CEmailProcessor*>(GetProcessor());
  if (processor == nullptr) return 0;
  const CStr name = MakeItemName("Archive", reference);
  std::unique_ptr<CEmail> email = RecreateEmail("forward", reference, name.GetTextOrEmpty(), fetched);
  if (email == nullptr) return 0;
  const CSZList* admins = GetAdminAddresses();
  const char* administrator = admins != nullptr && admins->GetCount() > 0 ? admins->GetAt(0) : "";
  CStr subject(email->GetDecodedSubject());
  const char* target = nullptr;
  if (!addressGiven) {
    LogLine(kLogKindError, kLogLevelGeneral, "Failed to forward email, no address specified '%s' <%s>",
        subject.GetTextOrEmpty(), email->GetId());
  } else if (*address != '\0' && std::strlen(address) < kMinimumForwardAddress) {
    LogLine(kLogKindError, kLogLevelGeneral, "Failed to forward email, bad address configured '%s', '%s' <%s>", address,
        subject.GetTextOrEmpty(), email->GetId());
  } else if (*address == '\0' && *administrator == '\0') {
    LogLine(kLogKindError, kLogLevelGeneral, "Failed to forward email, no administrator address configured '%s' <%s>",
        subject.GetTextOrEmpty(), email->GetId());
  } else {
    target = *address != '\0' ? address : administrator;
  }
  // All three refusals meet here, because the item already lies in the Process store and has to be
  // removed.
  if (target == nullptr) {
    Discard(std::move(email));
    return 0;
  }
  email->ClearRecipients();
  CStr forwarded("Fwd: ");
  // The header is built from the raw subject, so encoded words stay encoded; the decoded one is
  // for the log.
  const char* rawSubject = email->GetSubject();
  forwarded.Append(rawSubject != nullptr ? rawSubject : "");
  email->SetSubject(forwarded.GetTextOrEmpty());
  // Set only for an address the caller named, not when the mail falls back to the administrator.
  if (*address != '\0') email->SetHeader(kArchiverHeader, "Fwd");
  // The administrator replaces both envelope sender and From. With none configured, the archived
  // ones stay.
  if (*administrator != '\0') {
    email->SetSender(administrator);
    email->SetFrom(administrator);
  }
  email->AddRecipient(target);
  email->SetMessageId(GenerateMessageId(GetPrimaryDomain(), ReadSystemClock()).GetTextOrEmpty());
  email->SetHeader(kAutoGeneratedHeader, "ArchiveForward");
  email->SetProperty(kSystemTypeProperty, kArchiveSystemType);
  email->SetModified(1);
  // Forwarding hands archived mail to any address: every forward is logged.
  LogLine(kLogKindMessage, kLogLevelGeneral, "Forwarding archived email reference '%s' '%s' to %s", reference,
      subject.GetTextOrEmpty(), target);
  const CStr id(email->GetId());
  CEmail* handed = email.release();
  const int32_t stored = processor->ProcessDirect(processor->GetProcessStore(), handed, 0, 0);
  if (stored == 0) {
    LogLine(kLogKindError, kLogLevelGeneral, "Failed to forward email '%s' <%s>", subject.GetTextOrEmpty(),
        id.GetTextOrEmpty());
    if (handed != nullptr) Discard(std::unique_ptr<CEmail>(handed));
    return 0;
  }
  delete handed;
  LogLine(kLogKindMessage, kLogLevelDebug, "Forwarded email '%s' <%s>", subject.GetTextOrEmpty(), id.GetTextOrEmpty());
  return 1;
}
