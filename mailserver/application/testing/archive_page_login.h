// Test helper: a login to the archive page of a running mail server with curl, as a
// browser posts the web UI's login form.
//
// Interface: LogInToArchivePage(base, jar, user, password) -> the page's form token
//   ("secureid"), "" when the page has none; the session's cookie is kept in the jar
//   (a file) for the requests that follow.
#ifndef MAILSERVER_APPLICATION_TESTING_ARCHIVE_PAGE_LOGIN_H
#define MAILSERVER_APPLICATION_TESTING_ARCHIVE_PAGE_LOGIN_H

#include <regex>
#include <string>

#include "shared/platform/testing/run_program.h"

inline std::string LogInToArchivePage(const std::string& base, const std::string& jar, const std::string& user,
                                      const std::string& password) {
  const std::string page = RunProgram({"curl", "-s", "-c", jar, "-b", jar, "--data-urlencode", "QZV_USER=" + user,
                                       "--data-urlencode", "QZV_PASS=" + password, "-d", "QZV_LOGIN=Log+in", base},
                                      60000)
                               .output;
  std::smatch match;
  if (!std::regex_search(page, match, std::regex("name=\"secureid\" value=\"([^\"]+)\"", std::regex::icase))) {
    return "";
  }
  return match[1];
}

#endif  // MAILSERVER_APPLICATION_TESTING_ARCHIVE_PAGE_LOGIN_H
