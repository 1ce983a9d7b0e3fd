// Tests of the DNS block list's source lists taken from spam samples: originating IPs cut
// from their header forms, link domains cut to the registrable domain without common
// domains, samples in the folder and its sub-folders, and a second run that appends only
// what is new.
#include "mailserver/spam/spam_sample_lists.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shared/base/strings/str.h"
#include "shared/net/host/host_info.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

void WriteSample(const std::string& path, const std::string& header, const std::string& body) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  WriteTestFile(path, "X-QZV-IMAPFlags: \r\nFrom: a@spam.example\r\nSubject: offer\r\n" + header + "\r\n" + body +
                          "\r\n");
}

TEST(SpamSampleListsTest, OriginatingIpIsCutFromItsHeaderForms) {
  const struct {
    const char* value;
    const char* address;
  } cases[] = {
      {" [203.0.113.5]", "203.0.113.5"},
      {"\t203.0.113.6\r\n", "203.0.113.6"},
      // Two addresses: cut at the blank, so the first keeps its comma.
      {" 203.0.113.7, 198.51.100.1", "203.0.113.7,"},
      {" 203.0.113.8/32", "203.0.113.8"},
      {" [ ]", ""},
      {"", ""},
  };
  for (const auto& item : cases) {
    CStr out;
    OriginatingIPOf(item.value, out);
    EXPECT_STREQ(out.GetTextOrEmpty(), item.address) << "'" << item.value << "'";
  }
}

TEST(SpamSampleListsTest, ListsTakeEachEntryOnceAcrossFoldersAndRuns) {
  ScopedTestFolder root;
  const std::string samples = root.Join("samples");
  const std::string html = "Content-Type: text/html\r\n";
  WriteSample(samples + "/one.eml", "X-Originating-IP: [203.0.113.5]\r\n" + html,
              "<a href=\"http://www.cheap-pills.biz/buy\">buy</a> <a href=\"http://www.google.com/\">g</a>");
  WriteSample(samples + "/two.eml", "X-Originating-IP: 203.0.113.5\r\n" + html,
              "<a href=\"http://shop.cheap-pills.biz/\">again</a>");
  WriteSample(samples + "/sub/three.eml", "X-Originating-IP: 198.51.100.9\r\n",
              "Visit http://deals.example.org/now today");
  // Two levels down is not a sample folder.
  WriteSample(samples + "/sub/deeper/four.eml", "X-Originating-IP: 192.0.2.99\r\n", "nothing");
  const std::string ipList = samples + kSampleIPListSuffix;
  const std::string urlList = samples + kSampleUrlListSuffix;
  CHostInfo hosts(0);

  ASSERT_TRUE(ExtractSampleIPs(samples.c_str(), ipList.c_str()));
  ASSERT_TRUE(ExtractSampleUrlDomains(samples.c_str(), urlList.c_str(), hosts));
  EXPECT_EQ(ReadTestFile(ipList), "203.0.113.5\r\n198.51.100.9\r\n");
  EXPECT_EQ(ReadTestFile(urlList), "cheap-pills.biz\r\nexample.org\r\n");

  WriteSample(samples + "/five.eml", "X-Originating-IP: 203.0.113.77\r\n",
              "http://www.cheap-pills.biz/ and http://new-scam.info/x");
  ASSERT_TRUE(ExtractSampleIPs(samples.c_str(), ipList.c_str()));
  ASSERT_TRUE(ExtractSampleUrlDomains(samples.c_str(), urlList.c_str(), hosts));
  EXPECT_EQ(ReadTestFile(ipList), "203.0.113.5\r\n198.51.100.9\r\n203.0.113.77\r\n");
  EXPECT_EQ(ReadTestFile(urlList), "cheap-pills.biz\r\nexample.org\r\nnew-scam.info\r\n");

  // A list that cannot be opened for appending is reported and nothing else happens.
  EXPECT_FALSE(ExtractSampleIPs(samples.c_str(), root.Join("no/such/folder/list.dat").c_str()));
}

}  // namespace
