// Validators of IPv4 patterns, e-mail addresses, domain names and names (see
// mb_functions.h): IPv4PatternPartMatches, IPv4PatternMatch, CheckEmailDomainLiteral,
// CheckDomainName, CheckEmailLocalPart, CheckNameCharacters.
//
// Each answers a verdict and reports the offending piece through the optional position
// and length out-parameters (both 0 for a valid text).
//
// Security: the texts come from SMTP commands, headers and settings. Every check reads
// only the bytes it was given (the count, or up to a text's terminator) and copies at
// most a domain literal's 15 inner bytes into a fixed buffer after checking its length.
// A zero byte inside a counted text is never an allowed character.
#include <cstring>

#include "shared/base/strings/mb_functions.h"

namespace {

constexpr int32_t kMaxNameLength = 255;
// A domain label holds at most 63 bytes.
constexpr int32_t kMaxLabelLength = 63;
// "[1.2.3.4]" to "[255.255.255.255]".
constexpr int32_t kMinDomainLiteralLength = 9;
constexpr int32_t kMaxDomainLiteralLength = 17;

constexpr char kLocalPartPunctuation[] = "!#$%&'*+-/=?^_`{|}~.";
constexpr char kDomainPunctuation[] = ".-_";
constexpr char kNamePunctuation[] = "\\/\"_-.";

bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

// c is a non-zero byte of set (a zero byte belongs to no set here: it is never a
// character of a name).
bool InSet(char c, const char* set) {
  return c != 0 && set != nullptr && strchr(set, c) != nullptr;
}

bool IsNameChar(char c, const char* punctuation, const char* allowed) {
  return IsAsciiAlnum(static_cast<unsigned char>(c)) || InSet(c, punctuation) ||
         InSet(c, allowed);
}

int32_t Report(int32_t verdict, int32_t offset, int32_t count, int32_t* position,
               int32_t* length) {
  if (position != nullptr) *position = offset;
  if (length != nullptr) *length = count;
  return verdict;
}

}  // namespace

bool IPv4PatternPartMatches(const char** cursor, const char* allowed) {
  if (cursor == nullptr || *cursor == nullptr) return false;
  const char* start = *cursor;
  const char* end = start;
  bool members = true;
  for (; *end != 0 && *end != '.'; ++end) {
    if (!InSet(*end, allowed)) members = false;
  }
  *cursor = end;
  if (!members) return false;
  if (end - start == 1 && *start == '*') return true;
  // Numbers separated by '-' (a range); each needs a digit and lies in 0 to 255.
  int32_t value = 0;
  int32_t digits = 0;
  for (const char* p = start; p < end; ++p) {
    if (*p == '-') {
      if (digits == 0) return false;
      value = 0;
      digits = 0;
    } else if (IsDigitChar(*p)) {
      value = value * 10 + (*p - '0');
      ++digits;
      if (value > 255) return false;
    } else {
      return false;
    }
  }
  return digits > 0;
}

int32_t IPv4PatternMatch(const char* text, const char* allowed, int32_t* position,
                         int32_t* length) {
  if (text == nullptr) return Report(1, 0, 0, position, length);
  const char* cursor = text;
  int32_t parts = 0;
  for (;;) {
    const char* partStart = cursor;
    int32_t offset = static_cast<int32_t>(partStart - text);
    if (++parts > 4) {
      return Report(2, offset, static_cast<int32_t>(strlen(partStart)), position, length);
    }
    if (!IPv4PatternPartMatches(&cursor, allowed)) {
      return Report(1, offset, static_cast<int32_t>(cursor - partStart), position, length);
    }
    if (*cursor == 0) break;
    ++cursor;  // the '.'
  }
  if (parts < 4) return Report(1, 0, static_cast<int32_t>(strlen(text)), position, length);
  return Report(0, 0, 0, position, length);
}

int32_t CheckDomainName(int32_t count, const char* name, const char* allowed,
                        int32_t* position, int32_t* length) {
  if (name == nullptr || count < 1 || count > kMaxNameLength) {
    return Report(3, 0, count > 0 ? count : 0, position, length);
  }
  // Every label, the last one too, must be short enough.
  int32_t labelStart = 0;
  for (int32_t i = 0; i <= count; ++i) {
    if (i == count || name[i] == '.') {
      if (i - labelStart > kMaxLabelLength) {
        return Report(3, labelStart, i - labelStart, position, length);
      }
      labelStart = i + 1;
    } else if (!IsNameChar(name[i], kDomainPunctuation, allowed)) {
      return Report(3, i, 1, position, length);
    }
  }
  return Report(0, 0, 0, position, length);
}

int32_t CheckEmailDomainLiteral(int32_t count, const char* domain, const char* allowed,
                                int32_t* position, int32_t* length) {
  if (domain == nullptr || count <= 0) return Report(1, 0, 0, position, length);
  if (domain[0] != '[') return CheckDomainName(count, domain, allowed, position, length);
  if (count < kMinDomainLiteralLength || count > kMaxDomainLiteralLength ||
      domain[count - 1] != ']') {
    return Report(3, 1, count - 1, position, length);
  }
  // The inside as a text of its own: the domain need not be terminated behind count.
  char inside[kMaxDomainLiteralLength];
  memcpy(inside, domain + 1, static_cast<size_t>(count - 2));
  inside[count - 2] = 0;
  int32_t insidePosition = 0;
  int32_t insideLength = 0;
  int32_t verdict = IPv4PatternMatch(inside, allowed, &insidePosition, &insideLength);
  if (verdict == 0) return Report(0, 0, 0, position, length);
  return Report(verdict, insidePosition + 1, insideLength, position, length);
}

int32_t CheckEmailLocalPart(int32_t count, const char* address, const char* allowed,
                            int32_t* position, int32_t* length) {
  if (address == nullptr || count <= 0) return Report(1, 0, 0, position, length);
  int32_t at = -1;
  if (address[0] == '"') {
    // A quoted local part may hold anything, an at sign too; a domain holds none, so
    // the last at sign ends the local part, which must end with the closing quote.
    for (int32_t i = count - 1; i > 0; --i) {
      if (address[i] == '@') {
        at = i;
        break;
      }
    }
    if (at < 0) return Report(3, 0, count, position, length);
    if (at < 2 || address[at - 1] != '"') return Report(3, 0, at, position, length);
  } else {
    for (int32_t i = 0; i < count && at < 0; ++i) {
      if (address[i] == '@') {
        at = i;
      } else if (!IsNameChar(address[i], kLocalPartPunctuation, allowed)) {
        return Report(3, i, 1, position, length);
      }
    }
    if (at < 0) return Report(3, 0, count, position, length);
    if (at == 0) return Report(3, 0, 1, position, length);  // no local part at all
  }
  int32_t domainPosition = 0;
  int32_t domainLength = 0;
  int32_t domainOffset = at + 1;
  if (CheckEmailDomainLiteral(count - domainOffset, address + domainOffset, allowed,
                              &domainPosition, &domainLength) == 0) {
    return Report(0, 0, 0, position, length);
  }
  return Report(2, domainOffset + domainPosition, domainLength, position, length);
}

int32_t CheckNameCharacters(int32_t count, const char* name, const char* allowed,
                            int32_t* position, int32_t* length) {
  if (name == nullptr || count < 1 || count > kMaxNameLength) {
    return Report(3, 0, count > 0 ? count : 0, position, length);
  }
  for (int32_t i = 0; i < count; ++i) {
    if (!IsNameChar(name[i], kNamePunctuation, allowed)) return Report(3, i, 1, position, length);
  }
  return Report(0, 0, 0, position, length);
}
