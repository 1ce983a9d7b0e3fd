// The spam filter's accuracy on the SpamAssassin public corpus (bench/spam_assassin_corpus.h)
// beside SpamAssassin, rspamd and bogofilter, in one run. A fixed test set of 500 mails (100 from
// each of the corpus's five groups, evenly spread over each group in name order) is scored
// by every filter; the other 5,546 mails are the training split that each filter learns
// from: our pattern matcher ("Spam" and "NonSpam" training folders, with the clock at the
// corpus's time so that the root's three-year cut-off keeps the 2002-03 mails),
// SpamAssassin (a Bayes database from sa-learn, scored by spamd -L: local tests only),
// rspamd (network modules off, Bayes learnt through rspamc, bench/rspamd_peer.h) and
// bogofilter (bulk registration, `-b` classification). The bench prints precision and
// recall (spam positive) for every row, and training time and mails/s classified for ours
// beside bogofilter's, and the whole spam check's rate on one thread beside rspamd's on
// one stream to one worker.
//
// Rows: the pattern matcher as the core builds it; the spam blocker configured from a
// .cfg with the shipped defaults (its verdicts must equal the core's); the whole
// spam check (verdict mark, block or delete), with its rate and peak memory, and its
// processor time per mail at the defaults before they were measured beside the shipped
// ones, taken in turns on every mail (the speed bound: within 10%); the
// downloaded-phrase test with the training split's 1,000 most frequent spam subject words
// that its ham never uses; the link tests at the shipped settings, with a table of how
// often each link rule fires on spam and on ham; a link or image test at the shipped
// settings, with the same table for the image tests; the sender, header, subject, text
// and body tests at the shipped settings, with their table; the honeypot hive trained on
// the training split. A closing line names the rules that fire more often on ham. The
// closing table: each test that ships at Block, alone at Block, on every mail of the
// corpus and on legitimate mail in many scripts (mailserver/spam/testing/script_subjects.h,
// 8bit and base64 bodies), with the whole trained check's verdicts on the latter, and the
// comment shapes that the comments test was narrowed by.
//
// The running server (bench/spam_pipeline.h): the built mail server with the agent files
// the pattern matcher saved, the test set sent to its SMTP server by swaks and checked by
// its pipeline into the Queue store; spam is what carries the spam action header there,
// left a record in the spam store or was logged as deleted. Then its speed with the spam filter off and on: the
// test set over one SMTP session until the pipeline has taken every mail, beside rspamc
// -n 1 to rspamd's one worker, in rounds taken in turns (SPAM_BENCH_ROUNDS, 3), as
// mails/s and as mails per CPU-second of the side's processes (one core's rate), with the
// filter's own processor time per mail (on minus off).
//
// Run: spam_accuracy_bench [pipeline] ("pipeline": only the training, the running
// server's rows and the SpamAssassin and rspamd rows they stand beside).
//
// spam_accuracy_bench testspamblocking [n]: the program's own accuracy test beside
// SpamAssassin. The built mail server in a folder of its own (ProgramUnderTest), the
// shipped settings with the spam blocker switched on and the agents trained from the
// training split, runs "-testspamblocking" over the test set (n mails of each group, 100
// without n): ham as the records of its test/data/NotSPAM store, spam of test/data/SPAM.
// Its summary line's spam caught, false positives and e-mails per second are printed
// beside SpamAssassin's (sa-learn on the same training split, spamd -L) on the same mails.
//
// Needs: `spamassassin`, `spamc`, `rspamd`, `redis-server`, `bogofilter` and `swaks`
// (scripts/install-deps.sh bench) and npm for the corpus. A missing peer prints its row as
// missing and makes the bench exit non-zero.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "bench/rspamd_peer.h"
#include "bench/spam_assassin_corpus.h"
#include "bench/spam_heuristics_driver.h"
#include "bench/spam_pipeline.h"
#include "mailserver/app/email_processor_component.h"
#include "mailserver/application/mail_server_product_app.h"
#include "mailserver/spam/honeypot_hive.h"
#include "mailserver/spam/spam_blocker.h"
#include "mailserver/spam/spam_expression_file.h"
#include "mailserver/spam/spam_html_tests.h"
#include "mailserver/spam/spam_tests.h"
#include "mailserver/spam/testing/script_subjects.h"
#include "shared/app/config/config.h"
#include "shared/base/match_expr/match_expr.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/base/tokens/token_table.h"
#include "shared/base/time/cached_clock.h"
#include "shared/email/message/email.h"
#include "shared/email/message/queued_email.h"
#include "shared/storage/xml/xml_document.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kTestPerGroup = 100;
constexpr size_t kPhraseCount = 1000;
// 2004-01-01: the corpus's mails date from 2002 to early 2005.
constexpr TimeValue kCorpusClock = 1072915200;

TimeValue CorpusClock() { return kCorpusClock; }

struct Mail {
  fs::path file;  // the mail as every filter reads it
  bool spam = false;
};

struct Split {
  std::vector<Mail> training;
  std::vector<Mail> test;
};

using Clock = BenchClock;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The mail as it arrives over SMTP: without the mbox "From " line that the corpus files
// begin with, and with CR LF line ends (the files have bare LF).
std::string AsReceived(const std::string& text) {
  std::string body = text;
  if (body.rfind("From ", 0) == 0) {
    const size_t end = body.find('\n');
    body = end == std::string::npos ? std::string() : body.substr(end + 1);
  }
  std::string out;
  out.reserve(body.size() + body.size() / 16);
  for (size_t i = 0; i < body.size(); i++) {
    if (body[i] == '\n' && (i == 0 || body[i - 1] != '\r')) out += '\r';
    out += body[i];
  }
  return out;
}

// Every group's files in name order; each group gives 100 (or testPerGroup) evenly spread
// test mails.
Split WriteSplit(const fs::path& data, const fs::path& work, size_t testPerGroup = kTestPerGroup) {
  Split split;
  std::vector<fs::path> groups;
  for (const fs::directory_entry& entry : fs::directory_iterator(data)) {
    if (entry.is_directory()) groups.push_back(entry.path());
  }
  std::sort(groups.begin(), groups.end());
  for (const char* directory : {"spam", "ham", "test"}) fs::create_directories(work / "mails" / directory);
  size_t serial = 0;
  for (const fs::path& group : groups) {
    const bool spam = group.filename().string().find("spam") != std::string::npos;
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(group)) {
      if (entry.path().extension() == ".txt") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::set<size_t> testIndexes;
    for (size_t i = 0; i < testPerGroup && !files.empty(); i++) testIndexes.insert(i * files.size() / testPerGroup);
    for (size_t i = 0; i < files.size(); i++) {
      const bool test = testIndexes.count(i) != 0;
      char name[32];
      std::snprintf(name, sizeof name, "%06zu.eml", serial++);
      const fs::path target = work / "mails" / (test ? "test" : spam ? "spam" : "ham") / name;
      std::ofstream(target, std::ios::binary) << AsReceived(ReadFile(files[i]));
      (test ? split.test : split.training).push_back({target, spam});
    }
  }
  return split;
}

struct Row {
  std::string name;
  std::vector<bool> verdicts;  // spam or not, per test mail; empty when the filter is missing
};

void PrintRow(const Row& row, const std::vector<Mail>& test) {
  if (row.verdicts.size() != test.size()) {
    std::printf("  %-58s missing\n", row.name.c_str());
    return;
  }
  int truePositive = 0, falsePositive = 0, falseNegative = 0;
  for (size_t i = 0; i < test.size(); i++) {
    truePositive += row.verdicts[i] && test[i].spam;
    falsePositive += row.verdicts[i] && !test[i].spam;
    falseNegative += !row.verdicts[i] && test[i].spam;
  }
  const double precision = truePositive + falsePositive > 0 ? 100.0 * truePositive / (truePositive + falsePositive) : 0;
  const double recall = truePositive + falseNegative > 0 ? 100.0 * truePositive / (truePositive + falseNegative) : 0;
  std::printf("  %-58s precision %5.1f%%  recall %5.1f%%  (%d spam found, %d ham flagged)\n", row.name.c_str(),
              precision, recall, truePositive, falsePositive);
}

// The text as a stream read from its start.
std::unique_ptr<CMemoryStream> StreamOf(const std::string& text) {
  auto stream = std::make_unique<CMemoryStream>();
  stream->Write(static_cast<int32_t>(text.size()), text.data());
  stream->Rewind();
  return stream;
}

// The mail as the running server's spam check meets it: with the envelope sender the
// sending server gives (bench/spam_pipeline.h) and one local recipient.
std::unique_ptr<CEmail> EmailOf(const std::string& text) {
  std::unique_ptr<CMemoryStream> stream = StreamOf(text);
  auto email = std::make_unique<CEmail>();
  email->AttachMessage(std::move(stream));
  const std::string sender = EnvelopeSender(text);
  email->SetSender(sender == "<>" ? "" : sender.c_str());
  email->AddRecipient((std::string("user@") + kPipelineDomain).c_str());
  return email;
}

std::unique_ptr<CEmail> LoadEmail(const fs::path& file) { return EmailOf(ReadFile(file)); }

// The score the blocker writes into its score header; -1 without one.
int32_t ScoreOf(CSpamBlocker& blocker, CEmail& email) {
  blocker.Process(nullptr, &email);
  std::string header = blocker.GetSettings().spamHeaderScore.GetTextOrEmpty();
  if (header.empty() || header.back() != ':') header += ':';
  const char* value = email.GetAddedHeader(header.c_str());
  return value != nullptr ? std::atoi(value) : -1;
}

// A filter's verdicts with the time it took to learn the training split and to classify
// the test set.
struct TimedRow {
  Row row;
  double trainingSeconds = 0;
  double classifySeconds = 0;
  // Per test mail, on a 0-100 scale: our score (-1: none), bogofilter's spamicity x 100.
  std::vector<double> scores;
};

// --- The shipped settings -------------------------------------------------------------

// The default of a [SpamBlocker] parameter in the settings schema; empty when not found.
std::string ShippedDefault(const char* key) {
  const std::string schema = ReadFile(QZV_BRINDLOWTARLEN_CFGML);
  const size_t section = schema.find("<section uid=\"spamblocker\"");
  const size_t parameter =
      section == std::string::npos ? section : schema.find("<parameter uid=\"" + std::string(key) + "\"", section);
  const size_t open = parameter == std::string::npos ? parameter : schema.find("<default>", parameter);
  const size_t close = open == std::string::npos ? open : schema.find("</default>", open);
  return close == std::string::npos ? std::string() : schema.substr(open + 9, close - open - 9);
}

// The [SpamBlocker] lines of the in-process rows: the shipped settings, the verdict only
// logged. A verdict allowed to block or delete would dispose of the e-mail that the row
// still reads; the check's result stays what the check found either way.
constexpr char kReadOnlyVerdicts[] = "spamaction=Log\n";

