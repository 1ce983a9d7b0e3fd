// Character-set conversion against glibc's iconv on the same text in the same run: a
// single-byte set (windows-1251 to UTF-8), a double-byte set (Shift_JIS to UTF-8) and a
// Japanese conversion through Shift_JIS (ISO-2022-JP to UTF-8). Throughput is in bytes
// of input per second; compare each pair's ratio.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "shared/email/charsets/charset_converter.h"

namespace {

// Each pair of benchmarks converts one text to UTF-8, once with CCharsetConverter and once with
// iconv. SampleText makes that text by repeating a UTF-8 sentence and letting iconv turn it into
// the source charset, so both sides read identical bytes. Ours and Iconv hold the timed loops, and
// the small functions below them only choose charset and text.
constexpr size_t kTextBytes = 256 * 1024;

std::string IconvOnce(const char* from, const char* to, const std::string& input) {
  iconv_t handle = iconv_open(to, from);
  // Four output bytes for each input byte, plus 64, leave room for growth: a two-byte Shift_JIS
  // character becomes three bytes in UTF-8, a one-byte Cyrillic letter two.
  std::string output(input.size() * 4 + 64, '\0');
  char* in = const_cast<char*>(input.data());
  size_t inLeft = input.size();
  char* out = output.data();
  size_t outLeft = output.size();
  iconv(handle, &in, &inLeft, &out, &outLeft);
  // A call without input writes what a stateful charset needs to return to its initial state.
  // ISO-2022-JP text ending in a double-byte character would otherwise lack its closing escape
  // sequence.
  iconv(handle, nullptr, nullptr, &out, &outLeft);
  iconv_close(handle);
  // iconv lowers outLeft as it writes, so the difference is the number of bytes produced.
  output.resize(output.size() - outLeft);
  return output;
}

// A text of about kTextBytes in the charset, made from repeated UTF-8 sentences.
std::string SampleText(const char* charset, const std::string& sentence) {
  // The size is reached in UTF-8, before conversion. The 56-byte Japanese sentence is repeated
  // 4,682 times to give 262,192 bytes, which become 196,644 in CP932; throughput is counted on the
  // converted size.
  std::string utf8;
  while (utf8.size() < kTextBytes) utf8 += sentence;
  return IconvOnce("UTF-8", charset, utf8);
}

const std::string kRussian =
    "\xD0\xA1\xD1\x8A\xD0\xB5\xD1\x88\xD1\x8C \xD0\xB6\xD0\xB5 \xD0\xB5\xD1\x89\xD1\x91 "
    "\xD1\x8D\xD1\x82\xD0\xB8\xD1\x85 \xD0\xBC\xD1\x8F\xD0\xB3\xD0\xBA\xD0\xB8\xD1\x85 "
    "\xD1\x84\xD1\x80\xD0\xB0\xD0\xBD\xD1\x86\xD1\x83\xD0\xB7\xD1\x81\xD0\xBA\xD0\xB8\xD1\x85 "
    "\xD0\xB1\xD1\x83\xD0\xBB\xD0\xBE\xD0\xBA, mail 2026.\r\n";
const std::string kJapanese =
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\xA1\xE3\x83\xBC\xE3\x83\xAB"
    "\xE3\x82\x92\xE5\xA4\x89\xE6\x8F\x9B\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x99\xE3\x80\x82"
    " Subject 123\r\n";

// The converter reads ./codetables; benchmarks run from the repository or the build
// folder, so look beside the executable too.
const char* CodeTableFolder() {
  // Worked out once and kept in a static, so the returned pointer stays valid. For an executable
  // /work/build/charset_bench the fallback is /work/codetables, two levels up from the file.
  static std::string folder = [] {
    if (std::filesystem::exists("./codetables/shiftjis_ucs2.tbl")) return std::string("./codetables");
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
    return (exe.parent_path().parent_path() / "codetables").string();
  }();
  return folder.c_str();
}

void Ours(benchmark::State& state, int32_t from, int32_t to, const std::string& text) {
  // One converter serves all passes, so its construction is not timed.
  CCharsetConverter converter(kCharsetUnknown, kCharsetDefault, -1, CodeTableFolder());
  converter.SetEntityMode(false);
  for (auto _ : state) {
    char* output = nullptr;
    int32_t length = 0;
    if (converter.Convert(from, to, text.data(), static_cast<int32_t>(text.size()), &output,
                          &length) != 0) {
      state.SkipWithError("conversion failed (codetables/ missing?)");
      break;
    }
    benchmark::DoNotOptimize(output);
    // Convert hands over a malloc buffer on each pass, and the caller must release it with free.
    free(output);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void Iconv(benchmark::State& state, const char* from, const std::string& text) {
  for (auto _ : state) {
    // Each pass opens and closes its own iconv handle and allocates its output, and all of that is
    // timed.
    std::string output = IconvOnce(from, "UTF-8", text);
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void SingleByteOurs(benchmark::State& state) {
  // The library may call this function several times while it settles on an iteration count; the
  // static keeps the text from being rebuilt.
  static const std::string text = SampleText("CP1251", kRussian);
  Ours(state, kCharsetCyrillic, kCharsetUtf8, text);
}
void SingleByteIconv(benchmark::State& state) {
  static const std::string text = SampleText("CP1251", kRussian);
  Iconv(state, "CP1251", text);
}
void DoubleByteOurs(benchmark::State& state) {
  static const std::string text = SampleText("CP932", kJapanese);
  Ours(state, kCharsetShiftJis, kCharsetUtf8, text);
}
void DoubleByteIconv(benchmark::State& state) {
  static const std::string text = SampleText("CP932", kJapanese);
  Iconv(state, "CP932", text);
}
void JapaneseOurs(benchmark::State& state) {
  static const std::string text = SampleText("ISO-2022-JP", kJapanese);
  Ours(state, kCharsetJis, kCharsetUtf8, text);
}
void JapaneseIconv(benchmark::State& state) {
  static const std::string text = SampleText("ISO-2022-JP", kJapanese);
  Iconv(state, "ISO-2022-JP", text);
}

BENCHMARK(SingleByteOurs);
BENCHMARK(SingleByteIconv);
BENCHMARK(DoubleByteOurs);
BENCHMARK(DoubleByteIconv);
BENCHMARK(JapaneseOurs);
BENCHMARK(JapaneseIconv);

}  // namespace

BENCHMARK_MAIN();
