// CLanguageDetector: in which of 20 languages an e-mail is written, for the rules of the
// router and the rule base that have a language condition.
//
// Interface:
//   Load(configPath)        reads the classifier's configuration and fingerprints
//                           (default "data/language/textcat.cfg" in the program folder);
//                           0, or -1 (nothing registered) when they cannot be read
//   Detect(email, &index, &confidence)  0 when classified (index into GetLanguage, -1
//                           for no known language; confidence 1.0 for a known one), -2
//                           without an e-mail or text, -4 when the classifier gave no
//                           answer
//   DetectText(text, &index, &confidence)  the same for a text (which it prepares in
//                           place)
//   PrepareText(text)       the cleaning before classification: cut at a quoted
//                           original, punctuation, digits and person names blanked,
//                           lower case, at most 4096 bytes
//   GetLanguageCount(), GetLanguage(index)  the registered languages in matching order
//
// Text is compared as bytes: a fingerprint matches text in the character set it was
// made from (Windows-1252 for the West European languages, ISO-8859-2 for the Central
// European ones, ISO-8859-9 for Turkish, GB2312 and Big5 for Chinese).
//
// Concurrency: the classifier answers into its handle, so one detector serves one thread
// at a time; the mail server uses it from the main loop only.
#ifndef SHARED_EMAIL_TEXT_LANGUAGE_DETECTOR_H
#define SHARED_EMAIL_TEXT_LANGUAGE_DETECTOR_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/email/text/text_cat.h"
#include "shared/email/text/word_set.h"

class CEmail;

inline constexpr char kLanguageConfigPath[] = "data/language/textcat.cfg";

struct CLanguageEntry {
  CStr code;
  CStr classifierName;  // the name the configuration gives the language's fingerprint
  CStr displayName;
};

class CLanguageDetector {
 public:
  static constexpr int32_t kMaxTextLength = 4096;
  static constexpr int32_t kThresholdPercent = 2;
  static constexpr int32_t kMaxCandidates = 10;

  CLanguageDetector();
  virtual ~CLanguageDetector();

  int32_t Load(const char* configPath = kLanguageConfigPath);
  int32_t Detect(CEmail* email, int32_t* languageIndex, float* confidence);
  int32_t DetectText(CStr& text, int32_t* languageIndex, float* confidence);
  void PrepareText(CStr& text) const;

  int32_t GetLanguageCount() const { return static_cast<int32_t>(languages.size()); }
  const CLanguageEntry* GetLanguage(int32_t index) const;

 private:
  // The first language, in table order, named inside the first name of the result that
  // names one; -1 when none does.
  int32_t MatchResult(const char* result) const;

  std::unique_ptr<TextCatHandle> handle;
  std::vector<CLanguageEntry> languages;
  CPersonNameSet personNames;
};

#endif  // SHARED_EMAIL_TEXT_LANGUAGE_DETECTOR_H
