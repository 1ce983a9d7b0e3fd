// The shipped fingerprints on hold-out paragraphs (testdata/language/, one file per
// language in its character set, kept out of the fingerprints' training text): our
// labels beside those of python3-langdetect and of libexttextcat (the same
// out-of-place method with its own UTF-8 fingerprints), with a floor on our accuracy.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "shared/email/text/language_detector.h"
#include "shared/platform/testing/run_program.h"

namespace {

struct HoldOutLanguage {
  const char* name;          // our classifier name and the hold-out file's name
  const char* charset;       // of the hold-out file (Python's codec name)
  const char* langdetect;    // python3-langdetect's code; "" where it has none
  const char* exttextcat;    // libexttextcat's language tag
};

constexpr HoldOutLanguage kLanguages[] = {
    {"norwegian", "cp1252", "no", "nb"},          {"french", "cp1252", "fr", "fr"},
    {"german", "cp1252", "de", "de"},             {"italian", "cp1252", "it", "it"},
    {"chinese-big5", "big5", "zh-tw", "zh-TW"},    {"chinese-gb2312", "gb2312", "zh-cn", "zh-CN"},
    {"spanish", "cp1252", "es", "es"},            {"portuguese", "cp1252", "pt", "pt"},
    {"danish", "cp1252", "da", "da"},             {"icelandic", "cp1252", "", "is"},
    {"swedish", "cp1252", "sv", "sv"},            {"finnish", "cp1252", "fi", "fi"},
    {"dutch", "cp1252", "nl", "nl"},              {"english", "cp1252", "en", "en"},
    {"polish", "iso8859-2", "pl", "pl"},          {"czech-iso8859_2", "iso8859-2", "cs", "cs"},
    {"hungarian", "iso8859-2", "hu", "hu"},       {"turkish", "iso8859-9", "tr", "tr"},
    {"romanian", "iso8859-2", "ro", "ro"},        {"afrikaans", "cp1252", "af", "af"},
};

// Reads "<file> <charset>" lines from the file it is given; prints "<file> <langdetect code> <exttextcat tag>"
// per paragraph, in file order. A peer that cannot be loaded ends the script with an
// error, which fails the test.
constexpr char kPeerScript[] = R"PY(
import ctypes, sys
import langdetect
langdetect.DetectorFactory.seed = 0
library = ctypes.CDLL("libexttextcat-2.0.so.0")
library.special_textcat_Init.restype = ctypes.c_void_p
library.special_textcat_Init.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
library.textcat_Classify.restype = ctypes.c_char_p
library.textcat_Classify.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
handle = library.special_textcat_Init(b"/usr/share/libexttextcat/fpdb.conf", b"/usr/share/libexttextcat/")
if not handle:
    sys.exit("libexttextcat: no fingerprints")
for line in open(sys.argv[1]).read().splitlines():
    path, charset = line.split()
    with open(path, "rb") as text:
        paragraphs = [p for p in text.read().decode(charset).split("\n\n") if p.strip()]
    for paragraph in paragraphs:
        try:
            detected = langdetect.detect(paragraph)
        except langdetect.lang_detect_exception.LangDetectException:
            detected = "-"
        data = paragraph.encode("utf-8")
        answer = library.textcat_Classify(handle, data, len(data)).decode()
        tag = answer[1:answer.index("]")] if answer.startswith("[") else answer
        tag = tag.rsplit("-", 1)[0].rstrip("-")
        print(path.rsplit("/", 1)[1][:-4], detected, tag)
)PY";

std::vector<std::string> Paragraphs(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream whole;
  whole << in.rdbuf();
  const std::string text = whole.str();
  std::vector<std::string> paragraphs;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\n\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string paragraph = text.substr(start, end - start);
    if (paragraph.find_first_not_of(" \r\n\t") != std::string::npos) paragraphs.push_back(paragraph);
    start = end + 2;
  }
  return paragraphs;
}

}  // namespace

TEST(LanguageAccuracyTest, HoldOutParagraphsBesideTwoPeers) {
  CLanguageDetector detector;
  ASSERT_EQ(detector.Load(), 0) << "the build folder holds no data/language/";

  std::string list;
  std::map<std::string, std::vector<std::string>> paragraphs;
  for (const HoldOutLanguage& language : kLanguages) {
    const std::string path = std::string(QZV_LANGUAGE_TESTDATA) + "/" + language.name + ".txt";
    paragraphs[language.name] = Paragraphs(path);
    ASSERT_GE(paragraphs[language.name].size(), 10u) << path;
    list += path + " " + language.charset + "\n";
  }
  const std::string listPath = ::testing::TempDir() + "language_hold_out.txt";
  std::ofstream(listPath) << list;
  const ProgramRun peers =
      RunProgram({"/usr/bin/python3", "-c", kPeerScript, listPath});
  ASSERT_EQ(peers.exitCode, 0) << peers.errors;

  // name -> per paragraph: langdetect's and libexttextcat's label.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> peerLabels;
  std::istringstream lines(peers.output);
  std::string name, detected, tag;
  while (lines >> name >> detected >> tag) peerLabels[name].emplace_back(detected, tag);

  int32_t ours = 0, langdetect = 0, exttextcat = 0, total = 0;
  std::string table = "language            n  ours  langdetect  libexttextcat\n";
  for (const HoldOutLanguage& language : kLanguages) {
    const auto& texts = paragraphs[language.name];
    const auto& labels = peerLabels[language.name];
    ASSERT_EQ(labels.size(), texts.size()) << language.name;
    int32_t right = 0, rightLangdetect = 0, rightExttextcat = 0;
    for (size_t index = 0; index < texts.size(); index++) {
      CStr text(static_cast<int32_t>(texts[index].size()), texts[index].data());
      int32_t found = -1;
      float confidence = 0;
      if (detector.DetectText(text, &found, &confidence) == 0 && found >= 0 &&
          detector.GetLanguage(found)->classifierName.GetTextOrEmpty() == std::string(language.name)) {
        right++;
      }
      rightLangdetect += labels[index].first == language.langdetect;
      rightExttextcat += labels[index].second == language.exttextcat;
    }
    char row[128];
    std::snprintf(row, sizeof row, "%-16s %4zu %5d %11d %14d\n", language.name, texts.size(), right,
                  rightLangdetect, rightExttextcat);
    table += row;
    ours += right;
    langdetect += rightLangdetect;
    exttextcat += rightExttextcat;
    total += static_cast<int32_t>(texts.size());
    // Every language is told apart on most of its paragraphs.
    EXPECT_GE(right * 2, static_cast<int32_t>(texts.size())) << language.name;
  }
  char sum[128];
  std::snprintf(sum, sizeof sum, "%-16s %4d %5d %11d %14d\n", "all", total, ours, langdetect, exttextcat);
  table += sum;
  std::printf("%s", table.c_str());
  EXPECT_GE(ours * 100, total * 85) << table;
}
