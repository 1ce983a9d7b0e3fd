// The e-mail index's words (archiveindex/indexes/email_words_tokenizer.h) beside SQLite's own
// unicode61 tokenizer, which cuts no script inside its runs, on the same mail text in the
// same run: each text put as mails of about 4 KB into an in-memory FTS3 table of the index's
// two columns, one transaction per 100 mails, and the same text cut alone. Texts:
// CJK-heavy (Chinese and Japanese with dates and Latin names), Latin with accents, ASCII.
// Throughput is in bytes of text per second; compare each text's emailwords / unicode61.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "archiveindex/indexes/email_words_tokenizer.h"

namespace {

constexpr size_t kMailBytes = 4096;
constexpr int kMailsPerTransaction = 100;

const char* const kTexts[] = {
    "我们明天在北京开会讨论新的项目计划，下午3点在第2会议室。2024年度的预算已经批准，"
    "请在12月15日之前提交报告。iPhone用户可以下载新版本。东京駅で新しいプロジェクトについて"
    "話し合いました。会議は9月です。締切は3月15日です。",
    "Le café est très décoré; l'été à Genève, naïve façade. Über große Straßen fährt "
    "der Zug nach Zürich. ¿Qué año es? Mañana será miércoles. ",
    "The kestrel hovers over the meadow while the report for 2024 is due on Friday. "
    "Please send the figures before the meeting at 3pm in room 12. ",
};

std::string Mail(int kind) {
  std::string text;
  while (text.size() < kMailBytes) text += kTexts[kind];
  return text;
}

void InsertMails(benchmark::State& state, const char* tokenizer) {
  const std::string mail = Mail(static_cast<int>(state.range(0)));
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  RegisterEmailWordsTokenizer(db);
  const std::string create =
      std::string("CREATE VIRTUAL TABLE t USING fts3(szSubj, szCont, tokenize=") + tokenizer + ")";
  sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t(szSubj, szCont) VALUES('subject 2024年度', ?1)", -1, &insert, nullptr);
  int64_t bytes = 0;
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int row = 0; row < kMailsPerTransaction; row++) {
      sqlite3_bind_text(insert, 1, mail.data(), static_cast<int>(mail.size()), SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
      bytes += static_cast<int64_t>(mail.size());
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  state.SetBytesProcessed(bytes);
}

void BM_InsertEmailWords(benchmark::State& state) { InsertMails(state, kEmailWordsTokenizer); }
void BM_InsertUnicode61(benchmark::State& state) { InsertMails(state, "unicode61"); }

void BM_CutEmailWords(benchmark::State& state) {
  const std::string mail = Mail(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(CutEmailWords(mail.data(), static_cast<int32_t>(mail.size())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(mail.size()));
}

// 0: CJK-heavy, 1: Latin with accents, 2: ASCII.
BENCHMARK(BM_InsertEmailWords)->DenseRange(0, 2);
BENCHMARK(BM_InsertUnicode61)->DenseRange(0, 2);
BENCHMARK(BM_CutEmailWords)->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();
