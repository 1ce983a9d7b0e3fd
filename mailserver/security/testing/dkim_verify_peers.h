// Test helper: three outside DKIM verifiers that fetch their keys over DNS, as a
// receiving mail server does. A dnsmasq on loopback serves the test's key records as
// TXT records cut into strings of 200 bytes (a 2048-bit key spans several strings).
//   Python(messages): python3-dkim's dkim.verify, its dnsfunc asking that dnsmasq through
//     dnspython; every DKIM-Signature of a message is checked (idx 0, 1, ...).
//   MailDkim(messages): Perl's Mail::DKIM::Verifier with its resolver aimed at that
//     dnsmasq; a message passes when every signature's result is "pass".
//   Opendkim(messages): opendkim-testmsg in verify mode. libopendkim asks only the
//     resolv.conf servers on port 53, so it runs inside an unprivileged user, network and
//     mount namespace (unshare -rnm) with loopback up, a resolv.conf naming 127.0.0.1
//     bind-mounted over /etc/resolv.conf and a dnsmasq of its own on port 53 serving the
//     same records. It checks the first signature of a message.
// Each answers one verdict per message in order, "1" for verified or "0" with the
// verifier's reason; an empty list with Failure() saying why when the verifier could not
// be run.
//
// Interface: DkimVerifyPeers peers; peers.Start({{name, text}, ...}) -> false with
//   Failure(); Port(); the three verifiers above; DkimTxtRecordOption(name, text).
//   DkimTestZone() the records that DkimEngineVerdict(message) gives our own DKIM engine
//   (through a lookup callback, no DNS): the overall status, then each signature's.
#ifndef MAILSERVER_SECURITY_TESTING_DKIM_VERIFY_PEERS_H
#define MAILSERVER_SECURITY_TESTING_DKIM_VERIFY_PEERS_H

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mailserver/security/dkimsign/dkim_engine.h"
#include "shared/net/dns/testing/dnsmasq_server.h"
#include "shared/net/dns/testing/namespaced_dnsmasq.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

// dnsmasq's option for a TXT record, the text cut into strings of at most 255 bytes.
inline std::string DkimTxtRecordOption(const std::string& name, const std::string& text) {
  std::string option = "--txt-record=" + name;
  for (size_t at = 0; at < text.size(); at += 200) option += "," + text.substr(at, 200);
  return option;
}

inline std::map<std::string, std::string>& DkimTestZone() {
  static std::map<std::string, std::string> zone;
  return zone;
}

inline int DkimTestZoneLookup(const char* name, char* buffer, int32_t size) {
  auto found = DkimTestZone().find(name);
  if (found == DkimTestZone().end()) return 2;
  snprintf(buffer, static_cast<size_t>(size), "%s", found->second.c_str());
  return 0;
}

inline std::vector<int> DkimEngineVerdict(const std::string& message) {
  DkimVerifyOptions options{};
  options.selectorLookup = DkimTestZoneLookup;
  options.subjectOptional = 1;
  DkimContext context{};
  DkimEngineVerifyInit(&context, &options);
  DkimEngineVerifyProcess(&context, message.data(), static_cast<int32_t>(message.size()));
  std::vector<int> verdict = {DkimEngineVerifyResults(&context)};
  int32_t count = 0;
  DkimSignatureDetail* details = nullptr;
  char policy[kDkimLookupBufferSize];
  DkimEngineVerifyGetDetails(&context, &count, &details, policy);
  for (int32_t i = 0; i < count; i++) verdict.push_back(details[i].status);
  DkimEngineVerifyFree(&context);
  return verdict;
}

class DkimVerifyPeers {
 public:
  const std::string& Failure() const { return failure; }
  int Port() const { return server.Port(); }

  bool Start(const std::map<std::string, std::string>& zone) {
    records.clear();
    for (const auto& [name, text] : zone) records.push_back(DkimTxtRecordOption(name, text));
    if (!IsDnsmasqInstalled()) {
      failure = "dnsmasq is a test peer (scripts/install-deps.sh)";
      return false;
    }
    if (!server.Start(records)) {
      failure = server.Failure();
      return false;
    }
    return true;
  }

