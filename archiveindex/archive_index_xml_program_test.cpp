// The built kovra with its XML document index: records made from the fixed corpus of
// Debian packages (package_snapshot.h) and files with attributes, CDATA, entities, a
// namespaced element, a windows-1252 text and no record element are dropped into the hot
// folder; once committed, getxml returns every record (xmllint counts them in the sources) as
// well-formed XML whose element texts equal the source's (both read by xmlstarlet),
// getcontent gives a record's text, and listfields lists exactly the source paths that
// match a field pattern (xmlstarlet el -a), once each, with the pattern's type. After a
// restart the records are still there.
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archiveindex/testing/package_snapshot.h"
#include "archiveindex/testing/xml_index_program.h"

namespace {

constexpr int kRecordsPerFile = 200;
constexpr int kPackageFiles = 2;

// The built-in field patterns of the XML index and their types, in their order.
const std::vector<std::pair<std::string, std::string>> kPatterns = {
    {"*uid*", "5"},  {"*sbj*", "1"}, {"*sndr*", "5"}, {"*from*", "1"}, {"*disp*", "1"},
    {"*rcpt*", "9"}, {"*ctype*", "1"}, {"*name*", "1"}, {"*ext*", "5"},  {"*mod*", "3"},
    {"*sent*", "3"}, {"*path*", "5"}, {"*size*", "6"}};

// Files of item records from the package corpus.
std::vector<std::string> PackageFiles() {
  const std::vector<PackageRecord> packages = PackageRecords();
  EXPECT_GE(packages.size(), static_cast<size_t>(kRecordsPerFile * kPackageFiles)) << QZV_PACKAGES_TESTDATA;
  std::vector<std::string> files;
  for (int file = 0; file < kPackageFiles; ++file) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<items>\n";
    for (int i = 0; i < kRecordsPerFile; ++i) {
      const size_t n = static_cast<size_t>(file * kRecordsPerFile + i);
      if (n >= packages.size()) break;
      const PackageRecord& p = packages[n];
      text += "  <item uid=\"pkg-" + std::to_string(n) + "\">\n    <name>" + Escaped(p.name) + "</name><version>" +
              Escaped(p.version) + "</version>\n    <installedsize>" + Escaped(p.installedSize) +
              "</installedsize><priority>" + Escaped(p.priority) + "</priority>\n    <description>" +
              Escaped(p.summary) + "</description>\n  </item>\n";
    }
    files.push_back(text + "</items>\n");
  }
  return files;
}

// Per item: uid and the whitespace-normalised texts of its elements, by xmlstarlet.
std::multiset<std::string> ItemTexts(const std::vector<std::string>& files) {
  std::vector<std::string> arguments{"xmlstarlet", "sel", "-T", "-t", "-m", "//item", "-v", "@uid"};
  for (const char* element : {"name", "version", "installedsize", "priority", "description"}) {
    arguments.insert(arguments.end(), {"-o", "|", "-v", std::string("normalize-space(") + element + ")"});
  }
  arguments.push_back("-n");
  arguments.insert(arguments.end(), files.begin(), files.end());
  const ProgramRun run = RunProgram(arguments, kXmlIndexTimeoutMs);
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  const std::vector<std::string> lines = Lines(run.output);
  return std::multiset<std::string>(lines.begin(), lines.end());
}

using ArchiveIndexXmlProgram = XmlIndexProgram;

