// Tests of CServiceAppComponent through a small derived component driven the way the
// application drives its components: configured from a real configuration and schema,
// given the statistics set, started, asked admin verbs, offered idle time and asked for
// its memory report; and the defaults a component that overrides nothing answers with.
#include "shared/app/components/service_app_component.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <cstring>
#include <string>

#include "shared/app/components/service_result_codes.h"
#include "shared/app/config/config.h"
#include "shared/app/stats/statistics_set.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/logs/log_folder.h"
#include "shared/storage/xml/xml_document.h"

namespace {

// Answers PING (counted in "GreeterPings") with its configured greeting and SECRET only
// to authenticated requests; takes idle offers while it has queued work.
class CGreeterComponent : public CServiceAppComponent {
 public:
  // Takes two small components through the calls an application makes and checks what each call
  // returns or leaves behind. SetUpComponent fixes the order: configure, hand over the statistics
  // set, register counters, then start if enabled. After that the tests send verbs through
  // HandleBrowseCommand or directly to HandleCommand, offer idle time and compare memory figures.
  // The fixture's schema and statistics set are shared by the components of a test and outlive
  // them, since the components are locals of the test body.
  CGreeterComponent() : CServiceAppComponent("Greeter", "greeter") {}

  int32_t Configure(CConfig& configuration, CXMLNode* schemaRoot,
                    const char* /*section*/) override {
    // The setting is addressed by the uids of its section and parameter; the two -1 mean that it
    // has no index. Without a configured value the schema's default is stored.
    configuration.GetString(schemaRoot, "greeter:greeting", greeting, nullptr, -1, -1);
    return 1;
  }
  void RegisterStatistics() override {
    // The set fills in pings and keeps the counter, so the component must not delete it.
    // SetStatisticsSet has to come first, because the set is used here without a null check.
    GetStatisticsSet()->GetCounter(kStatKindComposite, "GreeterPings", &pings);
  }
  void Start() override { started = true; }
  int32_t HandleCommand(const char* action, int32_t authenticated, CHTTPRequest* request,
                        CStr& reply) override {
    if (strcasecmp(action, "PING") == 0) {
      // The pointer is null until RegisterStatistics has run; PING then still answers but counts
      // nothing.
      if (pings != nullptr) pings->Add(1);
      reply.AppendCStr(greeting);
      return kServiceResultSuccess;
    }
    if (strcasecmp(action, "SECRET") == 0) {
      // Refuses before anything is appended, so the caller's reply stays as it was.
      if (authenticated == 0) return kServiceResultNotAuthorized;
      reply.Append("s3cret");
      return kServiceResultSuccess;
    }
    // Verbs not known here go to the base class, whose answer of method not found lets the next
    // component be asked.
    return CServiceAppComponent::HandleCommand(action, authenticated, request, reply);
  }
  int32_t OnIdle(int32_t /*idlePasses*/) override {
    // Each accepted offer does one unit of work. With queuedWork at 2 the answers are 1, 1 and
    // then 0.
    if (queuedWork == 0) return 0;
    --queuedWork;
    return 1;
  }
  int64_t ReportMemory(CStr& items) override {
    // Capacity is counted rather than length, because the whole buffer is held in memory.
    int64_t greetingBytes = greeting.GetCapacity();
    items.AppendFormat("<item name=\"greeting\" bytes=\"%lld\"/>",
                       static_cast<long long>(greetingBytes));
    // sizeof covers the object with its CStr members, but not the text buffers they point to;
    // those come from the base figure and greetingBytes.
    return GetBaseMemoryUsage() + int64_t{sizeof(*this)} + greetingBytes;
  }

