// Whois reply formats (see whois_parse.h).
#include "shared/net/dns/whois_parse.h"

#include <cstring>
#include <iterator>
#include <string_view>

#include "shared/base/strings/str_search.h"
#include "shared/base/time/date_parse.h"

namespace {

// Names for the last argument of WhoisFindValue: a blank line ends values that may span lines, a
// line end is for labels whose next line already holds another label.
constexpr bool kToBlankLine = true;
constexpr bool kToLineEnd = false;

// The view points into the text without copying it, so it must not outlive the CStr or a change to
// it.
std::string_view ViewOf(const CStr& text) {
  return {text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength())};
}

// Whether the label (any case) stands at the start of a line, after blanks or tabs. A
// plain search would let "Registrar:" match inside "Sponsoring Registrar:" and so hide
// that format behind another.
bool BeginsALine(const CStr& reply, const char* label) {
  const std::string_view text = ViewOf(reply);
  const int32_t labelLength = static_cast<int32_t>(std::strlen(label));
  size_t from = 0;
  while (from < text.size()) {
    const char* found = MemFindNoCase(text.data() + from, static_cast<int32_t>(text.size() - from),
                                      label, labelLength);
    if (found == nullptr) return false;
    size_t before = static_cast<size_t>(found - text.data());
    // The start of the match is kept because before now walks back over blanks. In "Sponsoring
    // Registrar:" the match is at 11, before stops at 10 behind a 'g', and the search goes on from
    // 12.
    const size_t position = before;
    while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t')) before--;
    if (before == 0 || text[before - 1] == '\n') return true;
    from = position + 1;
  }
  return false;
}

// When the label is missing the target keeps its old value.
void ReadDate(const CStr& reply, const char* label, bool toBlankLine, TimeValue& target) {
  CStr value;
  if (WhoisFindValue(reply, label, value, toBlankLine)) target = ParseDateTime(value.GetTextOrEmpty());
}

// The date behind a label of a date block, up to the end of its line, with blanks and a
// leading "before" skipped; false when the block lacks the label.
bool ReadBlockDate(const CStr& block, const char* label, TimeValue& target) {
  const char* found = block.FindTextNoCase(label);
  if (found == nullptr) return false;
  std::string_view rest = ViewOf(block).substr(static_cast<size_t>(found - block.GetTextOrEmpty()) +
                                               std::strlen(label));
  // The last line of a block has no newline, since WhoisFindValue cut it off; find then gives npos
  // and substr keeps the whole rest.
  rest = rest.substr(0, rest.find('\n'));
  const auto skipBlanks = [&rest] {
    const size_t first = rest.find_first_not_of(" \t");
    rest = first == std::string_view::npos ? std::string_view() : rest.substr(first);
  };
  skipBlanks();
  // " before 01-Aug-1996" loses its blank, then the word, then the next blank, leaving
  // "01-Aug-1996". The word is matched in lower case only.
  if (rest.substr(0, 6) == "before") rest.remove_prefix(6);
  skipBlanks();
  // The view ends in the middle of the block, so the date is copied out to keep the following
  // lines away from ParseDateTime.
  const CStr date(static_cast<int32_t>(rest.size()), rest.data());
  target = ParseDateTime(date.GetTextOrEmpty());
  // True means that the label was there, not that its date could be read.
  return true;
}

// The registrant as the first line of the address.
void FirstLineOf(const CStr& address, CStr& target) {
  std::string_view line = ViewOf(address);
  line = line.substr(0, line.find('\n'));
  // Splitting at '\n' leaves the '\r' of a CRLF line end behind.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  target.SetBytes(static_cast<int32_t>(line.size()), line.data());
}

// Values are joined in the order of the labels, not of the reply, and missing labels are skipped.
void AppendValues(const CStr& reply, const char* const* labels, size_t count, CStr& address) {
  for (size_t index = 0; index < count; index++) {
    CStr value;
    if (WhoisFindValue(reply, labels[index], value, kToLineEnd)) address.AppendCStr(value);
  }
}

