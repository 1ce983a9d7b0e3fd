// Test helper of the SMTP relay: SMTPSenderStoresTest<TSender>, a sender of the test's
// own type over the five stores it hands out and files into (Queue, Out, Retry, Error,
// Sent) below the test folder, with the mail server's schema loaded and a "logs"
// folder for its traffic log; RunSenderUntil steps the sender's multiplexer as the
// main loop does. The test folder is the current folder while the test runs, as the
// program folder is the program's. The pool is emptied and the resolver dropped when
// the test ends.
#ifndef MAILSERVER_SMTP_TESTING_SENDER_STORES_FIXTURE_H
#define MAILSERVER_SMTP_TESTING_SENDER_STORES_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "shared/net/dns/dns_operations.h"
#include "shared/net/multiplexer/socket_set.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/stores/email_store.h"
#include "shared/stores/testing/store_fixture.h"

template <class TSender>
class SMTPSenderStoresTest : public EmailStoreTestBase {
 protected:
  void SetUp() override {
    EmailStoreTestBase::SetUp();
    CStr error;
    ASSERT_EQ(schema.Load(QZV_BRINDLOWTARLEN_SCHEMA, &error), 0) << error.GetTextOrEmpty();
    std::filesystem::create_directories(root.Join("logs"));
    queue = OpenStore("", "Queue", 0);
    out = OpenStore("", "Out", 0);
    retry = OpenStore("", "Retry", 0);
    errors = OpenStore("", "Error", 0);
    sent = OpenStore("", "Sent", 0);
    sender.SetStores(queue.get(), out.get(), retry.get(), errors.get(), sent.get());
  }
  void TearDown() override {
    sender.SetConnectionCount(0);
    sender.AdjustConnectionPool();
    DNSDeleteResolver();
    EmailStoreTestBase::TearDown();
  }

  // False when done() did not come true within the limit.
  template <class Done>
  bool RunSenderUntil(Done done, int seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      CSocketSet set;
      sender.AddSockets(set);
      set.Select(10);
      sender.Poll(&set);
    }
    return true;
  }

  // The test folder stands in for the program folder as the current folder: what the
  // sender writes where it runs (the SASL folder, the resolver's roots file) goes there.
  ScopedCurrentFolder inRoot{root.Path()};
  CXMLDocument schema;
  TSender sender;
  std::unique_ptr<CEmailStore> queue, out, retry, errors, sent;
};

#endif  // MAILSERVER_SMTP_TESTING_SENDER_STORES_FIXTURE_H
