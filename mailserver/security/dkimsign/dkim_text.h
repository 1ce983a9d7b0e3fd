// Text routines of the DKIM engine: tag lists, the tolerant base64 and quoted-printable
// decoders of signature values, unsigned numbers, key granularity and author addresses.
//
// Interface:
//   DkimParseTagList(text, knownTags, values) -> true when the text is a valid tag list;
//     values[i] receives the value of knownTags[i] (present[i] says whether it was given).
//   DkimBase64DecodeInPlace(text) keeps the decoded bytes (every byte outside the
//     alphabet, "=" included, is skipped).
//   DkimQuotedPrintableDecode(text) "=XX" becomes the byte XX.
//   DkimParseUnsigned(text, &value) digits only, at least one; overflow gives the largest
//     value (and sets *overflow).
//   DkimMatchGranularity(pattern, localPart).
//   DkimParseAddressList(value) -> the first address of a From value ("" when none).
//
// Security: all of these read signature headers and DNS answers from strangers; they
// work on bounded views and never index past them.
#ifndef MAILSERVER_SECURITY_DKIMSIGN_DKIM_TEXT_H
#define MAILSERVER_SECURITY_DKIMSIGN_DKIM_TEXT_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct DkimTagValues {
  std::vector<std::string_view> values;
  std::vector<bool> present;
  std::vector<size_t> order;  // position of each known tag among the tags given
};

bool DkimParseTagList(std::string_view text, const std::vector<std::string_view>& knownTags,
                      DkimTagValues& result);
void DkimBase64DecodeInPlace(std::string& text);
std::string DkimQuotedPrintableDecode(std::string_view text);
bool DkimParseUnsigned(std::string_view text, uint64_t* value, bool* overflow);
bool DkimMatchGranularity(std::string_view pattern, std::string_view localPart);
std::string DkimParseAddressList(std::string_view value);
bool DkimEqualNoCase(std::string_view a, std::string_view b);
// a equals b, or a ends with "." followed by b (case-insensitive).
bool DkimIsSameOrSubdomain(std::string_view a, std::string_view b);
std::vector<std::string_view> DkimSplit(std::string_view text, char separator);

#endif  // MAILSERVER_SECURITY_DKIMSIGN_DKIM_TEXT_H
