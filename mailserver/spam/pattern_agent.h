// CPatternAgent: the trainable token classifier of the pattern matcher. One agent stands
// for one class of mail (a spam category, the non-spam class, one side of the sender or
// content matchers). It keeps word counts (how often each token occurred in its training
// documents, and how many documents those were), weights (per interesting token, the
// chance in thousandths that a document holding it belongs to this class rather than to
// the classes it was trained against) and an agent file that carries both.
//
// Interface:
//   CPatternAgent(filePath, uid, name, trainingFolder), CPatternAgent(filePath);
//   LoadFile(loadWordCounts, loadWeights) -> 1 when counts or weights came from the file;
//   SaveFile(force) -> false when a write was due and failed (the agent stays modified);
//   EnsureWordCounts(low, high), GetWordCount(token);
//   BuildFromTrainingFolder(force) -> documents; AddFolder(folder, pauseMs, thread);
//   CountFolder(folder, countsA, countsB, deleteAfter, pauseMs, thread),
//   CountFolderTree(folder);
//   Train(retrain, otherCount, otherAgents, thread) -> 1;
//   AddTextTokens(text, length, table), AddEmailTokens(email, tableA, tableB);
//   Score(otherA, otherB, maxTokens, tokens) -> 0..1 (slightly below 0 with few
//   supporting tokens); GetMemoryUsage; ExcludedWords() the process-wide excluded set.
//
// Agent file: the text "<qzvml>" ... "</qzvml>" (type, name, uid, test and training
// folders, documents, the word counts at or above the minimum saved count and every
// weight, each in the token table's "token:count;" form, XML-escaped), compressed
// (plain deflate kind) and written through the encrypted-file container with the XOR
// cipher, replacing the old file in one step. Reading accepts enciphered or plain,
// compressed or plain text.
//
// Folder caches: a counted folder keeps "wordcounttext.dat" (the text tokens of its
// e-mails) and "wordcount.dat" (their header tokens and the tokens of text records);
// the modification time of the first tells which records the caches hold already. A
// folder counted with deleteAfter (AddFolder) keeps none: its records leave as counted.
//
// Invariants: a weight lies in 9..990 and never within [bandLow, bandHigh]; AddFolder
// drops the weights so that the next Train recomputes them from the grown counts.
//
// Security: training records and agent files are data (mail and downloaded agents);
// they are tokenised and counted, never interpreted, and a decompressed file is bounded
// by the compression wrapper's limit. Agent files carry no secret: the XOR cipher only
// keeps them from being read at a glance.
//
// Concurrency: an agent has no lock. Train, CountFolder and AddFolder may run on a worker
// thread (they stop early when it is asked to stop); Score uses the selection slots as
// scratch, so calls on one agent must not overlap. The spam blocker serialises LoadFile
// and SaveFile of shared agents with its own lock.
#ifndef MAILSERVER_SPAM_PATTERN_AGENT_H
#define MAILSERVER_SPAM_PATTERN_AGENT_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"

class CDirectoryScan;
class CEmail;
class CThread;
class CTokenTable;
class CWordLookup;

// Buckets of the tables an agent makes.
inline constexpr int32_t kAgentCountBuckets = 10000;
inline constexpr int32_t kAgentLoadedWeightBuckets = 6000;
// The default score factor, single precision (bits 0x3F950753).
inline constexpr float kAgentScoreFactor = 1.164286f;
// The prefix of the heuristic tests' rule identifiers.
inline constexpr char kRuleIdPrefix[] = "xqzvx";

class CPatternAgent {
 public:
  CPatternAgent(const char* filePath, const char* uid, const char* name, const char* trainingFolder);
  explicit CPatternAgent(const char* filePath);
  virtual ~CPatternAgent();
  CPatternAgent(const CPatternAgent&) = delete;
  CPatternAgent& operator=(const CPatternAgent&) = delete;

  // --- Training and tokens (virtual, in this order) ------------------------------------
  virtual int32_t Train(bool retrain, int32_t otherCount, CPatternAgent* const* otherAgents,
                        CThread* thread);
  virtual void AddTextTokens(const char* text, int32_t length, CTokenTable* table);
  virtual void AddEmailTokens(CEmail* email, CTokenTable* tableA, CTokenTable* tableB);

  // --- Agent file ------------------------------------------------------------------------
  int32_t LoadFile(bool loadWordCounts, bool loadWeights);
  bool SaveFile(bool force);
  // The agent file's text as SaveFile writes it (before compression); the tables lose
  // their new-entry marks.
  void BuildFileText(CStr& out);

