// litmus, the WebDAV conformance suite, against the request layer on a real HTTP server
// with a Digest user: every failure must be one of the known deviations below, and none of
// them may pass (one that passes is taken out of the table).
#include <gtest/gtest.h>

#include <filesystem>

#include "mailserver/webapps/webfolders/testing/dav_clients.h"
#include "mailserver/webapps/webfolders/testing/dav_test_site.h"

namespace {

TEST(WebDAVLitmus, OnlyTheKnownDeviationsFail) {
  CDAVTestSite site;
  ASSERT_TRUE(site.Start("/dav"));
  // litmus makes its collection in the folder it is given, which must exist.
  std::filesystem::create_directories(site.Folder() + "litmus");
  ExpectOnlyKnownLitmusFailures(site.Url("/dav/litmus/"), site.Root().Path());
}

}  // namespace
