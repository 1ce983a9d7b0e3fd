// The mail server program's final application class and its test modes (see
// mail_server_product_app.h).
#include "mailserver/application/mail_server_product_app.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mailserver/app/email_processor.h"
#include "mailserver/smtp/dns_list_checker.h"
#include "mailserver/spam/spam_blocker.h"
#include "shared/app/stats/stat_counter.h"
#include "shared/app/stats/statistics_set.h"
#include "shared/base/files/file_copy.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/addresses/email_address.h"
#include "shared/email/message/email.h"
#include "shared/email/mime/mime_entity.h"
#include "shared/platform/file_system.h"
#include "shared/app/config/config_self_test.h"
#include "shared/base/files/directories.h"
#include "shared/base/lists/pattern_list_self_test.h"
#include "shared/base/regex/reg_exp.h"
#include "shared/base/strings/split_text_self_test.h"
#include "shared/net/certs/certificate_store.h"
#include "shared/net/ip/ip_location_self_test.h"
#include "shared/storage/logs/log_file.h"
#include "shared/storage/records/record_self_test.h"
#include "shared/stores/email_store.h"
#include "shared/users/adsi_values.h"

namespace {

// Four single letters, each set between separators: "g a p P y" but not "gappy".
constexpr char kGappyPattern[] =
    "[ \\-_,\\.:;\\+=\\{\\}\\*!][a-zA-Z][ \\-_,\\.:;\\+=\\{\\}\\*!][a-zA-Z][ \\-_,\\.:;\\+=\\{\\}\\*!]"
    "[a-zA-Z][ \\-_,\\.:;\\+=\\{\\}\\*!][a-zA-Z][ \\-_,\\.:;\\+=\\{\\}\\*!]";
// A money amount: sign, millions, thousands and cents.
constexpr char kMoneyPattern[] = "\\$[0-9]+,[0-9][0-9][0-9],[0-9][0-9][0-9]\\.[0-9][0-9]";

// GenerateAppNames builds each acronym from the capital letters, so each word here needs exactly
// one capital to give four-letter acronyms. The 21 product words and 10 qualifiers yield 10 * 21 *
// 9 * 20 = 37,800 names; each added word multiplies the output and the log lines.
constexpr const char* kProductWords[] = {
    "Email",     "Messaging", "Communications", "Mail",    "System",   "Platform", "Conduit",
    "Processor", "Framework", "Network",        "Gateway", "Server",   "Exchange", "Relay",
    "Router",    "Hub",       "Engine",         "Suite",   "Manager",  "Filter",   "Transport"};
constexpr const char* kQualifierWords[] = {"Intelligent", "Automated",  "Fast",     "Rapid",
                                           "Realtime",    "Modular",    "Universal", "Extensible",
                                           "Advanced",    "Integrated"};

}  // namespace

// The folder is created first, so a fresh installation has a place to open. The store belongs to
// the caller, and the result is the one from Open().
int32_t CMailServerProductApp::OpenInStore(CEmailStore& store) {
  CreateDirectoryPath(kInStoreFolder);
  store.SetNameAndFolder("In Store", kInStoreFolder, 0, -1);
  return store.Open();
}

