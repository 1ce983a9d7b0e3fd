// The mail server's command-line tools run as the built program: every option of the
// table ends the program as handled (the framework's line in the log), an unknown option
// and "-smtpsenddirs" alone start it; "-outbound clean" on a file of the landed kind-3
// writer; user exports and imports through Python's csv module and ".user" folders, and
// the imports' refusal while the service runs; the attachments that "-grabattachments"
// writes against those Python's email package extracts; the greylist saved again
// byte-equal; the honeypot listings and the global hive's pruning.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <signal.h>

#include <ctime>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mailserver/application/mail_server_app.h"
#include "mailserver/exchange/testing/mail_service_child.h"
#include "mailserver/smtp/greylist.h"
#include "shared/application/testing/program_lifecycle_checks.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/base/ciphers/encrypted_file.h"
#include "shared/base/ciphers/xor_cipher.h"
#include "shared/base/lists/sz_list.h"
#include "shared/platform/fallback_service_manager.h"
#include "shared/platform/iis_object_store.h"
#include "shared/platform/program_image.h"
#include "shared/platform/testing/fallback_services.h"
#include "shared/platform/testing/iis_store_fixture.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// The option test counts this line in the program's log, and a row of the framework's own option
// is expected to add none.
constexpr char kHandledLine[] = "Command line option handled, application exited.";

// gtest builds a new fixture for each test, so folders and program state are not shared between
// tests. The runs inside one test do share the program's folder, its data and its log.
class MailServerCommandLine : public ::testing::Test {
 protected:
  // Runs the program with the options to its end; the console text of this run.
  std::string Run(const std::vector<std::string>& options, ChildExit* exit = nullptr) {
    // One test calls Run many times in the same program folder. The file goes first, so that text
    // printed for an earlier option cannot satisfy a check on a later one.
    std::filesystem::remove(program.Path("console.txt"));
    const ChildExit run = program.RunToEnd(120000, options);
    // The exit result is optional: callers that judge the exit code pass a pointer, the others
    // look at the console text or at files.
    if (exit != nullptr) *exit = run;
    // The label reads options[0], so the list must hold at least one option. A failed expectation
    // does not end the test, and the output is returned even then.
    EXPECT_TRUE(run.exited) << options[0];
    return program.Output();
  }

  // With "-c" the script finds the first argument at sys.argv[1]. A nonzero exit code fails the
  // test with Python's error text, but the output still comes back to the caller.
  std::string Python(const std::string& script, const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"python3", "-c", script};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const ProgramRun run = RunProgram(command, 60000);
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    return run.output;
  }

  // Holds the test's own input and output files, apart from the program's folder, which is reached
  // through program.Path().
  ScopedTestFolder folder;
  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, kMailServerProductName};
};

