// E-mail addresses (see email_address.h).
#include "shared/email/addresses/email_address.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "shared/base/strings/ascii_case.h"

namespace {

// Turns loosely written address text into a bare address plus an optional display name, and hands
// out pieces of that address from one buffer. Parse splits off a leading quoted phrase, lets a
// helper choose the address and name ranges in a ParsedParts, then trims, decodes and unquotes
// them. The getters cut the buffer by writing zeros at atOffset or dotOffset, so a pointer from
// one getter can read differently after the next call. RestoreCuts must run before the whole text
// is read, and UpdateOffsets after the bytes change.
constexpr char kWhiteSpace[] = " \r\n\t";
constexpr char kQuote = '"';
// Offsets are single bytes; 0 means "none".
constexpr int32_t kMaxOffset = 254;
// Characters that QuoteAddressPhrase escapes.
constexpr char kPhraseSpecials[] = "()<>@,;:\\.[]\"";

bool IsWhite(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }

// The zero test is needed because strchr also finds the terminator of set, so a zero byte would
// count as a member.
bool InSet(char c, const char* set) { return c != 0 && strchr(set, c) != nullptr; }

// Strips bytes of set from both ends and keeps inner ones: with the set "<>", "<a<b>" becomes
// "a<b". Text made up of such bytes alone gives an empty string.
std::string Trimmed(const std::string& text, const char* set) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && InSet(text[begin], set)) ++begin;
  while (end > begin && InSet(text[end - 1], set)) --end;
  return text.substr(begin, end - begin);
}

// The text the parser settles on, before finishing.
struct ParsedParts {
  std::string address;
  // Tells an address that was set but is empty from one that no rule has set; Parse goes on to the
  // unquoted forms while this is false.
  bool haveAddress = false;
  std::string name;
  bool haveName = false;
  // An end at or before begin gives an empty text; the bare difference would become a huge size.
  // Unlike SetName, a later call overwrites an earlier one.
  void SetAddress(const char* begin, const char* end) {
    address.assign(begin, end > begin ? end - begin : 0);
    haveAddress = true;
  }
  void SetAddress(const std::string& text) {
    address = text;
    haveAddress = true;
  }
  // The first rule that names the address wins.
  void SetName(const char* begin, const char* end) {
    // Lets a leading quoted phrase stay the name although the scan of the text behind it offers a
    // name of its own.
    if (haveName) return;
    name.assign(begin, end > begin ? end - begin : 0);
    haveName = true;
  }
};

// An address written inside a leading quoted phrase that nothing follows.
std::string AddressInsidePhrase(const std::string& phrase) {
  const size_t at = phrase.find('@');
  const size_t firstWhite = phrase.find_first_of(kWhiteSpace);
  size_t start = 0;
  if (firstWhite != std::string::npos && firstWhite < at) {
    const size_t lastWhiteBeforeAt = phrase.find_last_of(kWhiteSpace, at);
    start = lastWhiteBeforeAt + 1;
  }
  std::string address = phrase.substr(start);
  const size_t cut = address.find_first_of(kWhiteSpace);
  if (cut != std::string::npos) address.resize(cut);
  return Trimmed(address, "\"<>()' \r\n\t");
}

// A quoted string that opens the input and has an '@' right behind its closing quote is
// a local part ("john doe"@example.org), not a display name; a display name is followed
// by its "<address>", and with a '<' further on the input keeps the display-name
// reading. The address runs to the end of the domain; what follows it, trimmed, is the
// display name, as behind a bare address ("a@b (Ann)"); with nothing there is none.
bool ReadQuotedLocalPart(const char* input, const char* closing, ParsedParts& parts) {
  if (closing[1] != '@' || strchr(closing, '<') != nullptr) return false;
  // Reading at closing + 2 stays inside the text because closing[1] was just found to be '@'. For
  // "j d"@b.org (Ann) the domain ends at the blank and (Ann) is left as the name.
  const char* domainEnd = closing + 2 + strcspn(closing + 2, " \r\n\t>(),;");
  parts.SetAddress(input, domainEnd);
  const std::string rest = Trimmed(domainEnd, " \r\n\t>,;");
  if (!rest.empty()) parts.SetName(rest.data(), rest.data() + rest.size());
  return true;
}

void ParseWithOneQuote(const char* input, ParsedParts& parts) {
  const char* quote = strchr(input, kQuote);
  const char* at = strchr(input, '@');
  const char* end = input + strlen(input);
  if (at == nullptr || at < quote) {
    parts.SetAddress(input, quote);
    parts.SetName(quote + 1, end);
    return;
  }
  const char* delimiter = quote;
  for (const char* p = at - 1; p > quote; --p) {
    if (InSet(*p, " '\"<>")) {
      delimiter = p;
      break;
    }
  }
  parts.SetAddress(delimiter + 1, end);
  parts.SetName(input, delimiter);
}

