// litmus, the WebDAV conformance suite, against the request layer on a real HTTP server
// with a Digest user: every failure must be one of the known deviations below, and none of
// them may pass (one that passes is taken out of the table).
#include <gtest/gtest.h>

#include "mailserver/webapps/webfolders/testing/dav_clients.h"
#include "mailserver/webapps/webfolders/testing/dav_test_site.h"

namespace {

TEST(WebDAVLitmus, OnlyTheKnownDeviationsFail) {
  CDAVTestSite site;
  ASSERT_TRUE(site.Start("/dav"));
  ExpectOnlyKnownLitmusFailures(site.Url("/dav/litmus/"), site.Root().Path());
}

}  // namespace