  std::vector<std::string> Python(const std::vector<std::string>& messages) {
    const std::string script =
        "import sys, dkim, dns.resolver\n"
        "r = dns.resolver.Resolver(configure=False)\n"
        "r.nameservers = ['127.0.0.1']\n"
        "r.port = " + std::to_string(server.Port()) + "\n"
        "def lookup(name, timeout=5):\n"
        "    try:\n"
        "        answer = r.resolve(name.decode().rstrip('.'), 'TXT', lifetime=timeout)\n"
        "    except Exception:\n"
        "        return None\n"
        "    return b''.join(b''.join(record.strings) for record in answer)\n"
        "for path in sys.argv[1:]:\n"
        "    message = open(path, 'rb').read()\n"
        "    d = dkim.DKIM(message, minkey=1024)\n"
        "    count = len([h for h in d.headers if h[0].lower() == b'dkim-signature'])\n"
        "    bad = []\n"
        "    for i in range(count):\n"
        "        try:\n"
        "            if not d.verify(idx=i, dnsfunc=lookup):\n"
        "                bad.append(i)\n"
        "        except Exception as e:\n"
        "            bad.append('%d: %s' % (i, str(e).replace('\\n', ' ')))\n"
        "    print('1' if count and not bad else '0 failed: %s of %d' % (bad, count))\n";
    return Verdicts({"/usr/bin/python3", "-c", script}, messages, "python3-dkim");
  }

  std::vector<std::string> MailDkim(const std::vector<std::string>& messages) {
    const std::string script =
        "use strict; use Mail::DKIM::Verifier; use Net::DNS::Resolver;\n"
        "Mail::DKIM::DNS::resolver(Net::DNS::Resolver->new(nameservers => ['127.0.0.1'],\n"
        "  port => " + std::to_string(server.Port()) + ", recurse => 0, retry => 2));\n"
        "for my $path (@ARGV) {\n"
        "  open(my $in, '<:raw', $path) or die $path; local $/; my $text = <$in>;\n"
        "  my $dkim = Mail::DKIM::Verifier->new(); $dkim->PRINT($text); $dkim->CLOSE;\n"
        "  my @results = map { $_->result . ' ' . ($_->result_detail // '') } $dkim->signatures;\n"
        "  my @bad = grep { !/^pass/ } @results;\n"
        "  print((@results && !@bad) ? \"1\\n\" : '0 ' . join('; ', @results) . \"\\n\");\n"
        "}\n";
    return Verdicts({"/usr/bin/perl", "-e", script}, messages, "Mail::DKIM");
  }

  std::vector<std::string> Opendkim(const std::vector<std::string>& messages) {
    return Verdicts(NamespacedDnsmasqCommand(
                        folder.Path(), records,
                        "for path in \"$@\"; do\n"
                        "  if reason=$(/usr/sbin/opendkim-testmsg -t \"" + folder.Path() +
                            "\" < \"$path\" 2>&1); then echo 1; else echo \"0 $reason\" | tr '\\n' ' '; "
                            "echo; fi\n"
                        "done\n"),
                    messages, "opendkim-testmsg in a namespace");
  }

 private:
  std::vector<std::string> Verdicts(std::vector<std::string> arguments,
                                    const std::vector<std::string>& messages, const char* what) {
    for (const std::string& message : messages) {
      const std::string path = folder.Join("message" + std::to_string(fileCount++));
      WriteTestFile(path, message);
      arguments.push_back(path);
    }
    const ProgramRun run = RunProgram(arguments, 120000);
    std::vector<std::string> lines;
    std::istringstream output(run.output);
    std::string line;
    while (std::getline(output, line)) lines.push_back(line);
    if (run.exitCode != 0 || lines.size() != messages.size()) {
      failure = std::string(what) + " failed (exit " + std::to_string(run.exitCode) + "): " +
                run.errors + run.output;
      return {};
    }
    return lines;
  }

  DnsmasqServer server;
  std::vector<std::string> records;
  ScopedTestFolder folder;
  int fileCount = 0;
  std::string failure;
};

#endif  // MAILSERVER_SECURITY_TESTING_DKIM_VERIFY_PEERS_H
