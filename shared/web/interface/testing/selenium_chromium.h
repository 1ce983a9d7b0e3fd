// Test helper: runs steps of a Selenium script against headless chromium (Debian's
// chromium, chromium-driver and python3-selenium, run by Debian's python3), for checks
// that need a real browser: what a page shows after its scripts ran, which headers a
// browser sends, what it does with links and forms.
//
// Interface: RunSeleniumSteps(steps, arguments, &output) -> true when the script ended
// well. `steps` is Python code run with `driver` (a webdriver.Chrome), `args` (the
// arguments), `By`, `WebDriverWait` and `EC` at hand, and the helpers gone(element) (a wait condition: the
// element's page was replaced), submit(element) (clicks it and waits for the next page) and login(user, password) (fills and sends a login form
// of the QZV_LOGIN tags); the browser's console, failed loads among it, is kept for
// driver.get_log("browser"); what it prints is the output, with
// what the script or the driver wrote to standard error (so a failure shows why). Each run uses a fresh profile and
// quits its browser; it is given 600 seconds, and each page 60.
// SeleniumOutputLine(output, label): the value of the first line "<label>=..." of the
// output, up to its end ("<missing label>" when there is none).
#ifndef SHARED_WEB_INTERFACE_TESTING_SELENIUM_CHROMIUM_H
#define SHARED_WEB_INTERFACE_TESTING_SELENIUM_CHROMIUM_H

#include <string>
#include <vector>

#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/interface/testing/python_script.h"

inline constexpr const char* kSeleniumPreamble = R"PY(
import sys, traceback
from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait
from selenium.webdriver.support import expected_conditions as EC
from selenium.common.exceptions import WebDriverException
profile, args = sys.argv[1], sys.argv[2:]

# A condition for WebDriverWait: the element left the document (its page was replaced).
# Newer chromedrivers answer for such an element with a plain error about a node that
# "does not belong to the document" rather than a stale-element one, which
# EC.staleness_of does not take for stale.
def gone(element):
    def check(_):
        try:
            element.is_enabled()
            return False
        except WebDriverException:
            return True
    return check

def submit(element):
    page = driver.find_element(By.TAG_NAME, "html")
    element.click()
    WebDriverWait(driver, 60).until(gone(page))

def login(user, secret):
    driver.find_element(By.NAME, "QZV_USER").clear()
    driver.find_element(By.NAME, "QZV_USER").send_keys(user)
    driver.find_element(By.NAME, "QZV_PASS").send_keys(secret)
    submit(driver.find_element(By.NAME, "QZV_LOGIN"))

options = Options()
options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
options.binary_location = "/usr/bin/chromium"
for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
             "--disable-background-networking", "--disable-component-update", "--no-first-run",
             "--user-data-dir=" + profile):
    options.add_argument(flag)
driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
driver.set_page_load_timeout(60)
try:
)PY";

inline constexpr const char* kSeleniumEnding = R"PY(
except Exception:
    traceback.print_exc(file=sys.stdout)
    sys.exit(1)
finally:
    driver.quit()
)PY";

inline bool RunSeleniumSteps(const std::string& steps, const std::vector<std::string>& arguments,
                             std::string* output) {
  ScopedTestFolder folder;
  // The steps go into the try block, indented.
  std::string body;
  size_t start = 0;
  while (start < steps.size()) {
    size_t end = steps.find('\n', start);
    if (end == std::string::npos) end = steps.size();
    body += "    " + steps.substr(start, end - start) + "\n";
    start = end + 1;
  }
  const std::string profile = folder.Join("profile");
  std::vector<std::string> scriptArguments = {profile};
  scriptArguments.insert(scriptArguments.end(), arguments.begin(), arguments.end());
  return RunPythonScript(std::string(kSeleniumPreamble) + body + kSeleniumEnding, scriptArguments,
                         output);
}

inline std::string SeleniumOutputLine(const std::string& output, const std::string& label) {
  const std::string lines = "\n" + output;
  const size_t at = lines.find("\n" + label + "=");
  if (at == std::string::npos) return "<missing " + label + ">";
  const size_t start = at + label.size() + 2;
  return lines.substr(start, lines.find('\n', start) - start);
}

#endif  // SHARED_WEB_INTERFACE_TESTING_SELENIUM_CHROMIUM_H