TEST_F(MailServerCommandLine, EveryOptionOfTheTableIsHandled) {
  UseFallbackServices();
  // The "-smtpsenddirsX" row sends from this folder; with nothing in it, the expected text is
  // "Sent 0 e-mails".
  std::filesystem::create_directories(folder.Join("empty"));
  struct Case {
    // The first string is the option itself, which also labels the trace; the strings after it are
    // its arguments.
    std::vector<std::string> options;
    const char* says;  // in the console of the run; "" for nothing to compare
    bool framework = false;  // the framework's own option, asked before the table
  };
  // Mixed case, as in "-AVSCAN", and trailing text, as in "-exchangeregisterbindings:7", are
  // deliberate: such spellings must reach their row too. An empty expected text matches every
  // console, because find("") returns 0 and not npos.
  const Case cases[] = {
      {{"-iplocator", folder.Join("none.csv")}, ""},
      {{"-AVSCAN"}, "-avscan needs the path to scan"},
      {{"-testvcard"}, ""},
      {{"-testcontactcsv", folder.Join("none.csv")}, "none.csv"},
      {{"-dnsblupdate"}, "-host <host>"},
      {{"-testrar"}, ""},
      {{"-testuserstoredb"}, ""},
      {{"-testemailsecure"}, ""},
      {{"-testmultisub"}, ""},
      {{"-Outbound"}, "No data file found './data/XXR.dat'"},
      {{"-grabattachments"}, "Usage: -grabattachments"},
      {{"-testdnsbl"}, ""},
      {{"-DNSBL"}, ""},
      {{"-testdkim"}, "Usage: -testdkim <folder>"},
      {{"-testuribl"}, ""},
      {{"-exchangesmtpsettings"}, "-exchangesmtpsettings <username> <password> <ExchangeInstance>"},
      {{"-EXCHANGESMTPSETTINGS2"}, "Usage:"},
      // Without an IIS object store every IIS bind fails (-4).
      {{"-smtpsvcgetsmarthost"}, "Get SMTP Svc smarthost failed, error 0xfffffffc"},
      {{"-SMTPSVCSETSMARTHOSTx"}, ""},
      {{"-smtpsenddirsX", "-server", "127.0.0.1", "-dir", folder.Join("empty")}, "Sent 0 e-mails"},
      {{"-smtpsvcsetport"}, "Usage: -smtpsvcsetport <portnumber>\n"},
      {{"-smtpsvcsetport", "0"}, "Usage: -smtpsvcsetport <portnumber>\nERROR: Port should not be zero\n"},
      {{"-exchangeregisterbindings:7"}, ""},
      {{"-exchangestop"}, ""},
      {{"-ExchangeStart"}, ""},
      {{"-exchangeintegrate"}, ""},
      {{"-exchangeunintegrate"}, "Backup of Exchange settings"},
      {{"-exportusers"}, "Usage: -exportusers <csvfile>"},
      {{"-usersexport"}, "Usage: -exportusers <csvfile>"},
      {{"-importusers"}, "Usage: -importusers <csvfile>"},
      {{"-USERSIMPORT"}, "Usage: -importusers <csvfile>"},
      {{"-exportuserwhitelists"}, "Usage: -exportuserwhitelists <csvfile>"},
      {{"-userwhitelistsexport"}, "Usage: -exportuserwhitelists <csvfile>"},
      {{"-importuserwhitelists"}, "Usage: -importuserwhitelists <csvfile>"},
      {{"-userwhitelistsimport"}, "Usage: -importuserwhitelists <csvfile>"},
      {{"-usersvacuum"}, ""},
      {{"-adsi"}, ""},
      {{"-exchangepresent"}, "Exchange registry entries not present:"},
      {{"-mxlookup"}, "Usage: -mxlookup <hostname>", true},
      {{"-testiis"}, ""},
      {{"-testemail"}, ""},
      {{"-testattachimage"}, ""},
      {{"-testhoneypot"}, ""},
      {{"-testgreylist"}, ""},
      {{"-testtnef"}, ""},
      {{"-testdataindex"}, ""},
      {{"-testftp"}, ""},
      {{"-testimage"}, ""},
      {{"-testspamurldownload", "http://127.0.0.1:1/"}, "http://127.0.0.1:1/"},
      {{"-honeypotlistbees"}, ""},
      {{"-honeypotlistglobalbees"}, ""},
      {{"-HoneypotThreshGlobalBees"}, ""},
      {{"-testspamshapetext"}, ""},
      {{"-greylist"}, "could not be read"},
      {{"-testspf"}, ""},
      {{"-testmxlookuperrors"}, ""},
      {{"-testmxlookuplog"}, ""},
      {{"-testmxlookup", "1"}, "MX lookups: 1 asked"},
  };
  // The log is kept from run to run, so the expected count is a running total and not 1 per row.
  // The 38 rows before "-mxlookup" bring it to 38, "-mxlookup" leaves it at 38, and "-testiis"
  // after it must make it 39. A row that logs the line twice or not at all therefore fails at its
  // own place.
  size_t handled = 0;
  for (const Case& item : cases) {
    SCOPED_TRACE(item.options[0]);
    const std::string console = Run(item.options);
    if (!item.framework) handled++;
    EXPECT_EQ(program.CountInLog(kHandledLine), handled) << console;
    EXPECT_NE(console.find(item.says), std::string::npos) << console;
  }
  // A handled option must end the program, so after the whole table no copy of it may be left
  // running.
  EXPECT_TRUE(program.RunningCopies().empty());

  // An option of no row, "-smtpsenddirs" alone and without its folder: a normal start.
  const std::vector<std::string> starts[] = {
      {"-nosuchoption"}, {"-smtpsenddirs"}, {"-smtpsenddirs", "-server", "127.0.0.1"}};
  // Read after the table's runs, so that "Starting..." lines already in the log are not taken for
  // a start made below.
  size_t started = program.CountInLog("Starting...");
  for (const auto& options : starts) {
    SCOPED_TRACE(options.size());
    ASSERT_GT(program.Start(options), 0);
    // The count is raised inside the call, so each start must add a line of its own: from n lines,
    // the three starts wait for n+1, n+2 and n+3.
    EXPECT_TRUE(program.WaitForLog("Starting...", kProgramStartTimeoutMs, ++started)) << program.LogText();
    // A normal start keeps running, so it has to be stopped and waited for before the next set of
    // options is started.
    program.Signal(SIGTERM);
    ChildExit exit;
    EXPECT_TRUE(program.WaitForExit(&exit, 60000));
  }
  // The total has not moved since the table, so none of the three normal starts was logged as a
  // handled option.
  EXPECT_EQ(program.CountInLog(kHandledLine), handled);
}

