// The four kinds of indexer job (see index_jobs.h).
#include "archiveindex/indexer/index_jobs.h"

#include <cstdlib>
#include <cstring>

#include "archiveindex/fulltext/full_text_index.h"
#include "archiveindex/indexes/database_index.h"
#include "shared/base/files/file_delete.h"
#include "shared/base/strings/mb_functions.h"
#include "shared/base/strings/str_search.h"
#include "shared/storage/logs/log_file.h"
#include "shared/storage/xml/xml_node.h"

namespace {

// Implements the work and the log lines of each kind of job. Both ExecuteOn methods of a job
// forward to one Execute template, so the same steps run on either index class, and the index's
// answer is reduced to a job state. The Begin overrides call the base first and then log; the
// Complete overrides log first and then let the base record the result. A job is built either from
// its arguments or from a job-list element, whose constructor reads back what AppendOwnAttributes
// wrote. CreateJobFromElement chooses the class for such an element.
const char* AttributeOrEmpty(const CXMLNode& element, const char* name) {
  const char* value = element.GetAttribute(name);
  return value != nullptr ? value : "";
}

// The error text may be null; it is then logged as an empty pair of parentheses.
const char* TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

// An index-wide operation's result as a job result.
int32_t WholeIndexResult(int32_t result) {
  // Positive results count as success here, unlike in CDocumentFileJob::Execute, where only 0
  // does.
  return result >= 0 ? kJobStateSuccess : kJobStateFailed;
}

}  // namespace

// --- ADD DOCUMENT ----------------------------------------------------------------------

CDocumentFileJob::CDocumentFileJob(int32_t indexSelector, const char* path, bool ownsFile)
    : CIndexJob(kJobTypeAddDocument, indexSelector), path(path), ownsFile(ownsFile) {}

// The index selector 0 is only a start value: ReadAttributes replaces it with the one in the
// element.
CDocumentFileJob::CDocumentFileJob(const CXMLNode& element)
    : CIndexJob(kJobTypeAddDocument, 0), ownsFile(ParseBool(element.GetAttribute("delete"))) {
  ReadAttributes(element);
  CXStr encoded(AttributeOrEmpty(element, "file"));
  // The path is decoded within this copy, and the length returned is the one to use from here on,
  // since decoding shortens the text: "%20" is three bytes before and one after.
  const int32_t length = UrlDecodeBytesMb(encoded.Data(), encoded.GetLength(), false);
  path.SetBytes(length, encoded.Data());
}

void CDocumentFileJob::Begin(CLogFile* log) {
  CIndexJob::Begin(log);
  // Reset for each try, so that the count logged by Complete does not include documents from an
  // earlier one.
  documentCount = 0;
  if (log != nullptr) log->Printf(kLogKindMessage, kLogLevelFull, "Indexing %s", GetPath());
}

template <typename Index>
int32_t CDocumentFileJob::Execute(Index& index) {
  // AddFile requires a place for the byte count, but the job does not use it; the document count
  // is kept for the log line in Complete.
  int64_t bytes = 0;
  const int32_t result = index.AddFile(GetPath(), &bytes, &documentCount);
  if (result == 0) return kJobStateSuccess;
  // NOT IMPLEMENTED is passed on as it is, so that it stays distinct in the job list. Any other
  // result but 0, positive ones included, becomes FAILED.
  return result == kJobStateNotImplemented ? kJobStateNotImplemented : kJobStateFailed;
}

int32_t CDocumentFileJob::ExecuteOnEmailIndex(CDatabaseIndex& index) { return Execute(index); }

int32_t CDocumentFileJob::ExecuteOnXmlIndex(CFullTextIndex& index) { return Execute(index); }

void CDocumentFileJob::Complete(CLogFile* log, int32_t result, const char* errorText) {
  // Anything but SUCCESS is logged as a warning with the error text. Without a log the result is
  // still recorded by the base call below.
  if (log != nullptr && result == kJobStateSuccess) {
    log->Printf(kLogKindMessage, kLogLevelFull, "Indexed %s (%d docs)", GetPath(), documentCount);
  } else if (log != nullptr) {
    log->Printf(kLogKindWarning, kLogLevelGeneral, "Error while indexing document '%s' (%s)",
                GetPath(), TextOrEmpty(errorText));
  }
  CIndexJob::Complete(log, result, errorText);
}