  CStr greeting;
  CStatCounter* pings = nullptr;
  bool started = false;
  int queuedWork = 0;
};

// Overrides only what every concrete component must provide.
class CPlainComponent : public CServiceAppComponent {
 public:
  CPlainComponent() : CServiceAppComponent("Plain", "plain") {}
  int32_t Configure(CConfig&, CXMLNode*, const char*) override { return 1; }
  int64_t ReportMemory(CStr& /*items*/) override { return GetBaseMemoryUsage(); }
};

// The uids are what code uses, as in "greeter:greeting", while the names are what stands in the
// settings text, as in "[Greeter]" and "Greeting=". Both parameters have defaults, so an empty
// configuration gives an enabled component that greets with "hello".
constexpr char kServiceSchema[] = R"(<configdescriptor><config>
  <section uid="greeter" name="Greeter">
    <parameter uid="mainswitch" name="MainSwitch"><type>flag</type><default>true</default></parameter>
    <parameter uid="greeting" name="Greeting"><type>text</type><default>hello</default></parameter>
  </section>
</config></configdescriptor>)";

class ServiceAppComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.IsValid());
    SetLogFolder(folder.Path().c_str());
    ASSERT_EQ(schema.Parse(static_cast<int32_t>(std::strlen(kServiceSchema)), kServiceSchema), 0);
  }
  // Resets the log folder while the test folder still exists; the fixture's members are destroyed
  // only afterwards.
  void TearDown() override { SetLogFolder(nullptr); }

  // The application's set-up of one component: configure, statistics, start when
  // runnable.
  void SetUpComponent(CServiceAppComponent& component, const char* settings) {
    // The configuration lives only for this call, so a component must copy what it needs, as the
    // greeter does into greeting.
    CConfig configuration;
    if (*settings != 0) {
      // A failed ASSERT leaves only this helper, not the calling test, which is why a test checks
      // the result before relying on it.
      ASSERT_EQ(configuration.SetText(settings), 0);
    }
    component.ResetLog();
    // Must precede the IsEnabled check below, since the main switch is read from the configuration
    // here.
    ASSERT_EQ(component.ConfigureComponent(configuration, schema.root.get()), 1);
    // Must precede RegisterStatistics, which fetches its counters from this set.
    component.SetStatisticsSet(&statistics);
    component.RegisterStatistics();
    if (component.IsEnabled()) component.Start();
  }

  ScopedTestFolder folder;
  CXMLDocument schema;
  CStatisticsSet statistics;
};

TEST_F(ServiceAppComponentTest, ConfiguredComponentCountsTheVerbsItAnswers) {
  ASSERT_EQ(statistics.Open(folder.Path().c_str(), "email"), 0);
  CGreeterComponent greeter;
  SetUpComponent(greeter, "[Greeter]\r\nGreeting=good morning\r\n");
  ASSERT_TRUE(greeter.started);
  ASSERT_NE(greeter.pings, nullptr);

  for (int i = 0; i < 3; ++i) {
    CStr reply;
    // No browse settings were given, so the verb goes straight on to the component's own
    // HandleCommand.
    EXPECT_EQ(greeter.HandleBrowseCommand("PING", 1, nullptr, reply), kServiceResultSuccess);
    EXPECT_STREQ(reply.GetTextOrEmpty(), "good morning");
  }
  // The counter lives in the set under its lower-case name.
  CStatCounter* counter = statistics.FindCounter("greeterpings");
  // Comparing the pointers proves that the component and the set share one counter, not two with
  // equal values.
  ASSERT_EQ(counter, greeter.pings);
  EXPECT_EQ(counter->Get(), 3);
}

TEST_F(ServiceAppComponentTest, SchemaDefaultAppliesAndSwitchedOffComponentIsNotStarted) {
  CGreeterComponent defaults;
  // The empty text skips SetText, so every value comes from the schema.
  SetUpComponent(defaults, "");
  EXPECT_TRUE(defaults.started);
  EXPECT_STREQ(defaults.greeting.GetTextOrEmpty(), "hello");

  CGreeterComponent off;
  SetUpComponent(off, "[Greeter]\r\nMainSwitch=off\r\nGreeting=unused\r\n");
  // "off" is accepted as a false value for a parameter of type flag.
  EXPECT_FALSE(off.IsEnabled());
  EXPECT_FALSE(off.started);
  EXPECT_STREQ(off.greeting.GetTextOrEmpty(), "");  // Configure was not called
}

