// CHelpKeywordIndex: the keyword index of the generated help. Texts of the pages are
// split into words, common words that would only clutter the index are left out, and
// every other word collects the (title, link) pairs of the pages it appears on, in the
// order they were added.
//
// Interface: AddIndexEntries(title, link, text); Contains(word); Write(out) writes the
// index entries of the sitemap format (one OBJECT per word, CR LF line ends).
//
// Words are compared as they are written; a stop word is left out whatever its case, so
// a sentence that starts with one does not index it either.
#ifndef SHARED_APP_HELP_HELP_KEYWORD_INDEX_H
#define SHARED_APP_HELP_HELP_KEYWORD_INDEX_H

#include <map>
#include <string>
#include <utility>
#include <vector>

class CStr;

class CHelpKeywordIndex {
 public:
  void AddIndexEntries(const char* title, const char* link, const char* text);
  bool Contains(const std::string& word) const { return words.count(word) != 0; }
  size_t GetWordCount() const { return words.size(); }
  void Write(CStr& out) const;
  static bool IsStopWord(const std::string& word);

 private:
  using Entries = std::vector<std::pair<std::string, std::string>>;
  std::map<std::string, Entries> words;
};

#endif  // SHARED_APP_HELP_HELP_KEYWORD_INDEX_H
