// The spam filter as a user meets it: the built mail server in a program folder of its
// own (ProgramUnderTest), mail handed to its SMTP server, checked by the pipeline and left
// in the Queue store (the SMTP sender is off), for the spam accuracy benchmark.
//
// Interface:
//   PipelineServer server(filter, agentFolder, spamAction): Start() writes a .cfg (the
//       shipped defaults; the spam filter on or off, mail for kPipelineDomain accepted,
//       the spamaction words given) and, with the filter on, copies the
//       pattern matcher's agent files from agentFolder/patternmatch (the training folders
//       left out, so that the agents are read as saved rather than rebuilt against the
//       clock); Failure() says why it did not start. Port(), Pid();
//       WaitDrained(seconds): until no mail waits in the Recv, In or Process stores;
//       CpuSeconds(): user and system time of the process, every thread of it;
//       Stop(); Verdicts(prefix) once stopped: for every recipient "<prefix><n>@" of the
//       Queue store, the spam store and the spam list log, whether the filter took it for
//       spam (an action header in the Queue store, a record in the spam store, or a
//       "Deleted" line of the log: the spam store purges deleted mail on its next pass).
//   SendWithSwaks(port, mails, threads): each mail (file, envelope sender, recipient) by
//       its own swaks run, `threads` at a time; the count swaks saw accepted.
//   SendOneStream(port, mails, messages): every mail over one SMTP session, its message
//       text as DotStuffed(text) gave it, the session opened again when the server ends
//       it; the count accepted.
//   CopyPatternAgents(agentFolder, program): the agent files, as Start() copies them.
//   ProcessTreeCpuSeconds(pid): user and system time of a process and its descendants.
//   EnvelopeSender(text): the mail's Return-Path, else its From address, as the sending
//       server would have given it ("<>" for "Return-Path: <>" or when neither names an
//       address).
#ifndef BENCH_SPAM_PIPELINE_H
#define BENCH_SPAM_PIPELINE_H

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/smtp_bench_support.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/email/message/email.h"
#include "shared/platform/testing/run_program.h"
#include "shared/stores/email_store.h"

inline constexpr char kPipelineDomain[] = "local.bench.test";
inline constexpr int kPipelineStartMs = 120000;

struct PipelineMail {
  std::string file;
  std::string sender;
  std::string recipient;
};

// The address between the first '<' and '>' of a header value, else its first word with
// an '@'; empty when there is none.
inline std::string AddressOf(const std::string& value) {
  const size_t open = value.find('<');
  if (open != std::string::npos) {
    const size_t close = value.find('>', open);
    if (close != std::string::npos) return value.substr(open + 1, close - open - 1);
  }
  std::istringstream words(value);
  for (std::string word; words >> word;) {
    if (word.find('@') != std::string::npos) return word;
  }
  return "";
}

inline std::string EnvelopeSender(const std::string& text) {
  bool nullReturnPath = false;
  std::string returnPath;
  std::string from;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;  // the end of the header
    auto named = [&](const char* name) {
      const size_t length = std::strlen(name);
      return line.size() > length && strncasecmp(line.c_str(), name, length) == 0;
    };
    if (returnPath.empty() && !nullReturnPath && named("Return-Path:")) {
      const std::string value = line.substr(12);
      nullReturnPath = value.find_first_not_of(" \t") != std::string::npos &&
                       value.substr(value.find_first_not_of(" \t"), 2) == "<>";
      returnPath = AddressOf(value);
    }
    if (from.empty() && named("From:")) from = AddressOf(line.substr(5));
  }
  // The null reverse-path only where the mail names it ("Return-Path: <>"). An address
  // with trailing junk ("a@[192.0.2.1] [ufa]") was sent as its first word.
  if (nullReturnPath) return "<>";
  std::string sender = !returnPath.empty() ? returnPath : from;
  sender = sender.substr(0, sender.find_first_of(" \t"));
  const bool plain = sender.find('@') != std::string::npos &&
                     std::none_of(sender.begin(), sender.end(), [](char c) { return c == '"' || c == '<' || c == '>'; });
  return plain ? sender : "<>";
}