void ParseAgentFormat(const CStr& reply, CWhoisRecord& record) {
  WhoisFindValue(reply, "Registrant's agent:", record.registrar, kToBlankLine);
  WhoisFindValue(reply, "Domain name:", record.domain, kToBlankLine);
  WhoisFindValue(reply, "Registrant:", record.registrant, kToBlankLine);
  WhoisFindValue(reply, "Registrant type:", record.organisationType, kToBlankLine);
  WhoisFindValue(reply, "Registrant's address:", record.address, kToBlankLine);
  CStr dates;
  // Without the block of dates both dates stay as they were.
  if (!WhoisFindValue(reply, "Relevant dates:", dates, kToBlankLine)) return;
  // The second label is tried only when the first is missing; with neither, created is 0.
  if (!ReadBlockDate(dates, "Registered on:", record.created) &&
      !ReadBlockDate(dates, "Last updated:", record.created)) {
    record.created = 0;
  }
  ReadBlockDate(dates, "Renewal date:", record.expires);
}

void ParseRegistrarFormat(const CStr& reply, CWhoisRecord& record) {
  WhoisFindValue(reply, "Registrar:", record.registrar, kToBlankLine);
  WhoisFindValue(reply, "Domain Name:", record.domain, kToLineEnd);
  ReadDate(reply, "Creation Date:", kToBlankLine, record.created);
  ReadDate(reply, "Expiration Date:", kToBlankLine, record.expires);
  if (WhoisFindValue(reply, "REGISTRANT CONTACT INFO", record.address, kToBlankLine)) {
    FirstLineOf(record.address, record.registrant);
  }
}

void ParseRegisteredByFormat(const CStr& reply, CWhoisRecord& record) {
  WhoisFindValue(reply, "Registered By:", record.registrar, kToBlankLine);
  WhoisFindValue(reply, "Domain:", record.domain, kToBlankLine);
  WhoisFindValue(reply, "Registered For:", record.registrant, kToBlankLine);
  WhoisFindValue(reply, "Domain Owner:", record.address, kToBlankLine);
  // Replaces the default that WhoisParse set before calling this parser.
  record.organisationType.AssignCString(kWhoisGovernmentEducational);
  ReadDate(reply, "Entry created:", kToBlankLine, record.created);
  record.expires = 0;
}

void ParseServiceProviderFormat(const CStr& reply, CWhoisRecord& record) {
  WhoisFindValue(reply, "Registration Service Provider:", record.registrar, kToBlankLine);
  WhoisFindValue(reply, "Domain name:", record.domain, kToBlankLine);
  if (WhoisFindValue(reply, "Registrant:", record.address, kToBlankLine)) {
    FirstLineOf(record.address, record.registrant);
  }
  ReadDate(reply, "Record expires on", kToBlankLine, record.expires);
  ReadDate(reply, "Record created on", kToBlankLine, record.created);
}

void ParseRegistrarNameFormat(const CStr& reply, CWhoisRecord& record) {
  WhoisFindValue(reply, "Registrar Name....:", record.registrar, kToBlankLine);
  WhoisFindValue(reply, "Domain Name:", record.domain, kToBlankLine);
  if (WhoisFindValue(reply, "Registrant:", record.address, kToBlankLine)) {
    // This format takes the whole block as the registrant, not just its first line: "Owner Name"
    // and "3 Trade Way" both end up in it.
    record.registrant.Assign(record.address);
  }
  ReadDate(reply, "Expires on..............:", kToBlankLine, record.expires);
  ReadDate(reply, "Created on..............:", kToBlankLine, record.created);
}