// A blocker configured from a .cfg with the shipped defaults and the given lines of its
// [SpamBlocker] section; false when the settings schema cannot be read.
bool ConfigureShipped(CSpamBlocker& blocker, const std::string& lines) {
  const std::string schemaText = ReadFile(QZV_BRINDLOWTARLEN_CFGML);
  CXMLDocument schema;
  if (schema.Parse(static_cast<int32_t>(schemaText.size()), schemaText.c_str()) != 0) return false;
  CConfig config;
  config.SetText(("[SpamBlocker]\n" + lines).c_str());
  blocker.Configure(config, schema.root.get(), nullptr);
  return true;
}

bool BlocksOrMarks(const CSpamCheckResult& result) { return result.IsMarked() || result.IsBlockedOrDeleted(); }

// Whether the whole check marks, blocks or deletes the e-mail. A mail over the size limit
// is passed before the check empties its result, so the result is emptied here.
bool CheckFlags(CSpamBlocker& blocker, CEmail& email) {
  blocker.GetResult().Reset();
  blocker.Process(nullptr, &email);
  return BlocksOrMarks(blocker.GetResult());
}

// The processor time of the calling thread, in seconds.
double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Hard links of the training split's mails (all of them, or those whose index has the
// given remainder modulo 2 excluded) into a program folder's "Spam" and "NonSpam"
// training folders.
void LinkTrainingFolders(const Split& split, const fs::path& folder, int leaveOut) {
  for (const char* side : {"Spam", "NonSpam"}) fs::create_directories(folder / "patternmatch/training" / side);
  for (size_t i = 0; i < split.training.size(); i++) {
    if (leaveOut >= 0 && static_cast<int>(i % 2) == leaveOut) continue;
    const Mail& mail = split.training[i];
    fs::create_hard_link(mail.file, folder / "patternmatch/training" / (mail.spam ? "Spam" : "NonSpam") /
                                        mail.file.filename());
  }
}

// --- Ours -----------------------------------------------------------------------------

// Trains "Spam" and "NonSpam" from the training split in a program folder of its own,
// then scores the test set with the agents just trained in a blocker configured with the
// shipped settings: the pattern matcher's percentage (its score header) at or above the
// shipped mark threshold counts as spam, whatever the other tests found.
TimedRow RunOurs(const Split& split, const fs::path& work) {
  TimedRow ours;
  const fs::path folder = work / "ours";
  LinkTrainingFolders(split, folder, -1);
  const fs::path previous = fs::current_path();
  fs::current_path(folder);
  {
    CSpamBlocker blocker;
    const Clock::time_point trainStart = Clock::now();
    blocker.LoadPatternMatchers();
    ours.trainingSeconds = SecondsSince(trainStart);
    if (ConfigureShipped(blocker, kReadOnlyVerdicts)) {
      const int32_t threshold = blocker.GetSettings().spamMarkThreshold;
      ours.row.name = "pattern matcher alone (score >= " + std::to_string(threshold) + ", the mark threshold)";
      const Clock::time_point classifyStart = Clock::now();
      for (const Mail& mail : split.test) {
        std::unique_ptr<CEmail> email = LoadEmail(mail.file);
        const int32_t score = ScoreOf(blocker, *email);
        ours.scores.push_back(score);
        ours.row.verdicts.push_back(score >= threshold);
      }
      ours.classifySeconds = SecondsSince(classifyStart);
    }
  }
  fs::current_path(previous);
  return ours;
}

// The same agents read back from the files RunOurs saved (as after a restart), by a
// blocker that a .cfg with the shipped defaults configured: its verdicts must equal the
// ones of the agents just trained.
Row RunConfigured(const Split& split, const fs::path& work) {
  Row row{"pattern matcher read back from its agent files", {}};
  const fs::path previous = fs::current_path();
  fs::current_path(work / "ours");
  {
    CEmailProcessorComponent processor;
    processor.SetDataFolder((work / "ours/data/").c_str());
    CSpamBlocker blocker;
    blocker.SetProcessor(&processor);
    if (ConfigureShipped(blocker, kReadOnlyVerdicts)) {
      const int32_t threshold = blocker.GetSettings().spamMarkThreshold;
      for (const Mail& mail : split.test) {
        std::unique_ptr<CEmail> email = LoadEmail(mail.file);
        row.verdicts.push_back(ScoreOf(blocker, *email) >= threshold);
      }
    }
  }
  fs::current_path(previous);
  return row;
}

// The whole spam check at the shipped settings (every stage, the pattern matcher with the
// agent files of the folder, none when it has none) on the test set: spam is what it
// marks, blocks or deletes. The rate and processor time are one thread's, the peak
// resident size the process's with every agent loaded.
struct CheckRow {
  Row row;
  double seconds = 0;
  double cpuSeconds = 0;
  long peakKilobytes = 0;
};

CheckRow RunSpamCheck(const Split& split, const fs::path& folder, const char* name, const std::string& lines = "") {
  CheckRow check;
  check.row.name = name;
  fs::create_directories(folder);
  const fs::path previous = fs::current_path();
  fs::current_path(folder);
  {
    CSpamBlocker blocker;
    if (ConfigureShipped(blocker, kReadOnlyVerdicts + lines)) {
      const Clock::time_point start = Clock::now();
      const double cpuStart = ThreadCpuSeconds();
      for (const Mail& mail : split.test) {
        std::unique_ptr<CEmail> email = LoadEmail(mail.file);
        check.row.verdicts.push_back(CheckFlags(blocker, *email));
      }
      check.cpuSeconds = ThreadCpuSeconds() - cpuStart;
      check.seconds = SecondsSince(start);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    check.peakKilobytes = usage.ru_maxrss;
  }
  fs::current_path(previous);
  return check;
}

// Whole checks configured with the shipped defaults and the given [SpamBlocker] lines,
// in the folder's agents, taken in turns on every test mail (each mail starts with the
// next configuration, so that none always meets a warm or cold cache), the test set
// `rounds` times: the verdicts of the first round and the processor time of all.
struct AlternatedRow {
  Row row;
  double cpuSeconds = 0;
  int rounds = 1;
  double CpuMillisecondsPerMail(size_t mails) const { return 1000 * cpuSeconds / rounds / std::max<size_t>(mails, 1); }
};

std::vector<AlternatedRow> RunAlternated(const Split& split, const fs::path& folder,
                                         const std::vector<std::pair<std::string, std::string>>& configurations,
                                         int rounds) {
  std::vector<AlternatedRow> rows;
  std::vector<std::unique_ptr<CSpamBlocker>> blockers;
  const fs::path previous = fs::current_path();
  fs::current_path(folder);
  for (const auto& [name, lines] : configurations) {
    auto blocker = std::make_unique<CSpamBlocker>();
    if (!ConfigureShipped(*blocker, kReadOnlyVerdicts + lines)) break;
    rows.push_back({{name, {}}, 0, rounds});
    blockers.push_back(std::move(blocker));
  }
  for (int round = 0; round < rounds; round++) {
    for (size_t m = 0; m < split.test.size(); m++) {
      const std::string text = ReadFile(split.test[m].file);
      for (size_t k = 0; k < blockers.size(); k++) {
        const size_t i = (m + k) % blockers.size();
        std::unique_ptr<CEmail> email = EmailOf(text);
        const double start = ThreadCpuSeconds();
        const bool flagged = CheckFlags(*blockers[i], *email);
        rows[i].cpuSeconds += ThreadCpuSeconds() - start;
        if (round == 0) rows[i].row.verdicts.push_back(flagged);
      }
    }
  }
  blockers.clear();
  fs::current_path(previous);
  return rows;
}

// The size limit (maxsize) of the whole check at the shipped settings, each limit on
// every test mail in turn: the processor time per mail and the verdicts.
constexpr int kSizeLimits[] = {32, 64, 128, 256, 512};

std::vector<AlternatedRow> RunSizeLimits(const Split& split, const fs::path& work) {
  std::vector<std::pair<std::string, std::string>> configurations;
  for (int kilobytes : kSizeLimits) {
    configurations.push_back({std::to_string(kilobytes), "maxsize=" + std::to_string(kilobytes) + "\n"});
  }
  return RunAlternated(split, work / "ours", configurations, 1);
}

// The defaults before they were chosen by measurement on the training split: three link
// and content tests at block, the subject, sender and body tests that now mark or block
// off, a 32 KB size limit and a mark threshold of 75.
std::string PreviousDefaults(int maxSizeKilobytes) {
  std::string lines;
  for (const char* key : {"attachnamemissing", "activex", "suspiciousurl", "asciiartcontentcheck"}) {
    lines += std::string(key) + "=Block\n";
  }
  for (const char* key : {"subjectspaces", "subjectnonalpha", "subjectpunct", "senderaddressvalid", "senderblank",
                          "multiplesimilarrecipients", "webpopups", "nonmatchurl", "hashbuster", "comments",
                          "base64"}) {
    lines += std::string(key) + "=Off\n";
  }
  return lines + "maxsubjectspaces=0\nmaxsubjectnonalpha=0\nspammarkthreshold=75\nmaxsize=" +
         std::to_string(maxSizeKilobytes) + "\n";
}

// The processor time of the whole check at the previous defaults beside the shipped ones
// (and each with the other's size limit, which tells the size limit's share), trained,
// taken in turns in one run.
constexpr int kSpeedRounds = 3;

std::vector<AlternatedRow> RunPreviousDefaults(const Split& split, const fs::path& work) {
  return RunAlternated(split, work / "ours",
                       {{"previous defaults (maxsize 32 KB)", PreviousDefaults(32)},
                        {"previous defaults with maxsize 256 KB", PreviousDefaults(256)},
                        {"shipped defaults with maxsize 32 KB", "maxsize=32\n"},
                        {"shipped defaults", ""}},
                       kSpeedRounds);
}

// Lower-case words of two or more letters.
std::vector<std::string> SubjectWords(const char* subject) {
  std::vector<std::string> words;
  std::string word;
  for (const char* p = subject;; p++) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c != 0 && std::isalpha(c)) {
      word += static_cast<char>(std::tolower(c));
      continue;
    }
    if (word.size() >= 2) words.push_back(word);
    word.clear();
    if (c == 0) break;
  }
  return words;
}

// The downloaded-phrase test on the subject with the training split's most frequent spam
// subject words that no ham subject of the split uses.
Row RunSubjectPhrases(const Split& split) {
  Row row{"downloaded-phrase test, 1,000 spam-only subject words", {}};
  std::map<std::string, int> spamCounts;
  std::set<std::string> hamWords;
  for (const Mail& mail : split.training) {
    std::unique_ptr<CEmail> email = LoadEmail(mail.file);
    const char* subject = email->GetSubject();
    for (const std::string& word : SubjectWords(subject != nullptr ? subject : "")) {
      if (mail.spam) {
        spamCounts[word]++;
      } else {
        hamWords.insert(word);
      }
    }
  }
  std::vector<std::pair<int, std::string>> ranked;
  for (const auto& [word, count] : spamCounts) {
    if (hamWords.count(word) == 0) ranked.push_back({-count, word});
  }
  std::sort(ranked.begin(), ranked.end());
  std::string list;
  for (size_t i = 0; i < ranked.size() && i < kPhraseCount; i++) list += ranked[i].second + "\r\n";
  std::unique_ptr<CMatchExpr> phrases = BuildSpamExpressionList(kSpamExpressionSubject, CStr(list.c_str()));
  if (phrases == nullptr) return row;
  for (const Mail& mail : split.test) {
    std::unique_ptr<CEmail> email = LoadEmail(mail.file);
    const char* subject = email->GetSubject();
    CSpamCheckResult result;
    CSpamTestSlot slot;
    SpamTestDisallowedPhrase(&slot, kSpamActionBlock, kRuleSubjectBadPhrase, kSourceUpdatedPhrases, "subject",
                             phrases.get(), subject != nullptr ? subject : "", &result);
    row.verdicts.push_back(result.IsBlocked());
  }
  return row;
}

