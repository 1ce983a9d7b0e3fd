// The built kovra answering XML queries on its query port, with the shipped field
// patterns: records made from the fixed corpus of Debian packages (package_snapshot.h)
// and attachment records shaped like the mail server's are dropped into the hot folder;
// then
//   - equality, inequality and range conditions on string, number and length fields and
//     their joins by and, or, not and xor give the records that xmllint --xpath selects
//     from the source files with the same conditions;
//   - the attachment search's own request (action xpath, flags 255, fmt xpath, sort
//     weight, a page, a bracketed condition list URL-encoded) finds its files;
//   - a field sort orders the records as the values xmlstarlet reads from the sources,
//     weights never rise, pages are slices of the whole list, and a repeated request is
//     answered alike;
//   - a query that does not parse answers the parser's error; info and statistics on the
//     index port include the XML index; every reply is well-formed (xmllint --noout).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "archiveindex/testing/package_snapshot.h"
#include "archiveindex/testing/xml_index_program.h"
#include "shared/base/strings/str.h"
#include "shared/platform/testing/text_scan.h"

namespace {

constexpr size_t kPackageRecords = 400;
constexpr size_t kAttachmentRecords = 80;
constexpr const char* kPriorities[] = {"optional", "important", "required", "standard", "extra"};
constexpr const char* kExtensions[] = {"pdf", "docx", "txt", "zip"};
constexpr const char* kContentTypes[] = {"application/pdf", "application/msword", "text/plain", "application/zip"};

struct Package {
  std::string name;
  std::string size;
  std::string priority;
  std::string summary;
};

std::vector<Package> Packages() {
  std::vector<Package> packages;
  for (const PackageRecord& record : PackageRecords()) {
    packages.push_back({record.name, record.installedSize, record.priority, record.summary});
  }
  return packages;
}

// Every byte but letters and digits as %XX, as the mail server sends a condition.
std::string UrlEncoded(const std::string& text) {
  CStr encoded(text.c_str());
  encoded.UrlEncode();
  return encoded.GetTextOrEmpty();
}

struct Hit {
  long weight = 0;
  long ref = 0;
  std::string uid;
};

// The results of an xpath reply, in order: weight, ref and the record's uid.
std::vector<Hit> Hits(const std::string& body) {
  std::vector<Hit> hits;
  for (const std::string& result : Elements(body, "result")) {
    const std::string start = result.substr(0, result.find('>') + 1);
    const std::string weight = TagAttribute(start, "weight");
    const std::string ref = TagAttribute(start, "ref");
    if (weight.empty() || ref.empty() || (weight + ref).find_first_not_of("0123456789") != std::string::npos) continue;
    Hit hit;
    hit.weight = std::stol(weight);
    hit.ref = std::stol(ref);
    hit.uid = TagAttribute(result.substr(start.size()), "uid");
    hits.push_back(hit);
  }
  return hits;
}

std::set<std::string> Uids(const std::vector<Hit>& hits) {
  std::set<std::string> uids;
  for (const Hit& hit : hits) uids.insert(hit.uid);
  return uids;
}

class ArchiveIndexXPathProgram : public XmlIndexProgram {
 protected:
  // The uids of the records xmllint selects from a source file with an XPath.
  std::set<std::string> Selected(const std::string& file, const std::string& xpath) {
    const ProgramRun run = RunProgram({"xmllint", "--xpath", xpath + "/@uid", file});
    std::set<std::string> uids;
    static const std::regex uid(R"re(uid="([^"]*)")re");
    for (auto it = std::sregex_iterator(run.output.begin(), run.output.end(), uid); it != std::sregex_iterator();
         ++it) {
      uids.insert((*it)[1]);
    }
    return uids;
  }

  PortReply XPath(const std::string& path, const std::string& more = "") {
    const PortReply reply = Query("/?action=xpath&flags=255&index=xml&fmt=xpath" + more + "&path=" + UrlEncoded(path));
    EXPECT_EQ(reply.status, "200") << path;
    EXPECT_TRUE(reply.wellFormed) << path << ": " << reply.body;
    return reply;
  }
};

TEST_F(ArchiveIndexXPathProgram, QueriesAnswerAsXmllintSelectsFromTheSources) {
  const std::vector<Package> packages = Packages();
  ASSERT_GE(packages.size(), kPackageRecords);
  std::string items = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<items>\n";
  std::map<std::string, long> modOf;
  for (size_t n = 0; n < kPackageRecords; n++) {
    const Package& p = packages[n];
    const std::string uid = "pkg-" + std::to_string(n);
    const std::string priority = p.priority.empty() ? kPriorities[n % 5] : p.priority;
    const long size = std::atol(p.size.c_str()) * 3;
    items += "<item uid=\"" + uid + "\" ext=\"" + Escaped(priority) + "\" mod=\"" + Escaped(p.size) + "\" size=\"" +
             std::to_string(size) + "\"><name>" + Escaped(p.name) + "</name><sbj>" + Escaped(p.summary) +
             "</sbj></item>\n";
  }
  const std::string packageFile = Drop("packages.xml", items + "</items>\n");

  // Records end at their end tag; the root's name is no record name.
  std::string files = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<attachments>\n";
  for (size_t n = 0; n < kAttachmentRecords; n++) {
    const Package& p = packages[packages.size() - 1 - n];
    const size_t kind = n % 4;
    files += "<file uid=\"att-" + std::to_string(n) + "\" sbj=\"" + Escaped(p.summary) + "\" name=\"" +
             Escaped(p.name) + "." + kExtensions[kind] + "\" ctype=\"" + kContentTypes[kind] + "\" ext=\"" +
             kExtensions[kind] + "\" mod=\"" + std::to_string(1700000000 + n * 86400) + "\" size=\"" +
             std::to_string(1000 + n * 997) + "\" rcpt=\"user" + std::to_string(n % 5) + "@example.org\" sndr=\"sender" +
             std::to_string(n % 3) + "@example.com\"></file>\n";
  }
  const std::string fileFile = Drop("files.xml", files + "</attachments>\n");
  ASSERT_TRUE(WaitForDone(2)) << ReadTestFile(program.Path("logs/Indexer.log"));
  ASSERT_TRUE(WaitFor([&] { return Hits(XPath("/item[@ext!=none or @mod=0-4000000000]", "&batchlength=5").body)
                                        .size() == 5; },
                      kXmlIndexTimeoutMs));

  // Conditions in the query language and in XPath.
  const std::string someMod = std::to_string(std::atol(packages[7].size.c_str()));
  struct Case {
    std::string query;
    std::string xpath;
  };
  const std::vector<Case> cases = {
      {"@ext=optional", "@ext='optional'"},
      {"@ext=OPTIONAL", "@ext='optional'"},
      {"@uid=pkg-7", "@uid='pkg-7'"},
      {"@mod=" + someMod, "@mod=" + someMod},
      {"@ext!=optional and @mod=100-2000", "@ext!='optional' and @mod>=100 and @mod<=2000"},
      {"@size=3000-9000 or @ext=required", "(@size>=3000 and @size<=9000) or @ext='required'"},
      {"not @ext=optional and @mod=0-300", "not(@ext='optional') and @mod>=0 and @mod<=300"},
      {"@ext=important xor @mod=0-100", "(@ext='important') != (@mod>=0 and @mod<=100)"},
      {"(@ext=standard or @ext=required) and @size=0-30000",
       "(@ext='standard' or @ext='required') and @size>=0 and @size<=30000"},
      {"@mod=100-200 and @size=0-450", "@mod>=100 and @mod<=200 and @size<=450"},
      {"@ext=nosuchvalue", "@ext='nosuchvalue'"},
  };
  for (const Case& c : cases) {
    const std::set<std::string> expected = Selected(packageFile, "//item[" + c.xpath + "]");
    const std::vector<Hit> hits = Hits(XPath("/item[" + c.query + "]", "&batchlength=1000").body);
    EXPECT_EQ(Uids(hits), expected) << c.query;
    EXPECT_EQ(hits.size(), expected.size()) << c.query;
    // Newest record first.
    EXPECT_TRUE(std::is_sorted(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.ref > b.ref; }))
        << c.query;
  }

  // The attachment search as the mail server sends it: subject words, extension, dates,
  // sizes and the sender, joined by " and ".
  // The word: one of the subject of a file that the other conditions select (a pdf from
  // sender1: every 12th file from the 4th on).
  std::string word;
  for (size_t n = 4; n < kAttachmentRecords && word.empty(); n += 12) {
    const std::regex plainWord("(^| )([a-z]{5,12})( |$)");
    std::smatch found;
    const std::string summary = packages[packages.size() - 1 - n].summary;
    if (std::regex_search(summary, found, plainWord)) word = found[2];
  }
  ASSERT_FALSE(word.empty());
  const std::string condition = "/file/@sbj ftcontains {" + word +
                                "} and /file/@ext=pdf and /file/@mod=1700000000-1710000000 and "
                                "/file/@size=1000-100000 and /file/@sndr=sender1@example.com";
  const PortReply search =
      Query("/?action=xpath&flags=255&index=xml&fmt=xpath&sort=weight&batchstart=0&batchlength=25&path=[" +
            UrlEncoded(condition) + "]");
  ASSERT_TRUE(search.wellFormed) << search.body;
  const std::string others =
      "@ext='pdf' and @mod>=1700000000 and @mod<=1710000000 and @size>=1000 and @size<=100000 and "
      "@sndr='sender1@example.com'";
  const std::string lowered = "translate(@sbj, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')";
  // The stemmed word may match more forms of it, never fewer, never another word.
  const std::set<std::string> candidates =
      Selected(fileFile, "//file[" + others + " and contains(" + lowered + ", '" + word.substr(0, 4) + "')]");
  const std::set<std::string> exact =
      Selected(fileFile, "//file[" + others + " and contains(concat(' ', " + lowered + ", ' '), ' " + word + " ')]");
  const std::set<std::string> found = Uids(Hits(search.body));
  ASSERT_FALSE(exact.empty()) << word;
  EXPECT_TRUE(std::includes(found.begin(), found.end(), exact.begin(), exact.end())) << word << search.body;
  EXPECT_TRUE(std::includes(candidates.begin(), candidates.end(), found.begin(), found.end())) << word << search.body;
  // Without the word the conditions select exactly what xmllint selects.
  const std::string plain = "/file/@ext=pdf and /file/@size=1000-100000 and /file/@rcpt=user2@example.org";
  EXPECT_EQ(Uids(Hits(Query("/?action=xpath&flags=255&index=xml&fmt=xpath&sort=weight&batchstart=0&batchlength=25"
                            "&path=[" + UrlEncoded(plain) + "]")
                           .body)),
            Selected(fileFile, "//file[@ext='pdf' and @size>=1000 and @size<=100000 and @rcpt='user2@example.org']"));

  // A field sort: the records' numbers as xmlstarlet reads them, greatest first, equal
  // ones by higher record first.
  for (const std::string& line :
       Lines(RunProgram({"xmlstarlet", "sel", "-T", "-t", "-m", "//item", "-v", "@uid", "-o", "|", "-v", "@mod", "-n",
                         packageFile})
                 .output)) {
    const size_t bar = line.find('|');
    modOf[line.substr(0, bar)] = std::atol(line.substr(bar + 1).c_str());
  }
  for (const char* sort : {"field/item/@mod", "-field/item/@mod"}) {
    const std::vector<Hit> sorted =
        Hits(XPath("/item[@mod=1-100000]", std::string("&batchlength=1000&sort=") + sort).body);
    ASSERT_GT(sorted.size(), 10u);
    const bool descending = sort[0] != '-';
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(), [&](const Hit& a, const Hit& b) {
      if (modOf[a.uid] != modOf[b.uid]) return descending ? modOf[a.uid] > modOf[b.uid] : modOf[a.uid] < modOf[b.uid];
      return a.ref > b.ref;
    })) << sort;
  }