void ParseSponsoringRegistrarFormat(const CStr& reply, CWhoisRecord& record) {
  static const char* const kAddressLabels[] = {
      "Registrant Address1:",     "Registrant City:",
      "Registrant Postal Code:",  "Registrant Country:",
      "Registrant Phone Number:", "Registrant Facsimile Number:",
      "Registrant Email:"};
  static const char* const kOtherAddressLabels[] = {
      "Registrant Street1:",        "Registrant Street2:",     "Registrant Street3:",
      "Registrant City:",           "Registrant Stat/Province:", "Registrant Postal Code:",
      "Registrant Country:",        "Registrant Phone:",       "Registrant FAX:",
      "Registrant Email:"};
  WhoisFindValue(reply, "Sponsoring Registrar:", record.registrar, kToBlankLine);
  WhoisFindValue(reply, "Domain Name:", record.domain, kToLineEnd);
  WhoisFindValue(reply, "Registrant Organization:", record.registrant, kToLineEnd);
  CStr address;
  CStr expires;
  // This label tells the two layouts apart. It must be the longer one: "Expiration Date:" is also
  // found inside "Domain Expiration Date:" and would match both.
  if (WhoisFindValue(reply, "Domain Expiration Date:", expires, kToLineEnd)) {
    record.expires = ParseDateTime(expires.GetTextOrEmpty());
    ReadDate(reply, "Domain Registration Date:", kToLineEnd, record.created);
    AppendValues(reply, kAddressLabels, std::size(kAddressLabels), address);
  } else {
    ReadDate(reply, "Expiration Date:", kToLineEnd, record.expires);
    ReadDate(reply, "Created On:", kToLineEnd, record.created);
    AppendValues(reply, kOtherAddressLabels, std::size(kOtherAddressLabels), address);
  }
  // Replaces the address even when no label matched, which leaves it empty.
  record.address.Assign(address);
}

void ParseMaintainerFormat(const CStr& reply, CWhoisRecord& record) {
  WhoisFindValue(reply, "mnt-by:", record.registrar, kToBlankLine);
  WhoisFindValue(reply, "domain:", record.domain, kToLineEnd);
  WhoisFindValue(reply, "address:", record.address, kToLineEnd);
}

// Pairs a format with the label that identifies it. The label must begin a line but need not be on
// the first one: "Registrant's agent:" stands well inside its reply.
struct WhoisFormat {
  const char* leadingLabel;
  void (*parse)(const CStr& reply, CWhoisRecord& record);
};

// The order decides, as the first label found wins: a reply with both "Registrar:" and "mnt-by:"
// lines goes to ParseRegistrarFormat.
constexpr WhoisFormat kWhoisFormats[] = {
    {"Registrant's agent:", ParseAgentFormat},
    {"Registrar:", ParseRegistrarFormat},
    {"Registered By:", ParseRegisteredByFormat},
    {"Registration Service Provider:", ParseServiceProviderFormat},
    {"Registrar Name....:", ParseRegistrarNameFormat},
    {"Sponsoring Registrar:", ParseSponsoringRegistrarFormat},
    {"mnt-by:", ParseMaintainerFormat},
};

}  // namespace

// Takes the first match of the label anywhere in the reply, in any case and not just at a line
// start. Returns 1 with the value in target, or 0 with target unchanged.
int32_t WhoisFindValue(const CStr& reply, const char* label, CStr& target, bool toBlankLine) {
  if (label == nullptr) return 0;
  const char* found = reply.FindTextNoCase(label);
  if (found == nullptr) return 0;
  std::string_view rest = ViewOf(reply).substr(static_cast<size_t>(found - reply.GetTextOrEmpty()) +
                                               std::strlen(label));
  // Line breaks are skipped too, so a value may stand below its label, as in "Domain name:"
  // followed by an indented "example.co.uk".
  const size_t start = rest.find_first_not_of("\r\n\t ");
  if (start == std::string_view::npos) return 0;
  rest.remove_prefix(start);
  size_t end = rest.find('\n');
  if (toBlankLine) {
    // The nearer of the two kinds of blank line ends the value. npos is the largest size_t, so a
    // kind that is absent loses the comparison. A line holding only blanks does not count as
    // blank.
    const size_t crlf = rest.find("\r\n\r\n");
    const size_t lf = rest.find("\n\n");
    end = crlf < lf ? crlf : lf;
  }
  // A value whose end is missing, such as a last line without a newline, is treated as not found.
  if (end == std::string_view::npos) return 0;
  target.SetBytes(static_cast<int32_t>(end), rest.data());
  target.Trim();
  return 1;
}

// The record is not cleared first, and a format sets only the fields it knows, so a reused record
// can keep values of an earlier reply. With no matching format only organisationType is set.
void WhoisParse(const CStr& reply, CWhoisRecord& record) {
  record.organisationType.AssignCString(kWhoisOrganisation);
  for (const WhoisFormat& format : kWhoisFormats) {
    if (BeginsALine(reply, format.leadingLabel)) {
      format.parse(reply, record);
      return;
    }
  }
}