// --- Shipped settings by measurement ----------------------------------------------------

// The heuristic tests an administrator switches by an action setting (the ones that need
// a list of their own, which ships empty, left out), with the limit that goes with two of
// them: a limit of 0 switches the test off whatever its action, so they are measured at
// the runs the category agents' own token collection uses.
struct TestSetting {
  const char* key;
  int32_t CSpamSettings::*action;
  int32_t CSpamSettings::*limit;
  int32_t measuredLimit;
};

constexpr TestSetting kTestSettings[] = {
    {"subjectspaces", &CSpamSettings::subjectSpaces, &CSpamSettings::maxSubjectSpaces, 6},
    {"subjectnonalpha", &CSpamSettings::subjectNonAlpha, &CSpamSettings::maxSubjectNonAlpha, 7},
    {"subjectpunct", &CSpamSettings::subjectPunct, nullptr, 0},
    {"contentmissing", &CSpamSettings::contentMissing, nullptr, 0},
    {"suspiciousurl", &CSpamSettings::suspiciousUrl, nullptr, 0},
    {"nonmatchurl", &CSpamSettings::nonMatchUrl, nullptr, 0},
    {"attachnamemissing", &CSpamSettings::attachNameMissing, nullptr, 0},
    {"tabletext", &CSpamSettings::tableText, nullptr, 0},
    {"activex", &CSpamSettings::activeX, nullptr, 0},
    {"asciiartcontentcheck", &CSpamSettings::asciiArtContentCheck, nullptr, 0},
    {"webpopups", &CSpamSettings::webPopups, nullptr, 0},
    {"webiframes", &CSpamSettings::webIframes, nullptr, 0},
    {"badhtml", &CSpamSettings::badHtml, nullptr, 0},
    {"gappytext", &CSpamSettings::gappyText, nullptr, 0},
    {"hashbuster", &CSpamSettings::hashBuster, nullptr, 0},
    {"comments", &CSpamSettings::comments, nullptr, 0},
    {"numbertext", &CSpamSettings::numberText, nullptr, 0},
    {"fonts", &CSpamSettings::fonts, nullptr, 0},
    {"base64", &CSpamSettings::base64, nullptr, 0},
    {"senderaddressvalid", &CSpamSettings::senderAddressValid, nullptr, 0},
    {"senderaddressinvalidcharacters", &CSpamSettings::senderAddressInvalidCharacters, nullptr, 0},
    {"senderdisclosed", &CSpamSettings::senderDisclosed, nullptr, 0},
    {"senderblank", &CSpamSettings::senderBlank, nullptr, 0},
    {"senderfrommatch", &CSpamSettings::senderFromMatch, nullptr, 0},
    {"senderfrommatchdomain", &CSpamSettings::senderFromMatchDomain, nullptr, 0},
    {"senderfrommatchint", &CSpamSettings::senderFromMatchInt, nullptr, 0},
    {"senderfrommatchdomainint", &CSpamSettings::senderFromMatchDomainInt, nullptr, 0},
    {"senderisreplyto", &CSpamSettings::senderIsReplyTo, nullptr, 0},
    {"numericaladdresses", &CSpamSettings::numericalAddresses, nullptr, 0},
    {"validrecipients", &CSpamSettings::validRecipients, nullptr, 0},
    {"multiplesimilarrecipients", &CSpamSettings::multipleSimilarRecipients, nullptr, 0},
    {"undisclosedrecipients", &CSpamSettings::undisclosedRecipients, nullptr, 0},
    {"webbugs", &CSpamSettings::webBugs, nullptr, 0},
    {"images", &CSpamSettings::images, nullptr, 0},
    {"imageattachments", &CSpamSettings::imageAttachments, nullptr, 0},
    {"imagetypes", &CSpamSettings::imageTypes, nullptr, 0},
    {"imagemaps", &CSpamSettings::imageMaps, nullptr, 0},
    {"imagepngonly", &CSpamSettings::imagePngOnly, nullptr, 0},
    {"imagegifonly", &CSpamSettings::imageGifOnly, nullptr, 0},
    {"imagejpgonly", &CSpamSettings::imageJpgOnly, nullptr, 0},
    {"imagertfonly", &CSpamSettings::imageRtfOnly, nullptr, 0},
    {"headersus", &CSpamSettings::headersSus, nullptr, 0},
};

const char* ActionWord(int32_t action) {
  static const char* const kWords[] = {"Off", "Weight", "Mark", "Block", "Delete", "Allow"};
  return action >= 0 && action <= kSpamActionAllow ? kWords[action] : "?";
}

struct SettingCounts {
  const TestSetting* setting = nullptr;  // null: every test off
  int32_t shipped = 0;
  int32_t shippedLimit = 0;
  int ham = 0;
  int spam = 0;
};

// How often each test marks a mail of the training split when it alone is on (at Mark,
// every other test off, the pattern matcher off), with the shipped settings otherwise;
// the first entry counts what the check marks, blocks or deletes with every test off.
std::vector<SettingCounts> MeasureTestSettings(const Split& split) {
  std::vector<SettingCounts> counts;
  CSpamBlocker blocker;
  if (!ConfigureShipped(blocker, std::string(kReadOnlyVerdicts) + "patternmatchenable=no\n")) return counts;
  CSpamSettings& settings = blocker.GetSettings();
  const CSpamSettings shipped = settings;
  CSpamSettings allOff = shipped;
  counts.push_back({});
  for (const TestSetting& setting : kTestSettings) {
    allOff.*setting.action = kSpamActionNone;
    counts.push_back({&setting, shipped.*setting.action, setting.limit != nullptr ? shipped.*setting.limit : 0});
  }
  for (const Mail& mail : split.training) {
    const std::string text = ReadFile(mail.file);
    for (SettingCounts& entry : counts) {

      settings = allOff;
      if (entry.setting != nullptr) {
        settings.*entry.setting->action = kSpamActionMark;
        if (entry.setting->limit != nullptr) settings.*entry.setting->limit = entry.setting->measuredLimit;
      }
      std::unique_ptr<CEmail> email = EmailOf(text);
      if (CheckFlags(blocker, *email)) (mail.spam ? entry.spam : entry.ham)++;
    }
  }
  settings = shipped;
  return counts;
}

// The rules the shipped actions follow, on the training split's counts: Block only for a
// test that never fires on ham, Mark for one that fires on at most 1 in 1,000 ham mails;
// a test that also fires on spam at least 20 times as often as on ham ships on.
struct SettingRules {
  int hamMails = 0;
  int spamMails = 0;
  bool MayBlock(const SettingCounts& c) const { return c.ham == 0; }
  bool MayMark(const SettingCounts& c) const { return c.ham * 1000 <= hamMails; }
  bool ShipsOn(const SettingCounts& c) const {
    return c.spam > 0 && MayMark(c) &&
           static_cast<int64_t>(c.spam) * hamMails >= 20 * static_cast<int64_t>(c.ham) * spamMails;
  }
};

// Prints the counts beside the shipped action; false when a shipped action breaks the
// rules, or a test that should ship on ships off or at weight.
bool PrintTestSettings(const std::vector<SettingCounts>& counts, const Split& split) {
  SettingRules rules;
  for (const Mail& mail : split.training) (mail.spam ? rules.spamMails : rules.hamMails)++;
  std::printf("heuristic tests on the training split (%d ham, %d spam), each alone at Mark:\n", rules.hamMails,
              rules.spamMails);
  std::printf("  %-32s %-8s %6s %6s %10s  %s\n", "setting", "shipped", "ham", "spam", "ham/1000", "measured");
  bool follows = true;
  for (const SettingCounts& c : counts) {
    std::string key = c.setting != nullptr ? c.setting->key : "(every test off)";
    if (c.setting != nullptr && c.setting->limit != nullptr) {
      key += " (" + std::to_string(c.setting->measuredLimit) + ")";
    }
    const char* measured = c.setting == nullptr      ? ""
                           : rules.ShipsOn(c)         ? (rules.MayBlock(c) ? "ships on: Block or Mark" : "ships on: Mark")
                           : rules.MayMark(c)         ? "Mark allowed"
                                                      : "too often on ham: Off or Weight";
    std::string note;
    if (c.setting != nullptr) {
      const bool limited = c.setting->limit != nullptr && c.shippedLimit != c.setting->measuredLimit;
      const bool acting = !limited && (c.shipped == kSpamActionMark || c.shipped >= kSpamActionBlock);
      if ((c.shipped >= kSpamActionBlock && !limited && !rules.MayBlock(c)) || (acting && !rules.MayMark(c))) {
        note = "  <- shipped action breaks the rule";
        follows = false;
      } else if (rules.ShipsOn(c) && !acting) {
        note = "  <- should ship on";
        follows = false;
      }
    }
    std::printf("  %-32s %-8s %6d %6d %10.2f  %s%s\n", key.c_str(), c.setting != nullptr ? ActionWord(c.shipped) : "",
                c.ham, c.spam, rules.hamMails > 0 ? 1000.0 * c.ham / rules.hamMails : 0, measured, note.c_str());
  }
  return follows;
}

// --- Legitimate mail in every script, and what each shipped Block test blocks ------------

// The script table's mails (spam_testing::kScriptSubjects), each with an 8bit and a base64
// body, from a sender of their own to the local user.
std::vector<std::string> ScriptTableMails() {
  std::vector<std::string> mails;
  for (const char* encoding : {"8bit", "base64"}) {
    for (const spam_testing::ScriptSubject& subject : spam_testing::kScriptSubjects) {
      mails.push_back(AsReceived(spam_testing::ScriptSubjectMail(subject, "Ann <ann@partner.example>",
                                                                 std::string("user@") + kPipelineDomain, encoding)));
    }
  }
  return mails;
}

struct BlockCounts {
  const TestSetting* setting = nullptr;
  int corpusHam = 0;
  int corpusSpam = 0;
  int scriptMails = 0;
};

struct ShippedBlocks {
  std::vector<BlockCounts> tests;  // every test the shipped settings Block with
  int corpusHam = 0;
  int corpusSpam = 0;
  int scriptMails = 0;
  int baselineHam = 0;  // blocked with every test off (empty mail and the like)
};

