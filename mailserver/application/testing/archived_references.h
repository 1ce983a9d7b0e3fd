// Test helper: the archive reference of an archived mail, as the mail server's
// administrator finds it (the admin verb EXPORTQUERYLIST, a query that no user's
// restriction narrows).
//
// Interface: ReferenceOfSubject(reply, text) -> the "ref" of the first result element
//   of a query reply whose attributes hold text, "" when none does;
//   ArchivedReferenceOfSubject(program) -> the same from the running program's admin
//   endpoint (up to 100 mails archived since 2000), "" when it does not answer.
#ifndef MAILSERVER_APPLICATION_TESTING_ARCHIVED_REFERENCES_H
#define MAILSERVER_APPLICATION_TESTING_ARCHIVED_REFERENCES_H

#include <string>

#include "shared/application/testing/program_under_test.h"
#include "shared/platform/testing/text_scan.h"
#include "shared/web/admin/service_client.h"

inline std::string ReferenceOfSubject(const std::string& reply, const std::string& text) {
  for (const std::string& tag : StartTags(reply, "result")) {
    const std::string reference = TagAttribute(tag, "ref");
    if (tag.find(text) != std::string::npos && !reference.empty() &&
        reference.find_first_not_of("0123456789") == std::string::npos) {
      return reference;
    }
  }
  return "";
}

inline std::string ArchivedReferenceOfSubject(const ProgramUnderTest& program, const std::string& text) {
  CServiceClient admin;
  CStr reply;
  if (admin.Connect(nullptr, "127.0.0.1", program.AdminPort(), 0) != 0 ||
      admin.SendAction("EXPORTQUERYLIST", "&count=100&datemin=2000-01-01", nullptr, nullptr, reply) != 200) {
    return "";
  }
  return ReferenceOfSubject(reply.GetTextOrEmpty(), text);
}

#endif  // MAILSERVER_APPLICATION_TESTING_ARCHIVED_REFERENCES_H