TEST_F(ArchiveIndexXmlProgram, DroppedRecordsComeBackFromTheQueryPort) {
  std::vector<std::string> packageSources;
  int n = 0;
  for (const std::string& text : PackageFiles()) {
    packageSources.push_back(Drop("packages" + std::to_string(n++) + ".xml", text));
  }
  const std::string special = Drop(
      "special.xml",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalog>\n<item uid=\"s-1\" size=\"120\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n<name>Tom &amp; Jerry &lt;classic&gt; &#x263A;</name>"
      "<version>1</version><installedsize>7</installedsize><priority>optional</priority>"
      "<description><![CDATA[raw <b>bold</b> & text]]></description><dc:sbj>Namespaced subject</dc:sbj>\n</item>"
      "\n</catalog>\n");
  const std::string windows1252 = "\x93quoted\x94 caf\xE9";
  Drop("w1252.xml", "<?xml version=\"1.0\"?>\n<items><item uid=\"w-1\"><name>" + windows1252 + "</name></item></items>");
  Drop("euro.xml", "<?xml version=\"1.0\"?>\n<items><item uid=\"e-1\"><name>price \x80 5</name></item></items>");
  Drop("norecord.xml", "<books><title>none</title></books>");

  // Five files succeed and are committed (their queued files go); one has no record.
  const std::string done = program.Path("archive/joblistdone.xml");
  ASSERT_TRUE(WaitFor([&] { return CountOf(ReadTestFile(done), "status=\"SUCCESS\"") == 5; }, kXmlIndexTimeoutMs))
      << ReadTestFile(done) << ReadTestFile(program.Path("logs/Indexer.log"));
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const auto& entry : std::filesystem::directory_iterator(program.Path("archive/indexqueue"))) {
          if (entry.path().filename() != "norecord.xml") return false;
        }
        return true;
      },
      kXmlIndexTimeoutMs));
  EXPECT_TRUE(std::filesystem::is_empty(program.Path("hot")));

  std::vector<std::string> counted = packageSources;
  counted.push_back(special);
  size_t expected = 2;  // the windows-1252 and the euro records
  for (const std::string& file : counted) {
    expected += std::stoul(RunProgram({"xmllint", "--xpath", "count(//item)", file}).output);
  }
  ASSERT_EQ(expected, static_cast<size_t>(kRecordsPerFile * kPackageFiles + 3));

  // Every record comes back whole and well-formed.
  std::vector<std::string> replies;
  std::string w1252Reply;
  std::string euroReply;
  for (size_t ref = 1; ref <= expected; ++ref) {
    const PortReply reply = Query("/?action=getxml&ref=" + std::to_string(ref), false);
    ASSERT_EQ(reply.status, "200");
    ASSERT_NE(reply.body.find("status=\"success\""), std::string::npos) << ref << ": " << reply.body;
    const std::string path = program.Path("replies/" + std::to_string(ref) + ".xml");
    std::filesystem::create_directories(program.Path("replies"));
    ASSERT_TRUE(WriteTestFile(path, reply.body));
    if (reply.body.find("uid=\"w-1\"") != std::string::npos) {
      w1252Reply = path;
    } else if (reply.body.find("uid=\"e-1\"") != std::string::npos) {
      euroReply = path;
      EXPECT_EQ(reply.body.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>", 0), 0u) << reply.body;
    } else {
      replies.push_back(path);
    }
  }
  EXPECT_NE(Query("/?action=getxml&ref=" + std::to_string(expected + 1)).body.find("error=\"Not found\""),
            std::string::npos);
  std::vector<std::string> lint{"xmllint", "--noout"};
  lint.insert(lint.end(), replies.begin(), replies.end());
  lint.insert(lint.end(), {w1252Reply, euroReply});
  const ProgramRun linted = RunProgram(lint, kXmlIndexTimeoutMs);
  EXPECT_EQ(linted.exitCode, 0) << linted.errors;
  EXPECT_EQ(ItemTexts(replies), ItemTexts(counted));

  // A windows-1252 text reads back as iconv gives it.
  ASSERT_TRUE(WriteTestFile(program.Path("w1252.txt"), windows1252));
  const ProgramRun iconv = RunProgram({"iconv", "-f", "windows-1252", "-t", "UTF-8", program.Path("w1252.txt")});
  ASSERT_EQ(iconv.exitCode, 0);
  EXPECT_EQ(RunProgram({"xmlstarlet", "sel", "-T", "-t", "-v", "//item/name", w1252Reply}).output, iconv.output);

  // getcontent: the record's text without its markup.
  const PortReply content = Query("/?action=getcontent&index=xml&ref=1&filter=item/name");
  EXPECT_TRUE(content.wellFormed) << content.body;
  EXPECT_NE(content.body.find("<results><contents>"), std::string::npos) << content.body;
  EXPECT_EQ(content.body.find("<name>"), std::string::npos) << content.body;

  // listfields: each source path that matches a pattern, once, with the pattern's type.
  std::vector<std::string> paths;
  for (const std::string& file : counted) {
    for (const std::string& line : Lines(RunProgram({"xmlstarlet", "el", "-a", file}).output)) paths.push_back(line);
  }
  std::set<std::string> expectedFields;
  for (const std::string& line : paths) {
    // Fields are paths from the record element down.
    const size_t item = ("/" + line + "/").find("/item/");
    if (item == std::string::npos) continue;
    const std::string path = item == 0 ? "/" + line : line.substr(item - 1);
    for (const auto& [pattern, type] : kPatterns) {
      if (fnmatch(pattern.c_str(), path.c_str(), FNM_CASEFOLD) == 0) {
        expectedFields.insert(path + "|" + type);
        break;
      }
    }
  }
  const PortReply fields = Query("/?action=listfields&index=xml");
  ASSERT_TRUE(fields.wellFormed) << fields.body;
  const ProgramRun listed = RunProgram(
      {"xmlstarlet", "sel", "-T", "-t", "-m", "//field", "-v", ".", "-o", "|", "-v", "@type", "-n",
       program.Path("reply.xml")});
  const std::vector<std::string> listedLines = Lines(listed.output);
  EXPECT_EQ(std::set<std::string>(listedLines.begin(), listedLines.end()), expectedFields) << fields.body;
  EXPECT_EQ(listedLines.size(), expectedFields.size());
  EXPECT_TRUE(expectedFields.count("/item/dc:sbj|1")) << fields.body;

  // After a restart the index opens with every record.
  ASSERT_TRUE(program.Signal(SIGTERM));
  ChildExit exit;
  ASSERT_TRUE(program.WaitForExit(&exit, kXmlIndexTimeoutMs));
  StartAndWait();
  EXPECT_EQ(Query("/?action=getxml&ref=1").body, ReadTestFile(program.Path("replies/1.xml")));
  EXPECT_EQ(Query("/?action=getxml&ref=" + std::to_string(expected)).body,
            ReadTestFile(program.Path("replies/" + std::to_string(expected) + ".xml")));
}

}  // namespace