// The IIS rows on a seeded IIS object store: the smart host read, set (the previous one
// printed) and read again, the bindings replaced by the loopback one, and "-testiis"
// leaving the site as it found it; a store without web site 1 fails "-testiis".
TEST_F(MailServerCommandLine, IISRowsWorkOnTheSeededStore) {
  // The store lies in the program's own data folder, where its runs find it and keep their changes
  // from one command to the next.
  const std::string store = program.Path("data/iis/metabase.iis");
  std::filesystem::create_directories(program.Path("data/iis"));
  ASSERT_TRUE(WriteTestFile(store, kSeededIISStore));
  struct Case {
    std::vector<std::string> options;
    // Compared for equality here, not searched for as in the option table, so the empty text of
    // "-testiis" means that it must print nothing.
    std::string says;
  };
  const Case cases[] = {
      {{"-smtpsvcgetsmarthost"}, "Smarthost (type 2): relay.example.net\n"},
      {{"-smtpsvcsetsmarthost", "mail.site.test"}, "Smarthost (type 2): relay.example.net\n"},
      {{"-smtpsvcgetsmarthost"}, "Smarthost (type 1): mail.site.test\n"},
      {{"-smtpsvcsetport", "2525"}, "-smtpsvcsetport (Port:2525) success\n\tPrevious settings: :25:\n"},
      {{"-smtpsvcsetport", "2526"},
       "-smtpsvcsetport (Port:2526) success\n\tPrevious settings: 127.0.0.1:2525:\n"},
      {{"-testiis"}, ""},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.options[0]);
    ChildExit exit;
    const std::string console = Run(item.options, &exit);
    EXPECT_EQ(exit.code, 0) << console;
    EXPECT_EQ(console, item.says);
  }
  // The test process now opens the same store file, so the final state is read from what the
  // program saved and not from what it printed.
  IISStoreSetPath(store.c_str());
  std::unique_ptr<IISObject> object;
  ASSERT_EQ(IISBindObject("IIS://LocalHost/SmtpSvc/1", &object), kIISOk);
  IISValue value;
  ASSERT_EQ(object->Get("ServerBindings", &value), kIISOk);
  // Equality with a list of one entry shows that each "-smtpsvcsetport" replaced the bindings:
  // neither ":25:" nor port 2525 is left beside 2526.
  EXPECT_EQ(value, IISValue::TextList({"127.0.0.1:2526:"}));
  ASSERT_EQ(object->Get("smarthost", &value), kIISOk);
  EXPECT_EQ(value, IISValue::Text("mail.site.test"));
  // The virtual directory that "-testiis" works with must be gone again after its run.
  EXPECT_EQ(IISBindObject("IIS://LocalHost/W3SVC/1/Root/test", &object), kIISPathNotFound);
  // The path was set for the whole test process; it is taken back because the file belongs to this
  // test's program folder.
  IISStoreSetPath(nullptr);

  // Without web site 1 the virtual directory cannot be made.
  ASSERT_TRUE(WriteTestFile(store, "IIS1.0\nO\tSmtpSvc\tIIsSmtpService\n"));
  ChildExit exit;
  Run({"-testiis"}, &exit);
  // Run has already checked that the program exited, so this failure has to arrive as an exit
  // code.
  EXPECT_EQ(exit.code, 1);
}