int32_t CDocumentFileJob::Abandon() {
  // Giving the job up also removes the queued file, but only one that the job owns; a file that
  // was merely named to it stays where it is.
  if (ownsFile) DeleteFileSafely(GetPath(), 0, false);
  return CIndexJob::Abandon();
}

void CDocumentFileJob::AppendOwnAttributes(CStr& out) {
  // URL-encoded: only letters, digits and "%XX" reach the file.
  CStr encoded(path.GetLength(), path.Data());
  encoded.UrlEncode();
  out.Append(" file=\"");
  out.AppendCStr(encoded);
  out.Append("\" delete=\"");
  // An owned file is written as "1" and any other as an empty value; the element constructor reads
  // this back through ParseBool.
  if (ownsFile) out.AppendChar('1');
  out.AppendChar('"');
}

// --- DELETE RECORD ---------------------------------------------------------------------

CDeleteRecordsJob::CDeleteRecordsJob(int32_t indexSelector, const char* records,
                                     const char* separators)
    : CIndexJob(kJobTypeDeleteRecord, indexSelector), records(records), separators(separators) {}

CDeleteRecordsJob::CDeleteRecordsJob(const CXMLNode& element)
    : CIndexJob(kJobTypeDeleteRecord, 0),
      records(AttributeOrEmpty(element, "records")),
      separators(AttributeOrEmpty(element, "separators")) {
  // The records and separators are already set by the initialisers; this adds the common fields,
  // the index selector among them.
  ReadAttributes(element);
}

void CDeleteRecordsJob::Begin(CLogFile* log) {
  CIndexJob::Begin(log);
  if (log != nullptr) {
    log->Printf(kLogKindMessage, kLogLevelFull, "Deleting record ref='%s'", GetRecords());
  }
}

int32_t CDeleteRecordsJob::ExecuteOnEmailIndex(CDatabaseIndex& index) { return Execute(index); }

int32_t CDeleteRecordsJob::ExecuteOnXmlIndex(CFullTextIndex& index) { return Execute(index); }

// Walks through the records text part by part and removes the record each part names. With ";" as
// separator, "12;x;15" gives the ids 12, 0 and 15, and the 0 is skipped.
template <typename Index>
int32_t CDeleteRecordsJob::Execute(Index& index) {
  // The result starts as NO RECORD and a single removal is enough to turn it into SUCCESS; parts
  // that fail before or after do not change that.
  int32_t result = kJobStateNoRecord;
  const char* cursor = GetRecords();
  const char* delimiters = GetSeparators();
  while (*cursor != 0) {
    // Each character of the separators text splits on its own, so ",;" splits at a comma as well
    // as at a semicolon. With no separators the entire text is one part.
    const size_t partLength = *delimiters != 0 ? std::strcspn(cursor, delimiters) : std::strlen(cursor);
    // Two separators in a row, as in "1;;2", enclose an empty part, which is passed over.
    if (partLength > 0) {
      // A part that is no number reads as 0, which names no record.
      const CStr part(static_cast<int32_t>(partLength), cursor);
      // strtoll skips leading blanks, so "12, 15" split at "," still gives 12 and 15.
      const int64_t recordId = std::strtoll(part.GetTextOrEmpty(), nullptr, 10);
      if (recordId > 0 && index.RemoveRecord(recordId) == 0) result = kJobStateSuccess;
    }
    cursor += partLength;
    // Steps over the one separator that ended the part. At the end of the text the cursor must
    // stay on the terminating zero, or the loop would read past it.
    if (*cursor != 0) cursor++;
  }
  return result;
}

void CDeleteRecordsJob::Complete(CLogFile* log, int32_t result, const char* errorText) {
  if (log != nullptr && result == kJobStateSuccess) {
    log->Printf(kLogKindMessage, kLogLevelFull, "Complete: Delete records ref='%s'", GetRecords());
  } else if (log != nullptr) {
    log->Printf(kLogKindWarning, kLogLevelGeneral, "Error while deleting record ref='%s' (%s)",
                GetRecords(), TextOrEmpty(errorText));
  }
  CIndexJob::Complete(log, result, errorText);
}

void CDeleteRecordsJob::AppendOwnAttributes(CStr& out) {
  // Both values are escaped, the separators too, since a separator can itself be a quote or "<".
  // The blank after each keeps it apart from the next attribute.
  AppendEscapedAttribute(out, "records", GetRecords());
  out.AppendChar(' ');
  AppendEscapedAttribute(out, "separators", GetSeparators());
  out.AppendChar(' ');
}

// --- DELETE INDEX ----------------------------------------------------------------------

