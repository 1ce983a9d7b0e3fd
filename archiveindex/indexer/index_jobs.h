// The four kinds of indexer job and the loader that rebuilds a job from its job-list
// element.
//
// Interface:
//   CDocumentFileJob(selector, path, ownsFile)   ADD DOCUMENT: indexes a queued file;
//   CDeleteRecordsJob(selector, records, separators)  DELETE RECORD: removes the records
//       whose ids the text lists;
//   CDeleteIndexJob(selector)                    DELETE INDEX: empties the whole index;
//   CMoveIndexJob(selector, folder)              MOVE INDEX: moves the index to a folder;
//   CreateJobFromElement(element) -> the job of the element's "ntype" with its stored
//       attributes, or null for a type that names no job.
//
// Both index families take the same four jobs; a job runs through one template for
// both (index_jobs.cpp). Each job commits the index before it deletes or moves it, reports the real result of
// the operation (a failed delete or move ends FAILED, never SUCCESS) and logs what it did
// to the indexer's log.
//
// An ADD DOCUMENT job that owns its file leaves it in the queue folder when it
// succeeds: the indexer deletes it only after the commit that makes its document
// durable (GetOwnedFile). A failed document stays in the queue folder; an abandoned one
// (its try limit reached) is deleted.
#ifndef ARCHIVEINDEX_INDEXER_INDEX_JOBS_H
#define ARCHIVEINDEX_INDEXER_INDEX_JOBS_H

#include <cstdint>
#include <memory>

#include "archiveindex/indexer/index_job.h"
#include "shared/base/strings/xstr.h"

class CDocumentFileJob : public CIndexJob {
 public:
  CDocumentFileJob(int32_t indexSelector, const char* path, bool ownsFile);
  explicit CDocumentFileJob(const CXMLNode& element);

  void Begin(CLogFile* log) override;
  int32_t ExecuteOnEmailIndex(CDatabaseIndex& index) override;
  int32_t ExecuteOnXmlIndex(CFullTextIndex& index) override;
  void Complete(CLogFile* log, int32_t result, const char* errorText) override;
  int32_t Abandon() override;
  const char* GetOwnedFile() const override {
    return ownsFile ? path.GetTextOrEmpty() : nullptr;
  }
  const char* GetDocumentFile() const override { return path.GetTextOrEmpty(); }

  const char* GetPath() const { return path.GetTextOrEmpty(); }
  // The queued file moved with its folder.
  void SetPath(const char* newPath) {
    path.SetText(newPath);
    MarkDirty();
  }
  bool OwnsFile() const { return ownsFile; }

 protected:
  void AppendOwnAttributes(CStr& out) override;

 private:
  template <typename Index>
  int32_t Execute(Index& index);
  CXStr path;
  bool ownsFile;
  int32_t documentCount = 0;  // documents the last run added
};

class CDeleteRecordsJob : public CIndexJob {
 public:
  CDeleteRecordsJob(int32_t indexSelector, const char* records, const char* separators);
  explicit CDeleteRecordsJob(const CXMLNode& element);

  void Begin(CLogFile* log) override;
  int32_t ExecuteOnEmailIndex(CDatabaseIndex& index) override;
  int32_t ExecuteOnXmlIndex(CFullTextIndex& index) override;
  void Complete(CLogFile* log, int32_t result, const char* errorText) override;

  const char* GetRecords() const { return records.GetTextOrEmpty(); }
  const char* GetSeparators() const { return separators.GetTextOrEmpty(); }

 protected:
  void AppendOwnAttributes(CStr& out) override;

 private:
  template <typename Index>
  int32_t Execute(Index& index);
  CStr records;
  CStr separators;
};

class CDeleteIndexJob : public CIndexJob {
 public:
  explicit CDeleteIndexJob(int32_t indexSelector);
  explicit CDeleteIndexJob(const CXMLNode& element);

  void Begin(CLogFile* log) override;
  int32_t ExecuteOnEmailIndex(CDatabaseIndex& index) override;
  int32_t ExecuteOnXmlIndex(CFullTextIndex& index) override;
  void Complete(CLogFile* log, int32_t result, const char* errorText) override;

 private:
  template <typename Index>
  int32_t Execute(Index& index);
};

class CMoveIndexJob : public CIndexJob {
 public:
  CMoveIndexJob(int32_t indexSelector, const char* folder);
  explicit CMoveIndexJob(const CXMLNode& element);

  void Begin(CLogFile* log) override;
  int32_t ExecuteOnEmailIndex(CDatabaseIndex& index) override;
  int32_t ExecuteOnXmlIndex(CFullTextIndex& index) override;
  void Complete(CLogFile* log, int32_t result, const char* errorText) override;

  const char* GetFolder() const { return folder.GetTextOrEmpty(); }

 protected:
  void AppendOwnAttributes(CStr& out) override;

 private:
  template <typename Index>
  int32_t Execute(Index& index);
  CXStr folder;  // empty: the index was disabled, and it stays where it is
};

std::unique_ptr<CIndexJob> CreateJobFromElement(const CXMLNode& element);

#endif  // ARCHIVEINDEX_INDEXER_INDEX_JOBS_H
