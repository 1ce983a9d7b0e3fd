// One page of the webmail message list over a 10,000-message INBOX (the SpamAssassin
// corpus repeated, CR LF line ends, one minute apart), beside a private Dovecot (mdbox
// with zlib) holding the same messages, in the same run. Ours: the list page drawn
// from the shipped list template, newest first by date, by subject and unsorted (a
// sorted drawing visits every message of the folder, an unsorted one only the page).
// Dovecot's: the same page asked over IMAP from one pre-authenticated imap process
// (Python's imaplib): UID SORT (REVERSE DATE), (SUBJECT) or none, then a UID FETCH of
// the page's twenty messages' flags, sizes, dates and envelopes; Python times its own
// loop, so the process start is left out. Also a flag change in that folder: our
// list's "flg"/"unflg" action (which saves the folder's message map) beside a UID
// STORE of \Flagged. Figures are milliseconds per page or per change after a warm-up.
// QZV_WEBMAIL_LIST_BENCH_MESSAGES shrinks the folder for a quick look.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/spam_assassin_corpus.h"
#include "mailserver/webapps/webmail/web_mail_area.h"
#include "mailserver/webapps/webmail/web_mail_message_list.h"
#include "shared/email/message/queued_email.h"
#include "shared/email/message/testing/email_output_support.h"
#include "shared/net/multiplexer/send_buffer.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_current_folder.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/stores/folders/mail_folder.h"
#include "shared/stores/folders/testing/dovecot_peer.h"
#include "shared/stores/mailboxes/mail_root.h"
#include "shared/web/auth/testing/fake_user_lookup.h"
#include "shared/web/interface/testing/test_web_interface.h"
#include "shared/web/interface/web_request_context.h"

namespace {

constexpr char kAddress[] = "dirk@example.test";
constexpr int32_t kPageRows = kWebMailPageLength;
constexpr int kDovecotRounds = 10;

int MessageCount() {
  const char* count = std::getenv("QZV_WEBMAIL_LIST_BENCH_MESSAGES");
  return count != nullptr && std::atoi(count) > 0 ? std::atoi(count) : 10000;
}

// The list's three orders, as the page's headings post them, and Dovecot's SORT for each.
struct Order {
  const char* label;
  const char* prm;
  int32_t key;
  const char* dovecot;  // empty: the page of the highest sequence numbers
};
const Order kOrders[] = {
    {"by date", "date", kSortDate, "REVERSE DATE"},
    {"by subject", "subj", kSortSubject, "SUBJECT"},
    {"unsorted", "none", kSortNone, ""},
};

constexpr char kDovecotPage[] = R"PY(
import imaplib, re, sys, time
imap = imaplib.IMAP4_stream(sys.argv[1])
typ, data = imap.select("INBOX")
assert typ == "OK", data
count = int(data[0])
mode, criterion, rounds, page = sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
items = "(FLAGS RFC822.SIZE INTERNALDATE ENVELOPE)"
middle = str(count // 2)
def once(round):
    if mode == "flag":
        typ, data = imap.uid("STORE", middle, "-FLAGS.SILENT" if round % 2 else "+FLAGS.SILENT", "(\\Flagged)")
        assert typ == "OK", data
        return 1
    if criterion:
        typ, data = imap.uid("SORT", "(" + criterion + ")", "UTF-8", "ALL")
        assert typ == "OK", data
        uids = data[0].split()[:page]
        typ, data = imap.uid("FETCH", b",".join(uids).decode(), items)
    else:
        typ, data = imap.fetch("%d:%d" % (max(1, count - page + 1), count), items)
    assert typ == "OK", data
    # A message's answer opens with "<number> (", its literals' tails do not.
    heads = [part[0] if isinstance(part, tuple) else part for part in data]
    return sum(1 for head in heads if re.match(rb"\d+ \(", head))
once(0)
start = time.perf_counter()
for round in range(rounds):
    rows = once(round + 1)
print(time.perf_counter() - start, rows)
imap.logout()
)PY";

struct Bench {
  Bench() {
    const std::vector<std::string> corpus = SpamAssassinCrLfMessages();
    if (corpus.empty()) {
      problem = "the SpamAssassin corpus could not be fetched";
      return;
    }
    RegisterEmailObjectType();
    if (!folder.IsValid() || !current.IsChanged()) {
      problem = "the scratch folder cannot be used";
      return;
    }
    std::filesystem::create_directories(folder.Join("webui"));
    for (const auto& entry : std::filesystem::directory_iterator(QZV_WEBUI_SOURCE)) {
      if (entry.path().extension() == ".tmpl") {
        std::filesystem::copy_file(entry.path(), folder.Join("webui/" + entry.path().filename().string()));
      }
    }
    dovecot = std::make_unique<DovecotPeer>(folder.Join("dovecot"), true);
    if (!dovecot->Problem().empty()) {
      problem = dovecot->Problem();
      return;
    }
    root.SetFolderNames(kWebMailInboxName, kWebMailDraftsName, kWebMailSentName);
    if (root.Open(kDefaultMailRoot) != 0 || root.CreateMailboxFor(kAddress) != 0 ||
        (inbox = root.FindMailbox(kAddress)->GetInbox()) == nullptr) {
      problem = "the mailbox could not be made";
      return;
    }
    if (!FillBothSides(corpus)) return;

    auto made = std::make_unique<CWebMailArea>(&server, kWebMailAreaName);
    made->SetMailRoot(&root);
    server.SetRootArea(std::move(made));
    auto user = std::make_unique<CFakeUserAccount>("dirk", "secret");
    user->email = kAddress;
    session = server.CreateSession(std::move(user), "127.0.0.1");
    if (session == nullptr) {
      problem = "no session";
      return;
    }
    sessionId = session->GetIdText().GetTextOrEmpty();
    // The first page of the session makes its pages, the list among them.
    CStr text;
    std::unique_ptr<CHTTPRequest> request = MakeSessionRequest(sessionId, "GET /", "", text);
    CSendBuffer response(0);
    server.DispatchRequest(*request, response);
    list = dynamic_cast<CWebMailMessageList*>(session->FindComponent(kWebMailMessageListName));
    if (list == nullptr) problem = "the session has no message list";
  }
  ~Bench() {
    server.SetRootArea(nullptr);
    root.CloseAll();
  }

