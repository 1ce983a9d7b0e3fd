// Test helper: the outside SPF peers, each answering from the same records as the
// DnsmasqServer of the test.
//   PythonSpf(port, queries): python3-spf's check2 with dnspython aimed at 127.0.0.1:port.
//   Libspf2(records, queries): spfquery.libspf2 asks only the resolv.conf servers on port
//     53, so it runs inside an unprivileged user, network and mount namespace
//     (unshare -rnm) with loopback up, a resolv.conf naming 127.0.0.1 bind-mounted over
//     /etc/resolv.conf and a dnsmasq of its own on port 53 serving the same records.
// libspf2 writes an error block ("StartError" .. "EndError") before the result when the
// record cannot be used; the block is skipped.
// A query is {client IP, sender, HELO}; the answers are RFC 7208 result names ("pass",
// "permerror", ...) in query order, or an empty list with Failure() saying why.
#ifndef MAILSERVER_SMTP_TESTING_SPF_PEERS_H
#define MAILSERVER_SMTP_TESTING_SPF_PEERS_H

#include <sstream>
#include <string>
#include <vector>

#include "shared/net/dns/testing/dnsmasq_server.h"
#include "shared/net/dns/testing/namespaced_dnsmasq.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

struct SpfQuery {
  std::string ip;
  std::string sender;
  std::string helo;
};

class SpfPeers {
 public:
  const std::string& Failure() const { return failure; }

  std::vector<std::string> PythonSpf(int port, const std::vector<SpfQuery>& queries) {
    std::string script =
        "import sys, dns.resolver, spf\n"
        "r = dns.resolver.Resolver(configure=False)\n"
        "r.nameservers = ['127.0.0.1']\n"
        "r.port = " + std::to_string(port) + "\n"
        "dns.resolver.default_resolver = r\n"
        "args = sys.argv[1:]\n"
        "for k in range(0, len(args), 3):\n"
        "    print(spf.check2(i=args[k], s=args[k + 1], h=args[k + 2])[0])\n";
    std::vector<std::string> arguments = {"/usr/bin/python3", "-c", script};
    for (const SpfQuery& query : queries) {
      arguments.insert(arguments.end(), {query.ip, query.sender, query.helo});
    }
    return Lines(RunProgram(arguments, 120000), queries.size(), "python3-spf");
  }

  std::vector<std::string> Libspf2(const std::vector<std::string>& records,
                                   const std::vector<SpfQuery>& queries) {
    std::vector<std::string> arguments = NamespacedDnsmasqCommand(
        folder.Path(), records,
        "while [ $# -ge 3 ]; do\n"
        "  /usr/bin/spfquery.libspf2 -ip \"$1\" -sender \"$2\" -helo \"$3\" | awk "
        "'/^StartError/ { skip = 1; next } /^EndError/ { skip = 0; next } "
        "!skip { print; exit }' || true\n"
        "  shift 3\n"
        "done\n");
    for (const SpfQuery& query : queries) {
      arguments.insert(arguments.end(), {query.ip, query.sender, query.helo});
    }
    std::vector<std::string> lines =
        Lines(RunProgram(arguments, 120000), queries.size(), "spfquery.libspf2 in a namespace");
    // libspf2 names a record it cannot compile "(invalid)": RFC 7208's permerror.
    for (std::string& line : lines) {
      if (line == "(invalid)") line = "permerror";
    }
    return lines;
  }

 private:
  std::vector<std::string> Lines(const ProgramRun& run, size_t expected, const char* what) {
    std::vector<std::string> lines;
    std::istringstream output(run.output);
    std::string line;
    while (std::getline(output, line)) lines.push_back(line);
    if (run.exitCode != 0 || lines.size() != expected) {
      failure = std::string(what) + " failed (exit " + std::to_string(run.exitCode) + "): " +
                run.errors + run.output;
      return {};
    }
    return lines;
  }

  ScopedTestFolder folder;
  std::string failure;
};

#endif  // MAILSERVER_SMTP_TESTING_SPF_PEERS_H
