// The body-text search and the attachment walk over the messages of the SpamAssassin
// public corpus (bench/spam_assassin_corpus.h), in messages per second, beside Python's
// email package doing the same in the same run: get_body(("plain", "html")) with its
// content, and every attachment (iter_attachments, entering multiparts) decoded. The
// goal is twenty times Python.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/spam_assassin_corpus.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/email/html/html_document.h"
#include "shared/email/mime/mime_part.h"

namespace {

// Two benchmarks do the same reading work over one corpus: find the body, then decode the
// attachments of each message. The Python side is this script, which takes the corpus folder and a
// number of rounds, loads the messages before starting its clock, and prints the elapsed seconds
// and the messages handled. Our side takes the messages from memory and parses each one afresh on
// every pass, so parsing is part of both figures.
constexpr char kPythonScript[] = R"PY(
import email, email.policy, os, sys, time
source, rounds = sys.argv[1], int(sys.argv[2])
messages = []
for group in sorted(os.listdir(source)):
    folder = os.path.join(source, group)
    if os.path.isdir(folder):
        for name in sorted(os.listdir(folder)):
            if name.endswith(".txt"):
                with open(os.path.join(folder, name), "rb") as file:
                    messages.append(file.read())

def attachments(part):
    if part.is_multipart() and part.get_content_maintype() == "multipart":
        for sub in part.iter_attachments():
            yield sub
        for sub in part.iter_parts():
            if sub.get_content_maintype() == "multipart":
                yield from attachments(sub)

start = time.perf_counter()
for _ in range(rounds):
    for raw in messages:
        message = email.message_from_bytes(raw, policy=email.policy.default)
        try:
            body = message.get_body(("plain", "html"))
            if body is not None:
                body.get_payload(decode=True)
            for part in attachments(message):
                part.get_payload(decode=True)
        except Exception:
            pass
print(time.perf_counter() - start, len(messages) * rounds)
)PY";

void BM_OursBodyAndAttachments(benchmark::State& state) {
  const std::vector<std::string>& messages = SpamAssassinMessages();
  // An empty corpus is reported as an error before the loop, so no rate is given for zero
  // messages.
  if (messages.empty()) {
    state.SkipWithError("corpus not available (npm missing?)");
    return;
  }
  int64_t attachments = 0;
  for (auto _ : state) {
    for (const std::string& message : messages) {
      CMemoryStream stream;
      stream.Write(static_cast<int32_t>(message.size()), message.data());
      CMimePart top;
      // The span runs from 0 to the message's size, so the top part covers the whole message,
      // headers included.
      auto* window = new CFileTextSpan(0, static_cast<int32_t>(message.size()));
      top.SetRawSource(&stream, &window);
      CHtmlDocument document;
      top.GetBodyText(document, nullptr, kBodyKeepHtml | kBodyEnterRelated, nullptr);
      benchmark::DoNotOptimize(document.GetData());
      // The walk keeps no state here beyond the current part: each step hands back the part just
      // found. Both calls must pass the same flag, or the first step and the later ones would
      // follow different rules.
      for (CMimePart* part = top.FindFirstAttachment(kAttachEnterAlternative); part != nullptr;
           part = top.FindNextAttachment(part, kAttachEnterAlternative)) {
        CStr bytes;
        part->DecodeContentTo(bytes);
        // The name is fetched and dropped, which is work the Python script does not do.
        part->GetAttachmentNameText();
        ++attachments;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(messages.size()));
  state.counters["messages"] = static_cast<double>(messages.size());
  // The count grows over all passes, so it is divided by them: 120 attachments in 3 passes are
  // shown as 40.
  state.counters["attachments"] = static_cast<double>(attachments) / static_cast<double>(state.iterations());
}

void BM_PythonEmailBodyAndAttachments(benchmark::State& state) {
  RunPythonOverCorpus(state, "body_attachments.py", kPythonScript);
}

BENCHMARK(BM_OursBodyAndAttachments)->Unit(benchmark::kMillisecond);
// With manual time the benchmark's clock is not used, so a time measured by the script itself can
// be reported, without interpreter start and file reading.
BENCHMARK(BM_PythonEmailBodyAndAttachments)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