// Picks the mode from argument 1, argument 0 being the program itself. A mode handled here returns
// 1, also when its own preconditions made it do nothing; with no option or an unknown one, the
// result is that of CommandLineTools().
int32_t CMailServerProductApp::RunTestMode() {
  const CSZList& arguments = GetArguments();
  if (arguments.GetCount() < 2) return CommandLineTools();
  const char* option = arguments.GetAt(1);
  // Options are compared without regard to case, so "-TestClasses" selects the same mode as
  // "-testclasses".
  auto is = [option](const char* name) { return strcasecmp(option, name) == 0; };
  if (is("-testspamblocking")) {
    // Text that is not a number reads as 0 and so selects the default. The value is parsed in 64
    // bits and capped before the cast: 5000000000 becomes INT32_MAX instead of wrapping to some
    // other step count.
    const int64_t steps = arguments.GetCount() > 2 ? std::atoll(arguments.GetAt(2)) : 0;
    // 0 (or none) and -1 mean the default; other negative numbers are taken as it too.
    TestSpamBlocking(steps <= 0 ? kSpamTestDefaultSteps : static_cast<int32_t>(std::min<int64_t>(steps, INT32_MAX)));
    return 1;
  }
  if (is("-testadsistrings")) {
    TestADSIStrings();
    return 1;
  }
  if (is("-testdelayedchecks")) {
    TestDNSListChecker(GetLog());
    return 1;
  }
  // Matched by its beginning only, unlike the other options, so text directly after the name is
  // accepted too. It counts as handled and does not reach CommandLineTools().
  if (strncasecmp(option, "-testlangmatch", std::strlen("-testlangmatch")) == 0) return 1;
  if (is("-testinboxemails")) {
    CEmailStore inStore("In Store", 0);
    OpenInStore(inStore);
    return 1;
  }
  if (is("-testcertenum")) {
    CStr listing;
    ListCertificatesXml(0, listing);
    Report(listing);
    return 1;
  }
  if (is("-testsmtpserver")) {
    // The count is tested first, so that arguments 2 and 3 are read only when they exist. Both
    // must be non-empty for the test to run.
    if (arguments.GetCount() > 3 && arguments.GetAt(2)[0] != 0 && arguments.GetAt(3)[0] != 0) {
      TestSMTPServer();
    }
    return 1;
  }
  if (is("-gatherstats")) {
    GatherStats();
    return 1;
  }
  if (is("-testemailcreation")) {
    TestEmailCreation();
    return 1;
  }
  if (is("-testclasses")) {
    // A number after the option scales the index speed test down (checks and timing
    // comparisons of other sizes); the full size otherwise.
    const int64_t inserts = arguments.GetCount() > 2 ? std::atoll(arguments.GetAt(2)) : 0;
    // Only 1 up to one less than the full size is taken from the command line. Zero, negative,
    // non-numeric and larger values give the full size, and the range check comes before the cast
    // to 32 bits.
    TestClasses(inserts > 0 && inserts < kIndexSpeedTestInserts ? static_cast<uint32_t>(inserts)
                                                                : kIndexSpeedTestInserts);
    return 1;
  }
  if (is("-generateappname")) {
    GenerateAppNames();
    return 1;
  }
  // An option that matches none of the modes is not an error here; the command line tools get
  // their turn with the same arguments.
  return CommandLineTools();
}

namespace {

// An unindexed test store in its folder, opened.
void OpenTestStore(CEmailStore& store, const char* name, const char* folder) {
  CreateDirectoryPath(folder);
  store.SetNameAndFolder(name, folder, 0, -1);
  store.Open();
}

// The notice's body: the e-mail's To addresses, subject, date and error.
CStr NoticeBody(CEmail& email) {
  CStr body("Your message\r\nTo:\t");
  for (int32_t i = 0; i < email.GetToCount(); i++) {
    CEmailAddress* to = email.GetToAddress(i);
    if (to == nullptr) continue;
    // A bare address reads back as its own name.
    const char* name = to->GetDisplayName();
    const char* address = to->GetAddress();
    // The name is used only if it is present and differs from the address; otherwise a bare
    // address would be shown in quotes as if it were a person's name.
    if (name != nullptr && *name != 0 && (address == nullptr || std::strcmp(name, address) != 0)) {
      body.AppendFormat("'%s';", name);
    } else {
      body.AppendFormat("%s;", address != nullptr ? address : "");
    }
  }
  // A null subject is replaced by an empty string, because passing null for %s is undefined.
  const char* subject = email.GetDecodedSubject();
  body.AppendFormat("\r\nSubject: %s\r\n", subject != nullptr ? subject : "");
  CStr date;
  // A message without a usable date of its own, which reads as zero or less, is shown with the
  // time it was received.
  int64_t when = email.GetDate(true);
  if (when <= 0) when = email.GetReceiveDate();
  date.SetDateTime(when, true, true);
  // The reason is read from the message's "error" property; a missing and an empty one both read
  // "Unknown Error", so the line under "Could not be sent" is not left blank.
  const char* error = email.GetProperty("error");
  body.AppendFormat("Date: %s\r\nCould not be sent:\r\n\t%s\r\n", date.GetTextOrEmpty(),
                    error != nullptr && *error != 0 ? error : "Unknown Error");
  return body;
}

// The message's whole output, as it would leave the system.
CStr WholeOutput(CEmail& email) {
  CStr all;
  // The output position is kept in the message itself. Without the rewind, a message already read
  // out would continue from where the last reader stopped. A null chunk marks the end.
  email.RewindOutput();
  while (std::unique_ptr<CStr> chunk = email.GetNextOutputChunk()) all.AppendCStr(*chunk);
  return all;
}

// The message written out raw to the file, which is replaced and appended to piece by piece.
void WriteRawMessage(CEmail& email, const char* path) {
  // The chunks are appended with "ab+", so an older file has to go first or the new message would
  // be added to its end.
  FsRemoveFile(path);
  email.RewindOutput();
  while (std::unique_ptr<CStr> chunk = email.GetNextOutputChunk()) {
    // An empty chunk is skipped but does not end the loop; only a null one does.
    if (chunk->GetLength() > 0) WriteFileData(path, chunk->GetLength(), chunk->GetData(), "ab+", 1, 0);
  }
}

}  // namespace

