// The spam filter's token collection over the messages of the SpamAssassin public corpus
// (bench/spam_assassin_corpus.h), in messages per second: every filter token of each
// message (subject, header and hour tokens, and the text of every text part) collected
// into fresh tables, beside Python's email package decoding the same headers (subject,
// From, content type) and splitting the same text parts into words with re, counted in a
// Counter, in the same run. The goal is twenty times Python.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/spam_assassin_corpus.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/base/tokens/token_table.h"
#include "shared/email/message/email.h"

namespace {

constexpr char kPythonScript[] = R"PY(
import collections, email, email.header, email.policy, email.utils, os, re, sys, time
source, rounds = sys.argv[1], int(sys.argv[2])
messages = []
for group in sorted(os.listdir(source)):
    folder = os.path.join(source, group)
    if os.path.isdir(folder):
        for name in sorted(os.listdir(folder)):
            if name.endswith(".txt"):
                with open(os.path.join(folder, name), "rb") as file:
                    messages.append(file.read())

words = re.compile(rb"[\s.?!\"'`$;:,(){}\[\]<>%^*+=@~#/|\\\x80\x85\x92\x96\xa0\xa3\xac]+")

def decoded(value):
    try:
        return str(email.header.make_header(email.header.decode_header(value or "")))
    except Exception:
        return value or ""

start = time.perf_counter()
for _ in range(rounds):
    for raw in messages:
        message = email.message_from_bytes(raw, policy=email.policy.compat32)
        counts = collections.Counter()
        headers = collections.Counter()
        subject = decoded(message.get("Subject"))
        counts.update(words.split(subject.encode("latin-1", "replace")))
        name, address = email.utils.parseaddr(decoded(message.get("From")))
        headers.update(words.split(name.encode("latin-1", "replace")))
        headers.update(words.split(address.encode("latin-1", "replace")))
        headers.update(words.split(message.get_content_type().encode("latin-1", "replace")))
        for part in message.walk():
            if part.get_content_type() in ("text/plain", "text/html"):
                payload = part.get_payload(decode=True)
                if payload:
                    counts.update(words.split(payload))
print(time.perf_counter() - start, len(messages) * rounds)
)PY";

void BM_OursFilterTokens(benchmark::State& state) {
  const std::vector<std::string>& messages = SpamAssassinMessages();
  if (messages.empty()) {
    state.SkipWithError("corpus not available (npm missing?)");
    return;
  }
  int64_t tokens = 0;
  for (auto _ : state) {
    for (const std::string& message : messages) {
      auto stream = std::make_unique<CMemoryStream>();
      stream->Write(static_cast<int32_t>(message.size()), message.data());
      stream->Rewind();
      CEmail email;
      email.AttachMessage(std::move(stream));
      CTokenTable text(1000);
      CTokenTable header(512);
      email.CollectFilterTokensAllParts(&text, &header, nullptr, nullptr, CTokenTable::kNoFixedLength);
      tokens += text.GetEntryCount() + header.GetEntryCount();
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(messages.size()));
  state.counters["messages"] = static_cast<double>(messages.size());
  state.counters["tokens"] = static_cast<double>(tokens) / static_cast<double>(state.iterations());
}

void BM_PythonEmailHeadersAndWords(benchmark::State& state) {
  RunPythonOverCorpus(state, "filter_tokens.py", kPythonScript);
}

BENCHMARK(BM_OursFilterTokens)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PythonEmailHeadersAndWords)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
