// Test helper: a command line that runs a shell script beside a dnsmasq on port 53, for
// outside programs (libspf2, libopendkim) that ask only the resolv.conf servers on the
// standard port. Both run inside an unprivileged user, network and mount namespace
// (unshare -rnm) with loopback up and a resolv.conf naming 127.0.0.1 bind-mounted over
// /etc/resolv.conf, so nothing outside the namespace is asked or changed. dnsmasq serves
// the records (dnsmasq options) as the authority of "example.test" and answers before
// the script's body runs (the script fails when it does not answer within 30 s); it is
// stopped after the body.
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
      // Up to 30 s: a loaded machine may take seconds to start dnsmasq, and a body run
      // before it answers would fail its lookups for no fault of its own.
      "tries=0\n"
      "until dig @127.0.0.1 +short +tries=1 +time=1 example.test SOA >/dev/null 2>&1; do\n"
      "  tries=$((tries + 1))\n"
      "  if [ $tries -ge 300 ] || ! kill -0 $server 2>/dev/null; then\n"
      "    echo 'dnsmasq does not answer' >&2; exit 1\n"
      "  fi\n"
      "  sleep 0.1\n"
      "done\n" +
      body +
      "kill $server\n";
  return {"/usr/bin/unshare", "-rnm", "/bin/sh", "-c", script, "dns", resolvConf};
}

#endif  // SHARED_NET_DNS_TESTING_NAMESPACED_DNSMASQ_H
