// The optional parts of the peers that the mail tests talk to, each checked on its own: a
// machine that lacks one of the packages the tests need (scripts/install-deps.sh installs
// them all, without the packages' recommendations) shows one line that names the missing
// feature and its package, rather than a peer failing half-way through an exchange.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/platform/child_process.h"
#include "shared/platform/testing/run_program.h"
#include "shared/web/client/testing/python_http_peer.h"

namespace {

struct Feature {
  const char* name;
  const char* package;
};

// What swaks itself reports (swaks --support) for the features the tests use.
TEST(PeerFeatures, SwaksSupportsWhatTheTestsUse) {
  const ProgramRun support = RunProgram({"swaks", "--support"});
  ASSERT_EQ(support.exitCode, 0) << "swaks does not run: install swaks\n" << support.errors;
  const std::string report = support.output + support.errors;
  const Feature features[] = {
      {"Basic AUTH", "swaks"},
      {"AUTH CRAM-MD5", "swaks"},
      {"AUTH DIGEST-MD5", "libauthen-sasl-perl"},
      {"TLS", "libnet-ssleay-perl"},
  };
  for (const Feature& feature : features) {
    EXPECT_NE(report.find(std::string("=== ") + feature.name + " supported"), std::string::npos)
        << "swaks lacks " << feature.name << ": install " << feature.package << "\n"
        << report;
  }
}

// swaks --support only sees that Authen::SASL is there; the DIGEST-MD5 mechanism of its
// Perl back-end loads Digest::HMAC when an exchange begins, and without it swaks gives up
// after the server's challenge.
TEST(PeerFeatures, SwaksDigestMd5MechanismLoads) {
  const ProgramRun run = RunProgram(
      {"perl", "-MAuthen::SASL", "-e",
       "print Authen::SASL->new(mechanism => 'DIGEST-MD5', callback => {user => 'u', pass => "
       "'p'})->client_new('smtp', 'localhost')->mechanism",
       "--"});
  EXPECT_EQ(run.output, "DIGEST-MD5")
      << "swaks cannot log in with DIGEST-MD5: install libdigest-hmac-perl\n" << run.errors;
}

// The mechanisms come as plug-ins of the SASL library, which the server and the sender
// load from the system's plug-in folder: the library alone offers none of them.
TEST(PeerFeatures, SaslLibraryOffersTheMechanismsTheTestsUse) {
  for (const char* side : {"-s", "-c"}) {
    const ProgramRun run = RunProgram({"/usr/sbin/saslpluginviewer", side});
    ASSERT_EQ(run.exitCode, 0) << "saslpluginviewer does not run: install sasl2-bin\n"
                               << run.errors;
    // "Installed and properly configured SASL (... side) mechanisms are:", then one line.
    const size_t heading = run.output.find("mechanisms are:\n");
    ASSERT_NE(heading, std::string::npos) << run.output;
    const size_t begin = heading + 16;
    const std::string mechanisms =
        " " + run.output.substr(begin, run.output.find('\n', begin) - begin) + " ";
    for (const char* mechanism : {"DIGEST-MD5", "CRAM-MD5", "PLAIN", "LOGIN"}) {
      EXPECT_NE(mechanisms.find(std::string(" ") + mechanism + " "), std::string::npos)
          << "the SASL library (" << side << ") lacks " << mechanism
          << ": install libsasl2-modules\n" << run.output;
    }
  }
}

// The interpreter that sees Debian's packages, as the Python peers run it.
TEST(PeerFeatures, PythonPeersFindTheirModules) {
  const Feature modules[] = {
      {"aiosmtpd.smtp", "python3-aiosmtpd"},
      {"dkim", "python3-dkim"},
      {"spf", "python3-spf"},
      {"dns.resolver", "python3-dnspython"},
  };
  // One interpreter tries every module and names those it cannot import.
  std::vector<std::string> arguments = {
      kPython3Program, "-c",
      "import importlib, sys\n"
      "for name in sys.argv[1:]:\n"
      "    try:\n"
      "        importlib.import_module(name)\n"
      "    except Exception as error:\n"
      "        print('missing', name, error)\n"};
  for (const Feature& module : modules) arguments.push_back(module.name);
  const ProgramRun run = RunProgram(arguments);
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  for (const Feature& module : modules) {
    EXPECT_EQ(run.output.find(std::string("missing ") + module.name + " "), std::string::npos)
        << "python3 cannot import " << module.name << ": install " << module.package << "\n"
        << run.output;
  }
}

TEST(PeerFeatures, PostfixTestToolsAreThere) {
  for (const char* tool : {"/usr/sbin/smtp-sink", "/usr/sbin/smtp-source"}) {
    EXPECT_TRUE(IsExecutableFile(tool)) << tool << " is missing: install postfix";
  }
}

}  // namespace