  // Weights never rise; equal weights by higher record first; pages are slices.
  const std::string any = "/item[sbj ftcontains {library, tool, data} any]";
  const std::vector<Hit> weighted = Hits(XPath(any, "&sort=weight&batchlength=1000").body);
  ASSERT_GT(weighted.size(), 5u);
  EXPECT_TRUE(std::is_sorted(weighted.begin(), weighted.end(), [](const Hit& a, const Hit& b) {
    return a.weight != b.weight ? a.weight > b.weight : a.ref > b.ref;
  }));
  EXPECT_LE(weighted.front().weight, 100);
  const std::vector<Hit> all = Hits(XPath(any, "&batchlength=1000").body);
  const std::vector<Hit> page = Hits(XPath(any, "&batchstart=3&batchlength=4").body);
  ASSERT_EQ(page.size(), 4u);
  for (size_t i = 0; i < page.size(); i++) EXPECT_EQ(page[i].ref, all[3 + i].ref);
  const std::string repeated = XPath(any, "&batchstart=3&batchlength=4").body;
  EXPECT_EQ(XPath(any, "&batchstart=3&batchlength=4").body, repeated);
  EXPECT_EQ(XPath(any, "&batchstart=3&batchlength=4&refresh=true").body.size(), repeated.size());

  // The filter selects what each result shows.
  const PortReply filtered = XPath("/item[@uid=pkg-3]", "&filter=item/name");
  EXPECT_NE(filtered.body.find("<name>" + Escaped(packages[3].name) + "</name>"), std::string::npos) << filtered.body;
  EXPECT_EQ(filtered.body.find("<sbj>"), std::string::npos) << filtered.body;