CDeleteIndexJob::CDeleteIndexJob(int32_t indexSelector)
    : CIndexJob(kJobTypeDeleteIndex, indexSelector) {}

CDeleteIndexJob::CDeleteIndexJob(const CXMLNode& element) : CIndexJob(kJobTypeDeleteIndex, 0) {
  // This kind has no attributes of its own, so the common fields restore the job completely.
  ReadAttributes(element);
}

void CDeleteIndexJob::Begin(CLogFile* log) {
  CIndexJob::Begin(log);
  if (log != nullptr) log->Write(kLogKindWarning, kLogLevelGeneral, "***Deleting entire index***");
}

template <typename Index>
int32_t CDeleteIndexJob::Execute(Index& index) {
  // Committed first, so that no earlier additions or removals are still pending when the index is
  // deleted. The job's result comes from DeleteIndex alone.
  index.Commit();
  return WholeIndexResult(index.DeleteIndex());
}

int32_t CDeleteIndexJob::ExecuteOnEmailIndex(CDatabaseIndex& index) { return Execute(index); }

int32_t CDeleteIndexJob::ExecuteOnXmlIndex(CFullTextIndex& index) { return Execute(index); }

void CDeleteIndexJob::Complete(CLogFile* log, int32_t result, const char* errorText) {
  if (log != nullptr && result == kJobStateSuccess) {
    log->Write(kLogKindMessage, kLogLevelFull, "Complete: Deleted entire index");
  } else if (log != nullptr) {
    log->Printf(kLogKindWarning, kLogLevelGeneral, "Failed to delete the entire index (%s)",
                TextOrEmpty(errorText));
  }
  CIndexJob::Complete(log, result, errorText);
}

// --- MOVE INDEX ------------------------------------------------------------------------

CMoveIndexJob::CMoveIndexJob(int32_t indexSelector, const char* folder)
    : CIndexJob(kJobTypeMoveIndex, indexSelector), folder(folder) {}

CMoveIndexJob::CMoveIndexJob(const CXMLNode& element)
    : CIndexJob(kJobTypeMoveIndex, 0), folder(AttributeOrEmpty(element, "dir")) {
  ReadAttributes(element);
}

void CMoveIndexJob::Begin(CLogFile* log) {
  CIndexJob::Begin(log);
  if (log != nullptr) log->Write(kLogKindWarning, kLogLevelGeneral, "***Moving index***");
}

template <typename Index>
int32_t CMoveIndexJob::Execute(Index& index) {
  // As when deleting, pending changes are committed before the index is moved.
  index.Commit();
  return WholeIndexResult(index.MoveIndexIfDifferent(GetFolder()));
}

int32_t CMoveIndexJob::ExecuteOnEmailIndex(CDatabaseIndex& index) { return Execute(index); }

int32_t CMoveIndexJob::ExecuteOnXmlIndex(CFullTextIndex& index) { return Execute(index); }

void CMoveIndexJob::Complete(CLogFile* log, int32_t result, const char* errorText) {
  if (log != nullptr && result == kJobStateSuccess) {
    log->Write(kLogKindMessage, kLogLevelFull, "Complete: Moved index");
  } else if (log != nullptr) {
    log->Printf(kLogKindWarning, kLogLevelGeneral, "Failed to move the index (%s)",
                TextOrEmpty(errorText));
  }
  CIndexJob::Complete(log, result, errorText);
}

void CMoveIndexJob::AppendOwnAttributes(CStr& out) {
  // The folder is XML-escaped, not URL-encoded like a document's path, so the element constructor
  // takes the attribute without a decoding step.
  AppendEscapedAttribute(out, "dir", GetFolder());
  out.AppendChar(' ');
}

// --- Loading ---------------------------------------------------------------------------

std::unique_ptr<CIndexJob> CreateJobFromElement(const CXMLNode& element) {
  // An element without "ntype" reads as 0, which is NONE, and ends in the default branch like an
  // unknown number. The caller must therefore expect null.
  switch (element.GetAttributeInt("ntype")) {
    case kJobTypeAddDocument: return std::make_unique<CDocumentFileJob>(element);
    case kJobTypeDeleteRecord: return std::make_unique<CDeleteRecordsJob>(element);
    case kJobTypeDeleteIndex: return std::make_unique<CDeleteIndexJob>(element);
    case kJobTypeMoveIndex: return std::make_unique<CMoveIndexJob>(element);
    default: return nullptr;
  }
}