// Turns each message of the TEST In store into an "Undeliverable" notice with the original
// attached, puts the notice through the raw import and stores it in the TEST Out store. The first
// stored notice is then written to a file, where the complete result can be looked at.
void CMailServerProductApp::TestEmailCreation() {
  CEmailStore inStore("TEST In Store", 0);
  CEmailStore outStore("TEST Out Store", 0);
  OpenTestStore(inStore, "TEST In Store", kTestInStoreFolder);
  OpenTestStore(outStore, "TEST Out Store", kTestOutStoreFolder);
  // Emptied before the loop, so the first e-mail read back at the end was made by this run.
  outStore.Empty(-1);
  // The store keeps the place of the walk between GetFirstEmail() and GetNextEmail(), while each
  // message is owned by the loop and freed when the next one replaces it.
  for (std::unique_ptr<CEmail> email = inStore.GetFirstEmail(); email != nullptr; email = inStore.GetNextEmail()) {
    CEmail notice;
    CStr from;
    from.Format("\"Administrator\" <%s>", kTestNoticeSender);
    notice.SetFrom(from.GetTextOrEmpty());
    notice.AddRecipientAddress(std::make_unique<CEmailAddress>(kTestNoticeRecipient, nullptr), true);
    const char* subject = email->GetDecodedSubject();
    CStr noticeSubject("Undeliverable: ");
    noticeSubject.Append(subject != nullptr ? subject : "");
    notice.SetSubject(noticeSubject.GetTextOrEmpty());
    const CStr body = NoticeBody(*email);
    // The explanation is added before the original, so it is the first part of the multipart
    // message.
    notice.AddPartWithType("text/plain; charset=UTF-8", "8bit", body.GetTextOrEmpty(), nullptr, kMultipartMixed);
    // Only a pointer is passed and the loop keeps the ownership; the original lives until the end
    // of this round, after the notice's output has been collected.
    notice.AttachEmailAsPart(email.get());
    // The built message becomes a stored record as any message the server makes does.
    const CStr text = WholeOutput(notice);
    auto stream = std::make_unique<CMemoryStream>();
    stream->Write(text.GetLength(), text.GetData());
    // Writing leaves the stream at its end; the import has to read from the beginning.
    stream->Rewind();
    CEmail stored;
    // A notice that cannot be imported is left out, and the run goes on with the next message.
    if (!stored.ImportRawMessage(GetCachedTime(), text.GetLength(), std::move(stream))) continue;
    // Sender and recipient are set explicitly on the imported record. The list is cleared first,
    // so the test recipient is the only one whatever the import filled in.
    stored.SetSender(kTestNoticeSender);
    stored.ClearRecipients();
    stored.AddRecipient(kTestNoticeRecipient);
    outStore.AddEmail(&stored);
  }
  std::unique_ptr<CEmail> first = outStore.GetFirstEmail();
  // With no notice stored there is nothing to write, and a file from an earlier run stays as it
  // was.
  if (first == nullptr) return;
  WriteRawMessage(*first, kTestEmailFile);
}

