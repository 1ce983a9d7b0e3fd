// CIndexJob: one unit of indexing work as the indexer keeps it in its job lists: its id,
// type, state, target index, try count and times, and the attribute text with which it
// is written into joblisttodo.xml and joblistdone.xml and read back from there.
//
// Interface:
//   the type, state and index-selector constants and their names (JobTypeName,
//   JobStateName);
//   Begin(log), ExecuteOnEmailIndex(index) or ExecuteOnXmlIndex(index), Complete(log,
//     result, errorText), Abandon(): the life of a run (each job type adds its log lines
//     and its work, index_jobs.h);
//   GetAttributes(): the attribute text, rebuilt when the job changed;
//   ReadAttributes(element): the common fields from a job-list element;
//   the accessors.
//
// The attribute text: id, nstatus, status, attempts, index, ntype, type, the three times
// as numbers and as dates, the duration once the job ran, then the type's own attributes.
// Every value that can carry outside text (a folder, a records list, separators) is
// XML-escaped, bytes from 0x7F up as character references, so that a quote, "&", "<" or
// ">" in it can neither add attributes to the element nor end it, and the lists stay
// well-formed XML in any code page.
//
// A job is used under the indexer's lock, except while it runs, when only the indexer
// thread holds it.
#ifndef ARCHIVEINDEX_INDEXER_INDEX_JOB_H
#define ARCHIVEINDEX_INDEXER_INDEX_JOB_H

#include <cstdint>

#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"

class CDatabaseIndex;
class CFullTextIndex;
class CLogFile;
class CXMLNode;

// Job types (the "ntype" attribute).
inline constexpr int32_t kJobTypeNone = 0;
inline constexpr int32_t kJobTypeAddDocument = 1;
inline constexpr int32_t kJobTypeDeleteRecord = 2;
inline constexpr int32_t kJobTypeDeleteIndex = 3;
inline constexpr int32_t kJobTypeMoveIndex = 4;

// Job states (the "nstatus" attribute) and the results of a run.
inline constexpr int32_t kJobStateIdle = 3;
inline constexpr int32_t kJobStatePending = 2;
inline constexpr int32_t kJobStateProcessing = 1;
inline constexpr int32_t kJobStateSuccess = 0;
inline constexpr int32_t kJobStateBadParameter = -1;
inline constexpr int32_t kJobStateNoRecord = -2;
inline constexpr int32_t kJobStateMaxAttempts = -3;
inline constexpr int32_t kJobStateNotImplemented = -4;
inline constexpr int32_t kJobStateFailed = -5;

// Which index a job works on (the "index" attribute).
inline constexpr int32_t kIndexSelectorXml = 0;
inline constexpr int32_t kIndexSelectorEmail = 1;

// "NONE", "ADD DOCUMENT", ... ; "UNKNOWN" for other values.
const char* JobTypeName(int32_t type);
// "IDLE" .. "FAILED"; "UNKNOWN" for other values.
const char* JobStateName(int32_t state);

class CIndexJob {
 public:
  CIndexJob(int32_t type, int32_t indexSelector);
  virtual ~CIndexJob() = default;
  CIndexJob(const CIndexJob&) = delete;
  CIndexJob& operator=(const CIndexJob&) = delete;

  // Tries + 1, state PROCESSING, the start time; then the type's log line.
  virtual void Begin(CLogFile* log);
  // The work on the e-mail index; the job result (a job state).
  virtual int32_t ExecuteOnEmailIndex(CDatabaseIndex& index) = 0;
  virtual int32_t ExecuteOnXmlIndex(CFullTextIndex& index) = 0;
  // The type's log line for the result, then the finish time and the state.
  virtual void Complete(CLogFile* log, int32_t result, const char* errorText);
  // State MAX ATTEMPTS; answers it.
  virtual int32_t Abandon();

  // The attribute text, rebuilt first when the job changed since it was last built.
  const CStr& GetAttributes();
  // The common fields of a job-list element ("id", "nstatus", "index", "attempts", the
  // three times); absent ones read 0.
  void ReadAttributes(const CXMLNode& element);

  int32_t GetId() const { return id; }
  void SetId(int32_t value) { id = value; dirty = true; }
  int32_t GetType() const { return type; }
  int32_t GetState() const { return state; }
  int32_t GetTries() const { return tries; }
  int32_t GetIndexSelector() const { return indexSelector; }
  TimeValue GetCreated() const { return created; }
  TimeValue GetStarted() const { return started; }
  TimeValue GetFinished() const { return finished; }
  // The queued file that this job owns (deleted once its document is committed), or
  // null.
  virtual const char* GetOwnedFile() const { return nullptr; }
  // The document file that this job adds, or null.
  virtual const char* GetDocumentFile() const { return nullptr; }

 protected:
  // The type's own attributes, appended to the common ones.
  virtual void AppendOwnAttributes(CStr& out) { (void)out; }
  void MarkDirty() { dirty = true; }
  // name="value" with the value XML-escaped, as the lists write it.
  static void AppendEscapedAttribute(CStr& out, const char* name, const char* value);

 private:
  void BuildAttributes();

  int32_t id = -1;
  int32_t tries = 0;
  bool dirty = true;
  CStr attributes;
  int32_t type;
  int32_t state = kJobStatePending;
  int32_t indexSelector;
  TimeValue created;
  TimeValue started = 0;
  TimeValue finished = 0;
};

#endif  // ARCHIVEINDEX_INDEXER_INDEX_JOB_H