bool BlocksAlone(CSpamBlocker& blocker, const CSpamSettings& allOff, const BlockCounts* entry,
                 const std::string& text) {
  CSpamSettings& settings = blocker.GetSettings();
  settings = allOff;
  if (entry != nullptr) settings.*entry->setting->action = kSpamActionBlock;
  std::unique_ptr<CEmail> email = EmailOf(text);
  blocker.GetResult().Reset();
  blocker.Process(nullptr, email.get());
  return blocker.GetResult().IsBlockedOrDeleted();
}

// Each test that ships at Block, alone at Block (every other test off, its limit the
// shipped one, the pattern matcher off), on every mail of the corpus (both splits) and
// on the script table's mails: the mails it blocks that every test off would not.
ShippedBlocks MeasureShippedBlocks(const Split& split, const std::vector<std::string>& scriptMails) {
  ShippedBlocks blocks;
  CSpamBlocker blocker;
  if (!ConfigureShipped(blocker, std::string(kReadOnlyVerdicts) + "patternmatchenable=no\n")) return blocks;
  const CSpamSettings shipped = blocker.GetSettings();
  CSpamSettings allOff = shipped;
  for (const TestSetting& setting : kTestSettings) {
    allOff.*setting.action = kSpamActionNone;
    if (shipped.*setting.action >= kSpamActionBlock) blocks.tests.push_back({&setting});
  }
  const auto count = [&](const std::string& text, auto&& tally) {
    if (BlocksAlone(blocker, allOff, nullptr, text)) return tally(nullptr);
    for (BlockCounts& entry : blocks.tests) {
      if (BlocksAlone(blocker, allOff, &entry, text)) tally(&entry);
    }
  };
  for (const std::vector<Mail>* mails : {&split.training, &split.test}) {
    for (const Mail& mail : *mails) {
      (mail.spam ? blocks.corpusSpam : blocks.corpusHam)++;
      count(ReadFile(mail.file), [&](BlockCounts* entry) {
        if (entry == nullptr) blocks.baselineHam += !mail.spam;
        else (mail.spam ? entry->corpusSpam : entry->corpusHam)++;
      });
    }
  }
  for (const std::string& text : scriptMails) {
    blocks.scriptMails++;
    count(text, [&](BlockCounts* entry) {
      if (entry != nullptr) entry->scriptMails++;
    });
  }
  blocker.GetSettings() = shipped;
  return blocks;
}

// The whole check at the shipped settings, trained (the agents of the folder), on the
// script table's mails: the verdict and reason of every mail it marks or blocks.
std::vector<std::string> ScriptTableVerdicts(const fs::path& folder, const std::vector<std::string>& scriptMails) {
  std::vector<std::string> acted;
  const fs::path previous = fs::current_path();
  fs::current_path(folder);
  {
    CSpamBlocker blocker;
    if (ConfigureShipped(blocker, kReadOnlyVerdicts)) {
      for (size_t i = 0; i < scriptMails.size(); i++) {
        std::unique_ptr<CEmail> email = EmailOf(scriptMails[i]);
        if (!CheckFlags(blocker, *email)) continue;
        const size_t subject = i % std::size(spam_testing::kScriptSubjects);
        acted.push_back(std::string(blocker.GetResult().IsBlockedOrDeleted() ? "blocked" : "marked") + " " +
                        spam_testing::kScriptSubjects[subject].script + " (" +
                        spam_testing::kScriptSubjects[subject].charset + ", body " +
                        (i < std::size(spam_testing::kScriptSubjects) ? "8bit" : "base64") + "): " +
                        blocker.GetComposedReason().GetTextOrEmpty());
      }
    }
  }
  fs::current_path(previous);
  return acted;
}

// The closing table: per shipped Block test, the legitimate mails it blocks (goal: none).
bool PrintShippedBlocks(const ShippedBlocks& blocks, const std::vector<std::string>& scriptVerdicts) {
  std::printf("shipped Block tests, each alone at Block: mails blocked (beyond the %d ham that every test off "
              "blocks)\n",
              blocks.baselineHam);
  std::printf("  %-32s %12s %12s %16s\n", "setting", "corpus ham", "corpus spam", "script table");
  std::printf("  %-32s %12d %12d %16d\n", "(mails)", blocks.corpusHam, blocks.corpusSpam, blocks.scriptMails);
  bool none = true;
  for (const BlockCounts& entry : blocks.tests) {
    std::printf("  %-32s %12d %12d %16d%s\n", entry.setting->key, entry.corpusHam, entry.corpusSpam,
                entry.scriptMails, entry.corpusHam + entry.scriptMails > 0 ? "  <- blocks legitimate mail" : "");
    none = none && entry.corpusHam + entry.scriptMails == 0;
  }
  std::printf("  the whole check (trained) on the script table's %d mails: %zu marked or blocked\n", blocks.scriptMails,
              scriptVerdicts.size());
  for (const std::string& verdict : scriptVerdicts) std::printf("    %s\n", verdict.c_str());
  return none;
}

// The comment shapes of SpamTestComment's expression: what touches the comment on either
// side, a letter or digit ("word") or a tag's '>' and '<' ("tag"); mails of the corpus
// whose body text (as the check reads it) holds each shape.
void PrintCommentShapes(const Split& split) {
  std::map<std::string, std::pair<int, int>> shapes;  // shape -> ham, spam
  for (const std::vector<Mail>* mails : {&split.training, &split.test}) {
    for (const Mail& mail : *mails) {
      std::unique_ptr<CEmail> email = LoadEmail(mail.file);
      CStr html;
      CStr plain;
      GetBodyTexts(email.get(), html, plain, nullptr);
      const std::string text = html.GetLength() > 0 ? html.GetTextOrEmpty() : plain.GetTextOrEmpty();
      std::set<std::string> found;
      for (size_t open = text.find("<!--"); open != std::string::npos; open = text.find("<!--", open + 1)) {
        size_t close = open + 4;
        while (close < text.size() && std::isalnum(static_cast<unsigned char>(text[close]))) close++;
        if (open == 0 || text.compare(close, 3, "-->") != 0 || close + 3 >= text.size()) continue;
        const auto side = [](char c) -> const char* {
          return std::isalnum(static_cast<unsigned char>(c)) ? "word" : c == '>' || c == '<' ? "tag" : nullptr;
        };
        const char* before = side(text[open - 1]);
        const char* after = side(text[close + 3]);
        if (before != nullptr && after != nullptr && (before[0] == 'w' || text[open - 1] == '>') &&
            (after[0] == 'w' || text[close + 3] == '<')) {
          found.insert(std::string(before) + "<!--" + (close > open + 4 ? "x" : "") + "-->" + after);
        }
      }
      for (const std::string& shape : found) (mail.spam ? shapes[shape].second : shapes[shape].first)++;
    }
  }
  std::printf("comment shapes (comments test) on the corpus, mails holding each:\n");
  std::printf("  %-24s %6s %6s\n", "shape", "ham", "spam");
  for (const auto& [shape, counts] : shapes) {
    std::printf("  %-24s %6d %6d\n", shape.c_str(), counts.first, counts.second);
  }
}

// Each training mail scored by the whole check at the shipped settings with agents trained
// on the other half of the training split (two folds): the pattern matcher's thresholds
// chosen without the test set.
std::vector<double> CrossValidatedScores(const Split& split, const fs::path& work) {
  std::vector<double> scores(split.training.size(), -1);
  const fs::path previous = fs::current_path();
  for (int fold = 0; fold < 2; fold++) {
    const fs::path folder = work / ("fold" + std::to_string(fold));
    LinkTrainingFolders(split, folder, fold);
    fs::current_path(folder);
    {
      CSpamBlocker trainer;
      trainer.LoadPatternMatchers();
    }
    {
      CSpamBlocker blocker;
      if (ConfigureShipped(blocker, kReadOnlyVerdicts)) {
        for (size_t i = static_cast<size_t>(fold); i < split.training.size(); i += 2) {
          std::unique_ptr<CEmail> email = LoadEmail(split.training[i].file);
          scores[i] = ScoreOf(blocker, *email);
        }
      }
    }
    fs::current_path(previous);
  }
  return scores;
}

// Prints the cross-validated counts per threshold and the thresholds they lead to beside
// the shipped ones; false when a shipped threshold is lower than the measured one.
bool PrintThresholds(const std::vector<double>& scores, const Split& split, const CSpamSettings& shipped) {
  int hamMails = 0, spamMails = 0;
  for (const Mail& mail : split.training) (mail.spam ? spamMails : hamMails)++;
  auto above = [&](int threshold, bool spam) {
    int count = 0;
    for (size_t i = 0; i < scores.size(); i++) count += split.training[i].spam == spam && scores[i] >= threshold;
    return count;
  };
  std::printf("pattern matcher on the training split, two-fold cross-validated (%d ham, %d spam):\n", hamMails,
              spamMails);
  std::printf("  %-10s %6s %6s %10s %8s\n", "threshold", "ham", "spam", "ham/1000", "recall");
  for (int threshold = 50; threshold <= 95; threshold += 5) {
    const int ham = above(threshold, false);
    const int spam = above(threshold, true);
    std::printf("  %-10d %6d %6d %10.2f %7.1f%%\n", threshold, ham, spam, 1000.0 * ham / std::max(hamMails, 1),
                100.0 * spam / std::max(spamMails, 1));
  }
  int mark = 101, block = 101;
  for (int threshold = 100; threshold >= 0; threshold--) {
    if (above(threshold, false) * 1000 <= hamMails) mark = threshold;
    if (above(threshold, false) == 0) block = threshold;
  }
  std::printf("  lowest threshold with at most 1 in 1,000 ham: %d (shipped spammarkthreshold %d)\n", mark,
              shipped.spamMarkThreshold);
  std::printf("  lowest threshold with no ham: %d (shipped patternmatchthreshold %d)\n", block,
              shipped.patternMatchThreshold);
  return shipped.spamMarkThreshold >= mark && shipped.patternMatchThreshold >= block;
}

// --- Link tests ---------------------------------------------------------------------------

// The link and image tests of a blocker configured from a .cfg with the shipped defaults
// (DNS URL lists and downloads off: no network) on each test mail: the verdicts (a finding
// with block or mark) at the shipped actions, and how often each rule fires on spam and
// on ham with every link and image test set to weight, so that each firing is counted
// whatever fired before it.
struct RuleCounts {
  int spam = 0;
  int ham = 0;
};

// The link tests and beside them the image tests (with the linked images the link tests
// counted): the link row, the row of "a link or image test blocks or marks", and the rule
// tables of both.
struct LinkImageRows {
  Row links{"link tests (block or mark at the shipped settings)", {}};
  Row linksOrImages{"link or image tests (block or mark, shipped settings)", {}};
  std::map<std::string, RuleCounts> linkRules;
  std::map<std::string, RuleCounts> imageRules;
};

