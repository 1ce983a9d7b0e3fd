// The common part of every indexer job (see index_job.h).
#include "archiveindex/indexer/index_job.h"

#include <cstdlib>
#include <cstring>

#include "shared/base/strings/escapes.h"
#include "shared/base/time/cached_clock.h"
#include "shared/storage/xml/xml_node.h"

namespace {

// Carries the fields that all jobs share through a run and turns them into attribute text and
// back. Begin, Complete and Abandon change the fields and mark the text as stale; GetAttributes
// rebuilds it only then, and the rebuild ends with the hook where a derived job adds its own
// attributes. The names here follow the order of the type constants, from 0 to 4.
constexpr const char* kJobTypeNames[] = {"NONE", "ADD DOCUMENT", "DELETE RECORD", "DELETE INDEX",
                                         "MOVE INDEX"};
// Indexed by 3 - state: IDLE (3) first, FAILED (-5) last.
constexpr const char* kJobStateNames[] = {"IDLE",          "PENDING",   "PROCESSING",
                                          "SUCCESS",       "BAD PARAMETER", "NO RECORD",
                                          "MAX ATTEMPTS", "NOT IMPLEMENTED", "FAILED"};

// The time as "Tue, 17 Jun 2003 19:03:00" in local time; "0" for no time.
void AppendJobTime(CStr& out, TimeValue time) {
  if (time == 0) {
    out.AppendChar('0');
    return;
  }
  out.AppendDate(time, true);
  out.AppendChar(' ');
  out.AppendTimeOfDay(time, true);
}

// A 64-bit number attribute (times pass 2038); 0 when absent.
TimeValue ReadTimeAttribute(const CXMLNode& element, const char* name) {
  const char* value = element.GetAttribute(name);
  return value != nullptr ? std::strtoll(value, nullptr, 10) : 0;
}

}  // namespace

const char* JobTypeName(int32_t type) {
  if (type < kJobTypeNone || type > kJobTypeMoveIndex) return "UNKNOWN";
  return kJobTypeNames[type];
}

const char* JobStateName(int32_t state) {
  // ReadAttributes takes over whatever number the element holds, so the state may be outside the
  // table.
  if (state > kJobStateIdle || state < kJobStateFailed) return "UNKNOWN";
  // PENDING (2) gives 3 - 2 = 1, and FAILED (-5) gives 3 + 5 = 8, the last name.
  return kJobStateNames[kJobStateIdle - state];
}

CIndexJob::CIndexJob(int32_t type, int32_t indexSelector)
    : type(type), indexSelector(indexSelector), created(ReadSystemClock()) {}

void CIndexJob::Begin(CLogFile*) {
  // A try counts from its start, so a run that never gets to Complete is counted too.
  tries++;
  state = kJobStateProcessing;
  started = ReadSystemClock();
  dirty = true;
}

void CIndexJob::Complete(CLogFile*, int32_t result, const char*) {
  finished = ReadSystemClock();
  // The result becomes the state unchanged, so it has to be one of the kJobState values.
  state = result;
  dirty = true;
}

int32_t CIndexJob::Abandon() {
  state = kJobStateMaxAttempts;
  dirty = true;
  return kJobStateMaxAttempts;
}

const CStr& CIndexJob::GetAttributes() {
  // The reference returned is to the job's own string; its text changes when a later call rebuilds
  // it.
  if (dirty) BuildAttributes();
  return attributes;
}

void CIndexJob::BuildAttributes() {
  attributes.Empty();
  attributes.AppendFormat(
      "id=\"%d\" nstatus=\"%d\" status=\"%s\" attempts=\"%d\" index=\"%d\" ntype=\"%d\" "
      "type=\"%s\" ncreatedate=\"%lld\" nstartdate=\"%lld\" nfinishdate=\"%lld\" ",
      id, state, JobStateName(state), tries, indexSelector, type, JobTypeName(type),
      static_cast<long long>(created), static_cast<long long>(started),
      static_cast<long long>(finished));
  attributes.Append("createdate=\"");
  AppendJobTime(attributes, created);
  attributes.Append("\" startdate=\"");
  AppendJobTime(attributes, started);
  attributes.Append("\" enddate=\"");
  AppendJobTime(attributes, finished);
  attributes.Append("\" ");
  // Zero means no time. A start at 100 and a finish at 160 give duration="60 s".
  if (started != 0 && finished != 0) {
    attributes.AppendFormat("duration=\"%lld s\" ", static_cast<long long>(finished - started));
  }
  // Each part before this ends in a blank, so a derived job can append its attributes directly.
  AppendOwnAttributes(attributes);
  dirty = false;
}

void CIndexJob::AppendEscapedAttribute(CStr& out, const char* name, const char* value) {
  out.Append(name);
  out.Append("=\"");
  // A null value is written as an empty attribute, name="". The name itself is not escaped.
  if (value != nullptr) {
    out.AppendEscaped(static_cast<int32_t>(std::strlen(value)), value, kXmlEscape);
  }
  out.AppendChar('"');
}

void CIndexJob::ReadAttributes(const CXMLNode& element) {
  // The type is not read here: it is fixed by the constructor of the class that "ntype" selected.
  id = element.GetAttributeInt("id");
  // The state as a number: "status" holds its name.
  state = element.GetAttributeInt("nstatus");
  indexSelector = element.GetAttributeInt("index");
  tries = element.GetAttributeInt("attempts");
  created = ReadTimeAttribute(element, "ncreatedate");
  started = ReadTimeAttribute(element, "nstartdate");
  finished = ReadTimeAttribute(element, "nfinishdate");
  dirty = true;
}