  // The corpus in our INBOX and, as a Maildir imported by doveadm, in Dovecot's.
  bool FillBothSides(const std::vector<std::string>& corpus) {
    const std::string source = folder.Join("dovecot/source/");
    for (const char* sub : {"cur", "new", "tmp"}) std::filesystem::create_directories(source + sub);
    const int64_t firstTime = 1700000000;
    for (int i = 0; i < MessageCount(); i++) {
      const std::string& message = corpus[static_cast<size_t>(i) % corpus.size()];
      std::unique_ptr<CEmail> email = EmailOverBytes(message);
      if (inbox->AddEmail(firstTime + i * 60, email.get(), 0, false, false) != kFolderOk) {
        problem = "AddEmail failed";
        return false;
      }
      char name[48];
      std::snprintf(name, sizeof name, "cur/%09d.bench:2,", i);
      if (!WriteWholeFile(source + name, message)) {
        problem = "a message file could not be written";
        return false;
      }
    }
    inbox->SaveAll();
    dovecot->GiveToPeer(folder.Join("dovecot"));
    const ProgramRun run = dovecot->Doveadm({"import", "maildir:" + source, "", "ALL"});
    if (run.exitCode != 0) {
      problem = "doveadm import: " + run.errors;
      return false;
    }
    std::filesystem::remove_all(source);
    return true;
  }

  static bool WriteWholeFile(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    bool written = file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file != nullptr && std::fclose(file) != 0) written = false;
    return written;
  }

  // The list's action pass on a posted form, as the page's links post it.
  void Act(const std::string& fields) {
    CStr text;
    std::unique_ptr<CHTTPRequest> request = MakeSessionRequest(sessionId, "POST /", fields, text);
    CWebRequestContext ctx(session, request.get(), nullptr);
    list->HandleAction(ctx);
  }
  // A heading clicked until the list is sorted by its key in its first direction.
  bool SortBy(const Order& order) {
    for (int click = 0; click < 2 && list->GetSortKey() != order.key; click++) {
      Act(std::string("act=srt&prm=") + order.prm);
    }
    return list->GetSortKey() == order.key;
  }
  void Draw(CStr& out) {
    CStr text;
    std::unique_ptr<CHTTPRequest> request = MakeSessionRequest(sessionId, "GET /", "", text);
    CWebRequestContext ctx(session, request.get(), nullptr);
    list->RenderBody(ctx, out);
  }

