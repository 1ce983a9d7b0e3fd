// The start after an unclean end (CMailServerApp::CleanseStores and its helpers, see
// mail_server_app.h): the e-mail that was in work in each store of the road when the
// previous run ended may be the one that ended it.
//
// A kill, a power loss and the out-of-memory killer leave the same traces as a crash, so
// the first unclean end that finds an e-mail in work only counts it in the e-mail's own
// properties (kUncleanEndsProperty, kUncleanEndStoreProperty, written into its record)
// and lets it go on. An e-mail that is in work in the same store again when the program
// ends uncleanly once more is parked in the Error store with kUncleanEndReason: an e-mail
// that crashes the program stops doing so after its second crash. Each parked e-mail is
// named in the log (id, envelope sender, recipients) and in one alert e-mail to the
// administrators. The count is kept per store, so an e-mail that moved on between two
// unclean ends (processed, then in delivery) starts again at one.
//
// When the count cannot be written into the record, the e-mail is parked at once, as
// before: an e-mail whose count is lost could crash the program at every start.
//
// Before that, the copies that moves cut short left behind go (RemoveCopiesLeftByMoves).
// A move along the road that writes the e-mail anew into the next store removes the file
// it leaves only once the new one is whole under its name, so an unclean end in between
// leaves one e-mail in two stores. Both copies going on would deliver it twice: the one
// left in Process, say, goes back to In and through the pipeline again while the one in
// Queue is relayed. The copy the move wrote holds the later state and stays; the other
// goes only when that copy loads.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <strings.h>

#include "mailserver/app/email_processor.h"
#include "mailserver/application/mail_server_app.h"
#include "shared/email/message/email.h"
#include "shared/storage/logs/log_file.h"
#include "shared/stores/email_store.h"

namespace {

// The stores cleansed after an unclean end, in order, with the name that log lines give
// the store and the line for a corrupt e-mail.
struct CleanseStep {
  MailStore store;
  const char* name;
  const char* corrupt;
};
constexpr CleanseStep kCleanseSteps[] = {
    {kQueueStore, "Queue", "An email in the 'Queue' store is corrupt and has caused an exception"},
    {kInStore, "In",
     "An email in the 'Incoming' store (emailin/) is corrupt and has caused an exception. Please "
     "remove any files from that directory to continue"},
    {kProcessStore, "Process", "An email in the 'Processing' store is corrupt and has caused an exception"},
    {kOutStore, "Out", "An email in the 'Out' store is corrupt and has caused an exception"},
};

// The moves of the road that write an e-mail anew, each with the store it leaves and the
// store it writes into; walked marks the side that holds only the e-mails in work (few),
// whose e-mails are looked up by id on the other side.
struct MoveWritingAnew {
  MailStore left;
  MailStore written;
  MailStore walked;
};
constexpr MoveWritingAnew kMovesWritingAnew[] = {
    {kInStore, kProcessStore, kProcessStore},   // the processor takes an e-mail in hand
    {kProcessStore, kQueueStore, kProcessStore},  // and hands it on processed
    {kQueueStore, kOutStore, kOutStore},        // the relay takes it to deliver
    {kOutStore, kRetryStore, kOutStore},        // and files it for another attempt
};

// A log line names at most this many recipients of an e-mail, then how many more it has.
constexpr int32_t kRecipientsNamed = 10;

// "<id> from <sender> to <recipient>, <recipient>".
void DescribeEmail(CEmail& email, CStr& out) {
  const char* sender = email.GetSenderAddress(true);
  out.AppendFormat("%s from <%s> to ", email.GetId(), sender != nullptr ? sender : "");
  const int32_t count = email.GetRecipientCount();
  for (int32_t index = 0; index < count && index < kRecipientsNamed; index++) {
    out.AppendFormat("%s<%s>", index > 0 ? ", " : "", email.GetRecipient(index));
  }
  if (count > kRecipientsNamed) out.AppendFormat(" and %ld more", static_cast<long>(count - kRecipientsNamed));
  if (count == 0) out.Append("nobody");
}

// Counts this unclean end in the e-mail's properties: the number of unclean ends in a row
// that found it in work in the store, this one included.
int32_t CountUncleanEnd(CEmail& email, const char* storeName) {
  const char* where = email.GetProperty(kUncleanEndStoreProperty);
  const char* counted = email.GetProperty(kUncleanEndsProperty);
  int32_t ends = 1;
  if (where != nullptr && strcasecmp(where, storeName) == 0 && counted != nullptr) {
    ends = static_cast<int32_t>(std::strtol(counted, nullptr, 10)) + 1;
    if (ends < 1) ends = 1;
  }
  CStr text;
  text.AppendFormat("%ld", static_cast<long>(ends));
  email.SetProperty(kUncleanEndStoreProperty, storeName);
  email.SetProperty(kUncleanEndsProperty, text.GetTextOrEmpty());
  email.SetModified(1);
  return ends;
}

}  // namespace

