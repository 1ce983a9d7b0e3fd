// Language detection in detections per second over the texts of the first 1,000
// messages of the SpamAssassin public corpus (bench/spam_assassin_corpus.h), each cut to
// the detector's 4,096 bytes: our detector (preparation and classification against the
// 20 shipped fingerprints) beside libexttextcat classifying the same bytes with its own
// fingerprints, each in a process of its own, and python3-langdetect on the same messages
// for reference. The goal is at least libexttextcat's rate.
#include <benchmark/benchmark.h>
#include <textcat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/isolated_bench_main.h"
#include "bench/spam_assassin_corpus.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/email/message/email.h"
#include "shared/email/text/language_detector.h"

namespace {

constexpr size_t kTexts = 1000;
constexpr char kExtTextCatConfig[] = "/usr/share/libexttextcat/fpdb.conf";
constexpr char kExtTextCatFolder[] = "/usr/share/libexttextcat/";

// The decoded text parts of the first messages, as the detector reads them.
const std::vector<std::string>& Texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> result;
    for (const std::string& message : SpamAssassinMessages()) {
      if (result.size() == kTexts) break;
      auto stream = std::make_unique<CMemoryStream>();
      stream->Write(static_cast<int32_t>(message.size()), message.data());
      stream->Rewind();
      CEmail email;
      email.AttachMessage(std::move(stream));
      std::unique_ptr<CStr> text = email.GetDecodedText(kContentTextPlain | kContentTextHtml, 15, 0, 65535, true);
      if (!text || text->GetLength() == 0) continue;
      result.emplace_back(text->GetTextOrEmpty(),
                          std::min<size_t>(static_cast<size_t>(text->GetLength()), CLanguageDetector::kMaxTextLength));
    }
    return result;
  }();
  return texts;
}

// The detector reads its data relative to the program folder: the build folder, above
// this binary's folder.
bool EnterProgramFolder() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) std::filesystem::current_path(self.parent_path().parent_path(), error);
  return !error;
}

void BM_OursDetect(benchmark::State& state) {
  const std::vector<std::string>& texts = Texts();
  CLanguageDetector detector;
  if (texts.empty() || !EnterProgramFolder() || detector.Load() != 0) {
    state.SkipWithError("corpus or language data not available");
    return;
  }
  int64_t known = 0;
  for (auto _ : state) {
    for (const std::string& sample : texts) {
      CStr text(static_cast<int32_t>(sample.size()), sample.data());
      int32_t index = -1;
      float confidence = 0;
      if (detector.DetectText(text, &index, &confidence) == 0 && index >= 0) known++;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
  state.counters["classified"] = static_cast<double>(known) / static_cast<double>(state.iterations());
}

void BM_ExtTextCatClassify(benchmark::State& state) {
  const std::vector<std::string>& texts = Texts();
  void* handle = special_textcat_Init(kExtTextCatConfig, kExtTextCatFolder);
  if (texts.empty() || handle == nullptr) {
    state.SkipWithError("corpus or libexttextcat data not available");
    return;
  }
  int64_t known = 0;
  for (auto _ : state) {
    for (const std::string& text : texts) {
      const char* result = textcat_Classify(handle, text.data(), text.size());
      if (result != nullptr && result[0] == '[') known++;
    }
  }
  textcat_Done(handle);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
  state.counters["classified"] = static_cast<double>(known) / static_cast<double>(state.iterations());
}

constexpr char kPythonScript[] = R"PY(
import email, email.policy, os, sys, time
import langdetect
langdetect.DetectorFactory.seed = 0
source = sys.argv[1]
texts = []
for group in sorted(os.listdir(source)):
    folder = os.path.join(source, group)
    if os.path.isdir(folder):
        for name in sorted(os.listdir(folder)):
            if name.endswith(".txt") and len(texts) < 1000:
                with open(os.path.join(folder, name), "rb") as file:
                    message = email.message_from_bytes(file.read(), policy=email.policy.compat32)
                for part in message.walk():
                    if part.get_content_type() in ("text/plain", "text/html"):
                        payload = part.get_payload(decode=True)
                        if payload:
                            texts.append(payload[:4096].decode("latin-1"))
                            break
start = time.perf_counter()
for text in texts:
    try:
        langdetect.detect(text)
    except langdetect.lang_detect_exception.LangDetectException:
        pass
print(time.perf_counter() - start, len(texts))
)PY";

void BM_PythonLangdetect(benchmark::State& state) { RunPythonOverCorpus(state, "langdetect.py", kPythonScript); }

BENCHMARK(BM_OursDetect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtTextCatClassify)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PythonLangdetect)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

QZV_ISOLATED_BENCHMARK_MAIN();