  ScopedTestFolder folder;
  ScopedCurrentFolder current{folder.Path()};
  std::string problem;
  std::unique_ptr<DovecotPeer> dovecot;
  CMailRoot root;
  CMailFolder* inbox = nullptr;
  CTestWebInterface server;
  CWebSession* session = nullptr;
  std::string sessionId;
  CWebMailMessageList* list = nullptr;
};

Bench& Shared() {
  static Bench bench;
  return bench;
}

bool Ready(benchmark::State& state) {
  if (Shared().problem.empty()) return true;
  state.SkipWithError(Shared().problem.c_str());
  return false;
}

int64_t CountRows(const CStr& page) {
  int64_t rows = 0;
  const std::string text(page.GetTextOrEmpty(), static_cast<size_t>(page.GetLength()));
  for (size_t at = text.find("data-key="); at != std::string::npos; at = text.find("data-key=", at + 1)) rows++;
  return rows;
}

void ListPage(benchmark::State& state) {
  if (!Ready(state)) return;
  const Order& order = kOrders[state.range(0)];
  state.SetLabel(order.label);
  Bench& bench = Shared();
  if (!bench.SortBy(order)) {
    state.SkipWithError("the list did not take the sort key");
    return;
  }
  CStr page;
  bench.Draw(page);  // warm-up
  for (auto _ : state) {
    page.Empty();
    bench.Draw(page);
    benchmark::DoNotOptimize(page.GetLength());
  }
  const int64_t rows = CountRows(page);
  if (rows != kPageRows) state.SkipWithError("the page does not hold twenty rows");
  state.counters["rows"] = static_cast<double>(rows);
}

// Python's own figure for its loop of rounds; rows is what its last round found.
bool RunDovecot(const char* mode, const char* criterion, double* seconds, int64_t* rows, std::string* errors) {
  const ProgramRun run =
      RunProgram({"python3", "-c", kDovecotPage, Shared().dovecot->ImapShellCommand(), mode, criterion,
                  std::to_string(kDovecotRounds), std::to_string(kPageRows)},
                 600000);
  std::istringstream words(run.output);
  if (run.exitCode != 0 || !(words >> *seconds >> *rows)) {
    *errors = run.errors;
    return false;
  }
  return true;
}

void DovecotPage(benchmark::State& state) {
  if (!Ready(state)) return;
  const Order& order = kOrders[state.range(0)];
  state.SetLabel(order.label);
  int64_t rows = 0;
  for (auto _ : state) {
    double seconds = 0;
    std::string errors;
    if (!RunDovecot("page", order.dovecot, &seconds, &rows, &errors)) {
      state.SkipWithError(("imap: " + errors).c_str());
      return;
    }
    state.SetIterationTime(seconds / kDovecotRounds);
  }
  if (rows != kPageRows) state.SkipWithError("Dovecot's page does not hold twenty messages");
  state.counters["rows"] = static_cast<double>(rows);
}

void ListFlagChange(benchmark::State& state) {
  if (!Ready(state)) return;
  Bench& bench = Shared();
  const std::string uid = std::to_string(bench.inbox->GetUID(bench.inbox->GetCount() / 2));
  bool on = false;
  for (auto _ : state) {
    on = !on;
    bench.Act(std::string("act=eml&prm=") + (on ? "flg" : "unflg") + uid);
  }
  uint8_t flags = 0;
  if (bench.inbox->GetFlagsByUID(static_cast<uint32_t>(std::stoul(uid)), flags) != kFolderOk ||
      ((flags & kFlagFlagged) != 0) != on) {
    state.SkipWithError("the flag did not change");
  }
}

void DovecotFlagChange(benchmark::State& state) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    double seconds = 0;
    int64_t rows = 0;
    std::string errors;
    if (!RunDovecot("flag", "", &seconds, &rows, &errors)) {
      state.SkipWithError(("imap: " + errors).c_str());
      return;
    }
    state.SetIterationTime(seconds / kDovecotRounds);
  }
}

// Each Dovecot row is one imap process whose loop of ten rounds follows one untimed
// round; ours repeat the drawing as often as the library asks after one untimed drawing.
BENCHMARK(ListPage)->Arg(0)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(DovecotPage)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ListFlagChange)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(DovecotFlagChange)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
