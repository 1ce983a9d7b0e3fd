// The e-mail index of kovra on the SpamAssassin public corpus (bench/spam_assassin_corpus.h),
// in one run:
//   1. agreement: every message indexed in-process and described from the database
//      (Message-ID, From, recipients with To/Cc flags, subject, attachments, references)
//      against Python's email package, and its stored message against the file's bytes;
//   2. ingest: the running kovra (indexer:nicejob 0) taking the corpus from its hot folder
//      until every e-mail is committed, at 1x and 10x (copies under new Message-IDs),
//      beside Xapian (English stemmer, positions) and SQLite FTS5 ("porter unicode61") in
//      Python on the same messages, and `notmuch new`: msg/s, bytes per message and the
//      peak resident size (the Python peers hold every message from the start); and
//      the latency of index-port requests sent meanwhile, commits included;
//   3. search: one- and two-word content, sender, date range and combined searches, p50
//      and p99 in ms, in-process and through kovra's query port, beside Xapian, FTS5 and
//      notmuch (first 25 results and the total);
//   4. results (1x): the Message-ID sets of sender, recipient, date-range and subject
//      searches, kovra beside notmuch.
// Peers come from Debian (python3-xapian, notmuch, python3-notmuch2); the peer script is
// bench/email_index_peers.py. A missing corpus or peer ends the run with status 1.
//
// Run: email_index_bench ; EMAIL_INDEX_BENCH_SCALES (default "1,10") picks the scales
// (100 = 604,600 messages, some 3.3 GB under TMPDIR, deleted at the end);
// EMAIL_INDEX_BENCH_PEER_MINUTES (default 60) is the time of Xapian and notmuch for their
// ingest: a peer still indexing then is ended and reported "not finished in N min", without
// searches. FTS5 (an hour) and kovra go first, so that the slow peers never cost their rows.
// EMAIL_INDEX_BENCH_KEEP=<folder> keeps each scale's kovra archive and FTS5 database in
// <folder>/<scale>x, so that their searches can be timed and profiled again without an ingest:
// EMAIL_INDEX_BENCH_SEARCH_KEPT=<folder> then times only the searches of kovra (in process
// and through the query port) and FTS5 on those indexes, at the chosen scales.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "archiveindex/archive_store_app.h"
#include "archiveindex/indexes/content_entry.h"
#include "archiveindex/indexes/email_index.h"
#include "archiveindex/testing/email_index_python_oracle.h"
#include "archiveindex/testing/email_search.h"
#include "bench/folder_bytes.h"
#include "bench/spam_assassin_corpus.h"
#include "shared/application/testing/program_under_test.h"
#include "shared/email/message/queued_email.h"
#include "shared/email/mime/mime_entity.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kPython[] = "/usr/bin/python3";
constexpr int kQueryRounds = 200;
// kovra's time for an ingest, per 10x of the corpus.
constexpr int kIngestSecondsPer10x = 1800;

// FTS5, the reference of the ingest goal, has an hour at every scale.
constexpr int kFts5Minutes = 60;

