// XML values in templates: QZV_XML_ tokens and the row options of list pages (see
// template.h). Every value taken from the XML is HTML-escaped on its way into the page,
// because list pages show e-mail subjects, addresses and file names that senders chose.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/escapes.h"
#include "shared/base/time/time_conversions.h"
#include "shared/base/time/time_zone_bias.h"
#include "shared/storage/xml/xml_node.h"
#include "shared/web/templates/template.h"

namespace {

constexpr char kXmlTagPrefix[] = "QZV_XML_";
constexpr int32_t kXmlTagPrefixLength = sizeof(kXmlTagPrefix) - 1;
constexpr char kAttributePrefix[] = "ATT_";
constexpr int32_t kAttributePrefixLength = sizeof(kAttributePrefix) - 1;
constexpr char kEllipsis[] = "...";
constexpr int64_t kMegabyte = 1024 * 1024;
constexpr int64_t kGigabyte = 1024 * kMegabyte;
// Sizes stay in the smaller unit up to ten of the larger, so that "1,205KB" keeps its
// precision and "3,072MB" is not rounded to "3GB".
constexpr int64_t kLargerUnitFrom = 10;

void AppendHtml(CStr& out, int32_t count, const char* text) {
  out.AppendEscaped(count, text, kHtmlTextEscape);
}

void AppendHtml(CStr& out, const char* text) {
  if (text != nullptr) AppendHtml(out, static_cast<int32_t>(std::strlen(text)), text);
}

// The value cut to `limit` bytes with "..." when it is longer (limit > 0), escaped.
void AppendShortened(CStr& out, const char* value, int32_t limit) {
  const int32_t length = static_cast<int32_t>(std::strlen(value));
  if (limit > 0 && length > limit) {
    AppendHtml(out, limit, value);
    out.Append(kEllipsis);
  } else {
    AppendHtml(out, length, value);
  }
}

bool FormatIs(const char* format, const char* name) {
  return std::strncmp(format, name, std::strlen(name)) == 0;
}

// "MM/DD/YYYY hh:mm" in the Americas' time zones, else "DD/MM/YYYY hh:mm", local time,
// with "&nbsp;" for the blank so the cell does not break.
void AppendDateTime(CStr& out, TimeValue time) {
  const struct tm* fields = time > 0 ? LocalTimeOf(time) : nullptr;
  if (fields == nullptr) return;
  const long month = fields->tm_mon + 1;
  const long day = fields->tm_mday;
  const bool monthFirst = IsAmericasTimeZone() != 0;
  out.AppendFormat("%02ld/%02ld/%ld&nbsp;%02ld:%02ld", monthFirst ? month : day,
                   monthFirst ? day : month, static_cast<long>(fields->tm_year) + 1900,
                   static_cast<long>(fields->tm_hour), static_cast<long>(fields->tm_min));
}

void AppendSize(CStr& out, int64_t bytes) {
  if (bytes < 0) bytes = 0;
  const char* unit = bytes >= kLargerUnitFrom * kGigabyte   ? "GB"
                     : bytes >= kLargerUnitFrom * kMegabyte ? "MB"
                                                            : "KB";
  out.AppendSizeInUnits64(static_cast<uint64_t>(bytes), unit, 1);
}

// "&" as "&amp;", quotes as backquotes, with clean also TAB, CR and LF as blanks, then
// URL-encoded, for values that go into links.
void AppendUrlValue(CStr& out, const char* value, bool clean) {
  CStr text(value);
  text.ReplaceAll("&", "&amp;");
  for (int32_t index = 0; index < text.GetLength(); index++) {
    char& c = text.GetData()[index];
    if (c == '\'' || c == '"') c = '`';
    if (clean && (c == '\t' || c == '\r' || c == '\n')) c = ' ';
  }
  text.UrlEncode();
  out.AppendCStr(text);
}

void AppendFormatted(CStr& out, const char* value, const char* format) {
  const TimeValue time = std::strtoll(value, nullptr, 10);
  if (FormatIs(format, "datetime")) {
    AppendDateTime(out, time);
  } else if (FormatIs(format, "date")) {
    out.AppendDate(time, true);
  } else if (FormatIs(format, "time")) {
    out.AppendTimeOfDay(time, true);
  } else if (FormatIs(format, "size")) {
    AppendSize(out, std::strtoll(value, nullptr, 10));
  } else if (FormatIs(format, "html")) {
    AppendShortened(out, value, std::atoi(format + 4));
  } else if (FormatIs(format, "esc")) {
    AppendUrlValue(out, value, false);
  } else if (FormatIs(format, "cleanesc")) {
    AppendUrlValue(out, value, true);
  } else {
    AppendShortened(out, value, std::atoi(format));
  }
}

// "@name" or "@name[format]" (the option list has already dropped the closing "]").
void AppendAttributeOption(CStr& out, const char* spec, CXMLNode& node,
                           const char* removeChars) {
  CStr name(spec);
  const char* bracket = std::strchr(spec, '[');
  if (bracket != nullptr) name.KeepMid(0, static_cast<int32_t>(bracket - spec));
  const char* attribute = node.GetAttribute(name.GetTextOrEmpty());
  const char* value = attribute != nullptr ? attribute : "";
  if (bracket == nullptr) {
    CStr text(value);
    if (removeChars != nullptr) text.RemoveChars(removeChars);
    AppendHtml(out, text.GetLength(), text.GetData());
    return;
  }
  CStr format(bracket + 1);
  format.CutAtLastAnyOf("]");
  AppendFormatted(out, value, format.GetTextOrEmpty());
}

void AppendChildOption(CStr& out, const char* childName, CXMLNode& node,
                       const char* removeChars) {
  const char* value = *childName == 0 ? node.GetTextOrEmpty() : node.GetChildText(childName);
  CStr text(value);
  if (removeChars != nullptr) text.RemoveChars(removeChars);
  AppendHtml(out, text.GetLength(), text.GetData());
}

}  // namespace

int32_t CTemplate::ResolveXmlToken(int32_t index, CXMLNode* node, CStr& out) const {
  const char* token = GetTagName(index);
  if (!AsciiStrEqualNoCaseN(token, kXmlTagPrefix, kXmlTagPrefixLength)) return 0;
  if (node == nullptr) return 1;
  const char* rest = token + kXmlTagPrefixLength;
  if (AsciiStrEqualNoCaseN(rest, kAttributePrefix, kAttributePrefixLength)) {
    AppendHtml(out, node->GetAttribute(rest + kAttributePrefixLength));
  } else {
    AppendHtml(out, node->GetChildText(rest));
  }
  return 1;
}

void CTemplate::RenderRowOptions(int32_t rowIndex, const CSZList& options, CXMLNode* node,
                                 CStr& out, const char* removeChars) const {
  for (int32_t index = 0; index < options.GetCount(); index++) {
    const char* option = options.GetAt(index);
    if (option == nullptr) continue;
    if (option[0] == '#') {
      out.AppendFormat("%ld", static_cast<long>(rowIndex));
    } else if (option[0] == '_') {
      if (node != nullptr) AppendChildOption(out, option + 1, *node, removeChars);
    } else if (option[0] == '@') {
      if (node != nullptr) AppendAttributeOption(out, option + 1, *node, removeChars);
    } else {
      out.Append(option);
    }
  }
}