// "-exchangestart" and "-exchangestop" drive the mail services installed on the fallback
// back-end (this test binary as their program) in their orders; a manual-start service
// stays as it is, and the Windows names not installed are passed over.
TEST_F(MailServerCommandLine, ExchangeStartAndStopDriveTheMailServices) {
  UseFallbackServices();
  // Set in this process's environment so that child processes inherit it: the services run this
  // test binary, which needs the variable to act as a mail service.
  setenv(kMailServiceChildVariable, "1", 1);
  // Works on the services folder inside the program's data, so the definitions created here are
  // the ones the program's options act on.
  FallbackServiceManager services(program.Path("data/services/").c_str());
  const char* const names[] = {"W3SVC", "SMTPSVC", "POP3SVC"};
  for (const char* name : names) {
    ServiceDefinition definition;
    definition.name = name;
    definition.displayName = name;
    ASSERT_TRUE(GetRunningProgramPath(&definition.programPath));
    // The services run in the program's folder, where the test later reads their common
    // services.log.
    definition.workingFolder = program.Path("");
    // POP3SVC alone is set to manual start; it is the one that "-exchangestart" must leave
    // stopped.
    definition.automaticStart = std::string(name) != "POP3SVC";
    ASSERT_EQ(services.Create(definition), ServiceError::kNone) << name;
  }
  // A failed query is recorded under the service's name, and the state of a fresh ServiceStatus is
  // returned, so the test goes on to its other checks.
  const auto state = [&](const char* name) {
    ServiceStatus status;
    EXPECT_EQ(services.QueryStatus(name, &status), ServiceError::kNone) << name;
    return status.state;
  };
  ChildExit exit;
  Run({"-exchangestart"}, &exit);
  EXPECT_EQ(exit.code, 0);
  // W3SVC was created first, yet SMTPSVC must start first: the order comes from the option and not
  // from the order of creation.
  EXPECT_EQ(ReadTestFile(program.Path("services.log")), "SMTPSVC started\nW3SVC started\n");
  EXPECT_EQ(state("SMTPSVC"), ServiceRunState::kRunning);
  EXPECT_EQ(state("POP3SVC"), ServiceRunState::kStopped);

  Run({"-EXCHANGESTOP"}, &exit);
  EXPECT_EQ(exit.code, 0);
  // The log is not cleared between the two runs, so the two start lines are still expected ahead
  // of the stop lines.
  EXPECT_EQ(ReadTestFile(program.Path("services.log")),
            "SMTPSVC started\nW3SVC started\nSMTPSVC stopped\nW3SVC stopped\n");
  for (const char* name : names) {
    ServiceStatus status;
    ASSERT_EQ(services.QueryStatus(name, &status), ServiceError::kNone) << name;
    EXPECT_EQ(status.state, ServiceRunState::kStopped) << name;
    // Ends a service process that still has an id, so that it does not outlive the test. The check
    // for a positive id is needed because kill() with 0 signals the caller's whole process group.
    if (status.processId > 0) kill(status.processId, SIGKILL);
  }
  unsetenv(kMailServiceChildVariable);
}

// Writes data/XXR.dat with the landed kind-3 writer.
void WriteOutboundFile(ProgramUnderTest& program, const std::string& text) {
  std::filesystem::create_directories(program.Path("data"));
  // The length is passed along with the data, so the content does not depend on a terminating
  // zero.
  CStr content(static_cast<int32_t>(text.size()), text.data());
  ASSERT_GT(CEncryptedFile(program.Path("data/XXR.dat").c_str(), std::make_unique<CXorCipher>()).Write(content, "wb"), 0);
}

