// CCensorProcess: the e-mail process that keeps disallowed phrases out of the mail of
// chosen directions ("censor", "Censor"). A phrase found in the subject or in a text part
// marks the subject, is hidden behind a replacement text, or blocks the e-mail; marked,
// hidden or blocked e-mails can be filed in the Censored store ("censored"), which the
// admin store verbs reach, with an alert to the administrators when the store holds
// censor:alertafter e-mails.
//
// Interface:
//   Process(store, email) -> the e-mail (maybe changed), or null when it was blocked (moved
//     into the Censored store or deleted; the object is then freed here);
//   HidePhrases(email, entity) -> the index of the last phrase found in the entity's text
//     parts, -1 when none; with the hide action every match is recorded as a content edit
//     of its part (encoded parts are re-encoded whole);
//   Configure(configuration, schema, section): the lists are rebuilt; the Censored store
//     is kept unless its folder changed;
//   RegisterStatistics ("EmailCensorProcessed", "EmailCensored", "EmailCensoredMarked");
//   GetStoreCount / GetStore (the Censored store).
//
// Phrases: a list entry matches as its list does (case-insensitive, anywhere in the
// text; '*' any text, '?' one character or none). Hiding turns an entry into a regular
// expression in which every other character stands for itself, and replaces the matches
// in one pass, so a hide text that holds the phrase is not hidden again.
//
// Security: subjects and parts come from the message; they are matched and quoted into
// logs and properties, never run. The size cut (censor:maxsize) passes larger mail
// unchecked; its default is set high so that padding a message does not walk around it.
#ifndef MAILSERVER_APP_PROCESSES_CENSOR_PROCESS_H
#define MAILSERVER_APP_PROCESSES_CENSOR_PROCESS_H

#include <cstdint>
#include <memory>

#include "mailserver/app/email_process.h"
#include "shared/base/strings/str.h"

class CEmailStoreIndex;
class CMimeEntity;
class CPatternList;
class CStatCounter;
class CSubstringPatternList;

inline constexpr char kCensorKeyName[] = "censor";
inline constexpr char kCensorDisplayName[] = "Censor";
inline constexpr char kCensoredStoreKeyName[] = "censored";
inline constexpr char kCensoredStoreDisplayName[] = "Censored Store";
// censor:censoraction bits.
inline constexpr int32_t kCensorBlock = 2;
inline constexpr int32_t kCensorHide = 4;
inline constexpr int32_t kCensorMark = 8;
inline constexpr int32_t kCensorFileInStore = 16;
inline constexpr char kCensorDefaultHideText[] = "********";
// Content is read in windows of this many decoded bytes, overlapping by the longest
// content phrase (at least the minimum) so that a phrase across a border is found.
inline constexpr int32_t kCensorContentWindow = 131072;
inline constexpr int32_t kCensorMinimumOverlap = 256;

class CCensorProcess : public CEmailProcess {
 public:
  // storeIndex: the index of the Censored store (tests); null is the program's.
  explicit CCensorProcess(CEmailStoreIndex* storeIndex = nullptr);
  ~CCensorProcess() override;

  CEmail* Process(CEmailStore* store, CEmail* email) override;
  int32_t Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) override;
  void RegisterStatistics() override;
  int32_t GetStoreCount() override { return censoredStore != nullptr ? 1 : 0; }
  CEmailStore* GetStore(int32_t index) override;
  int64_t ReportMemory(CStr& items) override;

  int32_t HidePhrases(CEmail& email, CMimeEntity& entity);
  int32_t GetContentOverlap() const { return contentOverlap; }

 private:
  struct Outcome;
  void ConfigureCensoredStore(CConfig& configuration, CXMLNode* schemaRoot);
  // The list of a setting, null when empty; overlap (optional) grows to its longest entry.
  static std::unique_ptr<CSubstringPatternList> ReadPhraseList(CConfig& configuration, CXMLNode* schemaRoot,
                                                               const char* name, int32_t* overlap);
  void CheckSubject(CEmail& email, Outcome& outcome);
  void CheckContent(CEmail& email, Outcome& outcome);
  // One text part: its windows searched, matches hidden with the hide action.
  int32_t SearchTextPart(CMimeEntity& part);
  void MarkSubject(CEmail& email);
  CEmail* File(CEmailStore* store, CEmail* email, const Outcome& outcome);
  void SendAlertWhenFull(CEmailStore* store);
  void Count(CStatCounter* counter);

  CEmailStoreIndex* storeIndex = nullptr;  // borrowed; null: the program's
  std::unique_ptr<CEmailStore> censoredStore;
  CStr censoredFolder;

  int32_t action = 0;
  int32_t directions = 0;
  CStr markText{"Censored:"};
  CStr hideText{kCensorDefaultHideText};
  int32_t maxSize = 32;   // KB
  int32_t maxUpTo = 32;   // KB
  int32_t alert = 0;
  int32_t alertAfter = 10;
  // Never shrinks while the program runs (see kCensorMinimumOverlap).
  int32_t contentOverlap = kCensorMinimumOverlap;

  std::unique_ptr<CSubstringPatternList> subjectPhrases;
  std::unique_ptr<CSubstringPatternList> contentPhrases;
  std::unique_ptr<CPatternList> allowedFrom;

  CStatCounter* processedCounter = nullptr;  // the statistics set's
  CStatCounter* censoredCounter = nullptr;
  CStatCounter* markedCounter = nullptr;
};

#endif  // MAILSERVER_APP_PROCESSES_CENSOR_PROCESS_H
