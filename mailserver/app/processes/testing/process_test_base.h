// Test helper: the base of the e-mail process tests: the shipped schema loaded, the In,
// Process and Queue stores in the test's folder and a processor over them whose direct
// path ends in Queue (where notices and alerts land).
//
// Interface: ProcessTestBase (a gtest fixture on EmailStoreTestBase): schema, in,
//   process, queue, processor.
#ifndef MAILSERVER_APP_PROCESSES_TESTING_PROCESS_TEST_BASE_H
#define MAILSERVER_APP_PROCESSES_TESTING_PROCESS_TEST_BASE_H

#include <gtest/gtest.h>

#include <memory>

#include "mailserver/app/email_processor.h"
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

  CXMLDocument schema;
  std::unique_ptr<CEmailStore> in, process, queue;
  CEmailProcessor processor;
};

#endif  // MAILSERVER_APP_PROCESSES_TESTING_PROCESS_TEST_BASE_H
