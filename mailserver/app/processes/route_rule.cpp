// CRouteRule: the route keys of a rule and the extraction of recipient addresses.
//
// Spans: with a start marker, each span begins after an occurrence of it (found without
// regard to case) and ends before the next end marker, or at the end of the text when
// there is no end marker (the search then goes on from the span's start); without a
// start marker the one span runs from the start to the first end marker, or is the
// whole text.
#include "mailserver/app/processes/route_rule.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "shared/app/config/config.h"
#include "shared/email/addresses/email_address_list.h"
#include "shared/email/html/html_document.h"
#include "shared/email/message/email.h"

namespace {

// How far into a span the address finder reads.
constexpr int32_t kExtractScanLimit = 1048576;

// The first occurrence of the marker at or after from, without regard to case.
size_t FindMarker(const std::string& text, const char* marker, size_t from) {
  const size_t length = strlen(marker);
  for (size_t at = from; at + length <= text.size(); at++) {
    if (strncasecmp(text.c_str() + at, marker, length) == 0) return at;
  }
  return std::string::npos;
}

}  // namespace

int32_t ExtractAddressSpans(const char* text, const char* startMarker, const char* endMarker, int32_t maximum,
                            const CSZList& known, CSZList& found) {
  if (text == nullptr || *text == 0 || maximum < 1) return 0;
  std::string buffer(text);
  const bool hasStart = startMarker != nullptr && *startMarker != 0;
  const bool hasEnd = endMarker != nullptr && *endMarker != 0;
  int32_t taken = 0;
  auto takeSpan = [&](size_t begin, size_t end) {
    CEmailAddressList addresses;
    // Known addresses found again do not count: room is left for them.
    ExtractAddressesFromText(buffer.data() + begin, buffer.data() + end, maximum - taken + known.GetCount(),
                             kExtractScanLimit, addresses);
    for (int32_t i = 0; i < addresses.count && taken < maximum; i++) {
      const char* address = addresses.GetAddressAt(i);
      if (address == nullptr || *address == 0 || known.FindNoCase(address) >= 0 || found.FindNoCase(address) >= 0) {
        continue;
      }
      found.Add(address);
      taken++;
    }
  };
  if (!hasStart) {
    const size_t end = hasEnd ? FindMarker(buffer, endMarker, 0) : std::string::npos;
    takeSpan(0, end == std::string::npos ? buffer.size() : end);
    return taken;
  }
  const size_t startLength = strlen(startMarker);
  const size_t endLength = hasEnd ? strlen(endMarker) : 0;
  for (size_t position = 0; taken < maximum;) {
    const size_t marker = FindMarker(buffer, startMarker, position);
    if (marker == std::string::npos) break;
    const size_t spanStart = marker + startLength;
    const size_t end = hasEnd ? FindMarker(buffer, endMarker, spanStart) : std::string::npos;
    if (end != std::string::npos) {
      position = end + endLength;
      takeSpan(spanStart, end);
    } else {
      position = spanStart;
      takeSpan(spanStart, buffer.size());
    }
  }
  return taken;
}

int32_t CRouteRule::Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* prefix, int32_t routeIndex,
                              int32_t ruleIndex) {
  const std::string base = prefix != nullptr ? prefix : "";
  auto name = [&](const char* key) { return base + key; };
  configuration.GetStringList(schemaRoot, name("destination").c_str(), destinations, nullptr, routeIndex, ruleIndex);
  forcedServer.Empty();
  configuration.GetString(schemaRoot, name("forceserver").c_str(), forcedServer, nullptr, routeIndex, ruleIndex);
  forcedServer.Trim();
  configuration.GetInt(schemaRoot, name("forceport").c_str(), forcedPort, nullptr, routeIndex, ruleIndex);
  configuration.GetBool(schemaRoot, name("forceto").c_str(), forceDelivery, nullptr, routeIndex, ruleIndex);
  configuration.GetEnum(schemaRoot, name("forcessl").c_str(), forcedSsl, nullptr, routeIndex, ruleIndex);
  configuration.GetEnum(schemaRoot, name("extractrcpt").c_str(), extractMode, nullptr, routeIndex, ruleIndex);
  extractStart.Empty();
  configuration.GetString(schemaRoot, name("extractstart").c_str(), extractStart, nullptr, routeIndex, ruleIndex);
  extractEnd.Empty();
  configuration.GetString(schemaRoot, name("extractend").c_str(), extractEnd, nullptr, routeIndex, ruleIndex);
  configuration.GetInt(schemaRoot, name("extractmultiple").c_str(), extractMaximum, nullptr, routeIndex, ruleIndex);
  return CEmailRule::Configure(&configuration, schemaRoot, prefix, routeIndex, ruleIndex, nullptr);
}

int32_t CRouteRule::ExtractRecipients(CEmail& email, const CSZList& known, CSZList& found) {
  if (extractMaximum < 1) return 0;
  if (extractMode == kExtractSubject) {
    return ExtractAddressSpans(email.GetDecodedSubject(), extractStart.GetTextOrEmpty(), extractEnd.GetTextOrEmpty(),
                               extractMaximum, known, found);
  }
  if (extractMode == kExtractBody) {
    CHtmlDocument body;
    if (email.GetBodyText(body, nullptr, 0, nullptr) != 0) return 0;
    return ExtractAddressSpans(body.GetTextOrEmpty(), extractStart.GetTextOrEmpty(), extractEnd.GetTextOrEmpty(),
                               extractMaximum, known, found);
  }
  return 0;
}
