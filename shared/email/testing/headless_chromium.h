// Test helper: loads a page in headless chromium and answers the DOM after its scripts
// ran, the check that neutralised HTML really runs nothing in a browser.
//
// Interface: ChromiumDumpDom(pagePath) -> the serialised DOM ("" when chromium did not
// answer, which the tests report as a failure). Each call uses a fresh profile folder,
// no network services, no sandbox (tests run as root in containers), and gives the page
// five seconds of virtual time so that load and error events have fired.
#ifndef SHARED_EMAIL_TESTING_HEADLESS_CHROMIUM_H
#define SHARED_EMAIL_TESTING_HEADLESS_CHROMIUM_H

#include <string>

#include "shared/platform/testing/scoped_test_folder.h"

inline std::string ChromiumDumpDom(const std::string& pagePath) {
  ScopedTestFolder profile;
  return RunCommand(
      "chromium --no-sandbox --headless --disable-gpu --disable-background-networking "
      "--disable-component-update --disable-sync --no-first-run --user-data-dir=" +
      profile.Join("profile") + " --virtual-time-budget=5000 --dump-dom file://" + pagePath +
      " 2>/dev/null");
}

#endif  // SHARED_EMAIL_TESTING_HEADLESS_CHROMIUM_H
