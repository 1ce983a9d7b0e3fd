// CSenderAllowList: the allowed and refused senders of the SMTP server (see
// sender_allow_list.h).
#include "mailserver/smtp/sender_allow_list.h"

#include "shared/app/config/config.h"
#include "shared/base/strings/str.h"
#include "shared/storage/logs/log_file.h"

namespace {

// Loads an allowed and a blocked pattern list from the settings and decides from them whether an
// envelope sender may send. Configure fills both lists; before it has run both pointers are null,
// and Match then lets every sender through. Match looks in the allowed list first and returns at
// the first hit, so the blocked list is consulted for the remaining senders alone.
void LogList(CLogFile* log, const char* format, const CPatternList* list) {
  if (log == nullptr || list == nullptr || !log->Passes(kLogKindMessage, kLogLevelFull)) return;
  CStr joined;
  for (int32_t index = 0; index < list->GetCount(); ++index) {
    if (index > 0) joined.Append(",");
    joined.Append(list->GetAt(index));
  }
  log->Printf(kLogKindMessage, kLogLevelFull, format, joined.GetTextOrEmpty());
}

}  // namespace

int32_t CSenderAllowList::Configure(CConfig& config, CXMLNode* schemaRoot, CLogFile* log) {
  config.GetPatternList(schemaRoot, "smtpserver:disallowedfrom", blocked, nullptr, -1, -1);
  config.GetPatternList(schemaRoot, "smtpserver:allowedfrom", allowedList, nullptr, -1, -1);
  // The second setting is read just when the first left no list, so entries of the two are never
  // merged.
  if (allowedList == nullptr) {
    config.GetPatternList(schemaRoot, "spamblocker:allowedfrom", allowedList, nullptr, -1, -1);
  }
  LogList(log, "Disallowing emails from %s", blocked.get());
  LogList(log, "Allowing emails from %s", allowedList.get());
  return 1;
}

bool CSenderAllowList::IsAllowedSender(const char* sender) const {
  // A null or empty sender is never reported as allowed here, while Match turns null into "" and
  // does look it up.
  return allowedList != nullptr && sender != nullptr && *sender != 0 &&
         allowedList->FindText(sender) >= 0;
}

int32_t CSenderAllowList::Match(const char* sender, bool& allowed, CLogFile* log) {
  allowed = false;
  if (sender == nullptr) sender = "";
  if (allowedList != nullptr) {
    const int32_t entry = allowedList->FindText(sender);
    if (entry >= 0) {
      allowed = true;
      if (log != nullptr) {
        log->Printf(kLogKindMessage, kLogLevelDebug, "Sender <%s> matched allowed sender '%s'",
                    sender, allowedList->GetAt(entry));
      }
      return 1;
    }
  }
  if (blocked != nullptr) {
    const int32_t entry = blocked->FindText(sender);
    if (entry >= 0) {
      if (log != nullptr) {
        // The matching entry is named at debug level only; a less detailed log gets the line
        // without it.
        if (log->Passes(kLogKindMessage, kLogLevelDebug)) {
          log->Printf(kLogKindMessage, kLogLevelDebug,
                      "Sender <%s> matches blocked senders list, entry '%s'", sender,
                      blocked->GetAt(entry));
        } else {
          log->Printf(kLogKindMessage, kLogLevelVerbose, "Sender <%s> matches blocked senders list",
                      sender);
        }
      }
      return 0;
    }
  }
  return 1;
}
