// Tests of CAppComponent: the main switch read through a real configuration and schema,
// the state word, the log the component makes and replaces, and the hook defaults.
#include "shared/app/components/app_component.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "shared/app/config/config.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/logs/locked_log_file.h"
#include "shared/storage/logs/log_folder.h"
#include "shared/storage/xml/xml_document.h"

namespace {

// A component that records what the application's set-up did to it.
class CRecordingComponent : public CAppComponent {
 public:
  CRecordingComponent(const char* displayName, const char* keyName)
      : CAppComponent(displayName, keyName) {}

  // Reached only through ConfigureComponent's "on" branch. The count shows that the branch was
  // taken, and the null test shows that no section name was handed down.
  int32_t Configure(CConfig& /*configuration*/, CXMLNode* /*schemaRoot*/,
                    const char* section) override {
    ++configureCalls;
    sectionWasNull = section == nullptr;
    return configureResult;
  }
  void Disable() override { ++disableCalls; }
  // Writes the protected field that the default GetState returns, which a test cannot reach from
  // outside the class.
  void SetState(int32_t value) { state = value; }

  // Handed back by Configure, so a test can play a failing component (0) or one with an unusual
  // success value (7).
  int32_t configureResult = 1;
  int configureCalls = 0;
  int disableCalls = 0;
  bool sectionWasNull = false;
};

// A component whose log is shared by several threads.
class CLockedLogComponent : public CRecordingComponent {
 public:
  using CRecordingComponent::CRecordingComponent;
  // ResetLog calls CreateLog virtually, so this override alone decides the type of log the
  // component owns.
  std::unique_ptr<CLogFile> CreateLog() override {
    return std::make_unique<CLockedLogFile>(GetDisplayName(), false, true);
  }
};

// "mainswitch" of section "testcomp" with a default of on, of "nodefault" without a
// default; "undescribed" has a section but no such parameter.
constexpr char kComponentSchema[] = R"(<configdescriptor><config>
  <section uid="testcomp" name="TestComp">
    <parameter uid="mainswitch" name="MainSwitch"><type>flag</type><default>true</default></parameter>
  </section>
  <section uid="nodefault" name="NoDefault">
    <parameter uid="mainswitch" name="MainSwitch"><type>flag</type></parameter>
  </section>
  <section uid="undescribed" name="Undescribed">
    <parameter uid="other" name="Other"/>
  </section>
</config></configdescriptor>)";

// Every component described by one shared definition, read from the [Default] section.
constexpr char kSharedDefinitionSchema[] = R"(<configdescriptor><config/><types>
  <parameter uid="mainswitch" name="mainswitch"><type>flag</type><default>false</default></parameter>
</types></configdescriptor>)";

// gtest builds a new fixture for each test, so no test finds log lines that another one wrote into
// its folder.
class AppComponentTest : public ::testing::Test {
 protected:
  // The log folder has to be set before a test calls ResetLog, because the log is created there. A
  // failed assertion here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(folder.IsValid());
    SetLogFolder(folder.Path().c_str());
  }
  // The log folder setting outlives the fixture. TearDown runs before the folder member is
  // destroyed, so the setting stops naming this folder first.
  void TearDown() override { SetLogFolder(nullptr); }

  // The document is filled through a reference because a gtest ASSERT can only be used in a
  // function that returns void.
  static void ParseSchema(CXMLDocument& document, const char* text) {
    ASSERT_EQ(document.Parse(static_cast<int32_t>(std::strlen(text)), text), 0);
  }
  std::string ReadLog(const std::string& name) const {
    return ReadTestFile(folder.Join(name + ".log"));
  }

  ScopedTestFolder folder;
};