// utime and stime (fields 14 and 15) of /proc/<pid>/stat, in seconds.
inline double ProcessCpuSeconds(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int number = 3; number <= 15 && fields >> field; number++) {
    if (number == 14) user = std::strtoull(field.c_str(), nullptr, 10);
    if (number == 15) system = std::strtoull(field.c_str(), nullptr, 10);
  }
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

inline double ProcessTreeCpuSeconds(int pid) {
  double total = 0;
  for (int member : ProcessTree(pid)) total += ProcessCpuSeconds(member);
  return total;
}

// The pattern matcher's agent files of agentFolder/patternmatch copied into the program
// folder's, the training folders left out (so that the agents are read as saved rather
// than rebuilt against the clock); false when a file could not be copied.
inline bool CopyPatternAgents(const std::filesystem::path& agentFolder, const ProgramUnderTest& program) {
  namespace fs = std::filesystem;
  const fs::path source = agentFolder / "patternmatch";
  std::error_code error;
  for (auto entry = fs::recursive_directory_iterator(source, error); !error && entry != fs::end(entry);
       entry.increment(error)) {
    if (entry->is_directory() && entry->path().filename() == "training") {
      entry.disable_recursion_pending();
      continue;
    }
    if (!entry->is_regular_file()) continue;
    const fs::path target = fs::path(program.Path("patternmatch")) / fs::relative(entry->path(), source);
    fs::create_directories(target.parent_path(), error);
    if (error || !fs::copy_file(entry->path(), target, error)) return false;
  }
  return !error;
}

class PipelineServer {
 public:
  PipelineServer(bool filter, std::filesystem::path agentFolder, std::string spamAction)
      : filter(filter), agentFolder(std::move(agentFolder)), spamAction(std::move(spamAction)) {}
  ~PipelineServer() { Stop(); }

  bool Start() {
    if (!program.IsReady()) return Fail("the program folder could not be made");
    if (filter && !CopyPatternAgents(agentFolder, program)) {
      return Fail("the pattern matcher's agent files could not be copied");
    }
    // A section named twice is read from its last copy: the SMTP server's settings go
    // into the section the program folder's own settings open.
    std::string settings = program.AdminSettings();
    settings.insert(settings.find("[SMTPServer]\r\n") + 14,
                    std::string("sslportenable=no\r\ndomains=") + kPipelineDomain + "\r\n");
    // The spam list log ("Log", added to the shipped spamaction) names the deleted mails,
    // which the spam store purges on its next pass at the shipped purge age (0 days).
    settings += std::string("[SMTPSender]\r\nmainswitch=no\r\n[SpamBlocker]\r\nmainswitch=") +
                (filter ? "yes" : "no") + "\r\nspamaction=" + spamAction + "\r\n";
    int pid = 0;
    if (!WriteTestFile(program.Path("brindlowtarlen.cfg"), settings) || (pid = program.Start()) <= 0 ||
        !program.WaitForLog("Starting processing", kPipelineStartMs) ||
        !AwaitChildListening(&pid, "127.0.0.1", program.SMTPPort(), 2000, 10)) {
      return Fail("the mail server did not start:\n" + program.LogText());
    }
    running = true;
    return true;
  }

