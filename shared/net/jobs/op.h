// COp: one operation of a network job (an upload part, a protocol step), and the base of
// every job: what it does (verb), how far it got (status) and how it failed (error and
// its text).
//
// Interface: SetError(error, text, status); DumpText(out) appends a one-line summary,
// DumpXmlAttrs(out) the XML attributes v, s and, on error, e and et.
//
// Dumps are for the job status pages and logs of an administrator; texts go out
// unescaped, as the readers of these dumps expect.
#ifndef SHARED_NET_JOBS_OP_H
#define SHARED_NET_JOBS_OP_H

#include <cstdint>

#include "shared/base/strings/str.h"

class COp {
 public:
  COp() = default;
  virtual ~COp() = default;
  COp(const COp&) = delete;
  COp& operator=(const COp&) = delete;

  // Stores all three; a null text stores an empty one.
  virtual void SetError(int32_t newError, const char* text, int32_t newStatus);
  // Appends "Verb:%ld Status: %ld Err:%ld (%s)"; a null out formats and drops the text.
  virtual void DumpText(CStr* out);
  // Appends " v=".." s=".." [e=".." et=".."] " (a blank on each side).
  virtual void DumpXmlAttrs(CStr* out);

  int32_t verb = 0;
  int32_t status = 0;
  int32_t error = 0;
  CStr errorText;
};

// Appends ` name="value"` without the leading blank: name="value".
void AppendJobAttribute(CStr& out, const char* name, const char* value);
void AppendJobAttribute(CStr& out, const char* name, int64_t value);

#endif  // SHARED_NET_JOBS_OP_H
