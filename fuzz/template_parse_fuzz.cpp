// libFuzzer target: template texts (CTemplate) parsed from a buffer or from a file with
// includes, rendered, and their tokens' options, XML values, row options and inline
// data read.
//
// Input: the first byte chooses the mode (bit 0); the rest is the template text
//   mode 0: a buffer template;
//   mode 1: "webui/page.tmpl" in a folder of the fuzzer's own below the current folder,
//           loaded by its absolute path; the text may include itself, "part.inc"
//           (which includes the page again) and names that lead nowhere or outside.
// Checks beyond "no crash and no sanitizer report" (a failed check aborts):
//   - pieces and tokens stay paired and the last token is " ";
//   - rendering twice gives the same text, and its inline block (if any) reads back.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "fuzz/fuzz_check.h"
#include "shared/base/os/diagnostic_log.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/web/templates/template.h"
#include "shared/web/templates/template_inline_data.h"

namespace {

constexpr char kFolder[] = "fuzz-templates/";

std::string& PagePath() {
  static std::string path;
  return path;
}
constexpr char kRowElement[] =
    "<row id=\"1\" time=\"1043553600\" size=\"123456\" name=\"a&amp;b&lt;c\">text"
    "<child>value</child></row>";

void WriteFile(const std::string& path, const char* text, size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(text, static_cast<std::streamsize>(size));
}

std::string Rendered(CTemplate& page) {
  CStr out;
  page.Render(out);
  return std::string(out.GetTextOrEmpty(), static_cast<size_t>(out.GetLength()));
}

void Exercise(CTemplate& page) {
  Check(page.GetPieceCount() == page.GetTokenCount(), "pieces and tokens pair");
  Check(page.GetTokenCount() == 0 ||
            std::string(page.GetTagName(page.GetTokenCount() - 1)) == " ",
        "the last token is one space");
  static CXMLDocument* document = [] {
    auto* parsed = new CXMLDocument();
    parsed->Parse(static_cast<int32_t>(sizeof(kRowElement) - 1), kRowElement);
    return parsed;
  }();
  for (int32_t index = 0; index < page.GetTokenCount(); index++) {
    CStr out;
    std::unique_ptr<CSZList> options = page.GetTokenOptions(index, 1, &out);
    if (options != nullptr) {
      page.RenderRowOptions(index, *options, document->root.get(), out, "<>");
      page.RenderRowOptions(index, *options, nullptr, out, nullptr);
    }
    page.ResolveXmlToken(index, document->root.get(), out);
    page.GetTokenOptionText(index);
    int32_t found = index;
    page.FindToken(5, page.GetTagName(index), &found);
  }
  const std::string first = Rendered(page);
  Check(Rendered(page) == first, "rendering twice gives the same text");
  CStr text(static_cast<int32_t>(first.size()), first.data());
  CTemplateInlineItemList items;
  CTemplateInlineData::Parse(text, items, true);
  page.GetMemoryUsage();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  (void)argc;
  (void)argv;
  std::filesystem::create_directories(std::string(kFolder) + "webui");
  const char part[] = "P<?QZV_TMPL_INCLUDE[page.tmpl]?><?QZV_INLINE_FILEpart.inc?>";
  WriteFile(std::string(kFolder) + "webui/part.inc", part, sizeof(part) - 1);
  PagePath() = (std::filesystem::absolute(kFolder) / "webui" / "page.tmpl").string();
  // Refused includes are reported on every input; the reports are not findings.
  SetDiagnosticLogSink([](const char*) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1) == 0) {
    CTemplate page;
    page.LoadFromBuffer(text.c_str(), nullptr, "fuzz");
    Exercise(page);
  } else {
    WriteFile(PagePath(), text.data(), text.size());
    CTemplate page(1);
    page.Load(PagePath().c_str(), nullptr);
    Exercise(page);
  }
  return 0;
}