// Walks once over the input to find where the address starts and stops, then falls back step by
// step: both ends known, start alone, a blank outside quotes, the first blank of any kind, the
// whole input. The text pointer is the start of the full string and is used to look one byte back.
void ParseByScan(const char* text, const char* input, int32_t quotes, ParsedParts& parts) {
  const char* end = input + strlen(input);
  const char* start = nullptr;   // S
  const char* stop = nullptr;    // E
  const char* lastBlank = nullptr;  // B
  bool atSeen = false;
  bool inQuotes = false;
  for (const char* p = input; p < end; ++p) {
    const char c = *p;
    if (c == ' ') {
      if (!inQuotes) lastBlank = p;
      // With both ends known the rest can't change the address, so the scan ends at the next
      // blank.
      if (start != nullptr && stop != nullptr) break;
    } else if (c == kQuote) {
      // Compares with text and not input: behind a leading phrase, input has a readable byte in
      // front of it, while at text there is none.
      if (p != text && p[-1] == '\\') continue;
      if (atSeen && start != nullptr && stop == nullptr) {
        stop = p;
        if (*start == kQuote) ++start;
      } else {
        inQuotes = !inQuotes;
      }
    } else if (c == '<') {
      // A '<' inside the one pair of quotes belongs to the name. With another number of quotes the
      // pairing is uncertain, so the '<' counts even there.
      if (inQuotes && quotes == 2) continue;
      if (start == nullptr) start = p + 1;
    } else if (c == '>') {
      if (start != nullptr && stop == nullptr) {
        stop = p;
      } else if (start == nullptr && !inQuotes) {
        start = lastBlank != nullptr ? lastBlank : input;
        stop = p;
      }
    } else if (c == '@') {
      atSeen = true;
    }
  }

  if (start != nullptr && stop != nullptr) {
    parts.SetAddress(start, stop);
    if (start > input + 2) {
      const char* opener = start[-1] == '<' ? start - 1 : start;
      parts.SetName(input, opener);
    } else if (stop + 1 < end) {
      parts.SetName(stop + 1, end);
    } else {
      parts.SetName(start, stop);
    }
    return;
  }
  if (start != nullptr) {
    parts.SetAddress(start, end);
    const char* opener = start - 1;
    if (opener > input) {
      parts.SetName(input, opener);
    } else {
      parts.SetName(start, end);
    }
    return;
  }
  if (lastBlank != nullptr && quotes != 0) {
    const char* after = lastBlank;
    while (after < end && IsWhite(*after)) ++after;
    if (after < end) {
      const char* before = after - 1;  // the white-space byte in front of T
      if (input[0] == '<') {
        parts.SetAddress(input, end);
        parts.SetName(after, end);
      } else if (after[0] == '<') {
        parts.SetAddress(after, end);
        parts.SetName(input, before);
      } else if (memchr(input, '@', before - input) != nullptr && strchr(after, '@') == nullptr) {
        parts.SetAddress(input, before);
        parts.SetName(after, end);
      } else {
        parts.SetAddress(after, end);
        parts.SetName(input, before);
      }
      return;
    }
  }
  const char* gap = strpbrk(input, " \t");
  if (gap != nullptr) {
    parts.SetAddress(Trimmed(std::string(input, gap - input), ","));
    const char* name = gap;
    while (*name == ' ' || *name == '\t') ++name;
    parts.SetName(name, end);
  } else {
    parts.SetAddress(input, end);
    // A bare address becomes its own display name, unless a leading phrase has already named it.
    parts.SetName(input, end);
  }
}

}  // namespace

CEmailAddress::CEmailAddress(const char* text, const char* targetCharset) {
  Parse(text, targetCharset);
}

CEmailAddress::CEmailAddress(char** text, const char* targetCharset) {
  SetTextTakeOwnership(text, targetCharset);
}

CEmailAddress::CEmailAddress(int32_t addressLength, const char* address, int32_t nameLength,
                             const char* name) {
  if (address != nullptr) SetBytes(addressLength, address);
  if (name != nullptr && nameLength > 0) {
    rawName = std::make_unique<CStr>(nameLength, name);
    // Copies the name without decoding it, so both forms hold the same bytes.
    decodedName = std::make_unique<CCharsetStr>(*rawName);
  }
  UpdateOffsets();
}

