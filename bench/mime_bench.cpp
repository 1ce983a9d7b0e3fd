// MIME parsing (walking every part of every message) and parsing with decoding (every
// leaf's payload decoded), in MB/s, beside GMime 3 over the same bytes in the same run.
// The corpus is the test_email messages of libpython3.11-testsuite and the saved
// mpack/swaks messages, repeated to about 16 MB. A third measurement parses a 50 MB
// message from a file and writes it back, reporting the process's peak RSS: the windows
// keep it far below the message size.
//
// Each benchmark runs in a process of its own (isolated_bench_main.h), so the peak RSS
// is that benchmark's.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <gmime/gmime.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/isolated_bench_main.h"
#include "shared/base/streams/file_stream.h"
#include "shared/base/streams/memory_stream.h"
#include "shared/email/mime/mime_part.h"
#include "shared/email/mime/mime_tree_report.h"

namespace {

// A floor, not a cap: Corpus() adds whole passes over the messages until their total reaches
// 16,777,216 bytes.
constexpr size_t kCorpusSize = 16 * 1024 * 1024;

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::string bytes;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
    std::fclose(file);
  }
  return bytes;
}

// Built on the first call and then shared. A folder that cannot be opened is skipped; with no
// messages at all the result is an empty vector.
const std::vector<std::string>& Corpus() {
  static const std::vector<std::string> corpus = [] {
    std::vector<std::string> messages;
    for (const std::string folder : {"/usr/lib/python3.11/test/test_email/data", QZV_MIME_TESTDATA}) {
      if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
          std::string name = entry->d_name;
          // The first test accepts the prefix only, the second finds ".eml" anywhere in the name.
          if (name.rfind("msg_", 0) == 0 || name.find(".eml") != std::string::npos) {
            messages.push_back(ReadFile(folder + "/" + name));
          }
        }
        closedir(dir);
      }
    }
    std::vector<std::string> repeated;
    size_t total = 0;
    // The total is checked between passes only: messages of 3 MB together are repeated six times,
    // giving 18 MB. Without the check for an empty list the loop would never end.
    while (total < kCorpusSize && !messages.empty()) {
      for (const std::string& message : messages) {
        repeated.push_back(message);
        total += message.size();
      }
    }
    return repeated;
  }();
  return corpus;
}

int64_t CorpusBytes() {
  int64_t total = 0;
  for (const std::string& message : Corpus()) total += static_cast<int64_t>(message.size());
  return total;
}

// Goes depth first. An entity counts as a leaf when it yields no first sub-part, and only leaves
// are decoded; the one payload buffer is handed down through the whole recursion.
void Walk(CMimeEntity& entity, bool decode, CStr& payload) {
  bool leaf = true;
  for (CMimePart* part = entity.GetFirstSubPart(kWalkMessages); part != nullptr;
       part = entity.GetNextSubPart(part, kWalkMessages)) {
    leaf = false;
    Walk(*part, decode, payload);
  }
  // The result is dropped: the call puts a charset lookup into the measured time, as GMimeVisit
  // does for its parts.
  entity.GetCharset();
  if (leaf && decode) DecodedPayload(entity, payload);
}

void OursCorpus(benchmark::State& state, bool decode) {
  const auto& corpus = Corpus();
  CStr payload;
  for (auto _ : state) {
    for (const std::string& message : corpus) {
      // Declared before top, so it is destroyed after the part that was given its address. Filling
      // it is part of the measured time; GMime's memory stream copies its buffer too.
      CMemoryStream stream;
      stream.Write(static_cast<int32_t>(message.size()), message.data());
      CMimePart top;
      auto* window = new CFileTextSpan(0, static_cast<int32_t>(message.size()));
      top.SetRawSource(&stream, &window);
      Walk(top, decode, payload);
    }
  }
  state.SetBytesProcessed(state.iterations() * CorpusBytes());
}

// Called by g_mime_message_foreach for each object. The data pointer is only a flag and is never
// dereferenced: non-null asks for decoding. Multiparts and embedded messages are not GMimeParts
// and return at once.
void GMimeVisit(GMimeObject* parent, GMimeObject* part, gpointer data) {
  (void)parent;
  if (!GMIME_IS_PART(part)) return;
  g_mime_object_get_content_type_parameter(part, "charset");
  if (data == nullptr) return;
  // Borrowed from the part, so it is not released here, unlike the sink.
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
  if (content == nullptr) return;
  GMimeStream* sink = g_mime_stream_null_new();
  // Writing through the wrapper undoes the transfer encoding; the null stream then discards the
  // bytes, leaving the decoding as the cost.
  g_mime_data_wrapper_write_to_stream(content, sink);
  g_object_unref(sink);
}

