// Tests of the TNEF parse helper: the real helper program parses what the library
// parses in this process, and every way a helper can go wrong (crash, hang, failure
// status, broken or missing answer, missing program) gives "cannot parse".
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "shared/email/tnef/tnef_library_reader.h"
#include "shared/email/tnef/tnef_parse_helper.h"
#include "shared/email/tnef/testing/tnef_fixtures.h"
#include "shared/platform/program_image.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

std::string Str(const CStr& text) {
  return std::string(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()));
}

// The wire form of a content: equal forms, equal contents.
std::string WireForm(const CTnefContent& content) {
  CStr wire;
  EXPECT_TRUE(content.AppendWireForm(wire));
  return Str(wire);
}

int32_t ParseInHelper(const std::string& bytes, CTnefContent& content) {
  return ParseTnefInHelper(reinterpret_cast<const unsigned char*>(bytes.data()),
                           static_cast<int32_t>(bytes.size()), content);
}

TEST(ParseTnefInHelper, TheHelperGivesWhatTheLibraryGivesInProcess) {
  for (const std::string& name : TnefFixtureNames()) {
    if (name == "huge_rtf_claim") continue;  // not for this process
    std::string bytes = TnefFixture(name);
    CTnefContent inProcess;
    ReadTnefWithLibrary(reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<int32_t>(bytes.size()), inProcess);
    CTnefContent helped;
    ASSERT_EQ(ParseInHelper(bytes, helped), kTnefParsed) << name;
    EXPECT_EQ(WireForm(helped), WireForm(inProcess)) << name;
  }
  CTnefContent empty;
  EXPECT_EQ(ParseInHelper("", empty), kTnefParsed);
  EXPECT_EQ(empty.attachments.size(), 0u);
}

TEST(ParseTnefInHelper, ARuinousRtfSizeCostsTheHelperOnly) {
  // The compressed RTF claims a raw size of almost 2 GB: the library asks for that much.
  std::string bytes = TnefFixture("huge_rtf_claim");
  ASSERT_FALSE(bytes.empty());
  CTnefContent content;
  int32_t result = ParseInHelper(bytes, content);
  EXPECT_TRUE(result == kTnefParsed || result == kTnefHelperFailed) << result;
  // Within its address-space limit the library's allocation fails and the rest of the
  // message is there; without the limit (sanitizer builds) the answer grows past its cap.
  if (result == kTnefParsed) {
    EXPECT_EQ(Str(content.subject.bytes), "Claims too much");
    EXPECT_FALSE(content.rtfBody.present);
  }
}

TEST(ParseTnefInHelper, RefusesAStreamAboveTheLimitBeforeReadingIt) {
  // The size alone decides: not one of the bytes is looked at (a sanitizer build would
  // catch a read past this one byte).
  const unsigned char byte = 'x';
  CTnefContent content;
  EXPECT_EQ(ParseTnefInHelper(&byte, kTnefMaxInputBytes + 1, content), kTnefTooLarge);
}

TEST(ParseTnefInHelper, TheHelperProgramRefusesToRunWithoutItsOption) {
  std::string self;
  ASSERT_TRUE(GetRunningProgramPath(&self));
  const std::string helper = self.substr(0, self.rfind('/') + 1) + kTnefHelperProgramName;
  ProgramRun run = RunProgram({helper});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.errors.find("not by hand"), std::string::npos);
}

// A stand-in helper made of a shell script, for the failures the real one should never
// show; the real helper is put back afterwards.
class FakeHelper : public ::testing::Test {
 protected:
  ~FakeHelper() override {
    SetTnefHelperProgram("");
    SetTnefHelperTimeoutMs(0);
  }
  void Use(const std::string& script) {
    const std::string path = folder.Join("helper.sh");
    ASSERT_TRUE(WriteTestFile(path, "#!/bin/sh\n" + script + "\n"));
    ASSERT_EQ(chmod(path.c_str(), 0700), 0);
    SetTnefHelperProgram(path.c_str());
  }
  int32_t Parse(CTnefContent& content) {
    return ParseInHelper(TnefFixture("message"), content);
  }
  ScopedTestFolder folder;
};

TEST_F(FakeHelper, EveryFailureMeansCannotParse) {
  // A complete answer with one subject, as the helper writes it.
  CTnefContent sample;
  sample.subject.Set(2, "Hi");
  std::string answer;
  for (unsigned char byte : WireForm(sample)) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
    answer += escaped;
  }
  const std::string printAnswer = "printf '" + answer + "'";
  struct Case {
    const char* what;
    std::string script;
    int32_t result;
  };
  const Case cases[] = {
      {"the answer as it should be", "cat >/dev/null; " + printAnswer, kTnefParsed},
      {"a crash after the answer", printAnswer + "; kill -SEGV $$", kTnefHelperFailed},
      {"a failure status after the answer", printAnswer + "; exit 1", kTnefHelperFailed},
      {"garbage", "echo garbage", kTnefHelperFailed},
      {"no answer", "exit 0", kTnefHelperFailed},
      {"a cut answer", "printf 'QZVTNEF1\\001\\002\\000\\000\\000H'", kTnefHelperFailed},
      {"bytes after the answer", printAnswer + "; echo more", kTnefHelperFailed},
  };
  for (const Case& test : cases) {
    Use(test.script);
    CTnefContent content;
    EXPECT_EQ(Parse(content), test.result) << test.what;
    EXPECT_EQ(content.subject.present, test.result == kTnefParsed) << test.what;
  }
}

TEST_F(FakeHelper, AHelperThatHangsIsEndedAtItsTimeOut) {
  constexpr int kHangSeconds = 30;
  Use("exec sleep " + std::to_string(kHangSeconds));
  SetTnefHelperTimeoutMs(300);
  CTnefContent content;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Parse(content), kTnefHelperFailed);
  // Judged beside the helper's own hang: one that was not ended would take all of it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(kHangSeconds));
}

TEST_F(FakeHelper, AMissingHelperCannotBeStarted) {
  SetTnefHelperProgram(folder.Join("no-such-helper").c_str());
  CTnefContent content;
  EXPECT_EQ(Parse(content), kTnefNoHelper);
}

}  // namespace