void CMailServerApp::CleanseStores() {
  GetLog()->Write(kLogKindMessage, kLogLevelDebug, "Cleansing stores...");
  GetLog()->Flush(true);
  RemoveCopiesLeftByMoves();
  CStr parked;
  for (const CleanseStep& step : kCleanseSteps) {
    CEmailStore& store = *stores[step.store];
    try {
      std::unique_ptr<CEmail> first = store.GetFirstEmail();
      if (first == nullptr) continue;
      if (TreatEmailInWork(store, step.name, *first, parked)) first.reset();
      if (step.store != kOutStore) continue;
      if (first != nullptr) store.MoveTo(first.get(), stores[kQueueStore].get(), 0);
      for (auto email = store.GetNextEmail(); email != nullptr; email = store.GetNextEmail()) {
        store.MoveTo(email.get(), stores[kQueueStore].get(), 0);
      }
    } catch (...) {
      GetLog()->Write(kLogKindError, kLogLevelCritical, step.corrupt);
    }
  }
  if (parked.GetLength() > 0) {
    SendAdminAlert(kUncleanEndAlertSubject, "ErrorAlert", "erroralert", parked, "unclean end alert");
  }
}

bool CMailServerApp::TreatEmailInWork(CEmailStore& store, const char* storeName, CEmail& email, CStr& parked) {
  CStr description;
  DescribeEmail(email, description);
  const int32_t ends = CountUncleanEnd(email, storeName);
  if (ends < kUncleanEndsToPark && email.WriteStoreFile() == 0) {
    GetLog()->Printf(kLogKindWarning, kLogLevelCritical,
                     "Email %s was in work in the %s store when the previous run ended uncleanly: it gets one "
                     "more pass",
                     description.GetTextOrEmpty(), storeName);
    return false;
  }
  email.SetProperty(kErrorProperty, kUncleanEndReason);
  email.SetModified(1);
  if (store.MoveTo(&email, stores[kErrorStore].get(), 0) != 0) {
    GetLog()->Printf(kLogKindError, kLogLevelCritical, "Could not move email %s to the Error store",
                     email.GetId());
    return false;
  }
  CStr line;
  if (ends < kUncleanEndsToPark) {
    line.AppendFormat("Email %s was in work in the %s store when the previous run ended uncleanly, its count could "
                      "not be written and it was moved to the Error store: %s",
                      description.GetTextOrEmpty(), storeName, kUncleanEndReason);
  } else {
    line.AppendFormat("Email %s was in work in the %s store at %ld unclean ends in a row and was moved to the "
                      "Error store: %s",
                      description.GetTextOrEmpty(), storeName, static_cast<long>(ends), kUncleanEndReason);
  }
  GetLog()->Write(kLogKindError, kLogLevelCritical, line.GetTextOrEmpty());
  parked.Append(line.GetTextOrEmpty());
  parked.Append("\r\n\r\n");
  return true;
}

void CMailServerApp::RemoveCopiesLeftByMoves() {
  for (const MoveWritingAnew& move : kMovesWritingAnew) {
    CEmailStore& left = *stores[move.left];
    CEmailStore& written = *stores[move.written];
    CEmailStore& walked = *stores[move.walked];
    CEmailStore& other = move.walked == move.left ? written : left;
    try {
      // The ids first: removing files while the folder is walked would skip some.
      std::vector<std::string> ids;
      for (auto email = walked.GetFirstEmail(); email != nullptr; email = walked.GetNextEmail()) {
        ids.emplace_back(email->GetId());
      }
      for (const std::string& id : ids) {
        std::unique_ptr<CEmail> leftCopy = left.FindEmail(id.c_str());
        if (leftCopy == nullptr || written.FindEmail(id.c_str()) == nullptr) continue;
        if (left.Delete(leftCopy.get()) != 0) continue;
        GetLog()->Printf(kLogKindWarning, kLogLevelCritical,
                         "Email %s lay in the %s and in the %s, which a move that the previous run began had "
                         "written it into: the copy in the %s was removed",
                         id.c_str(), left.GetQueue().GetPrefix(), written.GetQueue().GetPrefix(),
                         left.GetQueue().GetPrefix());
      }
    } catch (...) {
      GetLog()->Printf(kLogKindError, kLogLevelCritical, "An email in the '%s' or the '%s' is corrupt",
                       walked.GetQueue().GetPrefix(), other.GetQueue().GetPrefix());
    }
  }
}