TEST_F(AppComponentTest, MainSwitchDecidesBetweenConfigureAndDisable) {
  struct Case {
    const char* label;
    const char* keyName;
    const char* settings;
    // Selects the schema to parse, while nullSchema passes a null root in its place. In the "no
    // schema at all" case the file says 0, yet the switch stays on, because a parameter that is
    // not described is never read.
    bool sharedDefinition;
    bool nullSchema;
    bool enabled;
  } cases[] = {
      {"schema default on, no key", "testcomp", "", false, false, true},
      {"switched off in the file", "testcomp", "[TestComp]\r\nMainSwitch=false\r\n", false,
       false, false},
      {"switched off by number", "testcomp", "[TestComp]\r\nMainSwitch=0\r\n", false, false,
       false},
      {"switched on in the file", "nodefault", "[NoDefault]\r\nMainSwitch=yes\r\n", false,
       false, true},
      {"described without default, no key", "nodefault", "", false, false, false},
      {"section without the parameter", "undescribed", "[Undescribed]\r\nMainSwitch=0\r\n",
       false, false, true},
      {"unknown section", "elsewhere", "[Default]\r\nMainSwitch=0\r\n", false, false, true},
      // A new settings file has no [Default] section; the undescribed switch stays on.
      {"unknown section, no [Default]", "elsewhere",
       "[Application]\r\n// generated\r\n", false, false, true},
      {"described, no [Default]", "testcomp", "[Application]\r\n", false, false, true},
      {"described without default, no [Default]", "nodefault", "[Application]\r\n", false,
       false, false},
      {"no schema at all", "testcomp", "[TestComp]\r\nMainSwitch=0\r\n", false, true, true},
      {"shared definition, default off", "anycomp", "", true, false, false},
      {"shared definition, on in [Default]", "anycomp", "[Default]\r\nmainswitch=on\r\n", true,
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CXMLDocument schema;
    ParseSchema(schema, c.sharedDefinition ? kSharedDefinitionSchema : kComponentSchema);
    CConfig configuration;
    // Cases with empty settings keep the configuration as constructed, so only the schema can
    // decide the switch.
    if (*c.settings != 0) {
      ASSERT_EQ(configuration.SetText(c.settings), 0);
    }
    // A new component for each case starts enabled with both counters at zero, so the counts below
    // belong to one ConfigureComponent call.
    CRecordingComponent component("Test Component", c.keyName);

    int32_t result =
        component.ConfigureComponent(configuration, c.nullSchema ? nullptr : schema.root.get());

    // The result is 1 on both branches: configureResult is 1 by default and the "off" branch
    // answers 1 itself. Only the enabled flag and the counters tell the branches apart.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(component.IsEnabled(), c.enabled);
    EXPECT_EQ(component.configureCalls, c.enabled ? 1 : 0);
    EXPECT_EQ(component.disableCalls, c.enabled ? 0 : 1);
    // The flag is recorded inside Configure, so it means nothing for a component that was switched
    // off.
    if (c.enabled) {
      EXPECT_TRUE(component.sectionWasNull);
    }
  }
}

TEST_F(AppComponentTest, ConfigureResultIsPassedOnAndReconfigurationSwitchesBackOn) {
  CXMLDocument schema;
  ParseSchema(schema, kComponentSchema);
  CRecordingComponent component("Test Component", "testcomp");

  CConfig off;
  ASSERT_EQ(off.SetText("[TestComp]\r\nMainSwitch=0\r\n"), 0);
  // With 0 set here, the expected 1 can only come from the "off" branch, which never asks
  // Configure.
  component.configureResult = 0;  // a switched-off component is not configured at all
  EXPECT_EQ(component.ConfigureComponent(off, schema.root.get()), 1);
  EXPECT_FALSE(component.IsEnabled());

  CConfig on;
  ASSERT_EQ(on.SetText("[TestComp]\r\nMainSwitch=1\r\n"), 0);
  // The enabled flag is set before Configure runs, so a failed configuration still leaves the
  // component switched on.
  EXPECT_EQ(component.ConfigureComponent(on, schema.root.get()), 0);  // Configure failed
  EXPECT_TRUE(component.IsEnabled());
  component.configureResult = 7;
  // Any value is passed through unchanged, not reduced to 0 or 1.
  EXPECT_EQ(component.ConfigureComponent(on, schema.root.get()), 7);
  // Three ConfigureComponent calls in all: two with the switch on and one with it off.
  EXPECT_EQ(component.configureCalls, 2);
  EXPECT_EQ(component.disableCalls, 1);
}

TEST_F(AppComponentTest, NamesAreCopiesAndHooksHaveTheirDefaults) {
  char display[] = "Reports";
  char key[] = "reports";
  CRecordingComponent component(display, key);
  // Overwriting the caller's buffers would show through if the component had kept the pointers.
  display[0] = 'X';
  key[0] = 'X';
  EXPECT_STREQ(component.GetDisplayName(), "Reports");
  EXPECT_STREQ(component.GetKeyName(), "reports");
  EXPECT_TRUE(component.IsEnabled());
  // The constructor creates no log; the first ResetLog does.
  EXPECT_EQ(component.GetLog(), nullptr);
  EXPECT_EQ(component.GetStatisticsSet(), nullptr);
  EXPECT_EQ(component.GetState(), 0);
  EXPECT_EQ(component.GetStateWord(), 0);
  EXPECT_EQ(component.OnIdle(6), 0);
  component.SetState(3);
  EXPECT_EQ(component.GetState(), 3);

  // Null names become empty strings, so the getters can be compared as text without a null check.
  CRecordingComponent unnamed(nullptr, nullptr);
  EXPECT_STREQ(unnamed.GetDisplayName(), "");
  EXPECT_STREQ(unnamed.GetKeyName(), "");
}

TEST_F(AppComponentTest, StateWordIsSetAndClearedUnderTheLock) {
  CRecordingComponent component("Test Component", "testcomp");
  component.SetStateWord(0x42);
  EXPECT_EQ(component.GetStateWord(), 0x42);
  component.ClearStateWord();
  EXPECT_EQ(component.GetStateWord(), 0);

  // Writers on other threads never leave a value that no writer stored.
  std::thread first([&] {
    // Both writers and the reader below compete for the component lock on every pass.
    for (int i = 0; i < 2000; ++i) component.SetStateWord(1);
  });
  std::thread second([&] {
    for (int i = 0; i < 2000; ++i) component.SetStateWord(2);
  });
  for (int i = 0; i < 2000; ++i) {
    int32_t value = component.GetStateWord();
    // 0 is allowed because the reader may run before either writer has stored anything after the
    // clear above.
    ASSERT_TRUE(value >= 0 && value <= 2) << value;
  }
  first.join();
  second.join();
  // After both joins the value is whichever store came last, and 0 is no longer possible.
  int32_t last = component.GetStateWord();
  EXPECT_TRUE(last == 1 || last == 2);
}

TEST_F(AppComponentTest, ResetLogEndsTheOldLogBeforeTheNewOneStarts) {
  CRecordingComponent component("Test Component", "testcomp");
  component.ResetLog();
  // Borrowed from the component: the next ResetLog destroys this log, so the pointer is used only
  // before that call.
  CLogFile* first = component.GetLog();
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->GetName(), "Test Component");
  first->Write(kLogKindMessage, kLogLevelCritical, "first line");

  component.ResetLog();
  ASSERT_NE(component.GetLog(), nullptr);
  component.GetLog()->Write(kLogKindWarning, kLogLevelCritical, "second line");

  // One file in the log folder, named after the display name, with kind names.
  std::string text = ReadLog("Test Component");
  size_t started = text.find("Test Component Log started.");
  size_t firstLine = text.find("Message: first line");
  size_t ended = text.find("Test Component Log ended.");
  // The search starts at the end line, otherwise it would find the first start line again.
  size_t restarted = text.find("Test Component Log started.", ended);
  size_t secondLine = text.find("Warning: second line");
  // These checks must come before the comparisons: npos is the largest size_t, so a missing end
  // line would still pass as "after" the first line.
  ASSERT_NE(started, std::string::npos) << text;
  ASSERT_NE(firstLine, std::string::npos) << text;
  ASSERT_NE(ended, std::string::npos) << text;
  ASSERT_NE(restarted, std::string::npos) << text;
  ASSERT_NE(secondLine, std::string::npos) << text;
  EXPECT_LT(started, firstLine);
  EXPECT_LT(firstLine, ended);
  // The order that matters most: ResetLog destroys the old log before creating the new one, so its
  // end line comes before the second start line.
  EXPECT_LT(ended, restarted);
  EXPECT_LT(restarted, secondLine);
}

TEST_F(AppComponentTest, ResetLogUsesTheOverriddenCreateLog) {
  CLockedLogComponent component("Shared Log", "shared");
  component.ResetLog();
  // The cast gives null for a plain CLogFile, so this fails if ResetLog bypassed the override.
  EXPECT_NE(dynamic_cast<CLockedLogFile*>(component.GetLog()), nullptr);
}

}  // namespace
