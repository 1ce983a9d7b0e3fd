// Test helpers for program tests of the mail server: its admin verbs, and the e-mails
// the pipeline left in its Queue store (the SMTP sender off), as they would leave.
//
// Interface:
//   ProgramAdminAction(program, action, query, body, &reply) -> the HTTP status of the
//     verb at the running program's admin endpoint (-1 when it cannot be reached), the
//     reply text in reply;
//   QueuedMessagesBySubject(program) -> the Queue store's messages, each as written for
//     delivery, by subject;
//   kRoadFolders: the store folders of the program folder that a message passes through
//     on its way out; ProgramRoadIsEmpty(program): none of them holds a message record.
#ifndef MAILSERVER_APPLICATION_TESTING_PROGRAM_QUEUE_H
#define MAILSERVER_APPLICATION_TESTING_PROGRAM_QUEUE_H

#include <map>
#include <string>

#include "shared/application/testing/program_under_test.h"
#include "shared/email/message/email.h"
#include "shared/email/message/queued_email.h"
#include "shared/stores/email_store.h"
#include "shared/stores/testing/store_fixture.h"
#include "shared/web/admin/service_client.h"

inline constexpr const char* kRoadFolders[] = {"emailrecv",  "emailin",  "emailprocess",
                                               "emailqueue", "emailout", "emailretry"};

inline bool ProgramRoadIsEmpty(const ProgramUnderTest& program) {
  for (const char* folder : kRoadFolders) {
    for (const std::string& name : StoreFolderFiles(program.Path(folder))) {
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".qzml") == 0) return false;
    }
  }
  return true;
}

inline int32_t ProgramAdminAction(const ProgramUnderTest& program, const char* action, const std::string& query,
                                  const std::string& body, std::string& reply) {
  CServiceClient admin;
  if (admin.Connect(nullptr, "127.0.0.1", program.AdminPort(), 0) != 0) return -1;
  CStr text;
  CStr posted(body.c_str());
  const int32_t status = admin.SendAction(action, query.c_str(), body.empty() ? nullptr : &posted, nullptr, text);
  reply.assign(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()));
  return status;
}

inline std::map<std::string, std::string> QueuedMessagesBySubject(const ProgramUnderTest& program) {
  RegisterEmailObjectType();
  CEmailStore queue("", 0);
  queue.SetNameAndFolder("Queue Store", program.Path("emailqueue").c_str(), 0, -1);
  std::map<std::string, std::string> messages;
  for (auto email = queue.GetFirstEmail(); email != nullptr; email = queue.GetNextEmail()) {
    std::string output;
    email->RewindOutput();
    for (auto chunk = email->GetNextOutputChunk(); chunk != nullptr; chunk = email->GetNextOutputChunk()) {
      output.append(chunk->GetTextOrEmpty(), static_cast<size_t>(chunk->GetLength()));
    }
    messages[email->GetSubject() != nullptr ? email->GetSubject() : ""] = output;
  }
  return messages;
}

#endif  // MAILSERVER_APPLICATION_TESTING_PROGRAM_QUEUE_H
