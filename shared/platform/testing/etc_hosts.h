// Test helper: whether /etc/hosts names a host, so that tests which ask the system's
// resolver for this machine's own name run only where the answer stays on the machine
// and never reaches a name server.
//
// Interface: IsListedInEtcHosts(name) true when a line of /etc/hosts lists name (any
// case) among its names.
#ifndef SHARED_PLATFORM_TESTING_ETC_HOSTS_H
#define SHARED_PLATFORM_TESTING_ETC_HOSTS_H

#include <strings.h>

#include <fstream>
#include <sstream>
#include <string>

inline bool IsListedInEtcHosts(const std::string& name) {
  std::ifstream hosts("/etc/hosts");
  std::string line;
  while (std::getline(hosts, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string address;
    std::string word;
    words >> address;
    while (words >> word) {
      if (strcasecmp(word.c_str(), name.c_str()) == 0) return true;
    }
  }
  return false;
}

#endif  // SHARED_PLATFORM_TESTING_ETC_HOSTS_H
