// How fast Active Directory users are imported and logged in, against slapd on loopback
// shaped like a domain (5,000 users): the import beside ldapsearch paging through the
// same users 1,000 a page, and one login (root DSE, name lookup, user bind) beside
// ldapwhoami's single bind. Each side runs in a process of its own with a slapd of its
// own (isolated main). Reported: users (or logins) per second.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/isolated_bench_main.h"
#include "shared/platform/testing/run_program.h"
#include "shared/users/adsi_client.h"
#include "shared/users/ads_search.h"
#include "shared/users/testing/ad_directory.h"

namespace {

constexpr int kUsers = 5000;

// A domain controller sends at most 1,000 entries a page and any number of pages.
// A failed start ends the benchmark with the reason.
bool StartDomain(SlapdServer& server, benchmark::State& state) {
  if (server.Start() && FillADDomain(server, kUsers)) return true;
  state.SkipWithError(server.Failure().c_str());
  return false;
}

void ImportOurs(benchmark::State& state) {
  SlapdServer server(1000);
  if (!StartDomain(server, state)) return;
  const std::string machine = "127.0.0.1:" + std::to_string(server.Port());
  int64_t users = 0;
  for (auto _ : state) {
    CADSIClient client;
    client.Load();
    client.SetTransport(kLDAPPlain, nullptr);
    std::unique_ptr<CDirectoryUserList> list;
    CStr detail;
    uint32_t result = 0;
    if (client.ImportADUsers(nullptr, machine.c_str(), kADAdminDN, kADAdminPassword, nullptr, list,
                             detail, result, nullptr) != 0 ||
        list == nullptr) {
      state.SkipWithError(("import failed: " + std::to_string(result)).c_str());
      break;
    }
    users += static_cast<int64_t>(list->size());
  }
  state.SetItemsProcessed(users);
}

void ImportLdapsearch(benchmark::State& state) {
  SlapdServer server(1000);
  if (!StartDomain(server, state)) return;
  int64_t users = 0;
  for (auto _ : state) {
    const ProgramRun run = RunProgram(
        {"/usr/bin/ldapsearch", "-x", "-LLL", "-H", "ldap://127.0.0.1:" + std::to_string(server.Port()),
         "-D", kADAdminDN, "-w", kADAdminPassword, "-b", kSlapdBase, "-E", "pr=1000/noprompt",
         kADsDefaultFilter, "samAccountName", "cn", "description", "mail", "otherMailbox",
         "proxyAddresses", "userAccountControl", "telephoneNumber", "title"});
    if (run.exitCode != 0) {
      state.SkipWithError(run.errors.c_str());
      break;
    }
    for (size_t at = run.output.find("\ndn: "); at != std::string::npos;
         at = run.output.find("\ndn: ", at + 1)) {
      users++;
    }
    users++;
  }
  state.SetItemsProcessed(users);
}

void LoginOurs(benchmark::State& state) {
  SlapdServer server(1000);
  if (!StartDomain(server, state)) return;
  int64_t logins = 0;
  for (auto _ : state) {
    CADSIClient client;
    client.Load();
    client.SetTransport(kLDAPPlain, nullptr);
    uint32_t result = 0;
    CStr detail;
    if (client.CheckADLogin(nullptr, "127.0.0.1", server.Port(), kADAdminDN, kADAdminPassword,
                            "jdoe", kADJohnPassword, result, detail) != 0) {
      state.SkipWithError("login refused");
      break;
    }
    logins++;
  }
  state.SetItemsProcessed(logins);
}

void LoginLdapwhoami(benchmark::State& state) {
  SlapdServer server(1000);
  if (!StartDomain(server, state)) return;
  int64_t logins = 0;
  for (auto _ : state) {
    const ProgramRun run = RunProgram({"/usr/bin/ldapwhoami", "-x", "-H",
                                       "ldap://127.0.0.1:" + std::to_string(server.Port()), "-D",
                                       "uid=jdoe,ou=people,dc=example,dc=test", "-w", kADJohnPassword});
    if (run.exitCode != 0) {
      state.SkipWithError(run.errors.c_str());
      break;
    }
    logins++;
  }
  state.SetItemsProcessed(logins);
}

}  // namespace

BENCHMARK(ImportOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(ImportLdapsearch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(LoginOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);
BENCHMARK(LoginLdapwhoami)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

QZV_ISOLATED_BENCHMARK_MAIN();