CEmailAddress::CEmailAddress(const CEmailAddress& other) : CStr() { Assign(other); }

CEmailAddress::~CEmailAddress() = default;

void CEmailAddress::Assign(const CEmailAddress& other) {
  // A cut in the source would otherwise be copied as a zero byte. The offsets can then be taken
  // over as they are, since the bytes are equal.
  const_cast<CEmailAddress&>(other).RestoreCuts();
  if (other.GetData() != nullptr) {
    SetBytes(other.GetLength(), other.GetData());
  } else {
    Empty();
  }
  atOffset = other.atOffset;
  dotOffset = other.dotOffset;
  rawName = other.rawName ? std::make_unique<CStr>(*other.rawName) : nullptr;
  decodedName = other.decodedName ? std::make_unique<CCharsetStr>(*other.decodedName) : nullptr;
}

void CEmailAddress::Parse(const char* text, const char* targetCharset) {
  Clear();
  if (text == nullptr || text[0] == 0) return;
  const char* input = text;
  while (IsWhite(*input)) ++input;
  if (*input == 0) return;

  ParsedParts parts;
  // A leading quoted phrase is the display name, unless it is a quoted local part.
  if (input[0] == kQuote) {
    // The closing quote is the first one no backslash escapes ("a \"b\" c" is one phrase).
    const char* closing = strchr(input + 1, kQuote);
    while (closing != nullptr && closing[-1] == '\\') closing = strchr(closing + 1, kQuote);
    // Without a closing quote nothing is split off, and the opening quote is counted with the
    // others below. Otherwise parsing goes on behind the phrase.
    if (closing != nullptr && !ReadQuotedLocalPart(input, closing, parts)) {
      parts.SetName(input, closing + 1);
      input = closing + 1;
      // Nothing follows the phrase, so an address can come from the phrase alone; it also stays
      // the name.
      if (*input == 0 && parts.name.find('@') != std::string::npos) {
        parts.SetAddress(AddressInsidePhrase(parts.name));
      }
    }
  }
  if (!parts.haveAddress) {
    int32_t quotes = 0;
    for (const char* p = input; *p != 0; ++p) quotes += *p == kQuote;
    if (quotes == 1) {
      ParseWithOneQuote(input, parts);
    } else {
      ParseByScan(text, input, quotes, parts);
    }
  }

  if (parts.haveName) {
    const std::string name = Trimmed(parts.name, " \r\n\t'");
    if (!name.empty()) {
      rawName = std::make_unique<CStr>(static_cast<int32_t>(name.size()), name.data());
      decodedName = std::make_unique<CCharsetStr>(*rawName);
      // Decoding comes before unquoting, and the decoded copy is made while the raw name still has
      // its quotes, so each form is unquoted separately.
      decodedName->DecodeToCharset(targetCharset);
      UnquoteAddressPhrase(*decodedName);
      UnquoteAddressPhrase(*rawName);
    }
  }
  if (!parts.address.empty()) {
    std::string address = Trimmed(Trimmed(parts.address, kWhiteSpace), "<>");
    // Removes quotes around the whole address. "john doe"@example.org keeps its quotes because its
    // last byte is none. Each round removes at least two bytes, so the loop ends.
    while (address.size() >= 2 && address.front() == kQuote && address.back() == kQuote) {
      address = Trimmed(address, "\"<>");
    }
    SetBytes(static_cast<int32_t>(address.size()), address.data());
  }
  UpdateOffsets();
}

// The text is freed even when parsing finds no address in it, so it must come from malloc; a null
// text or a null *text is accepted.
void CEmailAddress::SetTextTakeOwnership(char** text, const char* targetCharset) {
  Parse(text != nullptr ? *text : nullptr, targetCharset);
  if (text != nullptr) {
    free(*text);
    *text = nullptr;
  }
}

void CEmailAddress::Set(const char* address, const char* name) {
  if (name != nullptr && name[0] != 0) {
    if (!rawName) rawName = std::make_unique<CStr>();
    rawName->AssignCString(name);
  }
  if (address != nullptr && address[0] != 0) {
    AssignCString(address);
    UpdateOffsets();
  }
}

void CEmailAddress::Clear() {
  Empty();
  atOffset = 0;
  dotOffset = 0;
  rawName.reset();
  decodedName.reset();
}

// The cuts are undone first so that the caller gets the full text. Clearing the fields without
// freeing passes ownership on; the names stay in this object.
char* CEmailAddress::DetachText() {
  RestoreCuts();
  char* text = data;
  data = nullptr;
  length = 0;
  capacity = 0;
  atOffset = 0;
  dotOffset = 0;
  return text;
}