// Reads with the same cipher that WriteOutboundFile uses. A file that cannot be read gives
// "<unreadable>", which no expected text equals, so it is not mistaken for an empty file.
std::string ReadOutboundFile(ProgramUnderTest& program) {
  std::unique_ptr<CStr> text = CEncryptedFile(program.Path("data/XXR.dat").c_str(), std::make_unique<CXorCipher>()).Read();
  return text != nullptr ? std::string(text->GetData(), text->GetLength()) : "<unreadable>";
}

TEST_F(MailServerCommandLine, OutboundCleanDropsTheMatchingEntries) {
  // Besides plain "address:number" entries the list holds a domain in mixed case, an entry with an
  // empty address and one without a colon. With "*@spam.test,dave*" bob and carol go, as case is
  // ignored, and so does dave; ":2" goes as well, while ann and "plain" stay.
  const std::string entries = "ann@site.test:3;bob@spam.test:1;:2;carol@Spam.Test:7;dave@site.test:1;plain";
  struct Case {
    std::vector<std::string> options;
    std::string left;
  };
  const Case cases[] = {
      {{"-outbound", "Clean", "*@spam.test"}, entries},   // the command word is exact
      {{"-outbound", "clean"}, entries},                  // no patterns: nothing changes
      {{"-OUTBOUND", "clean", "*@spam.test,dave*"}, "ann@site.test:3;plain"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.options[1]);
    // Written anew for each row, so a row does not depend on what the previous "clean" left.
    WriteOutboundFile(program, entries);
    const std::string before = ReadTestFile(program.Path("data/XXR.dat"));
    ChildExit exit;
    const std::string console = Run(item.options, &exit);
    EXPECT_EQ(exit.code, 0) << console;
    EXPECT_EQ(ReadOutboundFile(program), item.left);
    // The backup must hold the file's bytes from before the run, also for the two rows that leave
    // the entries unchanged.
    EXPECT_EQ(ReadTestFile(program.Path("data/XXR.dat.bak")), before);
  }
  // The data file exists now, so the missing command is what gets reported. The same option in the
  // table test runs without the file and stops at "No data file found".
  const std::string console = Run({"-outbound"});
  EXPECT_NE(console.find("No command specified"), std::string::npos) << console;
}

TEST_F(MailServerCommandLine, UsersRoundTripThroughCsvAndUserFiles) {
  // The names written here contain a comma and double quotes, so they survive only if the program
  // reads and writes CSV quoting as Python does. The second row ends after the name and so brings
  // no alias.
  const std::string csv = folder.Join("users.csv");
  Python("import csv, sys\n"
         "w = csv.writer(open(sys.argv[1], 'w', newline=''))\n"
         "w.writerow(['ann', 'pw-ann', 'ann@site.test', 'Ann, Smith', 'a1@site.test'])\n"
         "w.writerow(['bob', 'pw-bob', 'bob@site.test', 'Bob \"B\" Jones'])\n",
         {csv});
  std::string console = Run({"-importusers", csv});
  EXPECT_NE(console.find("Added 2"), std::string::npos) << console;
  const std::string exported = folder.Join("out.csv");
  Run({"-usersexport", exported});
  // The script leaves out row[1], the password column, and joins the aliases from row[4] on,
  // however many a user has.
  const std::string rows = Python("import csv, sys\n"
                                  "for row in csv.reader(open(sys.argv[1], newline='')):\n"
                                  "  print('|'.join([row[0], row[2], row[3]] + row[4:]))\n",
                                  {exported});
  // The aliases begin with the primary address.
  EXPECT_EQ(rows,
            "ann|ann@site.test|Ann, Smith|ann@site.test|a1@site.test\n"
            "bob|bob@site.test|Bob \"B\" Jones|bob@site.test\n");

  // Out as .user files; a cleared store takes them back.
  const std::string files = folder.Join("userfiles");
  std::filesystem::create_directories(files);
  Run({"-exportusers", "-dir", files});
  // The folder form of the export writes one file per user.
  EXPECT_EQ(CountTestFolderEntries(files), 2);
  // Since "-clear" empties the store first, "Added 2" means that both users came from the files
  // and were not simply still there.
  console = Run({"-importusers", "-clear", "-dir", files});
  EXPECT_NE(console.find("Added 2"), std::string::npos) << console;
  Run({"-exportusers", exported});
  EXPECT_EQ(Python("import csv, sys\nprint(len(list(csv.reader(open(sys.argv[1], newline='')))))\n", {exported}),
            "2\n");
  Run({"-usersvacuum"});

  // While the service runs on the store, the tools that change it refuse.
  ASSERT_GT(program.Start(), 0);
  ASSERT_TRUE(program.WaitForLog("Starting...", kProgramStartTimeoutMs)) << program.LogText();
  // The "-clear" import would empty the store if it were not refused, which makes it the telling
  // row here.
  for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
           {"-importusers", "-clear", csv}, {"-usersvacuum"}, {"-importuserwhitelists", csv}}) {
    SCOPED_TRACE(options[0]);
    ChildExit exit;
    console = Run(options, &exit);
    EXPECT_EQ(exit.code, 1);
    EXPECT_NE(console.find("The user store is in use"), std::string::npos) << console;
  }
  // The refused import must not have removed the database file under the running service.
  EXPECT_TRUE(program.Exists("data/users/email.db"));
  program.Signal(SIGTERM);
  ChildExit exit;
  ASSERT_TRUE(program.WaitForExit(&exit, 60000));
  // Exported after the service has ended: the two rows show that the refused "-clear" took no user
  // away.
  Run({"-exportusers", exported});
  EXPECT_EQ(Python("import csv, sys\nprint(len(list(csv.reader(open(sys.argv[1], newline='')))))\n", {exported}),
            "2\n");
}

