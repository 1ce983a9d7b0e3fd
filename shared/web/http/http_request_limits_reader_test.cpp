// Tests of ReadHTTPRequestLimits: the three size settings of a server's section, their
// defaults, and values that would switch a limit off or pass what can be held.
#include "shared/web/http/http_request_limits_reader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "shared/app/config/config.h"
#include "shared/storage/xml/xml_document.h"

namespace {

// A server section that describes the head and body sizes (the head with a default of
// its own) but not the upload size.
constexpr char kSchema[] = R"xml(<?xml version="1.0" encoding="ISO-8859-1"?>
<configdescriptor>
  <config>
    <section uid="web" name="WebUI">
      <parameter uid="httpheadlimit" name="httpheadlimit"><type>number</type><default>8</default></parameter>
      <parameter uid="httpbodylimit" name="httpbodylimit"><type>number</type></parameter>
    </section>
  </config>
</configdescriptor>)xml";

class HTTPRequestLimitsReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, schema.Parse(static_cast<int32_t>(std::strlen(kSchema)), kSchema));
  }

  CHTTPRequestLimits Read(const char* settings) {
    CConfig config;
    config.SetText(settings);
    CHTTPRequestLimits limits;
    limits.maxChunkLineBytes = 77;  // not a setting: must stay
    ReadHTTPRequestLimits(config, schema.root.get(), "web", limits);
    EXPECT_EQ(77, limits.maxChunkLineBytes);
    return limits;
  }

  CXMLDocument schema;
};

TEST_F(HTTPRequestLimitsReaderTest, ReadsKilobytesAndKeepsDefaults) {
  const CHTTPRequestLimits defaults;
  EXPECT_EQ(64 * 1024, defaults.maxHeadBytes);
  EXPECT_EQ(32 * 1024 * 1024, defaults.maxBodyBytes);

  CHTTPRequestLimits limits = Read("[WebUI]\n");
  EXPECT_EQ(8 * 1024, limits.maxHeadBytes);  // the schema's default
  EXPECT_EQ(defaults.maxBodyBytes, limits.maxBodyBytes);
  EXPECT_EQ(defaults.maxUploadBytes, limits.maxUploadBytes);

  limits = Read("[WebUI]\nhttpheadlimit=16\nhttpbodylimit=100\nhttpuploadlimit=2048\n");
  EXPECT_EQ(16 * 1024, limits.maxHeadBytes);
  EXPECT_EQ(100 * 1024, limits.maxBodyBytes);
  // Not in the schema: the file's key is not reached, the code's default stays.
  EXPECT_EQ(defaults.maxUploadBytes, limits.maxUploadBytes);
}

TEST_F(HTTPRequestLimitsReaderTest, NeverSwitchesALimitOff) {
  const CHTTPRequestLimits defaults;
  for (const char* settings : {"[WebUI]\nhttpbodylimit=0\n", "[WebUI]\nhttpbodylimit=-5\n",
                               "[WebUI]\nhttpbodylimit=lots\n"}) {
    EXPECT_EQ(defaults.maxBodyBytes, Read(settings).maxBodyBytes) << settings;
  }
  EXPECT_EQ(int64_t{kMaxHTTPBodySizeKB} * 1024,
            Read("[WebUI]\nhttpbodylimit=2000000000\n").maxBodyBytes);
  EXPECT_EQ(kMaxHTTPHeadSizeKB * 1024, Read("[WebUI]\nhttpheadlimit=999999\n").maxHeadBytes);
}

}  // namespace
