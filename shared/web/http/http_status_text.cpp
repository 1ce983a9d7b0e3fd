// The status text table: 600 entries indexed by code, built once on first use.
#include "shared/web/http/http_status_text.h"

#include <array>

#include "shared/base/strings/str.h"

namespace {

constexpr int32_t kTableSize = 600;
constexpr const char* kUnknown = "Unknown";

using StatusTable = std::array<const char*, kTableSize>;

StatusTable BuildTable() {
  StatusTable table{};
  const struct {
    int32_t code;
    const char* text;
  } entries[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No new content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {300, "Multiple Choice"},
      {301, "Moved Permanently"},
      {302, "Moved Temporarily"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Request Entity Too Large"},
      {414, "Request-URI Too Long"},
      {415, "Unsupported Media Type"},
      {423, ""},
      // Sent by the admin endpoint to a guessing peer and by the request reader.
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      // WebDAV's answer to a write beyond a folder's quota.
      {507, "Insufficient Storage"},
  };
  for (const auto& entry : entries) table[static_cast<size_t>(entry.code)] = entry.text;
  return table;
}

const char* StatusText(int32_t code) {
  // Built once; a function-local static is also safe for the client threads.
  static const StatusTable table = BuildTable();
  if (code == kHTTPStatusConnectFailed) return "Connect failed";
  if (code < 0 || code >= kTableSize) return kUnknown;
  const char* text = table[static_cast<size_t>(code)];
  return text != nullptr ? text : kUnknown;
}

}  // namespace

void AppendHTTPStatusText(int32_t code, CStr& out, int32_t withCode) {
  if (withCode) {
    out.AppendInt(code);
    out.AppendChar(' ');
  }
  out.Append(StatusText(code));
}
