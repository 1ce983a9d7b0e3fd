// E-mail rules beside Dovecot's Sieve interpreter (Pigeonhole's sieve-filter) in the same
// run: 20 rules on the sender, subject, content and size (the content rules never met,
// so every window of every text part is read), evaluated over 2,000 messages: Python's
// test_email set and made messages with large bodies, repeated. Both sides read the
// same files of one Maildir:
//   RuleMatch     each message file read, parsed and matched against the 20 rules;
//   SieveFilter   sieve-filter with the equivalent script over the Maildir (a dry run,
//                 which only reports what it would do), one process for all messages.
// Messages per second are the items per second of each. QZV_RULE_BENCH_MESSAGES changes
// the count.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "shared/email/message/email.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/stores/folders/testing/folder_messages.h"
#include "shared/stores/rules/email_rule.h"
#include "shared/stores/rules/testing/sieve_peer.h"

namespace {

int MessageCount() {
  const char* count = std::getenv("QZV_RULE_BENCH_MESSAGES");
  return count != nullptr && std::atoi(count) > 0 ? std::atoi(count) : 2000;
}

struct RuleCase {
  const char* filter;  // our rule's filter element
  const char* sieve;   // the same test in Sieve
};

// Senders, subjects, contents and sizes; the phrases are absent from the messages.
const RuleCase kRules[] = {
    {"<from>*@spam.example</from>", "address :matches \"from\" \"*@spam.example\""},
    {"<from>ceo@*</from>", "address :matches \"from\" \"ceo@*\""},
    {"<from>*@lottery.example,*@casino.example</from>", "address :matches \"from\" [\"*@lottery.example\", \"*@casino.example\"]"},
    {"<from>*.ru</from>", "address :matches \"from\" \"*.ru\""},
    {"<from>noreply@*</from>", "address :matches \"from\" \"noreply@*\""},
    {"<subj>free money</subj>", "header :contains \"subject\" \"free money\""},
    {"<subj>winner</subj>", "header :contains \"subject\" \"winner\""},
    {"<subj>urgent reply</subj>", "header :contains \"subject\" \"urgent reply\""},
    {"<subj>invoice overdue,final notice</subj>", "header :contains \"subject\" [\"invoice overdue\", \"final notice\"]"},
    {"<subj>act now</subj>", "header :contains \"subject\" \"act now\""},
    {"<cont>wire transfer today</cont>", "body :text :contains \"wire transfer today\""},
    {"<cont>claim your prize</cont>", "body :text :contains \"claim your prize\""},
    {"<cont>limited time offer,exclusive deal</cont>", "body :text :contains [\"limited time offer\", \"exclusive deal\"]"},
    {"<cont>bank account verification</cont>", "body :text :contains \"bank account verification\""},
    {"<cont>unsubscribe here now</cont>", "body :text :contains \"unsubscribe here now\""},
    {"<cont>dear beneficiary</cont>", "body :text :contains \"dear beneficiary\""},
    {"<cont>no prescription needed</cont>", "body :text :contains \"no prescription needed\""},
    {"<cont>guaranteed returns</cont>", "body :text :contains \"guaranteed returns\""},
    {"", "size :over 10000000"},
    {"", "size :under 100"},
};
const char* const kRuleSizes[] = {" mins=\"10000000\"", " maxs=\"100\""};

std::vector<std::unique_ptr<CEmailRule>> OurRules() {
  std::vector<std::unique_ptr<CEmailRule>> rules;
  int sizeRule = 0;
  for (const RuleCase& rule : kRules) {
    std::string xml = "<rule><filter days=\"254\"";
    if (*rule.filter == 0) xml += kRuleSizes[sizeRule++];
    xml += std::string(">") + rule.filter + "</filter></rule>";
    CXMLDocument document;
    document.Parse(static_cast<int32_t>(xml.size()), xml.data());
    rules.push_back(std::make_unique<CEmailRule>());
    rules.back()->LoadXml(document.root.get());
  }
  return rules;
}

std::string SieveScript() {
  std::string script = "require [\"fileinto\", \"body\"];\n";
  int number = 0;
  for (const RuleCase& rule : kRules) script += std::string("if ") + rule.sieve + " { fileinto \"r" + std::to_string(number++) + "\"; }\n";
  return script;
}

// Large plain and quoted-printable bodies beside the corpus, so that the content rules
// read several windows.
std::vector<std::string> MadeMessages() {
  std::string words;
  while (words.size() < 600 * 1024) words += "the quarterly figures are attached as promised earlier this week\r\n";
  return {
      "From: Ann <ann@example.org>\r\nTo: bob@example.net\r\nSubject: figures\r\nContent-Type: text/plain\r\n\r\n" + words,
      "From: Ann <ann@example.org>\r\nTo: bob@example.net\r\nSubject: figures again\r\n"
      "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" + words.substr(0, 200 * 1024),
  };
}

struct Setup {
  Setup() : sieve(folder.Join("sieve")) {
    if (!sieve.Problem().empty()) return;
    std::vector<std::string> messages = PythonCorpusMessages();
    for (std::string& made : MadeMessages()) messages.push_back(std::move(made));
    const int count = MessageCount();
    for (int i = 0; i < count; i++) sieve.AddMessage(messages[static_cast<size_t>(i) % messages.size()]);
    maildir = folder.Join("sieve/Maildir/cur");
  }
  ScopedTestFolder folder;
  SievePeer sieve;
  std::string maildir;
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void RuleMatch(benchmark::State& state) {
  Setup& setup = Shared();
  if (!setup.sieve.Problem().empty()) {
    state.SkipWithError(setup.sieve.Problem().c_str());
    return;
  }
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(setup.maildir)) files.push_back(entry.path().string());
  const auto rules = OurRules();
  int64_t matched = 0;
  for (auto _ : state) {
    for (const std::string& file : files) {
      auto email = EmailOver(ReadWhole(file), "bounce@lists.example.net");
      for (const auto& rule : rules) matched += rule->Match(email.get(), nullptr, nullptr) == 0 ? 1 : 0;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(files.size()));
  state.counters["matched"] = static_cast<double>(matched);
}

void SieveFilter(benchmark::State& state) {
  Setup& setup = Shared();
  if (!setup.sieve.Problem().empty()) {
    state.SkipWithError(setup.sieve.Problem().c_str());
    return;
  }
  const std::string script = SieveScript();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun run = setup.sieve.Filter(script, true);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (run.exitCode != 0) {
      state.SkipWithError(("sieve-filter failed: " + run.errors.substr(0, 300)).c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * MessageCount());
}

}  // namespace

BENCHMARK(RuleMatch)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(SieveFilter)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2);

BENCHMARK_MAIN();