TEST_F(ServiceAppComponentTest, VerbsNobodyKnowsAnswerMethodNotFoundAndLeaveTheReply) {
  CGreeterComponent greeter;
  SetUpComponent(greeter, "");
  CPlainComponent plain;
  SetUpComponent(plain, "");
  // The rows cover a verb in another case, a verb that depends on authentication, an empty action,
  // and "DIRBROWSE" sent to a component without a browse root, where it is as unknown as any other
  // verb.
  struct Case {
    CServiceAppComponent* component;
    const char* action;
    int32_t authenticated;
    int32_t result;
    const char* reply;
  } cases[] = {
      {&greeter, "PING", 0, kServiceResultSuccess, "hello"},
      {&greeter, "ping", 1, kServiceResultSuccess, "hello"},
      {&greeter, "SECRET", 0, kServiceResultNotAuthorized, ""},
      {&greeter, "SECRET", 1, kServiceResultSuccess, "s3cret"},
      {&greeter, "GETCONFIG", 1, kServiceResultMethodNotFound, ""},
      {&greeter, "", 1, kServiceResultMethodNotFound, ""},
      {&plain, "PING", 1, kServiceResultMethodNotFound, ""},
      {&plain, "DIRBROWSE", 1, kServiceResultMethodNotFound, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.component->GetKeyName()) + " " + c.action);
    CStr reply;
    EXPECT_EQ(c.component->HandleBrowseCommand(c.action, c.authenticated, nullptr, reply),
              c.result);
    EXPECT_STREQ(reply.GetTextOrEmpty(), c.reply);
    // Starts with text in it to show that an unknown verb neither clears nor extends the reply. A
    // known verb appends, so its result would be "kepthello" and is not compared here.
    CStr direct("kept");
    EXPECT_EQ(c.component->HandleCommand(c.action, c.authenticated, nullptr, direct), c.result);
    if (c.result == kServiceResultMethodNotFound) {
      EXPECT_STREQ(direct.GetTextOrEmpty(), "kept");
    }
  }

  // A component offering remote browsing still hands its own verbs on.
  plain.SetBrowseSettings("./webui", "./mywebui", nullptr, "*.tmpl,*.css", nullptr);
  greeter.SetBrowseSettings("./webui", "./mywebui", nullptr, "*.tmpl,*.css", nullptr);
  CStr reply;
  EXPECT_EQ(plain.HandleBrowseCommand("PING", 1, nullptr, reply), kServiceResultMethodNotFound);
  // Uses the same reply as the call before; the comparison with "hello" therefore also shows that
  // plain left it empty.
  EXPECT_EQ(greeter.HandleBrowseCommand("PING", 1, nullptr, reply), kServiceResultSuccess);
  EXPECT_STREQ(reply.GetTextOrEmpty(), "hello");
}

TEST_F(ServiceAppComponentTest, IdleOffersAreTakenOnlyWhileThereIsWork) {
  CPlainComponent plain;
  // The default takes no idle offers.
  EXPECT_EQ(plain.OnIdle(6), 0);

  CGreeterComponent greeter;
  greeter.queuedWork = 2;
  EXPECT_NE(greeter.OnIdle(6), 0);
  EXPECT_NE(greeter.OnIdle(7), 0);
  EXPECT_EQ(greeter.OnIdle(8), 0);
}