TEST_F(MailServerCommandLine, GrabbedAttachmentsEqualWhatPythonExtracts) {
  const std::string store = folder.Join("store");
  const std::string output = folder.Join("grabbed");
  // The output folder is made here, but the store folder is left to the script, whose os.makedirs
  // fails on a folder that already exists.
  std::filesystem::create_directories(output);
  // Three messages: a large binary attachment over several read pieces, a quoted-
  // printable text one, two attachments of one name, one without a name, and one whose
  // name of 5,000 characters no file system takes.
  Python("import sys, os, random\n"
         "from email.message import EmailMessage\n"
         "random.seed(7)\n"
         "os.makedirs(sys.argv[1])\n"
         "def mail(n, subject, parts):\n"
         "  m = EmailMessage()\n"
         "  m['From'] = 'ann@site.test'; m['To'] = 'bob@site.test'; m['Subject'] = subject\n"
         "  m.set_content('see the attachments')\n"
         "  for data, maintype, subtype, name in parts:\n"
         "    kw = {'filename': name} if name else {}\n"
         "    if maintype == 'text':\n"
         "      m.add_attachment(data, subtype=subtype, cte='quoted-printable', **kw)\n"
         "    else:\n"
         "      m.add_attachment(data, maintype=maintype, subtype=subtype, **kw)\n"
         "  open(os.path.join(sys.argv[1], 'm%d.eml' % n), 'wb').write(bytes(m))\n"
         "big = bytes(random.getrandbits(8) for _ in range(400000))\n"
         "mail(1, 'Report: Q1/Q2', [(big, 'application', 'octet-stream', 'data.bin'),\n"
         "                          ('caf\\u00e9 = cr\\u00e8me\\n' * 50, 'text', 'plain', 'notes.txt')])\n"
         "mail(2, 'Report: Q1/Q2', [(b'second copy', 'application', 'octet-stream', 'data.bin'),\n"
         "                          (b'no name here', 'application', 'octet-stream', None)])\n"
         "mail(3, 'Long', [(b'long name', 'application', 'octet-stream', 'n' * 4996 + '.pdf')])\n",
         {store});
  ChildExit exit;
  const std::string console = Run({"-grabattachments", store, output}, &exit);
  EXPECT_EQ(exit.code, 0) << console;
  // Contents are compared and not names, which the program forms itself. A SHA-256 in hex has 64
  // characters, so the cut keeps the hash and drops the file name; sorting makes the order of the
  // files irrelevant.
  const std::string ours = RunCommand("cd '" + output + "' && sha256sum * | cut -c1-64 | sort");
  // get_payload(decode=True) undoes base64 and quoted-printable, so the hashes are those of the
  // original bytes. The final newline of print matches the one that sort leaves.
  const std::string python = Python(
      "import sys, os, hashlib, email\n"
      "from email import policy\n"
      "hashes = []\n"
      "for name in sorted(os.listdir(sys.argv[1])):\n"
      "  m = email.message_from_binary_file(open(os.path.join(sys.argv[1], name), 'rb'), policy=policy.default)\n"
      "  for part in m.iter_attachments():\n"
      "    hashes.append(hashlib.sha256(part.get_payload(decode=True)).hexdigest())\n"
      "print('\\n'.join(sorted(hashes)))\n",
      {store});
  EXPECT_EQ(ours, python) << console;
  // The names: the subject made safe, "_", the attachment's name (a nameless part is
  // named by its type); a taken name gets a free variant.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(output)) names.insert(entry.path().filename().string());
  // The messages carry 2 + 2 + 1 attachments; if the second data.bin had overwritten the first,
  // only four names would be found.
  EXPECT_EQ(names.size(), 5u);
  // In "Report: Q1/Q2" the colon and the slash each become "_" and the blanks stay, which gives
  // "Report_ Q1_Q2".
  EXPECT_EQ(names.count("Report_ Q1_Q2_data.bin"), 1u) << console;
  EXPECT_EQ(names.count("Report_ Q1_Q2_notes.txt"), 1u) << console;
  EXPECT_EQ(names.count("Report_ Q1_Q2_data_0.bin"), 1u) << console;
  EXPECT_EQ(names.count("Report_ Q1_Q2_attachment.bin"), 1u) << console;
  // The long name is shortened within a file name's 255 bytes, its type kept, and said.
  const std::string shortened = "Long_" + std::string(234, 'n') + ".pdf";
  // The shortened name has 5 + 234 + 4 = 243 bytes, and the full one would have had 5 + 4996 + 4 =
  // 5005, the number the console must report.
  EXPECT_EQ(names.count(shortened), 1u) << console;
  EXPECT_NE(console.find(shortened + " (name of 5005 bytes shortened)\n"), std::string::npos) << console;
}

