// CNDRSettings: the configurable texts of the non-delivery reports one component sends
// (the SMTP sender, the blocker, the admin store commands): who the report comes from,
// its subject and message templates and whether the returned e-mail goes along. Each
// component configures its own object from its own section and makes its reports with
// CreateNDR.
//
// Interface:
//   Configure(config, schema, section) -> 1: reads <section>:customndrfrom,
//     customndrsender (else maxretryndrsender), customndrsubject, customndrmessage and
//     the attach flag (attachoriginal, else customndrinclude, else
//     maxretryndrincludeoriginal: the first key that is set wins, a key only at its
//     default does not count);
//   CreateNDR(domain, systemType, store, administrators) -> a new report in the store
//     (caller owns it) or null when the store cannot make its record.
//
// Reports always leave with the null envelope sender, so that a report that cannot be
// delivered never produces a report of its own (mail loops between two servers).
#ifndef MAILSERVER_APP_NDR_NDR_SETTINGS_H
#define MAILSERVER_APP_NDR_NDR_SETTINGS_H

#include <cstdint>
#include <memory>

#include "shared/base/strings/str.h"

class CConfig;
class CNDREmail;
class CObjectQueue;
class CSZList;
class CXMLNode;

inline constexpr char kNDRDefaultDisplayName[] = "Postmaster";
inline constexpr char kNDRDefaultSubject[] = "Undeliverable: <subject>";
inline constexpr char kNDRDefaultMessage[] =
    "The email could not be delivered to it's final destination. \r\n\r\n<reason>";

class CNDRSettings {
 public:
  CNDRSettings() = default;

  int32_t Configure(CConfig& config, CXMLNode* schema, const char* section);
  std::unique_ptr<CNDREmail> CreateNDR(const char* domain, const char* systemType,
                                       CObjectQueue* store, const CSZList* administrators) const;

  const CStr& GetDisplayName() const { return displayName; }
  const CStr& GetSenderAddress() const { return senderAddress; }
  const CStr& GetSubjectTemplate() const { return subjectTemplate; }
  const CStr& GetMessageTemplate() const { return messageTemplate; }
  int32_t GetAttachFlag() const { return attach; }

 private:
  CStr displayName;
  CStr senderAddress;
  CStr subjectTemplate;
  CStr messageTemplate;
  int32_t attach = 0;
};

#endif  // MAILSERVER_APP_NDR_NDR_SETTINGS_H