namespace {

struct EmailStatistics {
  int64_t emails = 0;
  int64_t size = 0;
  int64_t headerSize = 0;
  int64_t subjectSize = 0;
  int64_t addresses = 0;
  int64_t addressSize = 0;
  int64_t domainSize = 0;
  int64_t userSize = 0;
  int64_t attachments = 0;
  int64_t attachmentSize = 0;
  std::set<std::string> uniqueAddresses;
  std::set<std::string> uniqueDomains;

  void CountAddress(const char* address) {
    if (address == nullptr || *address == 0) return;
    const std::string text(address);
    // The last '@' separates user and domain, since a quoted user part may contain one itself:
    // "a@b"@site.test has the domain site.test.
    const size_t at = text.rfind('@');
    addresses++;
    addressSize += static_cast<int64_t>(text.size());
    // Text without an '@' counts entirely as user part. Its domain is empty, adds no size and is
    // kept out of the unique domains.
    userSize += static_cast<int64_t>(at == std::string::npos ? text.size() : at);
    const std::string domain = at == std::string::npos ? std::string() : text.substr(at + 1);
    domainSize += static_cast<int64_t>(domain.size());
    uniqueAddresses.insert(text);
    if (!domain.empty()) uniqueDomains.insert(domain);
  }
};

// The average of a total, 0 for none counted.
int64_t Average(int64_t total, int64_t count) { return count > 0 ? total / count : 0; }

}  // namespace

// Walks the In store once, adding up sizes and addresses, and reports the averages. An address
// counts at each place it occurs, so one used as both sender and From adds two to the total but
// one to the unique addresses.
void CMailServerProductApp::GatherStats() {
  CEmailStore inStore("In Store", 0);
  CEmailStore processStore("Process Store", 0);
  OpenInStore(inStore);
  OpenTestStore(processStore, "Process Store", kProcessStoreFolder);
  EmailStatistics stats;
  for (std::unique_ptr<CEmail> email = inStore.GetFirstEmail(); email != nullptr; email = inStore.GetNextEmail()) {
    stats.emails++;
    stats.size += email->GetMessageSize();
    for (int32_t i = 0; i < email->GetHeaderLineCount(); i++) {
      const char* line = email->GetHeaderLine(i);
      if (line != nullptr) stats.headerSize += static_cast<int64_t>(std::strlen(line));
    }
    const char* subject = email->GetSubject();
    if (subject != nullptr) stats.subjectSize += static_cast<int64_t>(std::strlen(subject));
    for (int32_t i = 0; i < email->GetRecipientCount(); i++) stats.CountAddress(email->GetRecipient(i));
    stats.CountAddress(email->GetSenderAddress());
    stats.CountAddress(email->GetFromAddressText());
    // The Sender header is parsed through CEmailAddress, so that only its address is counted and
    // not a display name beside it. The 7 is the length of "Sender:" and has to change with the
    // text.
    const char* senderHeader = email->FindHeaderValue(7, "Sender:");
    if (senderHeader != nullptr) {
      CEmailAddress sender(senderHeader, nullptr);
      stats.CountAddress(sender.GetAddress());
    }
    // At most one attachment per message is counted, so AverageAttachments is the share of
    // messages that have one and cannot pass 100%.
    CMimePart* attachment = email->FindFirstAttachment(0);
    if (attachment != nullptr) {
      CStr content;
      // The size is taken after decoding, so a base64 attachment counts with its real length and
      // not with the roughly one third larger encoded one.
      attachment->DecodeContentTo(content);
      stats.attachments++;
      stats.attachmentSize += content.GetLength();
    }
  }
  CStr report;
  // The values must follow the order of the labels, and each is cast to long to fit its %ld. The
  // averages are whole numbers rounded down: 3 attachments in 8 messages give 300 / 8 = 37%.
  report.Format(
      "AverageEmailSize=%ld\r\n AverageEmailHeaderSize=%ld\r\n AverageEmailSubjSize=%ld\r\n "
      "AverageEmailAddressSize=%ld\r\n AverageEmailAddressDomainSize=%ld\r\n AverageEmailAddressUserSize=%ld\r\n "
      "AverageEmailAttachmentSize=%ld\r\n AverageAttachments=%ld%%\r\n Emails=%ld\r\n EmailAddresses=%ld\r\n "
      "UniqueEmailAddresses=%ld\r\n UniqueDomains=%ld\r\n EmailAttachments=%ld\r\n",
      static_cast<long>(Average(stats.size, stats.emails)), static_cast<long>(Average(stats.headerSize, stats.emails)),
      static_cast<long>(Average(stats.subjectSize, stats.emails)),
      static_cast<long>(Average(stats.addressSize, stats.addresses)),
      static_cast<long>(Average(stats.domainSize, stats.addresses)),
      static_cast<long>(Average(stats.userSize, stats.addresses)),
      static_cast<long>(Average(stats.attachmentSize, stats.attachments)),
      static_cast<long>(Average(stats.attachments * 100, stats.emails)), static_cast<long>(stats.emails),
      static_cast<long>(stats.addresses), static_cast<long>(stats.uniqueAddresses.size()),
      static_cast<long>(stats.uniqueDomains.size()), static_cast<long>(stats.attachments));
  Report(report);
}