  bool WaitDrained(int seconds) const {
    const auto start = BenchClock::now();
    while (SecondsSince(start) < seconds) {
      if (Waiting() == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  void Stop() {
    if (!running) return;
    running = false;
    program.Signal(SIGTERM);
    ChildExit exit;
    program.WaitForExit(&exit, kPipelineStartMs);
  }

  // Recipient number -> spam; numbers of other recipients' mail are not read.
  std::map<int, bool> Verdicts(const std::string& prefix) const {
    std::map<int, bool> verdicts;
    ReadStore("Queue", program.Path("emailqueue"), prefix, [&](int number, CEmail& email) {
      const char* action = email.GetAddedHeader("X-QZV-SpamAction:");
      verdicts[number] = verdicts[number] || (action != nullptr && *action != 0);
    });
    ReadStore("Spam", program.Path("junk"), prefix, [&](int number, CEmail&) { verdicts[number] = true; });
    std::istringstream lines(ReadTestFile(program.Path("logs/SPAMList.log")));
    for (std::string line; std::getline(lines, line);) {
      const int number = line.find(",Deleted,") != std::string::npos ? RecipientNumber(line, prefix) : -1;
      if (number >= 0) verdicts[number] = true;
    }
    return verdicts;
  }

  int Port() const { return program.SMTPPort(); }
  int Pid() const { return program.Pid(); }
  double CpuSeconds() const { return ProcessCpuSeconds(program.Pid()); }
  const std::string& Failure() const { return failure; }
  const ProgramUnderTest& Program() const { return program; }

 private:
  bool Fail(const std::string& why) {
    failure = why;
    return false;
  }

  size_t Waiting() const {
    size_t count = 0;
    for (const char* store : {"emailrecv", "emailin", "emailprocess"}) {
      std::error_code error;
      for (const auto& entry : std::filesystem::directory_iterator(program.Path(store), error)) {
        count += entry.path().extension() == ".qzml";
      }
    }
    return count;
  }

  // n of the first ",<prefix><n>@" in text (a recipient field of a log line, or the
  // recipient itself with a leading comma); -1 without one.
  static int RecipientNumber(const std::string& text, const std::string& prefix) {
    for (size_t at = text.find("," + prefix); at != std::string::npos; at = text.find("," + prefix, at + 1)) {
      const size_t digits = at + 1 + prefix.size();
      const size_t end = text.find_first_not_of("0123456789", digits);
      if (end != std::string::npos && end > digits && text[end] == '@') {
        return std::atoi(text.substr(digits, end - digits).c_str());
      }
    }
    return -1;
  }

  template <typename Visit>
  static void ReadStore(const char* name, const std::string& folder, const std::string& prefix, Visit visit) {
    CEmailStore store(name, 0, nullptr);
    store.SetNameAndFolder(name, folder.c_str(), 0, -1);
    for (std::unique_ptr<CEmail> email = store.GetFirstEmail(); email != nullptr; email = store.GetNextEmail()) {
      const int number =
          RecipientNumber(std::string(",") + (email->GetRecipientCount() > 0 ? email->GetRecipient(0) : ""), prefix);
      if (number >= 0) visit(number, *email);
    }
  }

  bool filter;
  std::filesystem::path agentFolder;
  std::string spamAction;
  ProgramUnderTest program{QZV_BRINDLOWTARLEN_PATH, "Brindlow Tarlen"};
  bool running = false;
  std::string failure;
};

inline int SendWithSwaks(int port, const std::vector<PipelineMail>& mails, int threads) {
  std::atomic<size_t> next{0};
  std::atomic<int> accepted{0};
  std::vector<std::thread> workers;
  for (int worker = 0; worker < threads; worker++) {
    workers.emplace_back([&] {
      for (size_t at = next++; at < mails.size(); at = next++) {
        const PipelineMail& mail = mails[at];
        const ProgramRun run = RunProgram({"swaks", "--server", "127.0.0.1", "--port", std::to_string(port), "--helo",
                                           "client.bench.test", "--from", mail.sender, "--to", mail.recipient,
                                           "--data", "@" + mail.file, "--timeout", "60", "--hide-all"},
                                          120000);
        accepted += run.exitCode == 0;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  return accepted;
}

// Lines that begin with a dot get another; the text ends with CR LF.
inline std::string DotStuffed(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 64);
  bool lineStart = true;
  for (const char c : text) {
    if (lineStart && c == '.') out += '.';
    out += c;
    lineStart = c == '\n';
  }
  if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) out += "\r\n";
  return out;
}

// mails: (envelope sender, recipient, message as sent: CR LF, dot-stuffed).
inline int SendOneStream(int port, const std::vector<PipelineMail>& mails, const std::vector<std::string>& messages) {
  int accepted = 0;
  auto session = std::make_unique<SmtpSession>();
  bool open = session->Open(port);
  for (size_t at = 0; at < mails.size(); at++) {
    const std::string sender = mails[at].sender == "<>" ? "" : mails[at].sender;
    std::string reply;
    if (open && session->Send(sender, mails[at].recipient, messages[at], &reply) >= 0) {
      accepted++;
      continue;
    }
    // A server may end a session after so many messages: one new session, one more try.
    session = std::make_unique<SmtpSession>();
    open = session->Open(port);
    if (open && session->Send(sender, mails[at].recipient, messages[at], &reply) >= 0) accepted++;
  }
  return accepted;
}

#endif  // BENCH_SPAM_PIPELINE_H