TEST_F(ServiceAppComponentTest, BaseMemoryCountsBrowseTextsAndHiddenPaths) {
  CPlainComponent plain;
  CStr items;
  EXPECT_EQ(plain.GetBaseMemoryUsage(), 0);
  EXPECT_EQ(plain.ReportMemory(items), 0);

  // The web user interface's browse settings: 7 + 9 + 0 + 12 + 13 bytes.
  plain.SetBrowseSettings("./webui", "./mywebui", nullptr, "*.tmpl,*.css", "*.asp*,*.php*");
  // Only the characters are counted, not the terminators: with those the four texts would come to
  // 45.
  EXPECT_EQ(plain.GetBaseMemoryUsage(), 41);

  auto hidden = std::make_unique<CXSZList>();
  hidden->AddCopy("./webui/old.tmpl");
  // The list is moved in, so the component owns it from here on.
  plain.SetHiddenPaths(std::move(hidden));
  int64_t withHidden = plain.GetBaseMemoryUsage();
  // "./webui/old.tmpl" has 16 characters. The check is a lower bound because the list may need
  // memory beyond its text.
  EXPECT_GE(withHidden, 41 + 16);

  // Cleared texts count nothing again; the hidden paths stay counted while loaded.
  plain.SetBrowseSettings(nullptr, "", nullptr, nullptr, nullptr);
  // A null and an empty text both count as nothing, so exactly the 41 bytes disappear.
  EXPECT_EQ(plain.GetBaseMemoryUsage(), withHidden - 41);
  // Passing null drops the list, which brings the figure back to zero.
  plain.SetHiddenPaths(nullptr);
  EXPECT_EQ(plain.GetBaseMemoryUsage(), 0);
}

TEST_F(ServiceAppComponentTest, MemoryReportAddsTheComponentsOwnFigureAndItems) {
  CGreeterComponent greeter;
  SetUpComponent(greeter, "");
  greeter.SetBrowseSettings("./webui", nullptr, nullptr, nullptr, nullptr);
  CStr items;
  int64_t bytes = greeter.ReportMemory(items);
  // The 7 is the length of "./webui", the only browse text set here.
  EXPECT_EQ(bytes, 7 + int64_t{sizeof(CGreeterComponent)} + greeter.greeting.GetCapacity());
  EXPECT_NE(items.Find("<item name=\"greeting\""), nullptr);
}

TEST_F(ServiceAppComponentTest, BrowseSettingsAreCopiesWithForwardSlashes) {
  CPlainComponent plain;
  EXPECT_EQ(plain.GetBrowseRoot(), nullptr);
  // A writable array, so that changing it after the call can show whether the component kept a
  // copy or the pointer.
  char root[] = ".\\webui\\";
  plain.SetBrowseSettings(root, ".\\mywebui", "*\\webfolder*.tmpl", "a\\*.tmpl", "b\\*.asp");
  root[0] = 'X';
  // The separators are turned round and the trailing one is kept.
  EXPECT_STREQ(plain.GetBrowseRoot(), "./webui/");
  EXPECT_STREQ(plain.GetOverlayFolder(), "./mywebui");
  EXPECT_STREQ(plain.GetFolderPattern(), "*/webfolder*.tmpl");
  EXPECT_STREQ(plain.GetIncludePatterns(), "a/*.tmpl");
  EXPECT_STREQ(plain.GetExcludePatterns(), "b/*.asp");

  // An empty root would be a prefix of every path: it counts as no root.
  plain.SetBrowseSettings("", "", nullptr, nullptr, nullptr);
  EXPECT_EQ(plain.GetBrowseRoot(), nullptr);
  EXPECT_EQ(plain.GetOverlayFolder(), nullptr);
  // The folder pattern set earlier is gone: each call replaces all five settings, and a null
  // clears its own.
  EXPECT_EQ(plain.GetFolderPattern(), nullptr);
}

TEST_F(ServiceAppComponentTest, ComponentThatOverridesNothingExposesNothing) {
  CPlainComponent plain;
  EXPECT_EQ(plain.GetOwner(), nullptr);
  EXPECT_EQ(plain.GetStoreCount(), 0);
  // Asking for a store at index 0 when there are none gives null.
  EXPECT_EQ(plain.GetStore(0), nullptr);
  EXPECT_EQ(plain.GetNDRSettings(), nullptr);
  EXPECT_EQ(plain.GetHiddenPaths(), nullptr);
  plain.SetFileCacheUpdater(nullptr);
  // Stop is accepted on a component that was never configured or started.
  plain.Stop();
  EXPECT_EQ(plain.GetState(), 0);
}

}  // namespace