TEST_F(MailServerCommandLine, GreylistIsSavedAgainByteEqual) {
  std::filesystem::create_directories(program.Path("data/greylist"));
  {
    // The inner block ends the life of this object before the program opens the same file.
    CGreylist greylist;
    greylist.SetPath(program.Path("data/greylist/root.dat").c_str());
    auto everyHour = std::make_unique<CSZList>();
    // Fills the list with the 7 * 24 = 168 entries "Sun0" to "Sat23", one for each hour of the
    // week.
    for (const char* day : {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"}) {
      for (int hour = 0; hour < 24; hour++) everyHour->Add((std::string(day) + std::to_string(hour)).c_str());
    }
    ASSERT_EQ(greylist.Configure(1800, 3110400, 18000, 4, std::move(everyHour)), 0);
    // Every third check, 14 of the 40, has an empty sender, so the saved file covers entries with
    // and without one. The answers of Check do not matter here; the calls only fill the table.
    for (int i = 0; i < 40; i++) {
      greylist.Check(("203.0.113." + std::to_string(i)).c_str(), i % 3 == 0 ? "" : "ann@site.test",
                     ("user" + std::to_string(i) + "@example.test").c_str());
    }
    ASSERT_EQ(greylist.Save(), 0);
  }
  const std::string before = ReadTestFile(program.Path("data/greylist/root.dat"));
  // Guards the comparison below: two empty or missing files would be equal as well and prove
  // nothing.
  ASSERT_GT(before.size(), 100u);
  ChildExit exit;
  const std::string console = Run({"-greylist"}, &exit);
  EXPECT_EQ(exit.code, 0) << console;
  // The run loads the greylist and saves it again, so equal bytes mean that nothing was lost,
  // added or reordered on the way.
  EXPECT_EQ(ReadTestFile(program.Path("data/greylist/root.dat")), before);
  EXPECT_TRUE(program.Exists("data/greylist/root.dat.txt"));
}

// One IP record: key (the address in network order) and value (spam count, non-spam
// count, stamp), little-endian.
std::string IpBee(const char* address, int spam, int nonSpam, uint32_t stamp) {
  in_addr parsed{};
  inet_aton(address, &parsed);
  const uint32_t key = parsed.s_addr;
  // The spam count takes bits 0 to 7, the non-spam count bits 8 to 15 and the stamp the upper 16.
  // Counts of 12 and 1 give 0x010C in the low half, stored as 0C 01. Both counts must stay within
  // 0 to 255, or they would run into the next field.
  const uint32_t value = static_cast<uint32_t>(spam) | (static_cast<uint32_t>(nonSpam) << 8) | (stamp << 16);
  std::string record(8, '\0');
  for (int i = 0; i < 4; i++) {
    record[i] = static_cast<char>(key >> (8 * i));
    record[4 + i] = static_cast<char>(value >> (8 * i));
  }
  return record;
}

TEST_F(MailServerCommandLine, HoneypotListingsAndTheGlobalPrune) {
  // The shift by 16 counts time in steps of 65,536 seconds, about 18 hours, so the present moment
  // fits the record's 16 bits.
  const uint32_t stamp = static_cast<uint32_t>(time(nullptr) >> 16);
  // One record for each outcome of the prune: 9 and 0 stays, 3 and 0 has too few spam counts, and
  // 12 and 1 goes for its single non-spam count despite the highest spam count.
  const std::string hive = IpBee("198.51.100.7", 9, 0, stamp) + IpBee("198.51.100.8", 3, 0, stamp) +
                           IpBee("198.51.100.9", 12, 1, stamp);
  // Both hives get the same bytes, so the two listings can be compared with each other, and a
  // prune that touched the wrong hive would show.
  for (const char* where : {"data/hive", "data/hive/global"}) {
    std::filesystem::create_directories(program.Path(where));
    WriteTestFile(program.Path(std::string(where) + "/beesip.dat"), hive);
  }
  Run({"-honeypotlistbees"});
  const std::string local = ReadTestFile(program.Path("data/hive/beesip.dat.txt"));
  // Position 0 means the first line: the record with 12 spam counts leads the listing although it
  // is the last one in the file.
  EXPECT_EQ(local.find("198.51.100.9 12 1 "), 0u) << local;
  EXPECT_NE(local.find("198.51.100.7 9 0 "), std::string::npos) << local;
  EXPECT_NE(local.find("198.51.100.8 3 0 "), std::string::npos) << local;
  // Listing only reads: the hive keeps its bytes, and the text goes into a file beside it.
  EXPECT_EQ(ReadTestFile(program.Path("data/hive/beesip.dat")), hive);

  Run({"-honeypotlistglobalbees"});
  EXPECT_EQ(ReadTestFile(program.Path("data/hive/global/beesip.dat.txt")), local);

  // Only pure spam records with more than four spam counts stay in the global hive.
  Run({"-honeypotthreshglobalbees"});
  // The prune writes the listing again, so this text is the state after it and no longer equals
  // the local one.
  const std::string pruned = ReadTestFile(program.Path("data/hive/global/beesip.dat.txt"));
  EXPECT_EQ(pruned.find("198.51.100.7 9 0 "), 0u) << pruned;
  EXPECT_EQ(pruned.find("198.51.100.8"), std::string::npos) << pruned;
  EXPECT_EQ(pruned.find("198.51.100.9"), std::string::npos) << pruned;
  // One record of 8 bytes is left of the three, 24 bytes, that were written.
  EXPECT_EQ(ReadTestFile(program.Path("data/hive/global/beesip.dat")).size(), 8u);
  // The global prune must leave the local hive with all three of its records.
  EXPECT_EQ(ReadTestFile(program.Path("data/hive/beesip.dat")), hive);
}

}  // namespace
