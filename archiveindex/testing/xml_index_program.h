// Test helper: the built kovra with its XML document index, for the program tests that
// feed it files and ask its ports: a program folder with the indexer's hot folder and
// both indexes enabled, the running program, requests to its two ports, and files
// dropped into the hot folder (a copy kept under "sources/" for the oracles).
//
// Interface: XmlIndexProgram (a gtest fixture: SetUp starts kovra and waits until the
// index port answers "Idle"), StartAndWait(), Index(target), Query(target, lint,
// encoded), Drop(name, text) -> the source copy's path, WaitForDone(count) (the finished
// list holds that many successful jobs); Escaped(text) (XML text), Lines(text), CountOf.
#ifndef ARCHIVEINDEX_TESTING_XML_INDEX_PROGRAM_H
#define ARCHIVEINDEX_TESTING_XML_INDEX_PROGRAM_H

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "archiveindex/archive_store_app.h"
#include "archiveindex/testing/port_client.h"
#include "shared/platform/testing/wait_for.h"
#include "shared/web/archive/archive_protocol.h"

inline constexpr int32_t kXmlIndexTimeoutMs = 60000;

inline std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

inline size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
  return count;
}

class XmlIndexProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(program.IsReady());
    ASSERT_TRUE(WriteTestFile(program.Path(program.Name() + ".cfg"),
                              program.AdminSettings() +
                                  "[Indexer]\r\ndir=./archive/\r\nhotfolder=./hot/\r\nnicejob=0\r\n"
                                  "[EmlIndex]\r\nenable=yes\r\n[XmlIndex]\r\nenable=yes\r\n"));
    std::filesystem::create_directories(program.Path("hot"));
    std::filesystem::create_directories(program.Path("sources"));
    StartAndWait();
  }

  void StartAndWait() {
    ASSERT_GT(program.Start(), 0);
    ASSERT_TRUE(WaitFor(
        [&] { return Index("/?action=status").body.find(kArchiveBodyIdle) != std::string::npos; }, kXmlIndexTimeoutMs))
        << program.LogText();
  }

  PortReply Index(const std::string& target) { return GetFromPort(program, program.IndexPort(), target); }
  PortReply Query(const std::string& target, bool lint = true, const std::vector<std::string>& encoded = {}) {
    return GetFromPort(program, program.QueryPort(), target, encoded, lint);
  }

  // Writes a source file and drops a copy into the hot folder.
  std::string Drop(const std::string& name, const std::string& text) {
    const std::string source = program.Path("sources/" + name);
    EXPECT_TRUE(WriteTestFile(source, text));
    EXPECT_TRUE(WriteTestFile(program.Path("hot/" + name + ".tmp"), text));
    std::filesystem::rename(program.Path("hot/" + name + ".tmp"), program.Path("hot/" + name));
    return source;
  }

  // Waits until the finished list holds `count` successful jobs.
  bool WaitForDone(size_t count) {
    const std::string done = program.Path("archive/joblistdone.xml");
    return WaitFor([&] { return CountOf(ReadTestFile(done), "status=\"SUCCESS\"") == count; }, kXmlIndexTimeoutMs);
  }

  ProgramUnderTest program{QZV_KOVRA_PATH, kArchiveIndexProductName};
};

#endif  // ARCHIVEINDEX_TESTING_XML_INDEX_PROGRAM_H