// Records the first '@' and the last '.', with 0 for none. Offsets left over from earlier bytes
// would make RestoreCuts write '@' and '.' into the wrong places.
void CEmailAddress::UpdateOffsets() {
  atOffset = 0;
  dotOffset = 0;
  if (data == nullptr) return;
  const char* at = static_cast<const char*>(memchr(data, '@', length));
  const char* dot = static_cast<const char*>(memrchr(data, '.', length));
  if (at != nullptr && at - data >= 1 && at - data <= kMaxOffset) {
    atOffset = static_cast<uint8_t>(at - data);
  }
  if (dot != nullptr && dot - data >= 1 && dot - data <= kMaxOffset) {
    dotOffset = static_cast<uint8_t>(dot - data);
  }
}

void CEmailAddress::RestoreCuts() {
  if (data == nullptr) return;
  if (atOffset != 0 && atOffset < length) data[atOffset] = '@';
  if (dotOffset != 0 && dotOffset < length) data[dotOffset] = '.';
}

const char* CEmailAddress::GetAddress(bool unwrap) {
  if (data == nullptr) return nullptr;
  RestoreCuts();
  return unwrap ? UnwrapBatvSrs(data) : data;
}

// The returned text ends at the '@' until a call restores the cut; without a recorded '@' it is
// the whole text.
const char* CEmailAddress::GetLocalPart(bool unwrap) {
  if (data == nullptr) return nullptr;
  RestoreCuts();
  if (atOffset != 0) data[atOffset] = 0;
  return unwrap ? UnwrapBatvSrs(data) : data;
}

// Does not undo cuts: the one over the '@' lies in front of the returned text, while one over the
// last '.' still shortens it.
const char* CEmailAddress::GetDomain() {
  if (data == nullptr || atOffset == 0) return nullptr;
  return data + atOffset + 1;
}

const char* CEmailAddress::GetDomainName() {
  if (data == nullptr || atOffset == 0 || dotOffset == 0) return nullptr;
  RestoreCuts();
  data[dotOffset] = 0;
  return data + atOffset + 1;
}

// The result starts with the dot, as in ".org".
const char* CEmailAddress::GetTopLevelDomain() {
  if (data == nullptr || dotOffset == 0) return nullptr;
  RestoreCuts();
  return data + dotOffset;
}

// The decoded name wins, so a raw name given through Set shows here when there is no decoded one.
const char* CEmailAddress::GetDisplayName() const {
  if (decodedName) return decodedName->GetTextOrEmpty();
  if (rawName) return rawName->GetTextOrEmpty();
  return nullptr;
}

void CEmailAddress::AppendDisplayName(CStr& out) const {
  const char* name = GetDisplayName();
  if (name != nullptr) out.Append(name);
}

void CEmailAddress::FormatFull(CXStr& out, bool decoded) {
  const char* name = decoded ? GetDisplayName() : GetRawDisplayName();
  if (name != nullptr && name[0] != 0) {
    out.AppendChar(kQuote);
    out.Append(name);
    out.AppendChar(kQuote);
    out.AppendChar(' ');
  }
  if (data != nullptr) {
    out.AppendChar('<');
    out.Append(GetAddress());
    out.AppendChar('>');
  }
}

void CEmailAddress::FormatAddressOnly(CXStr& out) {
  if (data != nullptr) out.Append(GetAddress());
}

char* CEmailAddress::FormatHeaderValue() {
  CStr header;
  const char* address = GetAddress();
  if (rawName) {
    QuoteAddressPhrase(rawName->GetTextOrEmpty(), header);
    if (address != nullptr && address[0] != 0) {
      header.Append(" <");
      header.Append(address);
      header.AppendChar('>');
    }
  } else {
    header.AppendChar('<');
    header.Append(address != nullptr ? address : "");
    header.AppendChar('>');
  }
  return header.MallocCopy();
}

namespace {

bool IsNullSender(const char* text) {
  return text == nullptr || text[0] == 0 || strcmp(text, "<>") == 0 || strcmp(text, "< >") == 0;
}

bool HasLineBytes(const char* text) { return strpbrk(text, "\r\n\t") != nullptr; }

// The rules both text forms share once the '@' is found: no '.' at the start of the
// text or right before the '@', and a valid domain.
bool LocalPartAndDomainValid(const char* text, const char* at) {
  return text[0] != '.' && at > text && at[-1] != '.' && IsValidDomainPart(at + 1);
}

}  // namespace