void GMimeCorpus(benchmark::State& state, bool decode) {
  g_mime_init();
  const auto& corpus = Corpus();
  for (auto _ : state) {
    for (const std::string& message : corpus) {
      GMimeStream* stream = g_mime_stream_mem_new_with_buffer(message.data(), message.size());
      GMimeParser* parser = g_mime_parser_new_with_stream(stream);
      GMimeMessage* parsed = g_mime_parser_construct_message(parser, nullptr);
      if (parsed != nullptr) {
        g_mime_message_foreach(parsed, GMimeVisit, decode ? &state : nullptr);
        g_object_unref(parsed);
      }
      g_object_unref(parser);
      g_object_unref(stream);
    }
  }
  state.SetBytesProcessed(state.iterations() * CorpusBytes());
}

void BM_MimeParse(benchmark::State& state) { OursCorpus(state, false); }
void BM_MimeParseDecode(benchmark::State& state) { OursCorpus(state, true); }
void BM_GMimeParse(benchmark::State& state) { GMimeCorpus(state, false); }
void BM_GMimeParseDecode(benchmark::State& state) { GMimeCorpus(state, true); }

// A 50 MB message (a text part and a 50 MB base64 attachment) parsed from a file and
// written back to another file, 128 KB pieces at a time.
void BM_MimeLargeMessageRoundTrip(benchmark::State& state) {
  const std::string path = "/tmp/qzv_mime_bench_large.eml";
  const std::string outPath = "/tmp/qzv_mime_bench_large.out";
  {
    FILE* file = std::fopen(path.c_str(), "wb");
    std::string head =
        "Subject: large\r\nContent-Type: multipart/mixed; boundary=\"----=_big\"\r\n\r\n"
        "------=_big\r\nContent-Type: text/plain\r\n\r\nsee the attachment\r\n"
        "------=_big\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    std::fwrite(head.data(), 1, head.size(), file);
    // 76 base64 characters and CRLF make 78 bytes, which decode to 57.
    std::string line(76, 'A');
    line += "\r\n";
    // Counts encoded bytes and stops at the first whole line past 52,428,800: 672,165 lines,
    // 52,428,870 bytes, or about 38 MB decoded.
    for (size_t written = 0; written < 50u * 1024 * 1024; written += line.size()) {
      std::fwrite(line.data(), 1, line.size(), file);
    }
    std::string tail = "------=_big--\r\n";
    std::fwrite(tail.data(), 1, tail.size(), file);
    std::fclose(file);
  }
  int64_t size = 0;
  for (auto _ : state) {
    CFileStream stream;
    stream.OpenPath(path.c_str(), 0);
    size = stream.GetLength();
    CMimePart top;
    // The length is narrowed to 32 bits, so a larger test message must stay below 2 GB.
    auto* window = new CFileTextSpan(0, static_cast<int32_t>(size));
    top.SetRawSource(&stream, &window);
    CStr payload;
    Walk(top, false, payload);
    FILE* out = std::fopen(outPath.c_str(), "wb");
    top.RewindOutput();
    CStr piece;
    while (top.AppendNextPartChunk(nullptr, piece)) {
      std::fwrite(piece.GetTextOrEmpty(), 1, static_cast<size_t>(piece.GetLength()), out);
      // Pieces are appended, so without this each write would repeat the earlier ones and the
      // buffer would grow towards the message size, spoiling the peak RSS.
      piece.Empty();
    }
    std::fclose(out);
  }
  rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in kilobytes: 20,480 is reported as 20. It is the highest value since
  // the process started, not the current one.
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["message_MB"] = static_cast<double>(size) / (1024.0 * 1024.0);
  state.SetBytesProcessed(state.iterations() * size);
  std::remove(outPath.c_str());
  std::remove(path.c_str());
}

BENCHMARK(BM_MimeParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GMimeParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MimeParseDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GMimeParseDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MimeLargeMessageRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

QZV_ISOLATED_BENCHMARK_MAIN();
