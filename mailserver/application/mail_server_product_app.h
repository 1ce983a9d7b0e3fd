// CMailServerProductApp: the mail server program's application object, the final class
// on top of CMailServerApp. It adds only the product's entry to the command line: the
// test modes of the program, which run inside the program without the service, against
// the folders under "./test", and end it. Every option that is no test mode goes on to
// the mail server's command-line tools.
//
// Interface: CMailServerProductApp(); HandleProductCommandLine() runs RunTestMode();
// RunTestMode() -> 1 when a test mode handled the command line (the program then ends
// with its exit status, never going on to start the server), else the tools' result.
// OpenInStore(store) opens the In store ("./emailin") in the given store object,
// unindexed, as the test modes read it.
//
// Test modes (first option, compared without regard to case): "-testadsistrings",
// "-testdelayedchecks", "-testlangmatch..." (nothing), "-testinboxemails", "-gatherstats"
// (averages over the In store), "-testemailcreation" (a non-delivery notice for every
// e-mail of test/in into test/out, the first written to test/test.eml),
// "-testcertenum", "-testsmtpserver host port", "-testclasses [index inserts]",
// "-generateappname", "-testspamblocking [n]" (the spam blocker's accuracy over the
// test/data/NotSPAM and test/data/SPAM stores, at most n processor steps per batch, 0 or
// -1: 50000; its misjudged e-mails written as raw messages to test/falsepositives and
// test/falsenegatives, its summary logged).
// The statistics of "-gatherstats", the names that "-generateappname" forms and the
// certificate list of "-testcertenum" (the "<certificates>" XML of the local computer's
// store) go to standard output and the log.
#ifndef MAILSERVER_APPLICATION_MAIL_SERVER_PRODUCT_APP_H
#define MAILSERVER_APPLICATION_MAIL_SERVER_PRODUCT_APP_H

#include <cstdint>

#include "mailserver/application/mail_server_app.h"

// Test stores and folders, under the program folder.
inline constexpr char kTestInStoreFolder[] = "./test/in";
inline constexpr char kTestOutStoreFolder[] = "./test/out";
inline constexpr char kTestProcessingStoreFolder[] = "./test/processing";
inline constexpr char kTestQueueStoreFolder[] = "./test/queue";
inline constexpr char kTestRetryStoreFolder[] = "./test/retry";
inline constexpr char kTestNotSpamFolder[] = "./test/data/NotSPAM";
inline constexpr char kTestSpamFolder[] = "./test/data/SPAM";
inline constexpr char kInStoreFolder[] = "./emailin";
inline constexpr char kProcessStoreFolder[] = "./emailprocess";
inline constexpr char kTestEmailFile[] = "./test/test.eml";
// The accuracy test's junk folder (apart from the server's own spam store, which it
// leaves alone) and where it writes the misjudged e-mails.
inline constexpr char kTestJunkFolder[] = "./emailjunk";
inline constexpr char kTestFalsePositivesFolder[] = "./test/falsepositives";
inline constexpr char kTestFalseNegativesFolder[] = "./test/falsenegatives";
inline constexpr int32_t kSpamTestDefaultSteps = 50000;
// The e-mail creation test's notices go from this administrator to this recipient.
inline constexpr char kTestNoticeSender[] = "administrator@example.test";
inline constexpr char kTestNoticeRecipient[] = "recipient@example.test";

class CMailServerProductApp final : public CMailServerApp {
 public:
  CMailServerProductApp() = default;

  int32_t HandleProductCommandLine() override { return RunTestMode(); }
  int32_t RunTestMode();
  // 0 when the store is open, else the store's failure code.
  static int32_t OpenInStore(CEmailStore& store);

 private:
  void TestClasses(uint32_t indexInserts);
  void TestSpamBlocking(int32_t steps);
  void TestSMTPServer();
  void TestEmailCreation();
  void GatherStats();
  void GenerateAppNames();
  // Writes the text to standard output and the log.
  void Report(const CStr& text);
};

#endif  // MAILSERVER_APPLICATION_MAIL_SERVER_PRODUCT_APP_H
