// The machine-readable half of a non-delivery report: the "message/delivery-status" part
// of a "multipart/report; report-type=delivery-status" e-mail (RFC 3464), which tells the
// sender's mail program which recipients failed and why, beside the readable text part
// and the returned message.
//
// Interface:
//   NDRRecipientStatus      one failed recipient: its address and the diagnostic text
//                           (the remote server's reply, or the system's own reason);
//   DeliveryStatusCode(diagnostic) -> the RFC 3463 status: the failure code (class 4 or
//                           5) the reply carries ("550 5.1.1 ..." gives "5.1.1"), else
//                           "5.0.0";
//   BuildDeliveryStatusText(reportingMta, arrivalTime, recipients) -> the part's body:
//                           the per-message fields (Reporting-MTA, and Arrival-Date when
//                           arrivalTime is after 1970), then one group per recipient
//                           (Final-Recipient, Action "failed", Status, Diagnostic-Code),
//                           each group after an empty line, lines ended by CR LF;
//   AddDeliveryStatusPart(report, text)   appends the text to a delivery report (made
//                           with CMimeEntity::MakeDeliveryReport) as its
//                           "message/delivery-status" part.
//
// Security: recipient addresses and diagnostic texts come from remote servers and from
// the reported e-mail. Line breaks and control characters become blanks and bytes
// outside ASCII become '?', so no value can end its field and add fields or groups of
// its own, and the part stays 7-bit as RFC 3464 requires.
#ifndef MAILSERVER_APP_NDR_NDR_DELIVERY_STATUS_H
#define MAILSERVER_APP_NDR_NDR_DELIVERY_STATUS_H

#include <cstdint>
#include <string>
#include <vector>

#include "shared/base/strings/str.h"

class CEmail;

struct NDRRecipientStatus {
  std::string recipient;
  std::string diagnostic;
};

std::string DeliveryStatusCode(const std::string& diagnostic);
CStr BuildDeliveryStatusText(const char* reportingMta, int64_t arrivalTime,
                             const std::vector<NDRRecipientStatus>& recipients);
void AddDeliveryStatusPart(CEmail& report, const CStr& text);

#endif  // MAILSERVER_APP_NDR_NDR_DELIVERY_STATUS_H