  // Errors: the parser's text and where it stopped.
  const PortReply bad = XPath("/item[nothing<=1]");
  EXPECT_NE(bad.body.find("status=\"error\" error=\"Bad or missing parameter\""), std::string::npos) << bad.body;
  EXPECT_NE(bad.body.find("<error text=\""), std::string::npos) << bad.body;
  EXPECT_NE(bad.body.find("Position ["), std::string::npos) << bad.body;

  // The index port's reports include the XML index.
  const PortReply info = Index("/?action=info&index=xml&flags=25");
  EXPECT_TRUE(info.wellFormed) << info.body;
  EXPECT_NE(info.body.find("<info index=\"xml\">"), std::string::npos) << info.body;
  EXPECT_NE(info.body.find("<records count=\"" + std::to_string(kPackageRecords + kAttachmentRecords) + "\""),
            std::string::npos)
      << info.body;
  EXPECT_NE(info.body.find("<word value=\"librari\""), std::string::npos);
  const PortReply both = Index("/?action=info");
  EXPECT_TRUE(both.wellFormed) << both.body;
  EXPECT_LT(both.body.find("<info index=\"eml\">"), both.body.find("<info index=\"xml\">")) << both.body;
  const PortReply statistics = Index("/?action=getstatistics");
  EXPECT_TRUE(statistics.wellFormed) << statistics.body;
  EXPECT_NE(statistics.body.find("<stat name=\"records\" value=\"" +
                                 std::to_string(kPackageRecords + kAttachmentRecords) + "\"/>"),
            std::string::npos)
      << statistics.body;
  EXPECT_NE(statistics.body.find("<stat name=\"emails\""), std::string::npos) << statistics.body;
}

}  // namespace
