// Tests of the application's admin verbs: the state verbs and their replies, the
// dispatch to components, the configuration round trip through SETCONFIG and a
// reconfiguration, statistics with a filter, logs, the memory report, multiplexer status
// (also the mixed view) and the CRASH switch.
#include "shared/application/application_admin_verbs.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "shared/app/components/service_result_codes.h"
#include "shared/app/stats/stat_counter.h"
#include "shared/app/stats/statistics_set.h"
#include "shared/application/testing/test_application.h"
#include "shared/base/time/cached_clock.h"
#include "shared/net/multiplexer/multiplexer.h"
#include "shared/net/multiplexer/testing/listener_fixtures.h"
#include "shared/web/admin/service_reply.h"
#include "shared/web/admin/service_server.h"
#include "shared/web/http/http_request.h"

namespace {

// Answers one verb of its own ("<name>HELLO"), 11 for every other.
class CCommandComponent : public CServiceAppComponent {
 public:
  // HandleCommand compares the verb exactly and by case, so a test must pass it in the spelling
  // that it later gives to Act.
  CCommandComponent(const char* name, const char* key, const char* verb)
      : CServiceAppComponent(name, key), verb(verb) {}
  int32_t Configure(CConfig&, CXMLNode*, const char*) override { return 1; }
  int32_t HandleCommand(const char* action, int32_t, CHTTPRequest*, CStr& reply) override {
    // Counted before the verb is compared, so the number tells how often the dispatch asked this
    // component, also when it declined.
    calls++;
    // This code tells the dispatch to go on to the next component; another result here would end
    // the search.
    if (verb != action) return kServiceResultMethodNotFound;
    reply.Append("hello from ");
    reply.Append(GetKeyName());
    return kServiceResultSuccess;
  }
  // The size is returned in bytes while the report prints kilobytes, so 3 * 1024 shows up as
  // kbytes="3". Whatever is appended to items ends up nested inside this component's element.
  int64_t ReportMemory(CStr& items) override {
    if (withItems) items.Append("<item uid=\"cache\" kbytes=\"2\"/>");
    return 3 * 1024;
  }
  std::string verb;
  int calls = 0;
  bool withItems = false;
};

// A multiplexer with a name and no connections, for the status views.
class CNamedMultiplexer : public CMultiplexer {
 public:
  CNamedMultiplexer(const char* name, int32_t count) : CMultiplexer(name, count) {}
  std::unique_ptr<CMultiplexerConnection> CreateConnection() override { return nullptr; }
  int32_t ActivateConnection(CMultiplexerConnection*, CSocketSet*) override { return 0; }
  int32_t OnConnectionError(CMultiplexerConnection*, int32_t, const char*) override { return 1; }
};

// Held as a std::string so that the tests can join it to literals with +.
const std::string kDeclaration = kAdminXmlDeclaration;

TimeValue TenSecondsLater() { return ReadSystemClock() + 10; }
// The cached clock reads its source only every so many calls.
void PumpCachedClock() {
  // Needed after each change of the clock source: until the cache reads again, a request could
  // still see a time taken from the former source.
  for (int i = 0; i < 64; i++) GetCachedTime();
}

class ApplicationAdminVerbsTest : public ApplicationFixture {
 protected:
  // Returns void because the ASSERT macros need that. Files that the application must find at its
  // start have to be written before this call.
  void Start(const char* schemaExtra = nullptr) {
    if (schemaExtra != nullptr) {
      std::string schema = TestSchemaText();
      // Puts the extra section just before the closing tag of the configuration. If the schema
      // text lacked that tag, find would give npos and insert would throw std::out_of_range.
      schema.insert(schema.find("  </config>"), schemaExtra);
      ASSERT_TRUE(WriteTestFile(folder.Join("testprog.cfgml"), schema));
    }
    MakeApplication();
    // The verbs object is built on a reference to the application, so the application has to exist
    // and be initialised first.
    ASSERT_NE(application->Initialise(), 0);
    verbs = std::make_unique<CApplicationAdminVerbs>(*application);
  }

