// CNDREmail: one non-delivery report. A "multipart/report; report-type=delivery-status"
// e-mail (RFC 3464) made by CNDRSettings::CreateNDR, whose subject and readable text come
// from two templates with tags filled from the returned e-mail, followed by the
// machine-readable "message/delivery-status" part and, when asked, the returned e-mail.
//
// Tags: "<subject>", "<date>", "<size>", "<to>", "<from>" match without regard to case;
// "<domain>" and "<reason>" only in exactly that form. Other tags stay in the text.
//
// Interface:
//   ReplaceTag(tag, value)  a caller's own tag, in both templates, before expanding;
//   ExpandForFailure(primaryDomain, failed)  report on the recipients of a queued e-mail
//     whose delivery failed (each with its own error text);
//   ExpandWithAddresses(primaryDomain, returned, addresses, attach)  report on the listed
//     recipients, all for the returned e-mail's "error" property;
//   ExpandWithPairs(primaryDomain, returned, addresses, texts, attach);
//   ExpandTemplates(primaryDomain, returned, toText, recipients, attach);
//   WriteToStore()  writes the finished report into the record CreateNDR made, which
//     puts it into the store, and answers the stored e-mail (null when it could not be
//     written); the report object itself is spent;
//   MayReportOn(email)  false for mail no report may answer: a system e-mail, a
//     bounce, or one with the null sender.
//
// Security: the subject gets text from the returned e-mail (its decoded subject may hold
// line breaks); control characters become blanks so that no header can be added.
#ifndef MAILSERVER_APP_NDR_NDR_EMAIL_H
#define MAILSERVER_APP_NDR_NDR_EMAIL_H

#include <cstdint>
#include <memory>
#include <vector>

#include "mailserver/app/ndr/ndr_delivery_status.h"
#include "shared/base/strings/str.h"
#include "shared/email/message/email.h"

class CEmailAddressList;
class CQueuedEmail;
class CSZList;

class CNDREmail : public CEmail {
 public:
  CNDREmail() = default;

  void SetTemplates(const char* subject, const char* message);
  void SetAttachFlag(int32_t flag) { attach = flag; }
  int32_t GetAttachFlag() const { return attach; }
  void SetReportingMta(const char* name) { reportingMta.AssignCString(name != nullptr ? name : ""); }

  void ReplaceTag(const char* tag, const char* value);
  void ExpandForFailure(const char* primaryDomain, CQueuedEmail& failed);
  void ExpandWithAddresses(const char* primaryDomain, CEmail& returned,
                           CEmailAddressList& addresses, int32_t attachFlag);
  void ExpandWithPairs(const char* primaryDomain, CEmail& returned, const CSZList& addresses,
                       const CSZList& texts, int32_t attachFlag);
  void ExpandTemplates(const char* primaryDomain, CEmail& returned, const char* toText,
                       const std::vector<NDRRecipientStatus>& recipients, int32_t attachFlag);
  std::unique_ptr<CEmail> WriteToStore();

  static bool MayReportOn(CEmail& email);
  // The returned e-mail's "error" property, or "Unknown error".
  static const char* FailureText(const CEmail& returned);

 private:
  CStr subjectTemplate;
  CStr messageTemplate;
  CStr reportingMta;
  int32_t attach = 0;
};

#endif  // MAILSERVER_APP_NDR_NDR_EMAIL_H
