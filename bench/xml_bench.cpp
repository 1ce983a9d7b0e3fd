// XML parsing into the node tree (CXMLDocument::Parse) against expat alone with empty
// handlers, over the same generated 10 MB document: the cost of the tree on top of the
// parser. The document looks like the system's own: status and listing documents with
// attributes, short texts, some references and non-ASCII text, indented.
//
// Expat's time includes freeing its parser, so the comparison to read is the one that
// also times the tree's deletion (CXMLDocumentParseAndDelete); the variants without it
// show the share of the teardown. Each benchmark runs warmed up in a process of its own,
// in both orders (isolated_bench_main.h), so that no side inherits the other's heap.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench/isolated_bench_main.h"
#include "shared/storage/xml/xml_document.h"

namespace {

constexpr size_t kDocumentSize = 10 * 1024 * 1024;

const std::string& TestDocument() {
  static const std::string document = [] {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<listing version=\"2\">\n";
    char item[512];
    for (int i = 0; text.size() < kDocumentSize; ++i) {
      snprintf(item, sizeof item,
               "  <folder name=\"box%d\" uid=\"%08x\" flags=\"seen,answered\">\n"
               "    <message id=\"%d\" size=\"%d\" date=\"2024-03-%02dT10:%02d:00Z\">\n"
               "      <subject>Report %d &amp; minutes \xE2\x80\x93 caf\xC3\xA9</subject>\n"
               "      <from>user%d@example.org</from>\n"
               "      <flag/>\n"
               "    </message>\n"
               "  </folder>\n",
               i % 97, static_cast<unsigned>(i * 2654435761u), i, 1000 + i % 50000,
               1 + i % 28, i % 60, i, i % 1000);
      text += item;
    }
    text += "</listing>\n";
    return text;
  }();
  return document;
}

void XMLCALL IgnoreStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL IgnoreEnd(void*, const XML_Char*) {}
void XMLCALL IgnoreText(void*, const XML_Char*, int) {}

void ExpatEmptyHandlers(benchmark::State& state) {
  const std::string& document = TestDocument();
  for (auto _ : state) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetElementHandler(parser, IgnoreStart, IgnoreEnd);
    XML_SetCharacterDataHandler(parser, IgnoreText);
    bool parsed = XML_Parse(parser, document.data(), static_cast<int>(document.size()),
                            XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(parser);
    if (!parsed) state.SkipWithError("expat refused the document");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
}

// The tree is parsed inside the timing; with withTeardown its deletion is timed too
// (freeing some million small blocks), else it happens with the timer paused.
void ParseIntoTree(benchmark::State& state, int32_t rawText, bool withTeardown) {
  const std::string& document = TestDocument();
  for (auto _ : state) {
    auto tree = std::make_unique<CXMLDocument>(rawText, 0);
    if (tree->Parse(static_cast<int32_t>(document.size()), document.data()) != 0) {
      state.SkipWithError("the document did not parse");
    }
    benchmark::DoNotOptimize(tree->root.get());
    if (!withTeardown) state.PauseTiming();
    tree.reset();
    if (!withTeardown) state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
}

void CXMLDocumentParse(benchmark::State& state) { ParseIntoTree(state, 0, false); }
void CXMLDocumentParseRawText(benchmark::State& state) { ParseIntoTree(state, 1, false); }
void CXMLDocumentParseAndDelete(benchmark::State& state) { ParseIntoTree(state, 0, true); }

}  // namespace

BENCHMARK(ExpatEmptyHandlers)->Unit(benchmark::kMillisecond);
BENCHMARK(CXMLDocumentParse)->Unit(benchmark::kMillisecond);
BENCHMARK(CXMLDocumentParseRawText)->Unit(benchmark::kMillisecond);
BENCHMARK(CXMLDocumentParseAndDelete)->Unit(benchmark::kMillisecond);

QZV_ISOLATED_BENCHMARK_MAIN()
