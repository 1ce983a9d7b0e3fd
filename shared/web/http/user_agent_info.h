// CUserAgentInfo: what the server keeps of a request's User-Agent header (created by the
// request on first use).
//
// Interface: Parse(text) keeps a copy of the text and marks the record parsed (a null or
// empty text empties it); IsParsed; GetText.
#ifndef SHARED_WEB_HTTP_USER_AGENT_INFO_H
#define SHARED_WEB_HTTP_USER_AGENT_INFO_H

#include <cstdint>

#include "shared/base/strings/str.h"

class CUserAgentInfo {
 public:
  CUserAgentInfo() = default;
  virtual ~CUserAgentInfo() = default;
  CUserAgentInfo(const CUserAgentInfo&) = delete;
  CUserAgentInfo& operator=(const CUserAgentInfo&) = delete;

  void Parse(const char* userAgent);
  bool IsParsed() const { return parsed != 0; }
  const CStr& GetText() const { return text; }

 private:
  int32_t parsed = 0;
  CStr text;
};

#endif  // SHARED_WEB_HTTP_USER_AGENT_INFO_H
