// HtmlToText beside two real HTML renderers: over a dozen hand-written mail bodies the
// words of its text, in order, match those of "w3m -dump" and "html2text".
//
// The measure is 2 * LCS / (words here + words there), the longest common subsequence of
// the lower-cased ASCII words. The renderers differ from a mail text converter on purpose
// in small ways (html2text marks headings and list items with extra characters, w3m
// shows horizontal rules as lines), so the bar is 0.95 per page.
#include "shared/email/html/html_to_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shared/platform/testing/scoped_test_folder.h"

namespace {

const char* const kPages[] = {
#include "shared/email/html/testdata/sample_pages.inc"
};

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (letter) {
      word += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

double Similarity(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() && b.empty()) return 1.0;
  std::vector<int> previous(b.size() + 1, 0);
  std::vector<int> current(b.size() + 1, 0);
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      current[j] = a[i - 1] == b[j - 1] ? previous[j - 1] + 1 : std::max(previous[j], current[j - 1]);
    }
    std::swap(previous, current);
  }
  return 2.0 * previous[b.size()] / static_cast<double>(a.size() + b.size());
}

TEST(HtmlToTextOracle, WordsMatchW3mAndHtml2text) {
  ScopedTestFolder folder;
  int32_t number = 0;
  for (const char* page : kPages) {
    const std::string path = folder.Join("page" + std::to_string(++number) + ".html");
    ASSERT_TRUE(WriteTestFile(path, page));
    CStr text(page);
    HtmlToText(text);
    const std::vector<std::string> ours = Words(text.GetTextOrEmpty());
    const std::string w3m = RunCommand("w3m -dump -T text/html -cols 200 " + path + " 2>&1");
    const std::string html2text = RunCommand("html2text -nobs -width 200 " + path + " 2>&1");
    ASSERT_FALSE(Words(w3m).empty()) << "w3m did not answer: " << w3m;
    ASSERT_FALSE(Words(html2text).empty()) << "html2text did not answer: " << html2text;
    EXPECT_GE(Similarity(ours, Words(w3m)), 0.95) << page << "\n--- ours:\n"
                                                  << text.GetTextOrEmpty() << "\n--- w3m:\n" << w3m;
    EXPECT_GE(Similarity(ours, Words(html2text)), 0.95)
        << page << "\n--- ours:\n" << text.GetTextOrEmpty() << "\n--- html2text:\n" << html2text;
  }
}

}  // namespace