// GetAddress runs first because it restores the '@' and the last '.' that the checks below rely
// on.
bool CEmailAddress::IsValid(bool allowNullSender) {
  const char* text = GetAddress();
  if (IsNullSender(text)) return allowNullSender;
  if (length < 3 || HasLineBytes(text) || atOffset == 0) return false;
  const char* domain = text + atOffset + 1;
  if (static_cast<int32_t>(strlen(domain)) <= 3) return false;
  if (text[0] == '.' || text[atOffset - 1] == '.') return false;
  return IsValidDomainPart(domain);
}

bool IsValidAddressText(const char* text, bool allowNullSender) {
  if (IsNullSender(text)) return allowNullSender;
  if (strlen(text) < 3 || HasLineBytes(text)) return false;
  const char* at = strchr(text, '@');
  if (at == nullptr || strlen(at + 1) <= 2) return false;
  return LocalPartAndDomainValid(text, at);
}

// Sets no minimum length for the domain, so a@b passes; a second '@' is refused outright.
bool IsValidAddressStr(const CStr& value, bool allowNullSender) {
  const char* text = value.GetData();
  if (value.GetLength() == 0 || IsNullSender(text)) return allowNullSender;
  if (value.GetLength() < 3 || HasLineBytes(text)) return false;
  const char* at = strchr(text, '@');
  if (at == nullptr || strchr(at + 1, '@') != nullptr) return false;
  return LocalPartAndDomainValid(text, at);
}

// An absent or empty domain passes, so a caller that needs one must check its length itself.
bool IsValidDomainPart(const char* domain) {
  if (domain == nullptr || domain[0] == 0) return true;
  if (domain[0] == '[') {
    const char* p = domain + 1;
    for (; *p != 0; ++p) {
      if (!((*p >= '0' && *p <= '9') || *p == '.' || *p == ']')) return false;
    }
    return p[-1] == ']' && p - domain > 1;
  }
  if (domain[0] == '-') return false;
  const char* p = domain;
  for (; *p != 0; ++p) {
    const char c = *p;
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '*' || c == '.' || c == '-';
    if (!allowed) return false;
  }
  return p[-1] != '-';
}

const char* UnwrapBatvSrs(const char* localPart) {
  if (localPart == nullptr) return nullptr;
  if (AsciiStrEqualNoCaseN(localPart, "prvs=", 5)) {
    const char* rest = localPart + 5;
    const char* equals = strchr(rest, '=');
    return equals != nullptr ? equals + 1 : rest;
  }
  if (AsciiStrEqualNoCaseN(localPart, "SRS0=", 5)) {
    const char* rest = localPart + 5;
    const char* p = rest;
    // Skips three fields: SRS0=h=t=a.org=bob gives bob. With fewer '=' signs, just the prefix is
    // dropped.
    for (int fields = 0; fields < 3; ++fields) {
      p = strchr(p, '=');
      if (p == nullptr) return rest;
      ++p;
    }
    return p;
  }
  return localPart;
}

void QuoteAddressPhrase(const char* phrase, CStr& out) {
  out.AppendChar(kQuote);
  for (const char* p = phrase != nullptr ? phrase : ""; *p != 0; ++p) {
    if (InSet(*p, kPhraseSpecials)) out.AppendChar('\\');
    out.AppendChar(*p);
  }
  out.AppendChar(kQuote);
}

// A text that opens with a quote is read up to the next unescaped quote and the rest is dropped:
// "a \"b\" c" x becomes a "b" c. Other text just loses the quotes at its ends.
void UnquoteAddressPhrase(CStr& phrase) {
  if (phrase.GetData() == nullptr) return;
  std::string text = Trimmed(std::string(phrase.GetData(), phrase.GetLength()), kWhiteSpace);
  if (!text.empty() && text[0] == kQuote) {
    std::string unquoted;
    for (size_t i = 1; i < text.size(); ++i) {
      // A backslash at the very end has nothing to escape and is kept as a plain byte.
      if (text[i] == '\\' && i + 1 < text.size()) {
        unquoted += text[++i];
      } else if (text[i] == kQuote) {
        break;
      } else {
        unquoted += text[i];
      }
    }
    text = Trimmed(unquoted, "'");
  } else {
    text = Trimmed(text, "'\"");
  }
  phrase.SetBytes(static_cast<int32_t>(text.size()), text.data());
}

const char* FindCharBackwards(const char* begin, const char* start, const char* set) {
  if (begin == nullptr || start == nullptr) return nullptr;
  for (const char* p = start; p >= begin; --p) {
    if (InSet(*p, set)) return p;
    // Stops before p would step in front of begin, where even forming the pointer is undefined.
    if (p == begin) break;
  }
  return nullptr;
}

void AddressTestHook() {}