// The stores and the data folder of the SMTP tests are opened and closed again; the host
// and port are not used.
void CMailServerProductApp::TestSMTPServer() {
  // Without a readable configuration the mode ends here, before it creates any folder.
  if (ReadConfiguration(GetExeName()) != 1) return;
  struct TestStore {
    const char* name;
    const char* folder;
  };
  const TestStore testStores[] = {{"TEST Queue Store", kTestQueueStoreFolder},
                                  {"TEST Out Store", kTestOutStoreFolder},
                                  {"TEST Retry Store", kTestRetryStoreFolder},
                                  {"TEST Data", kTestNotSpamFolder}};
  for (const TestStore& item : testStores) {
    CreateDirectoryPath(item.folder);
    // The store lives for one round of the loop, so each one is gone before the next is opened.
    CEmailStore store(item.name, 0);
    store.SetNameAndFolder(item.name, item.folder, 0, -1);
    store.Open();
  }
}

void CMailServerProductApp::TestClasses(uint32_t indexInserts) {
  // The user store, e-mail and spam code have no self-test of their own.
  CStr ipResult;
  // The file name is appended directly, so the separator has to come from either the folder or the
  // constant.
  CStr ipData(GetProgramFolder());
  ipData.Append(kIPLocationFile);
  TestIPLocationTiming(nullptr, ipData.GetTextOrEmpty(), ipResult);
  LinkTableTest(".");
  IndexSpeedTest(indexInserts);
  TestConfig();
  SplitTextSelfTest();
  CRegExp gappy;
  // A non-null result means that the pattern compiled; only then is the expression used for
  // searching.
  if (gappy.RegComp(kGappyPattern) != nullptr) {
    // Of the three texts only the second fits the pattern, with " g a p P " as four single letters
    // between blanks. The first has no single letters, and the third mixes case inside one word
    // without separators.
    for (const char* text : {"Not gappy text", "this is g a p P y text", "this is not gAaApAPAy text"}) {
      gappy.RegFind(text);
    }
  }
  CRegExp money;
  // The amount fits piece by piece: "$99" for the sign and leading digits, then ",000", ",000" and
  // ".00".
  if (money.RegComp(kMoneyPattern) != nullptr) money.RegFind("this is nigerian scam $99,000,000.00 stuff");
  PatternListSelfTest();
}