  // Runs the action with the request target (and body); the result code, reply in `text`.
  int32_t Act(const char* action, const std::string& target = "/service",
              const std::string& body = "") {
    std::string raw = (body.empty() ? "GET " : "POST ") + target + " HTTP/1.1\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n";
    // Taken before the body is appended, so it counts the request line, the header and the blank
    // line only. For a GET of "/service" without a body that is 23 + 21 = 44 bytes, which is then
    // also the whole request.
    const int32_t head = static_cast<int32_t>(raw.size());
    raw += body;
    requestText.SetBytes(static_cast<int32_t>(raw.size()), raw.data());
    request.Load(0, "127.0.0.1", head, &requestText, nullptr);
    CServiceReply reply;
    const int32_t result = verbs->HandleAdminAction(action, 1, &request, reply);
    // Copied by length, not up to a terminator. An empty reply empties the text as well, so no
    // check can pass on what an earlier call left behind.
    text.assign(reply.text.GetTextOrEmpty(), static_cast<size_t>(reply.text.GetLength()));
    return result;
  }

  // A member of the derived fixture, so it is destroyed before the application in the base class
  // that it refers to.
  std::unique_ptr<CApplicationAdminVerbs> verbs;
  CStr requestText;
  CHTTPRequest request;
  std::string text;
};

TEST_F(ApplicationAdminVerbsTest, StateVerbsAnswerTheStateTheyFind) {
  Start();
  struct Step {
    const char* action;
    const char* status;
  };
  // One application goes through all the steps, so their order matters. A verb that starts a
  // change answers with the change: PAUSE gives PAUSING and the next GETSTATUS gives PAUSED. A
  // verb that finds its goal reached answers with that state, as the second PAUSE does. After
  // STOP, neither PAUSE nor CONTINUE leads out of STOPPING. The mixed spellings show that case
  // does not count.
  const Step steps[] = {
      {"GETSTATUS", "RUNNING"},   {"continue", "RUNNING"},  {"PAUSE", "PAUSING"},
      {"GetStatus", "PAUSED"},    {"PAUSE", "PAUSED"},      {"CONTINUE", "STARTING"},
      {"GETSTATUS", "RUNNING"},   {"STOP", "STOPPED"},      {"GETSTATUS", "STOPPING"},
      {"PAUSE", "STOPPING"},      {"CONTINUE", "STOPPING"}, {"STOP", "STOPPED"},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(Act(step.action), kServiceResultSuccess) << step.action;
    EXPECT_EQ(text, kDeclaration + "<STATUS>" + step.status + "</STATUS>") << step.action;
  }
  EXPECT_EQ(application->IsRunning(), 0);
  EXPECT_EQ(one.stopped, 1);  // STOP stopped the components
  // After a stop request the statistics are no longer given out.
  EXPECT_EQ(Act("GETSTATISTICS"), kServiceResultSuccess);
  // The result is still success, so a caller can tell the refusal only by the empty reply.
  EXPECT_EQ(text, "");
}

TEST_F(ApplicationAdminVerbsTest, StopOfAServiceIsLeftToTheServiceManager) {
  Start();
  application->SetRunningAsServiceFlag(1);
  EXPECT_EQ(Act("STOP"), kServiceResultSuccess);
  // The refusal is reported in the status text, not in the result code, and the application keeps
  // running.
  EXPECT_EQ(text, kDeclaration + "<STATUS>FUNCTION DISABLED</STATUS>");
  EXPECT_EQ(application->IsRunning(), 1);
  // Put back so that the teardown does not work on an application that counts as a service.
  application->SetRunningAsServiceFlag(0);
}

TEST_F(ApplicationAdminVerbsTest, OtherActionsGoToComponentsInOrderUntilOneAnswers) {
  Start();
  // The application owns the component from here on; the plain pointer is kept only to read its
  // counter and stays valid while the component is registered.
  auto* first = static_cast<CCommandComponent*>(
      application->AddComponent(std::make_unique<CCommandComponent>("A", "a", "FIRSTVERB")));
  auto* second = static_cast<CCommandComponent*>(
      application->AddComponent(std::make_unique<CCommandComponent>("B", "b", "SECONDVERB")));
  EXPECT_EQ(Act("SECONDVERB"), kServiceResultSuccess);
  EXPECT_EQ(text, "hello from b");
  EXPECT_EQ(Act("FIRSTVERB"), kServiceResultSuccess);
  EXPECT_EQ(text, "hello from a");
  EXPECT_EQ(second->calls, 1);  // the first answered; the second was not asked
  EXPECT_EQ(Act("NOSUCHVERB"), kServiceResultMethodNotFound);
  // The first component was asked for SECONDVERB, FIRSTVERB and NOSUCHVERB, which makes 3. The
  // second was not reached for FIRSTVERB, which leaves 2.
  EXPECT_EQ(first->calls, 3);
  EXPECT_EQ(second->calls, 2);
}

TEST_F(ApplicationAdminVerbsTest, CrashIsAnUnknownActionUnlessSwitchedOn) {
  Start();
  // While the switch is off, the reply is the same as for a verb that nobody knows, so it does not
  // show that the verb exists.
  EXPECT_EQ(Act("CRASH"), kServiceResultMethodNotFound);
  EXPECT_FALSE(verbs->IsCrashVerbEnabled());
}

TEST_F(ApplicationAdminVerbsTest, CrashEndsTheProcessWhenSwitchedOn) {
  // Declares the switch with the default "no". Having the parameter in the schema is therefore not
  // enough; a configuration file must set it to yes.
  Start(R"xml(    <section uid="service" name="Service">
      <parameter uid="allowcrash" name="allowcrash"><type>flag</type><default>no</default></parameter>
    </section>
)xml");
  EXPECT_FALSE(verbs->IsCrashVerbEnabled());
  ASSERT_TRUE(WriteTestFile(folder.Join("testprog.cfg"), "[Service]\nallowcrash=yes\n"));
  ASSERT_EQ(application->LoadConfigFile(folder.Join("testprog.cfg").c_str()), 0);
  // The same verbs object now gives the other answer, so the switch follows the loaded settings
  // and is not fixed when the object is made.
  EXPECT_TRUE(verbs->IsCrashVerbEnabled());
  // In this style the child process runs the test binary anew up to the death statement instead of
  // going on from a bare fork, which matters when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The verb runs in the child only, so the process that runs the tests lives on. The lower case
  // spelling is accepted here too.
  EXPECT_DEATH(Act("crash"), "");
}

TEST_F(ApplicationAdminVerbsTest, ConfigurationRoundTripThroughSetConfig) {
  // Written before Start, so that the first reading of the settings already finds this level.
  ASSERT_TRUE(WriteTestFile(folder.Join("testprog.cfg"), "[Default]\nloglevel=Full\n"));
  Start();
  EXPECT_EQ(Act("GETCONFIG"), kServiceResultSuccess);
  // Searching backwards from position 0 can match only at the start, so this checks a prefix
  // without scanning the rest of the text.
  EXPECT_EQ(text.rfind(kDeclaration + "<CONFIG>", 0), 0U);
  EXPECT_NE(text.find("loglevel=Full"), std::string::npos);
  // The closing tag has 9 characters.
  EXPECT_EQ(text.substr(text.size() - 9), "</CONFIG>");

  // A copy younger than the settings read is up to date; an older one is not. The clock
  // moves ten seconds on, so that a copy one second old is younger than the read.
  SetCachedClockSource(&TenSecondsLater);
  PumpCachedClock();
  EXPECT_EQ(Act("GETCONFIG", "/service?ifmodifiedsince=-1"), kServiceResultNotModified);
  EXPECT_EQ(text, "");
  // The source is set for the whole process, so it has to be reset here or later tests would run
  // with the shifted clock.
  SetCachedClockSource(nullptr);
  PumpCachedClock();
  EXPECT_EQ(Act("GETCONFIG", "/service?ifmodifiedsince=-100000"), kServiceResultSuccess);
  EXPECT_NE(text.find("<CONFIG>"), std::string::npos);

  // Bodies without a usable text change nothing.
  for (const char* body : {"", "no markers", "<CONFIG></CONFIG>", "<CONFIG>[Default]"}) {
    // The four bodies are empty, without markers, with nothing between the markers, and without
    // the closing marker. All are answered with success, so only the pending flag shows that
    // nothing was taken over.
    EXPECT_EQ(Act("SETCONFIG", "/service", body), kServiceResultSuccess) << body;
    EXPECT_EQ(application->IsReconfigurePending(), 0) << body;
  }
  // The text is taken from the first opening marker to the first closing one: the leading x and
  // the second pair are dropped.
  EXPECT_EQ(Act("SETCONFIG", "/service",
                "x<CONFIG>[Default]\nloglevel=Debug\n</CONFIG><CONFIG>ignored</CONFIG>"),
            kServiceResultSuccess);
  EXPECT_EQ(text, "");
  // SETCONFIG only asks for the change. The new settings take effect when Reconfigure runs, which
  // in this test has to be called by hand.
  EXPECT_EQ(application->IsReconfigurePending(), 1);
  EXPECT_EQ(application->Reconfigure(), 1);
  // Configured once by Initialise and once by Reconfigure.
  EXPECT_EQ(one.configured, 2);
  EXPECT_EQ(Act("GETCONFIG"), kServiceResultSuccess);
  EXPECT_NE(text.find("loglevel=Debug"), std::string::npos);
  EXPECT_EQ(text.find("ignored"), std::string::npos);
  EXPECT_NE(ReadTestFile(folder.Join("testprog.cfg")).find("loglevel=Debug"), std::string::npos);
}

TEST_F(ApplicationAdminVerbsTest, StatisticsFilterIsSortedAndUnique) {
  Start();
  CStatisticsSet* statistics = application->GetStatistics();
  ASSERT_NE(statistics, nullptr);
  CStatCounter* counter = nullptr;
  // The one pointer is reused for each counter, so every Add must come before the next lookup. The
  // counters are made out of alphabetical order on purpose, as otherwise the sorting would not
  // show.
  ASSERT_EQ(statistics->GetCounter(kStatKindSingle, "beta", &counter), 0);
  counter->Add(2);
  ASSERT_EQ(statistics->GetCounter(kStatKindSingle, "alpha", &counter), 0);
  counter->Add(1);
  ASSERT_EQ(statistics->GetCounter(kStatKindSingle, "gamma", &counter), 0);

  // Both + and %20 decode to a blank, so the filter holds beta, alpha, beta. The reply must give
  // alpha, then beta, each once.
  EXPECT_EQ(Act("GETSTATISTICS", "/service?filter=beta+alpha%20beta"), kServiceResultSuccess);
  EXPECT_EQ(text.rfind(kDeclaration + "<statistics  time=", 0), 0U);
  const size_t alpha = text.find("<stat name=\"alpha\" value=\"1\"/>\n");
  const size_t beta = text.find("<stat name=\"beta\" value=\"2\"/>\n");
  ASSERT_NE(alpha, std::string::npos);
  ASSERT_NE(beta, std::string::npos);
  EXPECT_LT(alpha, beta);
  // The name attribute starts 6 characters into the element found above, so a search from 12 on
  // skips it and could meet only a second entry.
  EXPECT_EQ(text.find("name=\"beta\"", beta + 12), std::string::npos);
  EXPECT_EQ(text.find("gamma"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 13), "</statistics>");

  EXPECT_EQ(Act("GETSTATISTICS"), kServiceResultSuccess);
  // gamma was never added to, yet it is listed: a counter appears from the moment it is created.
  EXPECT_NE(text.find("gamma"), std::string::npos);
}

TEST_F(ApplicationAdminVerbsTest, LogIsSentEscapedAndCleared) {
  Start();
  for (int i = 0; i < 60; i++) {
    application->GetLog()->Printf(kLogKindMessage, kLogLevelGeneral, "line %d <&>", i);
  }
  // Brings the buffered lines out before the log is read back; without it the newest lines could
  // be missing from the reply.
  application->GetLog()->Flush(true);
  EXPECT_EQ(Act("GETLOG", "/service?lines=0"), kServiceResultSuccess);
  EXPECT_EQ(text.rfind(kDeclaration + "<log><data>", 0), 0U);
  EXPECT_NE(text.find("line 59 &lt;&amp;&gt;"), std::string::npos);
  EXPECT_EQ(text.find("<&>"), std::string::npos);
  EXPECT_EQ(text.find("line 9 "), std::string::npos);  // only the last 50 lines
  EXPECT_NE(text.find("line 10 "), std::string::npos);

  // An unknown log name is an error and clears nothing.
  EXPECT_EQ(Act("CLEARLOG", "/service?log=nosuchlog"), kServiceResultFileNotFound);
  EXPECT_EQ(Act("GETLOG", "/service?lines=5"), kServiceResultSuccess);
  EXPECT_NE(text.find("line 59"), std::string::npos);

  // This name stands for the log that GETLOG reads when no name is given, as the next two checks
  // show.
  EXPECT_EQ(Act("CLEARLOG", "/service?log=application"), kServiceResultSuccess);
  EXPECT_EQ(Act("GETLOG", "/service?lines=5"), kServiceResultSuccess);
  EXPECT_EQ(text.find("line 59"), std::string::npos);
}

TEST_F(ApplicationAdminVerbsTest, MemoryReportListsComponentsAndTheEndpoint) {
  Start();
  auto* withItems = static_cast<CCommandComponent*>(
      application->AddComponent(std::make_unique<CCommandComponent>("A", "a", "")));
  withItems->withItems = true;
  EXPECT_EQ(Act("GETMEMUSAGE"), kServiceResultSuccess);
  EXPECT_EQ(text.rfind(kDeclaration + "<memory kbytes=\"", 0), 0U);
  // Components without items get an empty element.
  EXPECT_NE(text.find("<comp uid=\"one\" kbytes=\"0\"/><comp uid=\"two\" kbytes=\"0\"/>"),
            std::string::npos);
  EXPECT_NE(text.find("<comp uid=\"a\" kbytes=\"3\"><item uid=\"cache\" kbytes=\"2\"/></comp>\r\n"),
            std::string::npos);
  // The service server comes after the added components, and the iplocator item stands directly
  // under the memory element because it belongs to no component.
  EXPECT_NE(text.find("<comp uid=\"serviceserver\" kbytes=\"0\"/><item uid=\"iplocator\" kbytes=\"19\"/>"
                      "</memory>"),
            std::string::npos);
}

TEST_F(ApplicationAdminVerbsTest, MultiplexerStatusWholeNamedAndMixed) {
  Start();
  CNamedMultiplexer smtp("SMTP", 4);
  CNamedMultiplexer pop("POP3", 2);
  // The application gets the addresses of local objects, but it belongs to the fixture and
  // outlives them. That is why the listeners are registered anew at the end of the test.
  application->AddListener(&smtp);
  application->AddListener(&pop);

  EXPECT_EQ(Act("GETMUXSTATUS"), kServiceResultSuccess);
  EXPECT_EQ(text.rfind(kDeclaration + "<service status=\"running\">\r\n", 0), 0U);
  EXPECT_NE(text.find("name=\"SMTP\""), std::string::npos);
  EXPECT_NE(text.find("name=\"POP3\""), std::string::npos);

  // Names are compared without regard to case.
  EXPECT_EQ(Act("GETMUXSTATUS", "/service?name=smtp"), kServiceResultSuccess);
  EXPECT_NE(text.find("name=\"SMTP\""), std::string::npos);
  EXPECT_EQ(text.find("name=\"POP3\""), std::string::npos);

  EXPECT_EQ(Act("GETMUXSTATUS", "/service?name=smtp+pop3"), kServiceResultSuccess);
  // Several names give one combined entry in place of single ones: 4 + 2 = 6 sockets, and the
  // names SMTP and POP3 no longer appear.
  EXPECT_NE(text.find("<multiplexer type=\"mixed\" name=\"Mixed\"><connections sockets=\"6\" "
                      "created=\"0\" active=\"0\"></connections></multiplexer></service>"),
            std::string::npos);
  EXPECT_EQ(text.find("name=\"SMTP\""), std::string::npos);

  EXPECT_EQ(Act("GETMUXSTATUS", "/service?name=imap+web"), kServiceResultSuccess);
  // When no name matches, there is no mixed entry with zeros but an empty service element.
  EXPECT_EQ(text, kDeclaration + "<service status=\"running\">\r\n</service>");

  // Only servers are listed in the server status.
  EXPECT_EQ(Act("GETSERVERSTATUS"), kServiceResultSuccess);
  EXPECT_EQ(text, kDeclaration + "<service status=\"running\">\r\n</service>");
  CServiceServer web(FreeLoopbackPort(), nullptr);
  web.SetHost("127.0.0.1");
  ASSERT_EQ(web.StartListening(), 0);
  application->AddListener(&web);
  // The %s marks the only part of the server entry that differs between the two checks below; the
  // port is the one the server really got.
  const std::string server = "<server name=\"ServiceServer\"><port type=\"standard\" number=\"" +
                             std::to_string(web.GetBoundPort()) + "\" host=\"127.0.0.1\" status=\"%s\"/>\r\n"
                             "<port type=\"ssl\" status=\"disabled\"/>\r\n</server>\r\n</service>";
  EXPECT_EQ(Act("GETSERVERSTATUS"), kServiceResultSuccess);
  EXPECT_EQ(text, kDeclaration + "<service status=\"running\">\r\n" +
                      std::regex_replace(server, std::regex("%s"), "listen"));
  // Pausing changes two places in the reply, the state of the service and that of the standard
  // port, while the ssl port stays disabled.
  application->Pause();
  EXPECT_EQ(Act("GETSERVERSTATUS"), kServiceResultSuccess);
  EXPECT_EQ(text, kDeclaration + "<service status=\"paused\">\r\n" +
                      std::regex_replace(server, std::regex("%s"), "paused"));
  application->RegisterListeners();  // forget the multiplexers of this scope
}

}  // namespace