LinkImageRows RunLinkTests(const Split& split) {
  LinkImageRows rows;
  CSpamBlocker blocker;
  if (!ConfigureShipped(blocker, "patternmatchenable=no\n")) return rows;
  CSpamSettings& settings = blocker.GetSettings();
  const CSpamSettings shipped = settings;
  for (const Mail& mail : split.test) {
    std::unique_ptr<CEmail> email = LoadEmail(mail.file);
    CStr html;
    CStr plain;
    GetBodyTexts(email.get(), html, plain, nullptr);
    const bool isHtml = html.GetLength() > 0;
    const CStr& content = isHtml ? html : plain;
    settings = shipped;
    CSpamCheckResult result;
    CSpamTestSlot slot;
    int32_t linked = 0;
    blocker.SpamTestLinks(&slot, content, nullptr, isHtml, &linked, &result);
    rows.links.verdicts.push_back(result.IsBlocked() || result.IsMarked());
    CSpamCheckResult imageResult;
    RunImageTests(blocker, *email, html, content.GetLength(), linked, imageResult, true);
    rows.linksOrImages.verdicts.push_back(rows.links.verdicts.back() || BlocksOrMarks(imageResult));
    settings.suspiciousUrl = kSpamActionWeight;
    settings.nonMatchUrl = kSpamActionWeight;
    CSpamCheckResult weighed;
    linked = 0;
    blocker.SpamTestLinks(&slot, content, nullptr, isHtml, &linked, &weighed);
    ForEachFiredRule(weighed, [&](const char* rule, uint32_t) {
      (mail.spam ? rows.linkRules[rule].spam : rows.linkRules[rule].ham)++;
    });
    CSpamCheckResult imagesWeighed;
    RunImageTests(blocker, *email, html, content.GetLength(), linked, imagesWeighed, false);
    ForEachFiredRule(imagesWeighed, [&](const char* rule, uint32_t) {
      (mail.spam ? rows.imageRules[rule].spam : rows.imageRules[rule].ham)++;
    });
  }
  settings = shipped;
  return rows;
}

// The sender, header, subject, text and body tests with the actions and limits of the
// shipped settings: a block or mark by any of them counts as spam.
Row RunHeuristicVerdicts(const Split& split) {
  Row row{"heuristic tests (block or mark at the shipped settings)", {}};
  CSpamBlocker blocker;
  if (!ConfigureShipped(blocker, "patternmatchenable=no\n")) return row;
  for (const Mail& mail : split.test) {
    std::unique_ptr<CEmail> email = LoadEmail(mail.file);
    CSpamCheckResult result;
    RunHeuristicTests(blocker, *email, result, true);
    row.verdicts.push_back(BlocksOrMarks(result));
  }
  return row;
}

// How often each rule of the sender, header, subject, text and body tests fires on the
// test mails (every test at weight, bench/spam_heuristics_driver.h).
std::map<std::string, RuleCounts> RunHeuristicRules(const Split& split) {
  std::map<std::string, RuleCounts> rules;
  CSpamBlocker blocker;
  for (const Mail& mail : split.test) {
    std::unique_ptr<CEmail> email = LoadEmail(mail.file);
    CSpamCheckResult result;
    RunHeuristicTests(blocker, *email, result);
    ForEachFiredRule(result, [&](const char* rule, uint32_t) { (mail.spam ? rules[rule].spam : rules[rule].ham)++; });
  }
  return rules;
}

void PrintRuleTable(const char* title, const std::map<std::string, RuleCounts>& rules, const Split& split) {
  int spam = 0;
  for (const Mail& mail : split.test) spam += mail.spam;
  const int ham = static_cast<int>(split.test.size()) - spam;
  std::printf("%s (mails of %d spam / %d ham it fires on):\n", title, spam, ham);
  for (const auto& [rule, counts] : rules) {
    std::printf("  %-28s spam %4d  ham %4d%s\n", rule.c_str(), counts.spam, counts.ham,
                counts.ham * spam > counts.spam * ham ? "  (more often on ham)" : "");
  }
}

// How the scores of two classifiers spread over ham and spam of the test set (our
// pattern matcher's percentage, bogofilter's spamicity x 100), and the precision and
// recall each would reach with its threshold at 50 to 95.
void PrintScoreCurves(const TimedRow& ours, const TimedRow& bogo, const std::vector<Mail>& test) {
  const TimedRow* sides[] = {&ours, &bogo};
  std::printf("score distribution on the test set (ours: pattern matcher %%; bogofilter: spamicity x 100):\n");
  std::printf("  %-10s %12s %12s %12s %12s\n", "score", "ours ham", "ours spam", "bogo ham", "bogo spam");
  for (int bucket = -1; bucket < 10; bucket++) {
    int counts[2][2] = {};
    for (int side = 0; side < 2; side++) {
      if (sides[side]->scores.size() != test.size()) continue;
      for (size_t i = 0; i < test.size(); i++) {
        const double score = sides[side]->scores[i];
        const int in = score < 0 ? -1 : std::min(9, static_cast<int>(score / 10));
        if (in == bucket) counts[side][test[i].spam ? 1 : 0]++;
      }
    }
    char label[16];
    if (bucket < 0) std::snprintf(label, sizeof label, "none");
    else std::snprintf(label, sizeof label, "%d-%d", bucket * 10, bucket == 9 ? 100 : bucket * 10 + 9);
    std::printf("  %-10s %12d %12d %12d %12d\n", label, counts[0][0], counts[0][1], counts[1][0], counts[1][1]);
  }
  std::printf("  %-10s %24s %24s\n", "threshold", "ours precision/recall", "bogo precision/recall");
  for (int threshold = 50; threshold <= 95; threshold += 5) {
    std::printf("  %-10d", threshold);
    for (const TimedRow* side : sides) {
      if (side->scores.size() != test.size()) {
        std::printf(" %24s", "missing");
        continue;
      }
      int found = 0, flagged = 0, spam = 0;
      for (size_t i = 0; i < test.size(); i++) {
        const bool hit = side->scores[i] >= threshold;
        found += hit && test[i].spam;
        flagged += hit && !test[i].spam;
        spam += test[i].spam;
      }
      std::printf("   %8.1f%% / %6.1f%%    ", found + flagged > 0 ? 100.0 * found / (found + flagged) : 0,
                  spam > 0 ? 100.0 * found / spam : 0);
    }
    std::printf("\n");
  }
}

// The honeypot hive trained on the training split (subjects, contents and images; the
// corpus has no client IPs), then asked for each test mail: a hit counts as spam.
Row RunHive(const Split& split, const fs::path& work) {
  Row row{"honeypot hive trained on the training split", {}};
  const fs::path folder = work / "hive";
  fs::create_directories(folder);
  CHoneypotHive hive;
  hive.Configure(folder.c_str(), -1);
  for (const Mail& mail : split.training) {
    std::unique_ptr<CEmail> email = LoadEmail(mail.file);
    int32_t trained = 0;
    hive.Train(email.get(), false, mail.spam, kCorpusClock, false, &trained);
  }
  for (const Mail& mail : split.test) {
    std::unique_ptr<CEmail> email = LoadEmail(mail.file);
    int32_t stage = 0;
    uint32_t key = 0;
    row.verdicts.push_back(hive.Check(kHiveCheckSubject | kHiveCheckContent | kHiveCheckImage, email.get(), &stage,
                                      &key, kCorpusClock) == kHiveHit);
  }
  return row;
}

// --- Peers ------------------------------------------------------------------------------

int Run(const std::string& command) { return std::system(command.c_str()); }

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

void WriteList(const fs::path& list, const std::vector<Mail>& mails, int spam) {
  std::ofstream out(list);
  for (const Mail& mail : mails) {
    if (spam < 0 || mail.spam == (spam == 1)) out << mail.file.string() << "\n";
  }
}

// SpamAssassin with its local tests and a Bayes database learnt from the training split:
// sa-learn fills the database, and spamd (local tests only, -L, on a loopback port) scores
// the test set through spamc, so that its rules are compiled once rather than per mail.
// spamd's children run as nobody, so its folder is open to them. The times are sa-learn's
// over the training split and four spamc streams' to spamd's four children over the test set.
TimedRow RunSpamAssassin(const Split& split, const fs::path& work, bool bayes) {
  TimedRow timed;
  Row& row = timed.row;
  row.name = bayes ? "SpamAssassin (spamd -L, Bayes from sa-learn)" : "SpamAssassin, rules only (spamd -L, no Bayes)";
  if (Run("command -v sa-learn >/dev/null && command -v spamd >/dev/null && command -v spamc >/dev/null") != 0) {
    return timed;
  }
  const fs::path folder = work / (bayes ? "spamassassin" : "spamassassin-rules");
  const fs::path site = folder / "site";
  fs::create_directories(site);
  for (const fs::directory_entry& entry : fs::directory_iterator("/etc/spamassassin")) {
    const std::string extension = entry.path().extension().string();
    if (extension == ".pre" || extension == ".cf") fs::copy_file(entry.path(), site / entry.path().filename());
  }
  if (bayes) {
    std::ofstream(site / "local.cf", std::ios::app) << "\nuse_bayes 1\nbayes_auto_learn 0\nbayes_file_mode 0777\n"
                                                       "bayes_path "
                                                    << (folder / "bayes").string() << "\n";
  } else {
    std::ofstream(site / "local.cf", std::ios::app) << "\nuse_bayes 0\n";
  }
  Run("chmod -R a+rwX " + Quote(work));
  const std::string config = " -L --siteconfigpath=" + Quote(site);
  const Clock::time_point trainStart = Clock::now();
  if (bayes &&
      (Run("sa-learn" + config + " --no-sync --spam " + Quote(work / "mails/spam") + " >/dev/null 2>&1") != 0 ||
       Run("sa-learn" + config + " --no-sync --ham " + Quote(work / "mails/ham") + " >/dev/null 2>&1") != 0 ||
       Run("sa-learn" + config + " --sync >/dev/null 2>&1") != 0)) {
    return timed;
  }
  timed.trainingSeconds = SecondsSince(trainStart);
  Run("chmod -R a+rwX " + Quote(folder));
  const std::string port = std::to_string(20000 + getpid() % 20000 + (bayes ? 0 : 1));
  const fs::path pidFile = folder / "spamd.pid";
  if (Run("spamd" + config + " -x -u nobody -i 127.0.0.1 -p " + port + " -m 4 -d --pidfile=" + Quote(pidFile) +
          " --syslog=" + Quote(folder / "spamd.log")) != 0) {
    return timed;
  }
  const std::string spamc = "spamc -d 127.0.0.1 -p " + port;
  for (int tries = 0; tries < 120 && Run(spamc + " -K >/dev/null 2>&1") != 0; tries++) sleep(1);
  // One verdict line per mail: "<file> <exit status>", spamc -c exits 1 for spam.
  const fs::path list = folder / "test.list";
  const fs::path verdicts = folder / "verdicts";
  WriteList(list, split.test, -1);
  const Clock::time_point classifyStart = Clock::now();
  Run("xargs -P 4 -I{} sh -c '" + spamc + " -c < {} >/dev/null 2>&1; echo {} $?' < " + Quote(list) + " > " +
      Quote(verdicts));
  timed.classifySeconds = SecondsSince(classifyStart);
  std::ifstream pid(pidFile);
  long spamdPid = 0;
  if (pid >> spamdPid && spamdPid > 0) kill(static_cast<pid_t>(spamdPid), SIGTERM);
  std::map<std::string, bool> byFile;
  std::ifstream in(verdicts);
  std::string file;
  int status = 0;
  while (in >> file >> status) {
    if (status == 0 || status == 1) byFile[file] = status == 1;
  }
  if (byFile.size() != split.test.size()) return timed;
  for (const Mail& mail : split.test) row.verdicts.push_back(byFile[mail.file.string()]);
  return timed;
}