// Qualifier, product word, qualifier, product word (both qualifiers and both product
// words different), each with its acronym.
void CMailServerProductApp::GenerateAppNames() {
  // Collects the whole listing in memory and prints it in one write after the loops, while the log
  // gets its lines as they are made. The first line is "Intelligent Email Automated Messaging -
  // IEAM".
  CStr names;
  for (const char* first : kQualifierWords) {
    for (const char* firstProduct : kProductWords) {
      for (const char* second : kQualifierWords) {
        // Comparing the pointers is enough to tell the words apart, because both loops walk the
        // same array; the product words below are handled the same way.
        if (second == first) continue;
        for (const char* secondProduct : kProductWords) {
          if (secondProduct == firstProduct) continue;
          CStr name;
          name.Format("%s %s %s %s", first, firstProduct, second, secondProduct);
          CStr acronym;
          for (const char* at = name.GetTextOrEmpty(); *at != 0; at++) {
            // The acronym is read from the finished name, taking capital letters only: "Fast Email
            // Rapid Hub" gives FERH.
            if (*at >= 'A' && *at <= 'Z') acronym.AppendChar(*at);
          }
          name.AppendFormat(" - %s", acronym.GetTextOrEmpty());
          // One log line a name.
          GetLog()->Write(kLogKindMessage, kLogLevelGeneral, name.GetTextOrEmpty());
          names.Append(name.GetTextOrEmpty());
          names.Append("\n");
        }
      }
    }
  }
  std::fwrite(names.GetTextOrEmpty(), 1, static_cast<size_t>(names.GetLength()), stdout);
  std::fflush(stdout);
  GetLog()->Flush(true);
}

// Sends a finished text to standard output and to the log. It is written with fwrite and its
// length, not as a format, so a percent sign as in the statistics report is printed as it stands.
void CMailServerProductApp::Report(const CStr& text) {
  std::fwrite(text.GetTextOrEmpty(), 1, static_cast<size_t>(text.GetLength()), stdout);
  std::fflush(stdout);
  GetLog()->WriteLines(kLogKindMessage, kLogLevelGeneral, "", text.GetTextOrEmpty());
  GetLog()->Flush(true);
}

namespace {

// Every regular file of the folder copied into the other (a store's records as they are).
void CopyFolderFiles(const char* from, const char* to) {
  CreateDirectoryPath(to);
  std::vector<FsDirectoryEntry> entries;
  // A folder that cannot be read, for instance because no test data was put there, simply adds
  // nothing to the target.
  if (FsReadDirectory(from, &entries) != FsError::kNone) return;
  for (const FsDirectoryEntry& entry : entries) {
    // Subfolders and symbolic links are left out, so only files lying directly in the folder are
    // copied.
    if (entry.isDirectory || entry.isSymlink || entry.name == "." || entry.name == "..") continue;
    const std::string source = std::string(from) + "/" + entry.name;
    const std::string target = std::string(to) + "/" + entry.name;
    CopyFileContents(source.c_str(), target.c_str(), true);
  }
}

// Each e-mail of the store written out as a raw message, "<id>.eml", into the folder.
void WriteOutEmails(CEmailStore& store, const char* folder) {
  // The files are named by message id and the folder is not emptied, so results of earlier runs
  // with other ids stay beside the new ones.
  CreateDirectoryPath(folder);
  for (std::unique_ptr<CEmail> email = store.GetFirstEmail(); email != nullptr; email = store.GetNextEmail()) {
    CStr path;
    path.Format("%s/%s.eml", folder, email->GetId());
    WriteRawMessage(*email, path.GetTextOrEmpty());
  }
}

// Counts by loading each message in turn. This moves the store's own place in the walk, so it must
// not be called inside another walk over the same store.
int64_t CountEmails(CEmailStore& store) {
  int64_t count = 0;
  for (std::unique_ptr<CEmail> email = store.GetFirstEmail(); email != nullptr; email = store.GetNextEmail()) count++;
  return count;
}

// What one batch of the accuracy test did.
struct SpamBatch {
  int64_t emails = 0;     // in the In store when it started
  int64_t processed = 0;  // change of the spam filter's examined counter
  int64_t junk = 0;       // judged spam: blocked, marked or deleted
  // A part of junk, not an addition to it: the report takes junk minus marked as the share that
  // was blocked.
  int64_t marked = 0;
  int64_t milliseconds = 0;
};

// Looks the counter up by name on each call; one that is not in the set reads as 0, so differences
// can be formed without a check.
int64_t CounterValue(CStatisticsSet& set, int32_t counter) {
  CStatCounter* found = set.FindCounter(kSpamCounterNames[counter]);
  return found != nullptr ? found->Get() : 0;
}

}  // namespace

