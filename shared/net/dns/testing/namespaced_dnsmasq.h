// Test helper: a command line that runs a shell script beside a dnsmasq on port 53, for
// outside programs (libspf2, libopendkim) that ask only the resolv.conf servers on the
// standard port. Both run inside an unprivileged user, network and mount namespace
// (unshare -rnm) with loopback up and a resolv.conf naming 127.0.0.1 bind-mounted over
// /etc/resolv.conf, so nothing outside the namespace is asked or changed. dnsmasq serves
// the records (dnsmasq options) as the authority of "example.test" and answers before
// the script's body runs; it is stopped after the body.
//
// Interface: NamespacedDnsmasqCommand(folder, records, body) -> the argument vector for
//   RunProgram (it writes folder + "resolv.conf"); arguments appended to it become the
//   body's positional parameters ("$@").
#ifndef SHARED_NET_DNS_TESTING_NAMESPACED_DNSMASQ_H
#define SHARED_NET_DNS_TESTING_NAMESPACED_DNSMASQ_H

#include <string>
#include <vector>

#include "shared/platform/testing/scoped_test_folder.h"

inline std::vector<std::string> NamespacedDnsmasqCommand(const std::string& folder,
                                                         const std::vector<std::string>& records,
                                                         const std::string& body) {
  const std::string resolvConf = folder + "resolv.conf";
  WriteTestFile(resolvConf, "nameserver 127.0.0.1\n");
  std::string script =
      "set -e\n"
      "ip link set lo up\n"
      "mount --bind \"$1\" /etc/resolv.conf\n"
      "shift\n"
      "/usr/sbin/dnsmasq --port=53 --listen-address=127.0.0.1 --bind-interfaces --no-resolv "
      "--no-hosts --keep-in-foreground --conf-file=/dev/null --pid-file= --user=root --group= "
      "--local=/example.test/";
  for (const std::string& record : records) script += " '" + record + "'";
  script +=
      " &\n"
      "server=$!\n"
      "for try in 1 2 3 4 5 6 7 8 9 10; do\n"
      "  dig @127.0.0.1 +short +tries=1 +time=1 example.test SOA >/dev/null 2>&1 && break\n"
      "  sleep 0.1\n"
      "done\n" +
      body +
      "kill $server\n";
  return {"/usr/bin/unshare", "-rnm", "/bin/sh", "-c", script, "dns", resolvConf};
}

#endif  // SHARED_NET_DNS_TESTING_NAMESPACED_DNSMASQ_H