// The time of the slow peers (Xapian, notmuch) for their ingest, in minutes.
int PeerMinutes() {
  const char* chosen = std::getenv("EMAIL_INDEX_BENCH_PEER_MINUTES");
  const int minutes = chosen != nullptr ? std::atoi(chosen) : 0;
  return minutes > 0 ? minutes : 60;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string PeerScript() { return std::string(QZV_BENCH_SOURCE_DIR) + "/email_index_peers.py"; }

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  const fs::path data = SpamAssassinDataFolder();
  if (data.empty()) return files;
  for (const auto& group : fs::directory_iterator(data)) {
    if (!group.is_directory()) continue;
    for (const auto& entry : fs::directory_iterator(group.path())) {
      if (entry.path().extension() == ".txt") files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// --- 1. agreement with Python's email package ------------------------------------------

bool CheckAgreement(const std::vector<std::string>& files) {
  ScopedTestFolder folder;
  const auto python = PythonDescriptions(folder, files);
  if (python.size() != files.size()) {
    std::printf("agreement: python3 described %zu of %zu messages\n", python.size(), files.size());
    return false;
  }
  CEmailIndex index;
  if (index.Open("emlindexer", folder.Join("emlindex").c_str(), 0x40000000) != 0) return false;
  const char* const kFields[] = {"Message-ID", "From", "recipients", "subject", "attachments",
                                 "references"};
  int differing[6] = {};
  std::vector<std::string> examples[6];
  int allAgree = 0;
  int notAdded = 0;
  int duplicates = 0;
  int storedDiffers = 0;
  const std::string copy = folder.Join("current.eml");  // a message file by its extension
  for (const std::string& path : files) {
    const int64_t before = LastEmailUid(index);
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
    if (index.AddFile(copy.c_str(), nullptr, nullptr) != 0) {
      notAdded++;
      continue;
    }
    if (LastEmailUid(index) == before) {
      duplicates++;  // a Message-ID met before: the archive keeps the first
      continue;
    }
    const int64_t uid = LastEmailUid(index);
    const Described indexed = IndexedDescription(index, uid);
    const Described& expected = python.at(path);
    const bool agrees[6] = {
        expected.messageId.empty() || indexed.messageId == expected.messageId,
        expected.from.empty() || indexed.from == expected.from,
        indexed.recipients == expected.recipients,
        expected.subject == "?" || indexed.subject == expected.subject,
        indexed.attachments == expected.attachments,
        indexed.references == expected.references};
    const std::string Described::*const members[6] = {
        &Described::messageId, &Described::from,        &Described::recipients,
        &Described::subject,   &Described::attachments, &Described::references};
    bool all = true;
    for (int field = 0; field < 6; field++) {
      if (agrees[field]) continue;
      all = false;
      differing[field]++;
      if (examples[field].size() < 3) {
        const fs::path file(path);
        examples[field].push_back(file.parent_path().filename().string() + "/" +
                                  file.filename().string() + " (python '" +
                                  (expected.*members[field]).substr(0, 120) + "', index '" +
                                  (indexed.*members[field]).substr(0, 120) + "')");
      }
    }
    allAgree += all ? 1 : 0;
    CSQLStatement data;
    data.SetText("SELECT uidData FROM tabEmail WHERE uid=?1");
    data.Prepare(&index.GetDatabase(), false);
    data.BindInt64(1, uid);
    CContentEntry* entry = data.Execute(&index.GetDatabase(), false) == kSQLRow
                               ? index.GetContent(data.GetFirstColumnInt64())
                               : nullptr;
    bool same = false;
    if (entry != nullptr) {
      CCompressedStr copy;
      copy.SetBytes(entry->GetContent()->GetLength(), entry->GetContent()->GetData());
      index.ReleaseContent(entry);
      same = copy.Decompress() == 0 &&
             std::string(copy.GetData(), copy.GetLength()) == ReadTestFile(path);
    }
    storedDiffers += same ? 0 : 1;
    if (uid % 500 == 0) index.Commit();
  }
  index.Commit();
  std::printf("agreement with Python's email on %zu messages: all fields agree on %d; "
              "duplicate Message-ID %d; not indexed %d; stored message differs %d\n",
              files.size(), allAgree, duplicates, notAdded, storedDiffers);
  for (int field = 0; field < 6; field++) {
    std::string names;
    for (const std::string& name : examples[field]) names += "\n      " + name;
    std::printf("  %-11s differs on %5d%s%s\n", kFields[field], differing[field],
                names.empty() ? "" : ", e.g.", names.c_str());
  }
  return storedDiffers == 0 && notAdded == 0;
}

// One HTTP exchange on a new loopback connection; the whole reply.
std::string HttpGet(int port, const std::string& target) {
  const int socketFd = socket(AF_INET, SOCK_STREAM, 0);
  if (socketFd < 0) return "";
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (send(socketFd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buffer[65536];
      for (ssize_t got; (got = recv(socketFd, buffer, sizeof(buffer), 0)) > 0;) {
        reply.append(buffer, static_cast<size_t>(got));
      }
    }
  }
  close(socketFd);
  return reply;
}

// --- 2. ingest -------------------------------------------------------------------------

struct MailSet {
  std::string folder;                 // the messages, one file each
  std::vector<std::string> names;     // file names in the folder
  std::vector<std::string> ids;       // the Message-ID each carries first
  int64_t bytes = 0;
};

// scale copies of the corpus, each message under a Message-ID of its own put first.
MailSet MakeMailSet(const std::vector<std::string>& files, int scale, const std::string& folder) {
  MailSet set;
  set.folder = folder;
  fs::create_directories(folder);
  std::vector<std::string> contents = ReadFilesInOrder({files.begin(), files.end()});
  for (int copy = 0; copy < scale; copy++) {
    for (size_t i = 0; i < contents.size(); i++) {
      const std::string number = std::to_string(copy) + "-" + std::to_string(i);
      const std::string id = std::string("b") + number + "@bench.example";
      const std::string name = std::string("m") + number + ".eml";
      const std::string text = "Message-ID: <" + id + ">\n" + contents[i];
      WriteTestFile(folder + "/" + name, text);
      set.names.push_back(name);
      set.ids.push_back(id);
      set.bytes += static_cast<int64_t>(text.size());
    }
  }
  return set;
}

int64_t CountEmails(const std::string& database) {
  sqlite3* db = nullptr;
  int64_t count = -1;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM tabEmail", -1, &statement, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      count = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return count;
}

struct IngestFigures {
  double seconds = -1;
  int64_t messages = 0;
  int64_t bytes = 0;
  int64_t peakKiB = -1;  // the peak resident size, when known
  bool timedOut = false;  // still indexing at the end of its time
  int minutes = 0;        // that time
};

// The peak resident size of a running process (VmHWM), in KiB; -1 when unknown.
int64_t PeakResidentKiB(int pid) {
  std::istringstream status(ReadTestFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
  }
  return -1;
}

void PrintIngest(const char* side, int scale, const IngestFigures& figures, double reference) {
  if (figures.timedOut) {
    std::printf("  %-9s %3dx  not finished in %d min\n", side, scale, figures.minutes);
    return;
  }
  if (figures.seconds <= 0) {
    std::printf("  %-9s %3dx  failed\n", side, scale);
    return;
  }
  const double rate = figures.messages / figures.seconds;
  std::printf("  %-9s %3dx  %8.0f msg/s  %8.1f s  %7lld bytes/msg", side, scale, rate,
              figures.seconds, static_cast<long long>(figures.bytes / std::max<int64_t>(1, figures.messages)));
  if (figures.peakKiB >= 0) std::printf("  peak RSS %5lld MiB", static_cast<long long>(figures.peakKiB / 1024));
  if (reference > 0) std::printf("  kovra/%s %.2f", side, reference / rate);
  std::printf("\n");
}

// minutes: the peer's time for its ingest.
IngestFigures RunPeerIngest(const std::string& engine, const std::string& listFile,
                            const std::string& database, int minutes) {
  IngestFigures figures;
  const Clock::time_point start = Clock::now();
  const ProgramRun run = RunProgram({kPython, PeerScript(), "index", engine, listFile, database},
                                    minutes * 60000);
  if (run.exitCode != 0 && SecondsSince(start) >= minutes * 60) {
    figures.timedOut = true;
    figures.minutes = minutes;
    return figures;
  }
  std::istringstream in(run.output);
  long long bytes = 0;
  long long peak = -1;
  if (in >> figures.seconds >> figures.messages >> bytes >> peak) {
    figures.bytes = bytes;
    figures.peakKiB = peak;
  } else {
    std::printf("%s: %s\n", engine.c_str(), run.errors.c_str());
  }
  return figures;
}

IngestFigures RunNotmuchNew(const std::string& folder) {
  IngestFigures figures;
  const std::string config = folder + "/notmuch-config";
  WriteTestFile(config, "[database]\npath=" + folder + "/maildir\n[new]\ntags=\n[search]\n"
                        "exclude_tags=\n[maildir]\nsynchronize_flags=false\n");
  const Clock::time_point start = Clock::now();
  const ProgramRun run =
      RunProgram({"notmuch", "--config=" + config, "new", "--quiet"}, PeerMinutes() * 60000);
  if (run.exitCode != 0 && SecondsSince(start) >= PeerMinutes() * 60) {
    figures.timedOut = true;
    figures.minutes = PeerMinutes();
    return figures;
  }
  if (run.exitCode != 0) {
    std::printf("notmuch new: %s\n", run.errors.c_str());
    return figures;
  }
  figures.seconds = SecondsSince(start);
  figures.bytes = FolderBytes(folder + "/maildir/.notmuch");
  return figures;
}

std::string KovraSettings(const ProgramUnderTest& program) {
  return program.AdminSettings() +
         "[Indexer]\r\ndir=./archive/\r\nhotfolder=./hot/\r\nnicejob=0\r\n";
}

bool StartKovra(ProgramUnderTest& program) {
  const size_t starts = program.CountInLog("Starting...");
  return program.Start() > 0 && program.WaitForLog("Starting...", 60000, starts + 1);
}

bool StopKovra(ProgramUnderTest& program) {
  ChildExit exit;
  return program.Signal(SIGTERM) && program.WaitForExit(&exit, 600000) && exit.exited &&
         exit.code == 0;
}

// Latencies of index-port requests sent one after another while the indexer works, so
// that they also meet its commits: "status" (the indexer's state) and "info" (which needs
// the e-mail index itself), in ms.
class IndexPortProbe {
 public:
  explicit IndexPortProbe(int port) : port(port), worker([this] { Run(); }) {}
  ~IndexPortProbe() { Stop(); }
  void Stop() {
    stop = true;
    if (worker.joinable()) worker.join();
  }
  const std::vector<double>& Status() const { return status; }
  const std::vector<double>& Info() const { return info; }

 private:
  void Run() {
    while (!stop) {
      for (auto [target, timings] : {std::pair{"/?action=status", &status},
                                     std::pair{"/?action=info&index=eml", &info}}) {
        const Clock::time_point start = Clock::now();
        const bool answered = !HttpGet(port, target).empty();
        if (answered) timings->push_back(SecondsSince(start) * 1000);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  int port;
  std::atomic<bool> stop{false};
  std::vector<double> status;
  std::vector<double> info;
  std::thread worker;
};

void PrintProbe(const char* request, std::vector<double> timings) {
  if (timings.empty()) {
    std::printf("  index port %-7s no answer during the ingest\n", request);
    return;
  }
  std::sort(timings.begin(), timings.end());
  std::printf("  index port %-7s %6zu requests during the ingest: p50 %8.3f ms  p99 %8.3f ms  "
              "max %8.3f ms\n",
              request, timings.size(), timings[timings.size() / 2],
              timings[std::min(timings.size() - 1, timings.size() * 99 / 100)], timings.back());
}

// Hot folder to committed: the files are renamed into the hot folder and the clock runs
// until the database holds every e-mail; meanwhile the index port is probed.
IngestFigures RunKovraIngest(ProgramUnderTest& program, const MailSet& set, int scale) {
  IngestFigures figures;
  const int timeoutSeconds = kIngestSecondsPer10x * std::max(1, scale / 10);
  fs::create_directories(program.Path("hot"));
  if (!StartKovra(program)) return figures;
  const std::string database = program.Path("archive/emlindex/indexdb/email.db");
  const Clock::time_point start = Clock::now();
  IndexPortProbe probe(program.IndexPort());
  for (const std::string& name : set.names) {
    fs::rename(set.folder + "/" + name, program.Path("hot/" + name));
  }
  const int64_t expected = static_cast<int64_t>(set.names.size());
  while (CountEmails(database) < expected && SecondsSince(start) < timeoutSeconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  probe.Stop();
  if (CountEmails(database) < expected) {
    std::printf("kovra indexed %lld of %lld\n", static_cast<long long>(CountEmails(database)),
                static_cast<long long>(expected));
    StopKovra(program);
    return figures;
  }
  figures.seconds = SecondsSince(start);
  figures.messages = expected;
  figures.peakKiB = PeakResidentKiB(program.Pid());
  if (!StopKovra(program)) return IngestFigures();
  figures.bytes = FolderBytes(program.Path("archive/emlindex"));
  PrintProbe("status", probe.Status());
  PrintProbe("info", probe.Info());
  return figures;
}

// --- 3. searches -------------------------------------------------------------------------

struct Search {
  std::string kind;
  std::string content;
  std::string sender;
  int64_t from = 0;
  int64_t to = 0;  // a date range when to > 0
};

std::string PeerLine(const Search& search) {
  std::string dates = search.to > 0 ? std::to_string(search.from) + "-" + std::to_string(search.to) : "";
  return search.kind + "\t" + search.content + "\t" + search.sender + "\t" + dates + "\n";
}

std::string KovraQuery(const Search& search, int32_t length) {
  // The variables after "action=query&index=eml&".
  std::string query = "batchlength=" + std::to_string(length);
  std::string content = search.content;
  std::replace(content.begin(), content.end(), ' ', '+');
  if (!content.empty()) query += "&content=" + content;
  if (!search.sender.empty()) query += "&sndr=" + search.sender;
  if (search.to > 0) query += "&date=" + std::to_string(search.from) + "-" + std::to_string(search.to);
  return query;
}

// The day edges kovra's date search uses, in UTC (the bench sets TZ).
constexpr int64_t kDay = 86400;

std::string MostFrequentSender(const std::string& database) {
  sqlite3* db = nullptr;
  std::string sender;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return sender;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT a.szAddress FROM tabEmail e JOIN tabEmailAddress a ON "
                         "a.uid=e.uidFrom GROUP BY a.szAddress ORDER BY count(*) DESC LIMIT 1",
                         -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    sender = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return sender;
}

std::vector<Search> TimedSearches(const std::string& sender) {
  // 2002-09-01 to 2002-09-30, whole days.
  const int64_t from = 1030838400;
  const int64_t to = from + 29 * kDay;
  return {{"content1", "money", "", 0, 0},
          {"content2", "free software", "", 0, 0},
          {"sender", "", sender, 0, 0},
          {"daterange", "", "", from, to + kDay - 1},
          {"combined", "linux", "", from, to + kDay - 1}};
}

struct Percentiles {
  double p50 = -1;
  double p99 = -1;
  int64_t total = 0;
};

Percentiles FromTimings(std::vector<double> timings, int64_t total) {
  Percentiles result;
  if (timings.empty()) return result;
  std::sort(timings.begin(), timings.end());
  result.p50 = timings[timings.size() / 2];
  result.p99 = timings[std::min(timings.size() - 1, timings.size() * 99 / 100)];
  result.total = total;
  return result;
}

int64_t TotalOf(const std::string& reply) {
  const size_t at = reply.find("total=\"");
  return at == std::string::npos ? 0 : std::atoll(reply.c_str() + at + 7);
}

class InProcessSearcher {
 public:
  explicit InProcessSearcher(const std::string& indexFolder) {
    index.SetReadOnly(true);
    open = index.Open("emlindexer", indexFolder.c_str(), 0x40000000) == 0;
  }
  bool IsOpen() const { return open; }
  // The reply of a search request.
  std::string Run(const std::string& query) { return RunEmailSearch(index, query); }
  CEmailIndex& Index() { return index; }

 private:
  CEmailIndex index;
  bool open = false;
};

template <typename Runner>
std::map<std::string, Percentiles> TimeKovra(const std::vector<Search>& searches, Runner run) {
  std::map<std::string, Percentiles> figures;
  for (const Search& search : searches) {
    std::vector<double> timings;
    int64_t total = 0;
    for (int round = 0; round <= kQueryRounds; round++) {
      const Clock::time_point start = Clock::now();
      const std::string reply = run(KovraQuery(search, 25));
      const double ms = SecondsSince(start) * 1000;
      if (round > 0) timings.push_back(ms);
      total = TotalOf(reply);
    }
    figures[search.kind] = FromTimings(timings, total);
  }
  return figures;
}

std::map<std::string, Percentiles> TimePeer(const std::string& engine, const std::string& database,
                                            const std::string& queriesFile) {
  std::map<std::string, Percentiles> figures;
  const ProgramRun run = RunProgram(
      {kPython, PeerScript(), "query", engine, database, queriesFile, std::to_string(kQueryRounds)},
      3600000);
  std::istringstream in(run.output);
  std::string kind;
  Percentiles p;
  while (in >> kind >> p.p50 >> p.p99 >> p.total) figures[kind] = p;
  if (figures.empty()) std::printf("%s: %s\n", engine.c_str(), run.errors.c_str());
  return figures;
}

// --- 4. result sets beside notmuch --------------------------------------------------------

// The Message-IDs of every e-mail a kovra search finds.
std::set<std::string> KovraIds(InProcessSearcher& searcher, const std::string& query) {
  return FoundMessageIds(searcher.Index(), searcher.Run(query + "&batchlength=1000000"));
}

void CompareResultSets(InProcessSearcher& searcher, const std::string& notmuchDb,
                       const std::string& folder) {
  // The searches: the ten most frequent senders and recipients, date ranges, subject words.
  std::vector<std::pair<std::string, std::string>> kovraQueries;  // kind, kovra query
  std::vector<std::string> notmuchQueries;
  auto column = [&](const char* sql) { return ColumnOf(searcher.Index(), sql); };
  for (const std::string& sender :
       column("SELECT a.szAddress FROM tabEmail e JOIN tabEmailAddress a ON a.uid=e.uidFrom "
              "GROUP BY a.szAddress ORDER BY count(*) DESC LIMIT 10")) {
    kovraQueries.push_back({"sender", "sndr=" + sender});
    notmuchQueries.push_back("from:" + sender);
  }
  for (const std::string& recipient :
       column("SELECT a.szAddress FROM tabRcptAddr r JOIN tabEmailAddress a ON a.uid=r.uidAddr "
              "WHERE r.nAFlag & 6 GROUP BY a.szAddress ORDER BY count(*) DESC LIMIT 10")) {
    kovraQueries.push_back({"recipient", "rcpt=" + recipient});
    notmuchQueries.push_back("to:" + recipient);
  }
  for (int64_t from : {1014940800LL, 1030838400LL, 1036108800LL}) {
    const int64_t to = from + 9 * kDay;
    kovraQueries.push_back({"daterange", "date=" + std::to_string(from) +
                                             "-" + std::to_string(to)});
    notmuchQueries.push_back("date:@" + std::to_string(from) + "..@" + std::to_string(to + kDay - 1));
  }
  for (const char* word : {"linux", "money", "razor", "perl", "adv"}) {
    kovraQueries.push_back({"subject", std::string("subject=") + word});
    notmuchQueries.push_back(std::string("subject:") + word);
  }
  std::string lines;
  for (const std::string& query : notmuchQueries) lines += "raw\t" + query + "\t\t\n";
  WriteTestFile(folder + "/nm-queries.txt", lines);
  const ProgramRun run =
      RunProgram({kPython, PeerScript(), "ids", "notmuch", notmuchDb, folder + "/nm-queries.txt"},
                 3600000);
  std::map<int, std::set<std::string>> notmuchSets;
  std::istringstream in(run.output);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    int number = -1;
    words >> number;
    for (std::string id; words >> id;) {
      if (id != "-") notmuchSets[number].insert(id);
    }
  }
  std::map<std::string, std::pair<int, int>> agreement;  // kind -> (same, searches)
  std::printf("result sets beside notmuch (%zu searches):\n", kovraQueries.size());
  for (size_t number = 0; number < kovraQueries.size(); number++) {
    const std::set<std::string> ours = KovraIds(searcher, kovraQueries[number].second);
    const std::set<std::string>& theirs = notmuchSets[static_cast<int>(number)];
    auto& [same, searches] = agreement[kovraQueries[number].first];
    searches++;
    if (ours == theirs) {
      same++;
      continue;
    }
    std::vector<std::string> onlyOurs;
    std::vector<std::string> onlyTheirs;
    std::set_difference(ours.begin(), ours.end(), theirs.begin(), theirs.end(),
                        std::back_inserter(onlyOurs));
    std::set_difference(theirs.begin(), theirs.end(), ours.begin(), ours.end(),
                        std::back_inserter(onlyTheirs));
    std::printf("  differs: %-40s kovra %zu, notmuch %zu, only kovra %zu%s%s, only notmuch %zu%s%s\n",
                notmuchQueries[number].c_str(), ours.size(), theirs.size(), onlyOurs.size(),
                onlyOurs.empty() ? "" : " e.g. ", onlyOurs.empty() ? "" : onlyOurs[0].c_str(),
                onlyTheirs.size(), onlyTheirs.empty() ? "" : " e.g. ",
                onlyTheirs.empty() ? "" : onlyTheirs[0].c_str());
  }
  for (const auto& [kind, counts] : agreement) {
    std::printf("  %-10s same set in %d of %d searches\n", kind.c_str(), counts.first, counts.second);
  }
}

// --- the run ------------------------------------------------------------------------------

void PrintSearches(const char* side, const std::map<std::string, Percentiles>& figures,
                   const std::vector<Search>& searches) {
  for (const Search& search : searches) {
    const auto found = figures.find(search.kind);
    if (found == figures.end()) {
      std::printf("  %-12s %-10s failed\n", side, search.kind.c_str());
      continue;
    }
    std::printf("  %-12s %-10s p50 %8.3f ms  p99 %8.3f ms  total %lld\n", side,
                search.kind.c_str(), found->second.p50, found->second.p99,
                static_cast<long long>(found->second.total));
  }
}

struct PeerIndex {
  const char* side;
  std::string database;
  IngestFigures figures;
};

// The timed searches of one scale: kovra's archive in the program's folder (kovra not
// running) in process and through the query port, then each peer that finished its ingest;
// at 1x with notmuch also the result sets beside notmuch's.
bool TimeSearches(ProgramUnderTest& program, const std::string& work, int scale,
                  const std::vector<PeerIndex>& peers, bool compareResultSets) {
  const std::string sender = MostFrequentSender(program.Path("archive/emlindex/indexdb/email.db"));
  const std::vector<Search> searches = TimedSearches(sender);
  std::string lines;
  for (const Search& search : searches) lines += PeerLine(search);
  WriteTestFile(work + "/queries.txt", lines);
  std::printf("searches at %dx (sender %s), %d rounds each:\n", scale, sender.c_str(), kQueryRounds);
  {
    InProcessSearcher searcher(program.Path("archive/emlindex/"));
    if (!searcher.IsOpen()) return false;
    PrintSearches("kovra", TimeKovra(searches, [&](const std::string& q) { return searcher.Run(q); }),
                  searches);
    if (compareResultSets) CompareResultSets(searcher, work + "/maildir", work);
  }
  if (!StartKovra(program)) return false;
  const int port = program.QueryPort();
  PrintSearches("kovra-port",
                TimeKovra(searches,
                          [&](const std::string& q) { return HttpGet(port, "/?refresh=true&action=query&index=eml&" + q); }),
                searches);
  StopKovra(program);
  bool ok = true;
  for (const PeerIndex& peer : peers) {
    if (peer.figures.timedOut) {
      std::printf("  %-12s not finished in %d min: no searches\n", peer.side, peer.figures.minutes);
      continue;
    }
    const auto timings = TimePeer(peer.side, peer.database, work + "/queries.txt");
    ok = ok && timings.size() == searches.size();
    PrintSearches(peer.side, timings, searches);
  }
  return ok;
}

bool RunScale(const std::vector<std::string>& files, int scale) {
  ProgramUnderTest program(QZV_KOVRA_PATH, kArchiveIndexProductName);
  if (!program.IsReady() || !WriteTestFile(program.Path(program.Name() + ".cfg"), KovraSettings(program))) {
    return false;
  }
  const std::string work = program.Path("bench");
  const MailSet set = MakeMailSet(files, scale, work + "/mails");
  // The peers read the maildir's links, which stay when kovra takes the files away.
  std::string listing;
  fs::create_directories(work + "/maildir/cur");
  for (const std::string& name : set.names) {
    listing += work + "/maildir/cur/" + name + "\n";
    fs::create_hard_link(set.folder + "/" + name, work + "/maildir/cur/" + name);
  }
  WriteTestFile(work + "/files.txt", listing);

  std::printf("ingest, %zu messages (%lld bytes each on average):\n", set.names.size(),
              static_cast<long long>(set.bytes / static_cast<int64_t>(set.names.size())));
  const IngestFigures fts5 = RunPeerIngest("fts5", work + "/files.txt", work + "/fts5.db", kFts5Minutes);
  const IngestFigures kovra = RunKovraIngest(program, set, scale);
  const double kovraRate = kovra.seconds > 0 ? kovra.messages / kovra.seconds : 0;
  PrintIngest("kovra", scale, kovra, 0);
  PrintIngest("fts5", scale, fts5, kovraRate);
  const IngestFigures xapian = RunPeerIngest("xapian", work + "/files.txt", work + "/xapian", PeerMinutes());
  PrintIngest("xapian", scale, xapian, kovraRate);
  IngestFigures notmuch = RunNotmuchNew(work);
  notmuch.messages = static_cast<int64_t>(set.names.size());
  PrintIngest("notmuch", scale, notmuch, kovraRate);
  // A peer that ran out of time is reported so, not as a failure.
  bool ok = (xapian.seconds > 0 || xapian.timedOut) && fts5.seconds > 0 &&
            (notmuch.seconds > 0 || notmuch.timedOut);
  if (kovra.seconds <= 0) return false;

  if (const char* keep = std::getenv("EMAIL_INDEX_BENCH_KEEP")) {
    const std::string kept = std::string(keep) + "/" + std::to_string(scale) + "x";
    fs::remove_all(kept);
    fs::create_directories(kept);
    fs::copy(program.Path("archive"), kept + "/archive", fs::copy_options::recursive);
    fs::copy(work + "/fts5.db", kept + "/fts5.db");
  }
  const std::vector<PeerIndex> peers = {{"xapian", work + "/xapian", xapian},
                                        {"fts5", work + "/fts5.db", fts5},
                                        {"notmuch", work + "/maildir", notmuch}};
  return TimeSearches(program, work, scale, peers, scale == 1 && notmuch.seconds > 0) && ok;
}

// The searches alone, on the kovra archive and FTS5 database an earlier run kept in
// <kept>/<scale>x; the archive is searched in a copy, so that the kept one stays as it was.
bool RunKeptSearches(const std::string& kept, int scale) {
  ProgramUnderTest program(QZV_KOVRA_PATH, kArchiveIndexProductName);
  if (!program.IsReady() || !WriteTestFile(program.Path(program.Name() + ".cfg"), KovraSettings(program))) {
    return false;
  }
  const std::string from = kept + "/" + std::to_string(scale) + "x";
  if (!fs::exists(from + "/archive/emlindex") || !fs::exists(from + "/fts5.db")) {
    std::printf("no index kept in %s\n", from.c_str());
    return false;
  }
  const std::string work = program.Path("bench");
  fs::create_directories(work);
  fs::create_directories(program.Path("hot"));
  fs::copy(from + "/archive", program.Path("archive"), fs::copy_options::recursive);
  std::printf("the index kept in %s:\n", from.c_str());
  IngestFigures fts5;
  fts5.seconds = 1;  // indexed by the earlier run
  return TimeSearches(program, work, scale, {{"fts5", from + "/fts5.db", fts5}}, false);
}

}  // namespace

int main() {
  setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as it comes
  setenv("TZ", "UTC", 1);
  tzset();
  const std::vector<std::string> files = CorpusFiles();
  if (files.empty()) {
    std::printf("the SpamAssassin corpus is not available (npm missing?)\n");
    return 1;
  }
  RegisterEmailObjectType();
  CMimeEntity::SetArchiveAttachmentRules(true);  // as kovra indexes
  const char* keptSearches = std::getenv("EMAIL_INDEX_BENCH_SEARCH_KEPT");
  bool ok = keptSearches != nullptr || CheckAgreement(files);
  std::vector<int> scales;
  const char* chosen = std::getenv("EMAIL_INDEX_BENCH_SCALES");
  std::istringstream list(chosen != nullptr ? chosen : "1,10");
  for (std::string item; std::getline(list, item, ',');) scales.push_back(std::atoi(item.c_str()));
  for (int scale : scales) {
    ok = (keptSearches != nullptr ? RunKeptSearches(keptSearches, scale) : RunScale(files, scale)) && ok;
  }
  if (!ok) std::printf("FAILED: a side or a check failed (see above)\n");
  std::fflush(stdout);
  return ok ? 0 : 1;
}