// rspamd with its local rules and a Bayes classifier learnt from the training split
// (rspamc learn_spam / learn_ham through the controller, Redis on loopback), its network
// modules off. The test set is scanned by one stream of requests (rspamc -n 1) to its one
// normal worker, so that its rate is one core's; spam is what it would mark or block
// ("add header", "rewrite subject", "reject").
TimedRow RunRspamd(const Split& split, const fs::path& work, RspamdPeer& peer, bool started) {
  TimedRow rspamd;
  rspamd.row.name = "rspamd (network modules off, Bayes from rspamc learn)";
  if (!started) return rspamd;
  const fs::path folder = work / "rspamd";
  fs::create_directories(folder);
  const std::string controller = "rspamc -h 127.0.0.1:" + peer.ControllerPort() + " -n 4 ";
  const Clock::time_point trainStart = Clock::now();
  if (Run(controller + "learn_spam " + Quote(work / "mails/spam") + " >/dev/null 2>&1") != 0 ||
      Run(controller + "learn_ham " + Quote(work / "mails/ham") + " >/dev/null 2>&1") != 0) {
    return rspamd;
  }
  rspamd.trainingSeconds = SecondsSince(trainStart);
  const fs::path verdicts = folder / "verdicts";
  const Clock::time_point classifyStart = Clock::now();
  Run("rspamc -h 127.0.0.1:" + peer.Port() + " -n 1 " + Quote(work / "mails/test") + " > " + Quote(verdicts) +
      " 2>/dev/null");
  rspamd.classifySeconds = SecondsSince(classifyStart);
  // "Results for file: <path> (<seconds> seconds)" opens each file's block; its "Action:"
  // line names what rspamd would do.
  std::map<std::string, bool> byFile;
  std::ifstream in(verdicts);
  std::string line;
  std::string file;
  const std::string opening = "Results for file: ";
  while (std::getline(in, line)) {
    if (line.rfind(opening, 0) == 0) {
      file = line.substr(opening.size(), line.rfind(" (") - opening.size());
    } else if (line.rfind("Action: ", 0) == 0 && !file.empty()) {
      const std::string action = line.substr(8);
      byFile[file] = action == "reject" || action == "add header" || action == "rewrite subject";
      file.clear();
    }
  }
  if (byFile.size() != split.test.size()) return rspamd;
  for (const Mail& mail : split.test) rspamd.row.verdicts.push_back(byFile[mail.file.string()]);
  return rspamd;
}

TimedRow RunBogofilter(const Split& split, const fs::path& work) {
  TimedRow bogo;
  bogo.row.name = "bogofilter (bulk registration, -b)";
  if (Run("command -v bogofilter >/dev/null") != 0) return bogo;
  const fs::path folder = work / "bogofilter";
  fs::create_directories(folder);
  WriteList(folder / "spam.list", split.training, 1);
  WriteList(folder / "ham.list", split.training, 0);
  WriteList(folder / "test.list", split.test, -1);
  const std::string database = " -d " + Quote(folder);
  const Clock::time_point trainStart = Clock::now();
  if (Run("bogofilter" + database + " -s -b < " + Quote(folder / "spam.list")) != 0 ||
      Run("bogofilter" + database + " -n -b < " + Quote(folder / "ham.list")) != 0) {
    return bogo;
  }
  bogo.trainingSeconds = SecondsSince(trainStart);
  const Clock::time_point classifyStart = Clock::now();
  // -b -T prints "<file> <S|H|U> <spamicity>" per file; exit status 0/1 is spam/ham, so
  // it is ignored.
  Run("bogofilter" + database + " -b -T < " + Quote(folder / "test.list") + " > " + Quote(folder / "verdicts"));
  bogo.classifySeconds = SecondsSince(classifyStart);
  std::map<std::string, std::pair<bool, double>> byFile;
  std::ifstream in(folder / "verdicts");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string file, verdict;
    double spamicity = 0;
    if (fields >> file >> verdict >> spamicity) byFile[file] = {verdict == "S", spamicity};
  }
  if (byFile.size() != split.test.size()) return bogo;
  for (const Mail& mail : split.test) {
    bogo.row.verdicts.push_back(byFile[mail.file.string()].first);
    bogo.scores.push_back(100 * byFile[mail.file.string()].second);
  }
  return bogo;
}

// --- Through the running server ---------------------------------------------------------

// The test mails as the pipeline benchmark hands them over: each mail's own envelope
// sender, and a recipient that numbers it ("<prefix><index>@").
std::vector<PipelineMail> PipelineMails(const std::vector<Mail>& test, const char* prefix) {
  std::vector<PipelineMail> mails;
  for (size_t i = 0; i < test.size(); i++) {
    mails.push_back({test[i].file.string(), EnvelopeSender(ReadFile(test[i].file)),
                     prefix + std::to_string(i) + "@" + kPipelineDomain});
  }
  return mails;
}

struct PipelineAccuracy {
  Row row{"spam filter in the running server (swaks -> Queue; mark, block or delete)", {}};
  int accepted = 0;
  int missing = 0;  // in neither the Queue store, the spam store nor the spam list log
};

// Recipients of the accuracy pass and of the speed rounds; how long the pipeline may take
// to finish a pass.
constexpr char kAccuracyPrefix[] = "m";
constexpr char kStreamPrefix[] = "s";
constexpr int kDrainSeconds = 600;

// Sends every test mail with swaks (four at a time) and waits until the pipeline has
// taken them all; the verdicts are read once the server has stopped (ReadPipelineVerdicts).
bool SendAccuracyMails(const Split& split, PipelineServer& server, PipelineAccuracy& accuracy) {
  accuracy.accepted = SendWithSwaks(server.Port(), PipelineMails(split.test, kAccuracyPrefix), 4);
  return server.WaitDrained(kDrainSeconds);
}

void ReadPipelineVerdicts(const Split& split, const PipelineServer& server, PipelineAccuracy& accuracy) {
  const std::map<int, bool> verdicts = server.Verdicts(kAccuracyPrefix);
  for (size_t i = 0; i < split.test.size(); i++) {
    const auto found = verdicts.find(static_cast<int>(i));
    accuracy.missing += found == verdicts.end();
    accuracy.row.verdicts.push_back(found != verdicts.end() && found->second);
  }
}

// One side of the speed comparison: the test set handed over by one stream of requests,
// round by round, with the wall time until the last mail was through and the processor
// time the side's processes took meanwhile.
struct StreamSide {
  explicit StreamSide(const char* name) : name(name) {}

  const char* name;
  std::string failure;
  int mails = 0;
  int accepted = 0;
  double seconds = 0;
  double cpuSeconds = 0;

  double Rate() const { return seconds > 0 ? accepted / seconds : 0; }
  double PerCpuSecond() const { return cpuSeconds > 0 ? accepted / cpuSeconds : 0; }
};

void MeasurePipelineRound(PipelineServer& server, const std::vector<PipelineMail>& mails,
                          const std::vector<std::string>& messages, StreamSide& side) {
  if (!side.failure.empty()) return;
  const double cpuBefore = server.CpuSeconds();
  const Clock::time_point start = Clock::now();
  const int accepted = SendOneStream(server.Port(), mails, messages);
  if (!server.WaitDrained(kDrainSeconds)) {
    side.failure = "the pipeline did not finish the round within " + std::to_string(kDrainSeconds) + " s";
    return;
  }
  side.seconds += SecondsSince(start);
  side.cpuSeconds += server.CpuSeconds() - cpuBefore;
  side.mails += static_cast<int>(mails.size());
  side.accepted += accepted;
}

// rspamc -n 1: one request at a time to rspamd's one normal worker.
void MeasureRspamdRound(const RspamdPeer& peer, const fs::path& work, size_t count, StreamSide& side) {
  if (!side.failure.empty()) return;
  const double cpuBefore = ProcessTreeCpuSeconds(peer.Pid());
  const Clock::time_point start = Clock::now();
  const fs::path output = work / "rspamd-stream.txt";
  Run("rspamc -h 127.0.0.1:" + peer.Port() + " -n 1 " + Quote(work / "mails/test") + " > " + Quote(output) +
      " 2>/dev/null");
  side.seconds += SecondsSince(start);
  side.cpuSeconds += ProcessTreeCpuSeconds(peer.Pid()) - cpuBefore;
  const int scanned = CountLinesWith(ReadFile(output), "Action: ");
  side.mails += static_cast<int>(count);
  side.accepted += scanned;
  if (scanned != static_cast<int>(count)) side.failure = "rspamd answered " + std::to_string(scanned) + " of the mails";
}

int EnvironmentRounds() {
  const char* text = std::getenv("SPAM_BENCH_ROUNDS");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 3;
}

// The test set through the pipeline with the filter off and on, and through rspamd, in
// rounds taken in turns (the order rotating), after a warm-up round each.
std::vector<StreamSide> RunStreams(const Split& split, const fs::path& work, PipelineServer& off, PipelineServer& on,
                                   const RspamdPeer& peer, bool rspamdUp) {
  std::vector<StreamSide> sides{StreamSide("pipeline, spam filter off"), StreamSide("pipeline, spam filter on"),
                                StreamSide("rspamd, one stream")};
  if (!off.Failure().empty()) sides[0].failure = off.Failure();
  if (!on.Failure().empty()) sides[1].failure = on.Failure();
  if (!rspamdUp) sides[2].failure = "rspamd did not start";
  const std::vector<PipelineMail> mails = PipelineMails(split.test, kStreamPrefix);
  std::vector<std::string> messages;
  for (const Mail& mail : split.test) messages.push_back(DotStuffed(ReadFile(mail.file)));
  PipelineServer* servers[] = {&off, &on};
  const int rounds = EnvironmentRounds();
  for (int round = -1; round < rounds; round++) {
    for (size_t turn = 0; turn < sides.size(); turn++) {
      const size_t which = (turn + static_cast<size_t>(round + 1)) % sides.size();
      StreamSide warm(sides[which].name);
      warm.failure = sides[which].failure;
      StreamSide& side = round < 0 ? warm : sides[which];
      if (which < 2) {
        MeasurePipelineRound(*servers[which], mails, messages, side);
      } else {
        MeasureRspamdRound(peer, work, split.test.size(), side);
      }
      if (round < 0) sides[which].failure = warm.failure;
    }
  }
  return sides;
}