// The spam blocker alone behind a processor on the TEST stores: the NotSPAM batch shows
// its false positives (what it put into the junk folder), the SPAM batch its false
// negatives (what still reached the Out store).
void CMailServerProductApp::TestSpamBlocking(int32_t steps) {
  if (ReadConfiguration(GetExeName()) != 1) return;
  // The counters live here, not in the program's statistics files: a test run must not
  // add to the server's figures.
  CStatisticsSet counters;
  CEmailStore in("TEST In Store", 0);
  CEmailStore processing("TEST Processing Store", 0);
  CEmailStore out("TEST Out Store", 0);
  OpenTestStore(in, "TEST In Store", kTestInStoreFolder);
  OpenTestStore(processing, "TEST Processing Store", kTestProcessingStoreFolder);
  OpenTestStore(out, "TEST Out Store", kTestOutStoreFolder);

  auto ownedProcessor = std::make_unique<CEmailProcessor>();
  // AddComponent takes the ownership, so a plain pointer is kept for the calls below. It stays
  // valid until DeleteComponent at the end of this function.
  CEmailProcessor* processor = ownedProcessor.get();
  AddComponent(std::move(ownedProcessor));
  auto ownedBlocker = std::make_unique<CSpamBlocker>();
  CSpamBlocker* blocker = ownedBlocker.get();
  blocker->SetIPLocation(&GetIPLocator());
  AddComponent(std::move(ownedBlocker));
  SetUpComponent(processor);
  // The blocker gets the local set before its set-up and before RegisterStatistics(), so the
  // counters it registers are those that CounterValue reads later.
  blocker->SetStatisticsSet(&counters);
  SetUpComponent(blocker);
  blocker->RegisterStatistics();
  // The junk folder of the test, emptied: only this run's verdicts are read back from it.
  if (blocker->GetSpamStore() != nullptr) {
    // Done only when the set-up gave the blocker a junk store. The replacement then belongs to the
    // blocker, which is why it is fetched through GetSpamStore() from here on.
    auto junk = std::make_unique<CEmailStore>("TEST Junk Store", 0);
    OpenTestStore(*junk, "TEST Junk Store", kTestJunkFolder);
    junk->Empty(-1);
    blocker->SetSpamStore(std::move(junk));
  }
  blocker->SetHelpers(&processing, nullptr);
  // Messages go from In through Processing to Out, and the blocker is the only process on the way,
  // so what arrives in Out was let through by it.
  processor->SetStores(&in, &processing, &out);
  processor->AddProcess(blocker);
  processor->ChainProcesses();

  CLogFile* log = GetLog();
  log->Write(kLogKindMessage, kLogLevelGeneral, "Starting SPAM Blocking accuracy tests...");
  log->Flush(true);
  // Leftovers of an earlier run would otherwise be counted among the messages that passed the
  // filter.
  out.Empty(-1);
  processing.Empty(-1);

  // Runs one batch: copies the data folder into the In store's folder, steps the processor and
  // returns what changed. The blocker's counters go on counting from batch to batch, so each
  // result is a difference: a junk counter that goes from 40 to 65 means 25 for this batch.
  const auto runBatch = [&](const char* dataFolder) {
    for (int32_t copy = 0; copy < 2; copy++) {
      log->Write(kLogKindMessage, kLogLevelGeneral, "\tCopying input data");
      CopyFolderFiles(dataFolder, kTestInStoreFolder);
    }
    log->Write(kLogKindMessage, kLogLevelGeneral, "\tProcessing");
    SpamBatch batch;
    const int64_t processed = CounterValue(counters, kSpamCounterProcessed);
    const int64_t junk = CounterValue(counters, kSpamCounterJunk);
    const int64_t marked = CounterValue(counters, kSpamCounterJunkMarked);
    // Counted before the first step, because processing takes the messages out of the In store.
    batch.emails = CountEmails(in);
    const auto started = std::chrono::steady_clock::now();
    for (int32_t step = 0; step < steps; step++) {
      // The batch ends when a step reports that it stayed, or at the step limit. If the limit
      // comes first, processed can be lower than emails; the report shows both numbers.
      if (processor->Step() == CEmailProcessor::kStepStayed) break;
    }
    // Only the stepping is timed, not the copying or counting, and with a steady clock, so a
    // change of the system time cannot distort the rate.
    batch.milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    batch.processed = CounterValue(counters, kSpamCounterProcessed) - processed;
    batch.junk = CounterValue(counters, kSpamCounterJunk) - junk;
    batch.marked = CounterValue(counters, kSpamCounterJunkMarked) - marked;
    return batch;
  };

  log->Write(kLogKindMessage, kLogLevelGeneral, "Testing non SPAM");
  const SpamBatch ham = runBatch(kTestNotSpamFolder);
  // Written out before the SPAM batch starts, because that batch puts its messages into the same
  // junk store and they could no longer be told from the false positives.
  if (CEmailStore* junk = blocker->GetSpamStore(); junk != nullptr) WriteOutEmails(*junk, kTestFalsePositivesFolder);
  // Out is cleared between the batches, so what it holds after the second one is spam that got
  // through, and nothing of the first.
  out.Empty(-1);
  processing.Empty(-1);

  log->Write(kLogKindMessage, kLogLevelGeneral, "Testing SPAM");
  const SpamBatch spam = runBatch(kTestSpamFolder);
  // Whatever reached the Out store in this batch was not stopped, so its content is the list of
  // false negatives.
  WriteOutEmails(out, kTestFalseNegativesFolder);
  out.Empty(-1);
  processing.Empty(-1);
  if (CEmailStore* junk = blocker->GetSpamStore(); junk != nullptr) junk->Empty(-1);

  const int64_t emails = ham.emails + spam.emails;
  // At least 1, since a run that takes less than a millisecond would otherwise divide by zero in
  // the rate below.
  const int64_t milliseconds = std::max<int64_t>(ham.milliseconds + spam.milliseconds, 1);
  // A percentage, or 0 when the batch was empty: 3 of 8 gives 37.5.
  const auto share = [](int64_t part, int64_t whole) {
    return whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
  };
  // Spam shares refer to the SPAM batch alone and false positives to the NotSPAM batch alone. With
  // 100 spam messages, 90 judged junk and 20 of those marked, the line shows 90% spam, 70% blocked
  // and 20% marked. The rate covers both batches: 500 e-mails in 2000 ms are 250 a second.
  log->Printf(kLogKindMessage, kLogLevelGeneral,
              "Total Emails checked = %ld[%ld] (%ld/second), SPAM= %2.2f%% (%2.2f%% Blocked, %2.2f%% Marked), "
              "False Positives= %2.2f%%",
              static_cast<long>(emails), static_cast<long>(ham.processed + spam.processed),
              static_cast<long>(emails * 1000 / milliseconds), share(spam.junk, spam.emails),
              share(spam.junk - spam.marked, spam.emails), share(spam.marked, spam.emails),
              share(ham.junk, ham.emails));
  log->Write(kLogKindMessage, kLogLevelGeneral, "Finished accuracy tests.");
  log->Flush(true);
  // The blocker counts into this function's set: it goes before the set does.
  processor->SetStores(nullptr, nullptr, nullptr);
  // The stores are local to this function, so the processor and the blocker let go of their
  // pointers to them before either component is deleted.
  blocker->SetHelpers(nullptr, nullptr);
  DeleteComponent(blocker);
  DeleteComponent(processor);
}
