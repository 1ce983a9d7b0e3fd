// The operation record of network jobs: error bookkeeping and its text and XML dumps.
#include "shared/net/jobs/op.h"

// Each call replaces the whole record, so the text of an earlier error does not outlive a later
// call with a null text.
void COp::SetError(int32_t newError, const char* text, int32_t newStatus) {
  error = newError;
  errorText.AssignCString(text != nullptr ? text : "");
  status = newStatus;
}

void COp::DumpText(CStr* out) {
  CStr scratch;
  CStr& target = out != nullptr ? *out : scratch;
  // The casts make the arguments match %ld whatever type int32_t is on the platform.
  target.AppendFormat("Verb:%ld Status: %ld Err:%ld (%s)", static_cast<long>(verb),
                      static_cast<long>(status), static_cast<long>(error),
                      errorText.GetTextOrEmpty());
}

void COp::DumpXmlAttrs(CStr* out) {
  if (out == nullptr) return;
  out->AppendChar(' ');
  AppendJobAttribute(*out, "v", verb);
  out->AppendChar(' ');
  AppendJobAttribute(*out, "s", status);
  // With verb 3, status 2 and error 0 the result is ` v="3" s="2" `. Error 5 with the text "x"
  // makes it ` v="3" s="2" e="5" et="x" `.
  if (error != 0) {
    out->AppendChar(' ');
    AppendJobAttribute(*out, "e", error);
    out->AppendChar(' ');
    AppendJobAttribute(*out, "et", errorText.GetTextOrEmpty());
  }
  out->AppendChar(' ');
}

void AppendJobAttribute(CStr& out, const char* name, const char* value) {
  out.Append(name);
  out.Append("=\"");
  out.Append(value != nullptr ? value : "");
  out.AppendChar('"');
}

// The int32_t fields of COp widen to this overload.
void AppendJobAttribute(CStr& out, const char* name, int64_t value) {
  out.Append(name);
  out.Append("=\"");
  out.AppendInt64(value);
  out.AppendChar('"');
}