void PrintStreams(const std::vector<StreamSide>& sides, int rounds) {
  std::printf("speed through the running server: the test set over one SMTP session into the Queue store, beside\n"
              "rspamc -n 1 to rspamd's one worker; %d rounds per side taken in turns after a warm-up round\n",
              rounds);
  std::printf("  %-28s %10s %22s\n", "", "mails/s", "mails per CPU-second");
  for (const StreamSide& side : sides) {
    if (!side.failure.empty()) {
      std::printf("  %-28s not measured: %s\n", side.name, side.failure.c_str());
      continue;
    }
    std::printf("  %-28s %10.0f %22.0f   (%d of %d mails, %.2f s, %.2f CPU s)\n", side.name, side.Rate(),
                side.PerCpuSecond(), side.accepted, side.mails, side.seconds, side.cpuSeconds);
  }
  const StreamSide& off = sides[0];
  const StreamSide& on = sides[1];
  const StreamSide& rspamd = sides[2];
  if (!off.failure.empty() || !on.failure.empty() || !rspamd.failure.empty()) return;
  // The filter's own processor time per mail: what the pipeline spends more with it on.
  const double filterCpu = on.accepted > 0 && off.accepted > 0
                               ? on.cpuSeconds / on.accepted - off.cpuSeconds / off.accepted
                               : 0;
  std::printf("  filter on/rspamd: %.2fx the rate, %.2fx per core; the filter costs %.0f%% of the off rate\n",
              on.Rate() / rspamd.Rate(), on.PerCpuSecond() / rspamd.PerCpuSecond(),
              off.Rate() > 0 ? 100 * (1 - on.Rate() / off.Rate()) : 0);
  if (filterCpu > 0) {
    std::printf("  the spam filter alone: %.0f mails per CPU-second (%.2f ms a mail), %.2fx rspamd's per core\n",
                1 / filterCpu, filterCpu * 1000, 1 / filterCpu / rspamd.PerCpuSecond());
  }
}

// --- The program's own accuracy test ------------------------------------------------

// What the built program's "-testspamblocking" reported: its summary line's figures, and
// the misjudged mails it wrote out.
struct TestModeRun {
  std::string failure;
  long emails = 0;    // both batches
  long examined = 0;  // what the filter counted as examined
  long rate = 0;      // e-mails per second of processing
  double caught = 0, blocked = 0, marked = 0, falsePositives = 0;  // percent
  size_t falsePositiveFiles = 0, falseNegativeFiles = 0;
  double seconds = 0;  // the whole run, its start-up and copying included
};

size_t CountFiles(const fs::path& folder) {
  std::error_code error;
  size_t count = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) count += entry.is_regular_file();
  return count;
}

// The test mails of one side as records of the data store the test mode copies from, each
// with the envelope sender the sending server gives and one local recipient, as the
// running server's rows receive them.
bool FillDataStore(const std::string& folder, const std::vector<Mail>& test, bool spam) {
  fs::create_directories(folder);
  CEmailStore store("TEST", 0);
  store.SetNameAndFolder("TEST", folder.c_str(), 0, -1);
  if (store.Open() != 0) return false;
  for (const Mail& mail : test) {
    if (mail.spam != spam) continue;
    const std::string text = ReadFile(mail.file);
    CEmail email;
    if (!email.ImportRawMessage(kCorpusClock, static_cast<int64_t>(text.size()), StreamOf(text))) return false;
    const std::string sender = EnvelopeSender(text);
    email.SetSender(sender == "<>" ? "" : sender.c_str());
    email.AddRecipient((std::string("user@") + kPipelineDomain).c_str());
    if (store.AddEmail(&email) != 0) return false;
  }
  return true;
}

// The built program in a folder of its own (ProgramUnderTest) with the shipped settings,
// the spam blocker switched on and the agents RunOurs saved, run with "-testspamblocking"
// over the test set: ham in the NotSPAM data store, spam in the SPAM one.
TestModeRun RunTestSpamBlocking(const Split& split, const fs::path& work) {
  TestModeRun run;
  ProgramUnderTest program(QZV_BRINDLOWTARLEN_PATH, "Brindlow Tarlen");
  if (!program.IsReady()) {
    run.failure = "the program folder could not be made";
    return run;
  }
  if (!CopyPatternAgents(work / "ours", program)) {
    run.failure = "the pattern matcher's agent files could not be copied";
    return run;
  }
  std::string settings = program.AdminSettings();
  settings.insert(settings.find("[SMTPServer]\r\n") + 14, std::string("domains=") + kPipelineDomain + "\r\n");
  settings += "[SpamBlocker]\r\nmainswitch=yes\r\n";
  const fs::path folder = fs::path(program.Path(".")).lexically_normal();
  if (!WriteTestFile(program.Path("brindlowtarlen.cfg"), settings) ||
      !FillDataStore((folder / kTestNotSpamFolder).lexically_normal().string(), split.test, false) ||
      !FillDataStore((folder / kTestSpamFolder).lexically_normal().string(), split.test, true)) {
    run.failure = "the data stores could not be written";
    return run;
  }
  const Clock::time_point start = Clock::now();
  const ChildExit exit = program.RunToEnd(600000, {"-testspamblocking"});
  run.seconds = SecondsSince(start);
  const std::string log = program.LogText();
  const size_t at = log.find("Total Emails checked = ");
  if (!exit.exited || exit.code != 0 || at == std::string::npos ||
      std::sscanf(log.c_str() + at,
                  "Total Emails checked = %ld[%ld] (%ld/second), SPAM= %lf%% (%lf%% Blocked, %lf%% Marked), "
                  "False Positives= %lf%%",
                  &run.emails, &run.examined, &run.rate, &run.caught, &run.blocked, &run.marked,
                  &run.falsePositives) != 7) {
    run.failure = "-testspamblocking gave no summary:\n" + log + program.Output();
    return run;
  }
  run.falsePositiveFiles = CountFiles(folder / kTestFalsePositivesFolder);
  run.falseNegativeFiles = CountFiles(folder / kTestFalseNegativesFolder);
  return run;
}

// The test mode's figures beside SpamAssassin's on the same test set: spam caught, false
// positives and e-mails per second; false when either side is missing.
bool PrintTestMode(const TestModeRun& run, const TimedRow& spamAssassin, const Split& split) {
  int spamTests = 0;
  for (const Mail& mail : split.test) spamTests += mail.spam;
  const int hamTests = static_cast<int>(split.test.size()) - spamTests;
  std::printf("the program's -testspamblocking beside SpamAssassin on the same test set (%d spam, %d ham):\n",
              spamTests, hamTests);
  std::printf("  %-44s %12s %17s %12s\n", "", "spam caught", "false positives", "e-mails/s");
  bool complete = true;
  if (!run.failure.empty()) {
    std::printf("  %-44s not measured: %s\n", "-testspamblocking", run.failure.c_str());
    complete = false;
  } else {
    std::printf("  %-44s %11.1f%% %16.1f%% %12ld   (%.1f%% blocked, %.1f%% marked; %ld[%ld] e-mails;\n"
                "  %-44s %12s %17s %12s    %zu written to falsepositives, %zu to falsenegatives; whole run %.1f s)\n",
                "-testspamblocking (shipped, blocker on)", run.caught, run.falsePositives, run.rate, run.blocked,
                run.marked, run.emails, run.examined, "", "", "", "", run.falsePositiveFiles, run.falseNegativeFiles,
                run.seconds);
  }
  if (spamAssassin.row.verdicts.size() != split.test.size()) {
    std::printf("  %-44s missing\n", spamAssassin.row.name.c_str());
    return false;
  }
  int caught = 0, flagged = 0;
  for (size_t i = 0; i < split.test.size(); i++) {
    caught += spamAssassin.row.verdicts[i] && split.test[i].spam;
    flagged += spamAssassin.row.verdicts[i] && !split.test[i].spam;
  }
  std::printf("  %-44s %11.1f%% %16.1f%% %12.0f   (4 spamc streams to 4 spamd children; sa-learn %.1f s)\n",
              "SpamAssassin (spamd -L, Bayes from sa-learn)", 100.0 * caught / std::max(spamTests, 1),
              100.0 * flagged / std::max(hamTests, 1), split.test.size() / std::max(spamAssassin.classifySeconds, 1e-9),
              spamAssassin.trainingSeconds);
  return complete;
}

// Precision of a row in percent (0 without flagged mail).
double PrecisionOf(const Row& row, const std::vector<Mail>& test) {
  int found = 0, flagged = 0;
  for (size_t i = 0; i < row.verdicts.size() && i < test.size(); i++) {
    found += row.verdicts[i] && test[i].spam;
    flagged += row.verdicts[i] && !test[i].spam;
  }
  return found + flagged > 0 ? 100.0 * found / (found + flagged) : 0;
}

int CountDiffering(const Row& a, const Row& b) {
  int differing = 0;
  for (size_t i = 0; i < a.verdicts.size() && i < b.verdicts.size(); i++) differing += a.verdicts[i] != b.verdicts[i];
  return differing;
}

// The shipped whole check's precision must reach this.
constexpr double kShippedPrecision = 99.0;

}  // namespace

