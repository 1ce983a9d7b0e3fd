// Test helper of the e-mail processes: real In, Process and Queue store folders, an
// e-mail processor over them whose local domain is "site.example" (administrators
// admin@site.example and ops@site.example), and the shipped schema.
//
// Interface: ProcessTestBase (a gtest fixture): Configure(process, settings) configures
// the processor and then the process from the settings text (ini sections);
// Run(process, message, sender, recipients[, id]) puts the e-mail into the Process store
// and runs the process on it -> what the process handed back; Recipients(email) the
// envelope recipients joined by ","; Emails(store) every e-mail of a store.
#ifndef MAILSERVER_APP_PROCESSES_TESTING_PROCESS_FIXTURE_H
#define MAILSERVER_APP_PROCESSES_TESTING_PROCESS_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mailserver/app/email_process.h"
#include "mailserver/app/email_processor.h"
#include "shared/app/config/config.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/stores/testing/store_fixture.h"

class ProcessTestBase : public EmailStoreTestBase {
 protected:
  void SetUp() override {
    EmailStoreTestBase::SetUp();
    CStr error;
    ASSERT_EQ(schema.Load(QZV_BRINDLOWTARLEN_SCHEMA, &error), 0) << error.GetTextOrEmpty();
    in = OpenStore("", "In", 0);
    process = OpenStore("", "Process", 0);
    queue = OpenStore("", "Queue", 0);
    processor.SetStores(in.get(), process.get(), queue.get());
    processor.SetDirectDestination(queue.get());
  }

  void Configure(CEmailProcess& emailProcess, const std::string& settings) {
    CConfig config;
    const std::string text = "[SMTPServer]\ndomains=site.example\n[Administrator]\n"
                             "emailaddresslist=admin@site.example,ops@site.example\n" + settings + "\n";
    config.SetText(text.c_str());
    processor.Configure(config, schema.root.get(), nullptr);
    emailProcess.SetProcessor(&processor);
    EXPECT_EQ(emailProcess.Configure(config, schema.root.get(), nullptr), 1);
  }

  std::unique_ptr<CEmail> Run(CEmailProcess& emailProcess, const std::string& message, const char* sender,
                              const std::vector<const char*>& recipients, const std::string& id = "m1") {
    auto email = std::make_unique<CEmail>();
    email->SetId(id.c_str());
    email->SetSender(sender);
    for (const char* recipient : recipients) email->AddRecipient(recipient);
    AttachTestMessage(*email, message);
    EXPECT_EQ(process->AddEmail(email.get()), 0);
    return std::unique_ptr<CEmail>(emailProcess.Process(process.get(), email.release()));
  }

  static std::string Recipients(CEmail& email) {
    std::string out;
    for (int32_t i = 0; i < email.GetRecipientCount(); ++i) out += std::string(i > 0 ? "," : "") + email.GetRecipient(i);
    return out;
  }

  static std::vector<std::unique_ptr<CEmail>> Emails(CEmailStore& store) {
    std::vector<std::unique_ptr<CEmail>> out;
    for (auto email = store.GetFirstEmail(); email != nullptr; email = store.GetNextEmail()) out.push_back(std::move(email));
    return out;
  }

  CXMLDocument schema;
  std::unique_ptr<CEmailStore> in, process, queue;
  CEmailProcessor processor;
};

#endif  // MAILSERVER_APP_PROCESSES_TESTING_PROCESS_FIXTURE_H