  // --- Word counts -----------------------------------------------------------------------
  bool EnsureWordCounts(int32_t low, int32_t high);
  int32_t GetWordCount(const char* token);
  int32_t BuildFromTrainingFolder(bool force);
  void AddFolder(const char* folder, int32_t pauseMs, CThread* thread);
  void CountFolder(const char* folder, CTokenTable* countsA, CTokenTable* countsB,
                   bool deleteAfter, int32_t pauseMs, CThread* thread);
  void CountFolderTree(const char* folder);

  // --- Scoring ---------------------------------------------------------------------------
  double Score(CPatternAgent* otherA, CPatternAgent* otherB, int32_t maxTokens,
               const CTokenTable* tokens);
  int64_t GetMemoryUsage() const;

  // The process-wide excluded words: stop words, markup and envelope words, day and
  // month names. Built on first use, read only afterwards.
  static const CWordLookup* ExcludedWords();

  // --- Fields -----------------------------------------------------------------------------
  const char* GetUid() const { return uid.GetTextOrEmpty(); }
  const char* GetName() const { return name.GetTextOrEmpty(); }
  const char* GetFilePath() const { return filePath.GetTextOrEmpty(); }
  const char* GetTrainingFolder() const { return trainingFolder.GetTextOrEmpty(); }
  int32_t GetDocuments() const { return documents; }
  // Training records passed over since the agent was made because they were not newer
  // than the cut-off time (by file time or Date line).
  int32_t GetPassedOverByAge() const { return passedOverByAge; }
  CTokenTable* GetWeights() const { return weights.get(); }
  CTokenTable* GetWordCounts() const { return wordCounts.get(); }
  bool HasWordCountText() const { return wordCountText != nullptr; }
  bool IsModified() const { return modified; }
  void SetModified() { modified = true; }
  // The next LoadFile reads the file even when its time is not newer than the last load
  // (a file replaced within the same second).
  void ForgetLoadTime() { lastLoadTime = 0; }
  // Hands over a new weight table (null drops the weights).
  void SetWeights(std::unique_ptr<CTokenTable> table);
  // Drops the word counts that the agent file does not keep (below minimumSavedCount),
  // so that an agent just trained scores as it will once read back from its file after a
  // restart (a word seen once would otherwise count as known only until then). Training
  // uses every count; this runs after it.
  void KeepSavedWordCounts();

  // Settings that the owner may change after construction.
  int32_t action = 0;
  int32_t minimumSavedCount = 2;
  int32_t minimumDocuments = 300;
  int32_t minimumTotalCount = 2;
  int32_t bandLow = 450;
  int32_t bandHigh = 550;
  int32_t minimumTokenLength = 2;
  int32_t maximumTokenLength = 15;
  float scoreFactor = kAgentScoreFactor;
  int32_t maxTextLength = 65536;
  TimeValue cutOffTime = 0;
  const CWordLookup* excludedWords;
  const CWordLookup* extraExcludedWords = nullptr;

 protected:
  // A new count table with the agent's token lengths.
  std::unique_ptr<CTokenTable> MakeCountTable(int32_t buckets) const;
  // Replaces the word counts with an empty table.
  void ResetWordCounts();
  void SetDocuments(int32_t value) { documents = value; }
  void AddDocuments(int32_t value) { documents += value; }

 private:
  // Adds one weight to the selection (maxTokens slots, most interesting first).
  void Select(int32_t weight, int32_t maxTokens);
  // Counts one record of a folder; false when the thread asked to stop.
  void CountRecord(class CStoredObject* record, TimeValue cacheTime, CTokenTable* folderA,
                   CTokenTable* folderB);

  std::unique_ptr<CTokenTable> folderCountsA;
  std::unique_ptr<CTokenTable> folderCountsB;
  CStr uid;
  CStr name;
  CStr filePath;
  CStr trainingFolder;
  CStr testFolder;
  int32_t documents = 0;
  int32_t passedOverByAge = 0;
  std::unique_ptr<CTokenTable> weights;
  std::unique_ptr<CStr> wordCountText;  // read from the file, parsed on first need
  std::unique_ptr<CTokenTable> wordCounts;
  TimeValue lastLoadTime = 0;
  bool modified = false;
  int32_t selectionCount = 0;
  std::vector<int32_t> selection;  // slot weights, kept between calls
};

#endif  // MAILSERVER_SPAM_PATTERN_AGENT_H