int main(int argc, char** argv) {
  // "pipeline": the training, the running server's rows and the peers they stand beside;
  // "settings": the in-process rows and the measurements the shipped settings follow;
  // "testspamblocking [n]": the program's own accuracy test beside SpamAssassin, n test
  // mails a group (100).
  const std::string mode = argc > 1 ? argv[1] : "";
  if (!mode.empty() && mode != "pipeline" && mode != "settings" && mode != "testspamblocking") {
    std::fprintf(stderr, "usage: %s [pipeline|settings|testspamblocking [test mails a group]]\n", argv[0]);
    return 2;
  }
  const bool testMode = mode == "testspamblocking";
  const size_t testPerGroup =
      testMode && argc > 2 && std::atoi(argv[2]) > 0 ? static_cast<size_t>(std::atoi(argv[2])) : kTestPerGroup;
  const bool inProcess = mode != "pipeline" && !testMode;
  const bool peers = mode != "settings" && !testMode;
  signal(SIGPIPE, SIG_IGN);
  const fs::path data = SpamAssassinDataFolder();
  if (data.empty()) {
    std::fprintf(stderr, "spam_accuracy_bench: the corpus is not available (npm missing?)\n");
    return 1;
  }
  char pattern[] = "/tmp/qzv_spam_accuracy_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const fs::path work = pattern;
  // A blocker configured outside a program folder of its own opens its spam store below
  // the current folder: that is the work folder, removed at the end, not the caller's.
  const fs::path started = fs::current_path();
  fs::current_path(work);
  SetCachedClockSource(CorpusClock);
  RegisterEmailObjectType();

  const Split split = WriteSplit(data, work, testPerGroup);
  int spamTests = 0;
  for (const Mail& mail : split.test) spamTests += mail.spam;
  std::printf("spam accuracy: %zu test mails (%d spam, %zu ham), %zu training mails\n", split.test.size(), spamTests,
              split.test.size() - spamTests, split.training.size());

  const TimedRow ours = RunOurs(split, work);
  if (testMode) {
    const TestModeRun run = RunTestSpamBlocking(split, work);
    const TimedRow spamAssassin = RunSpamAssassin(split, work, true);
    SetCachedClockSource(nullptr);
    fs::current_path(started);
    const bool complete = PrintTestMode(run, spamAssassin, split);
    fs::remove_all(work);
    return complete ? 0 : 1;
  }
  Row configured;
  CheckRow spamCheck;
  spamCheck.row.name = "spam check at the shipped settings (mark, block or delete)";
  CheckRow untrained;
  std::vector<AlternatedRow> sizes;
  std::vector<AlternatedRow> speeds;
  std::vector<SettingCounts> settingCounts;
  std::vector<double> crossScores;
  CSpamSettings shipped;
  Row phrases;
  LinkImageRows linkImage;
  std::map<std::string, RuleCounts> heuristicRules;
  Row heuristics;
  Row hive;
  ShippedBlocks shippedBlocks;
  std::vector<std::string> scriptVerdicts;
  TimedRow bogo;
  bogo.row.name = "bogofilter (bulk registration, -b)";
  if (inProcess) {
    configured = RunConfigured(split, work);
    spamCheck = RunSpamCheck(split, work / "ours", spamCheck.row.name.c_str());
    untrained = RunSpamCheck(split, work / "untrained", "spam check at the shipped settings, untrained (no agents)");
    sizes = RunSizeLimits(split, work);
    speeds = RunPreviousDefaults(split, work);
    settingCounts = MeasureTestSettings(split);
    crossScores = CrossValidatedScores(split, work);
    CSpamBlocker reader;
    if (ConfigureShipped(reader, "patternmatchenable=no\n")) shipped = reader.GetSettings();
    phrases = RunSubjectPhrases(split);
    linkImage = RunLinkTests(split);
    heuristicRules = RunHeuristicRules(split);
    heuristics = RunHeuristicVerdicts(split);
    hive = RunHive(split, work);
    bogo = RunBogofilter(split, work);
    const std::vector<std::string> scriptMails = ScriptTableMails();
    shippedBlocks = MeasureShippedBlocks(split, scriptMails);
    scriptVerdicts = ScriptTableVerdicts(work / "ours", scriptMails);
  }
  Row spamAssassin;
  Row spamAssassinRules;
  TimedRow rspamd;
  PipelineAccuracy pipeline;
  std::string pipelineFailure;
  std::vector<StreamSide> streams;
  if (peers) {
    spamAssassin = RunSpamAssassin(split, work, true).row;
    spamAssassinRules = RunSpamAssassin(split, work, false).row;
    RspamdPeer rspamdPeer(true);
    const bool rspamdUp = rspamdPeer.Start();
    rspamd = RunRspamd(split, work, rspamdPeer, rspamdUp);

    // The running server: the agent files RunOurs saved, the test set by swaks, then the
    // speed rounds; the verdicts are read once it has stopped.
    const std::string spamAction = "Log," + ShippedDefault("spamaction");
    PipelineServer filterOff(false, work / "ours", spamAction);
    PipelineServer filterOn(true, work / "ours", spamAction);
    filterOff.Start();
    if (!filterOn.Start()) {
      pipelineFailure = filterOn.Failure();
    } else if (Run("command -v swaks >/dev/null") != 0) {
      pipelineFailure = "swaks is missing";
    } else if (!SendAccuracyMails(split, filterOn, pipeline)) {
      pipelineFailure = "the pipeline did not take every mail within " + std::to_string(kDrainSeconds) + " s";
    }
    streams = RunStreams(split, work, filterOff, filterOn, rspamdPeer, rspamdUp);
    rspamdPeer.Stop();
    filterOff.Stop();
    filterOn.Stop();
    if (pipelineFailure.empty()) ReadPipelineVerdicts(split, filterOn, pipeline);
  }

  std::printf("precision and recall, spam positive:\n");
  std::vector<const Row*> rows{&ours.row};
  if (inProcess) {
    rows.insert(rows.end(), {&configured, &spamCheck.row, &untrained.row, &phrases, &linkImage.links,
                             &linkImage.linksOrImages, &heuristics, &hive});
  }
  if (peers) rows.insert(rows.end(), {&pipeline.row, &spamAssassin, &spamAssassinRules, &rspamd.row});
  if (inProcess) rows.push_back(&bogo.row);
  for (const Row* row : rows) PrintRow(*row, split.test);
  if (!pipelineFailure.empty()) std::printf("  (the running server: %s)\n", pipelineFailure.c_str());
  if (!pipeline.row.verdicts.empty()) {
    std::printf("  running server: %d of %zu mails accepted by swaks, %d found in neither its stores nor its spam list\n",
                pipeline.accepted, split.test.size(), pipeline.missing);
  }
  if (inProcess && pipeline.row.verdicts.size() == spamCheck.row.verdicts.size()) {
    std::printf("  running server's verdicts beside the in-process spam check's: %d of %zu differ\n",
                CountDiffering(pipeline.row, spamCheck.row), split.test.size());
  }
  bool settingsFollow = true;
  if (inProcess) {
    std::printf("  agents read back from their files beside the agents just trained: %d of %zu verdicts differ\n",
                CountDiffering(configured, ours.row), split.test.size());
    PrintScoreCurves(ours, bogo, split.test);
    settingsFollow = PrintThresholds(crossScores, split, shipped) && settingsFollow;
    settingsFollow = PrintTestSettings(settingCounts, split) && settingsFollow;
    std::printf("size limit (maxsize, shipped %lld KB) of the whole check on the test set:\n",
                static_cast<long long>(shipped.maxSizeBytes >> 10));
    std::printf("  %-8s %10s %12s %10s %8s\n", "KB", "unchecked", "CPU ms/mail", "precision", "recall");
    for (size_t k = 0; k < sizes.size(); k++) {
      const AlternatedRow& size = sizes[k];
      const int64_t limit = static_cast<int64_t>(kSizeLimits[k]) << 10;
      int found = 0, unchecked = 0;
      for (size_t i = 0; i < split.test.size(); i++) {
        found += size.row.verdicts[i] && split.test[i].spam;
        unchecked += static_cast<int64_t>(fs::file_size(split.test[i].file)) >= limit;
      }
      std::printf("  %-8d %10d %12.3f %9.1f%% %7.1f%%\n", kSizeLimits[k], unchecked,
                  size.CpuMillisecondsPerMail(split.test.size()), PrecisionOf(size.row, split.test),
                  100.0 * found / std::max(spamTests, 1));
    }
    if (!speeds.empty()) {
      const double before = speeds.front().CpuMillisecondsPerMail(split.test.size());
      std::printf("whole check, trained, CPU per mail at the previous defaults beside the shipped ones "
                  "(taken in turns, %d rounds):\n", kSpeedRounds);
      std::printf("  %-44s %12s %10s %10s %8s\n", "", "CPU ms/mail", "/previous", "precision", "recall");
      for (const AlternatedRow& speed : speeds) {
        int found = 0;
        for (size_t i = 0; i < split.test.size(); i++) found += speed.row.verdicts[i] && split.test[i].spam;
        const double ms = speed.CpuMillisecondsPerMail(split.test.size());
        std::printf("  %-44s %12.3f %9.1f%% %9.1f%% %7.1f%%\n", speed.row.name.c_str(), ms,
                    before > 0 ? 100.0 * ms / before : 0, PrecisionOf(speed.row, split.test),
                    100.0 * found / std::max(spamTests, 1));
      }
      const double shippedMs = speeds.back().CpuMillisecondsPerMail(split.test.size());
      std::printf("  shipped within 10%% of the previous defaults' CPU per mail: %s\n",
                  shippedMs <= 1.1 * before ? "yes" : "NO");
    }
    PrintRuleTable("link test rules", linkImage.linkRules, split);
    PrintRuleTable("image test rules", linkImage.imageRules, split);
    PrintRuleTable("sender, header, subject, text and body test rules", heuristicRules, split);
    // Every rule that fires more often on ham than on spam.
    std::string onHam;
    for (const auto* rules : {&linkImage.linkRules, &linkImage.imageRules, &heuristicRules}) {
      for (const auto& [rule, counts] : *rules) {
        if (counts.ham * spamTests > counts.spam * (static_cast<int>(split.test.size()) - spamTests)) {
          onHam += (onHam.empty() ? "" : ", ") + rule;
        }
      }
    }
    std::printf("  rules that fire more often on ham than on spam: %s\n", onHam.empty() ? "none" : onHam.c_str());

    const double oursRate = split.test.size() / ours.classifySeconds;
    std::printf("speed: training %.2f s, %.0f mails/s classified (ours)\n", ours.trainingSeconds, oursRate);
    std::printf("       %.0f mails/s through the whole spam check at the shipped settings, one thread, %.3f ms CPU "
                "a mail, peak RSS %ld KB\n",
                split.test.size() / spamCheck.seconds, 1000 * spamCheck.cpuSeconds / split.test.size(),
                spamCheck.peakKilobytes);
    if (!rspamd.row.verdicts.empty()) {
      const double rspamdRate = split.test.size() / rspamd.classifySeconds;
      std::printf("       training %.2f s, %.0f mails/s through one stream to one worker (rspamd)\n",
                  rspamd.trainingSeconds, rspamdRate);
      std::printf("       spam check/rspamd, one core each: %.2fx the rate\n",
                  split.test.size() / spamCheck.seconds / rspamdRate);
    }
    if (!bogo.row.verdicts.empty()) {
      const double bogoRate = split.test.size() / bogo.classifySeconds;
      std::printf("       training %.2f s, %.0f mails/s classified (bogofilter)\n", bogo.trainingSeconds, bogoRate);
      std::printf("       ours/bogofilter: training %.2fx faster, classifying %.2fx faster\n",
                  bogo.trainingSeconds / ours.trainingSeconds, oursRate / bogoRate);
    }
  }
  if (peers) PrintStreams(streams, EnvironmentRounds());
  bool blocksNoLegitimate = true;
  if (inProcess) {
    PrintCommentShapes(split);
    blocksNoLegitimate = PrintShippedBlocks(shippedBlocks, scriptVerdicts);
  }
  SetCachedClockSource(nullptr);
  fs::current_path(started);
  fs::remove_all(work);
  // A missing peer fails the run, and so does a shipped whole check below 99% precision;
  // a difference of the rows is a finding it prints.
  bool complete = true;
  if (peers) {
    complete = !spamAssassin.verdicts.empty() && !spamAssassinRules.verdicts.empty() &&
               !rspamd.row.verdicts.empty() && !pipeline.row.verdicts.empty();
    for (const StreamSide& side : streams) complete = complete && side.failure.empty();
  }
  if (inProcess) complete = complete && !bogo.row.verdicts.empty();
  const Row& shippedRow = inProcess ? spamCheck.row : pipeline.row;
  const double precision = PrecisionOf(shippedRow, split.test);
  const bool precise = shippedRow.verdicts.size() == split.test.size() && precision >= kShippedPrecision;
  std::printf("shipped settings: precision %.1f%% (at least %.0f%%: %s)%s%s\n", precision, kShippedPrecision,
              precise ? "yes" : "NO", settingsFollow ? "" : "; the shipped settings do not follow the measurement",
              blocksNoLegitimate ? "" : "; a shipped Block test blocks legitimate mail");
  return complete && precise && blocksNoLegitimate ? 0 : 1;
}
