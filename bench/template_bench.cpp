// Template rendering beside ctemplate and Jinja2 in the same run: one 40 KB page with 300
// tags, the same literal text and the same values in each engine's own tag syntax,
// rendered again and again into a fresh output; in pages per second (items_per_second).
// Each side runs in a process of its own, twice in alternating order
// (isolated_bench_main.h). The goal is at least ctemplate's rate; compare the ratio.
#include <benchmark/benchmark.h>
#include <ctemplate/template.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bench/isolated_bench_main.h"
#include "shared/web/templates/template.h"

namespace {

constexpr int kTags = 300;
constexpr size_t kPageBytes = 40 * 1024;

std::string TagName(int index) {
  char name[16];
  std::snprintf(name, sizeof name, "VAL_%03d", index);
  return name;
}

std::string Value(int index) { return "value-" + std::to_string(index * 7919 % 100000); }

// The page: literal HTML between the tags, each tag written by `tag`; 40 KB in our
// syntax ("<?QZV_VAL_000?>", 15 bytes a tag), the same literal text in the others.
template <typename TagWriter>
std::string Page(TagWriter tag) {
  const std::string filler =
      "<tr><td class=\"label\">Field</td><td class=\"value\">text of the row</td></tr>\n"
      "<div class=\"row\"><span>more literal text around the tag</span></div>\n";
  const size_t literalBytes = (kPageBytes - kTags * 15) / (kTags + 1);
  std::string page;
  for (int index = 0; index <= kTags; index++) {
    for (size_t written = 0; written < literalBytes; written += filler.size()) {
      page.append(filler, 0, std::min(filler.size(), literalBytes - written));
    }
    if (index < kTags) page += tag(TagName(index));
  }
  return page;
}

// Our page resolver: the tags' values in a hash map by name, as in ctemplate's
// dictionary. ctemplate turns each tag name into an id once, when it compiles the
// template; with byIndex this resolver likewise looks a token up by name the first time
// it sees its index and keeps the map entry for that index, so each rendering still
// reads the current value from the map. Without, it hashes every token's name on every
// rendering (BM_OursByName).
class ValueResolver : public CTemplateTagResolver {
 public:
  explicit ValueResolver(bool byIndex) : byIndex(byIndex) {
    for (int index = 0; index < kTags; index++) {
      values.emplace("QZV_" + TagName(index), CStr(Value(index).c_str()));
    }
  }
  int32_t Resolve(CTemplate*, int32_t tokenIndex, const char* tokenText, CStr& out) override {
    if (!byIndex) {
      const auto found = values.find(std::string_view(tokenText));
      if (found == values.end()) return 0;
      out.AppendCStr(found->second);
      return 1;
    }
    if (tokenIndex < 0) return 0;
    if (static_cast<size_t>(tokenIndex) >= byToken.size()) byToken.resize(tokenIndex + 1);
    Slot& slot = byToken[tokenIndex];
    if (!slot.known) {
      const auto found = values.find(std::string_view(tokenText));
      slot.value = found != values.end() ? &found->second : nullptr;
      slot.known = true;
    }
    if (slot.value == nullptr) return 0;
    out.AppendCStr(*slot.value);
    return 1;
  }

 private:
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
  };
  struct Slot {
    bool known = false;
    const CStr* value = nullptr;
  };
  bool byIndex;
  std::unordered_map<std::string, CStr, NameHash, std::equal_to<>> values;
  std::vector<Slot> byToken;
};

void RenderOurs(benchmark::State& state, bool byIndex) {
  const std::string text = Page([](const std::string& name) { return "<?QZV_" + name + "?>"; });
  CTemplate page;
  if (page.LoadFromBuffer(text.c_str(), nullptr, "bench") == 0) {
    state.SkipWithError("the page did not parse");
    return;
  }
  ValueResolver resolver(byIndex);
  page.SetResolver(-1, &resolver);
  for (auto _ : state) {
    CStr out;
    page.Render(out);
    benchmark::DoNotOptimize(out.GetData());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["template_bytes"] = static_cast<double>(text.size());
}

void BM_Ours(benchmark::State& state) { RenderOurs(state, true); }
void BM_OursByName(benchmark::State& state) { RenderOurs(state, false); }

void BM_Ctemplate(benchmark::State& state) {
  // Google Benchmark calls the function more than once; the cache keeps the first page.
  static const bool cached = ctemplate::StringToTemplateCache(
      "page", Page([](const std::string& name) { return "{{" + name + "}}"; }),
      ctemplate::DO_NOT_STRIP);
  if (!cached) {
    state.SkipWithError("ctemplate did not take the page");
    return;
  }
  ctemplate::TemplateDictionary dictionary("page");
  for (int index = 0; index < kTags; index++) dictionary.SetValue(TagName(index), Value(index));
  for (auto _ : state) {
    std::string out;
    ctemplate::ExpandTemplate("page", ctemplate::DO_NOT_STRIP, &dictionary, &out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

constexpr char kJinjaScript[] = R"PY(
import sys, time, jinja2
page, rounds = open(sys.argv[1]).read(), int(sys.argv[2])
values = {"VAL_%03d" % i: "value-%d" % (i * 7919 % 100000) for i in range(300)}
template = jinja2.Environment(autoescape=False).from_string(page)
template.render(values)
start = time.perf_counter()
for _ in range(rounds):
    template.render(values)
print(time.perf_counter() - start, rounds)
)PY";

// Jinja2 times its own loop (the interpreter's start and the compile left out).
void BM_Jinja2(benchmark::State& state) {
  const std::string text = Page([](const std::string& name) { return "{{ " + name + " }}"; });
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  const std::filesystem::path pagePath = folder / "qzv_template_bench.jinja";
  const std::filesystem::path scriptPath = folder / "qzv_template_bench.py";
  std::ofstream(pagePath) << text;
  std::ofstream(scriptPath) << kJinjaScript;
  int64_t pages = 0;
  for (auto _ : state) {
    const std::string command =
        "python3 '" + scriptPath.string() + "' '" + pagePath.string() + "' 2000";
    FILE* pipe = popen(command.c_str(), "r");
    double seconds = 0;
    long count = 0;
    if (pipe == nullptr || std::fscanf(pipe, "%lf %ld", &seconds, &count) != 2) {
      if (pipe != nullptr) pclose(pipe);
      state.SkipWithError("python3 with jinja2 did not run");
      return;
    }
    pclose(pipe);
    state.SetIterationTime(seconds);
    pages += count;
  }
  state.SetItemsProcessed(pages);
}

BENCHMARK(BM_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OursByName)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ctemplate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Jinja2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

QZV_ISOLATED_BENCHMARK_MAIN()
