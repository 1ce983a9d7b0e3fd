// The RTF reader (see rtf_reader.h): one pass over the bytes with a keyword table.
#include "shared/email/rtf/rtf_reader.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "shared/base/files/whole_files.h"

namespace {

// Turns RTF bytes into plain text in one pass, with a table that says what each keyword does.
// Parse takes one byte at a time: braces push and pop a GroupState, a backslash goes through
// ParseKeyword and TranslateKeyword to a handler for the keyword's kind, and other bytes are
// printed or collected as hex digits. All printing ends in ParseChar, which drops the byte while
// the current group is being skipped. The handlers return a kRtf... code, and the first one that
// is not kRtfOk stops the loop. SetInput has to come before Parse, because it resets the position,
// the group stack and the flags that the methods share.
enum class KeywordKind : uint8_t { kCharacter, kDestination, kProperty, kSpecial };

// Properties, by the block and field they set.
enum Property : int32_t {
  kPropBold,
  kPropUnderline,
  kPropItalic,
  kPropLeftIndent,
  kPropRightIndent,
  kPropFirstIndent,
  kPropColumns,
  kPropPageNumberX,
  kPropPageNumberY,
  kPropPageWidth,
  kPropPageHeight,
  kPropMarginLeft,
  kPropMarginRight,
  kPropMarginTop,
  kPropMarginBottom,
  kPropFirstPage,
  kPropFacingPages,
  kPropLandscape,
  kPropJustification,
  kPropSectionBreak,
  kPropPageNumberFormat,
};

// Actions that change how the following input is read, carried out by ParseSpecialKeyword.
enum Special : int32_t { kSpecialBinary, kSpecialSkipDestination, kSpecialHex };

// Values of the properties that take a fixed value.
enum Justification : int32_t { kJustifyLeft, kJustifyRight, kJustifyCentre, kJustifyFull };
// These values sit in the defaultValue column of the "sbk..." rows and end up in
// section.breakKind. kBreakNone is 0, the same as that field's initial value.
enum SectionBreak : int32_t { kBreakNone, kBreakColumn, kBreakEven, kBreakOdd, kBreakPage };
enum PageNumberFormat : int32_t {
  kPageDecimal,
  kPageUpperRoman,
  kPageLowerRoman,
  kPageUpperLetter,
  kPageLowerLetter,
};

// One row of the keyword table. TranslateKeyword chooses the handler by kind and hands it index,
// whose meaning therefore depends on kind; for destinations index is not read.
struct Keyword {
  const char* name;
  // For properties, the value used when the keyword has no parameter: "\b" sets bold to 1, while
  // "\b0" passes 0 and clears it. Other kinds do not read it.
  int32_t defaultValue;
  bool useDefault;  // the table's value always, whatever parameter is given
  KeywordKind kind;
  int32_t index;  // the character, property or special it stands for
};

// Must equal the number of rows. Extra rows fail to compile, but missing ones would leave entries
// with a null name, which the strcmp in SortedKeywords cannot take.
constexpr int32_t kKeywordCount = 77;
// Names match by exact case. A control symbol is a one-character name, so a backslash before a
// line end finds the "\n" or "\r" row and prints a newline, whereas Parse drops a bare line end.
// Rows may stand in any order, but a name must not appear twice, since the binary search could
// then return either row.
constexpr Keyword kKeywords[kKeywordCount] = {
    {"b", 1, false, KeywordKind::kProperty, kPropBold},
    {"u", 1, false, KeywordKind::kProperty, kPropUnderline},
    {"i", 1, false, KeywordKind::kProperty, kPropItalic},
    {"li", 0, false, KeywordKind::kProperty, kPropLeftIndent},
    {"ri", 0, false, KeywordKind::kProperty, kPropRightIndent},
    {"fi", 0, false, KeywordKind::kProperty, kPropFirstIndent},
    {"cols", 1, false, KeywordKind::kProperty, kPropColumns},
    {"sbknone", kBreakNone, true, KeywordKind::kProperty, kPropSectionBreak},
    {"sbkcol", kBreakColumn, true, KeywordKind::kProperty, kPropSectionBreak},
    {"sbkeven", kBreakEven, true, KeywordKind::kProperty, kPropSectionBreak},
    {"sbkodd", kBreakOdd, true, KeywordKind::kProperty, kPropSectionBreak},
    {"sbkpage", kBreakPage, true, KeywordKind::kProperty, kPropSectionBreak},
    {"pgnx", 0, false, KeywordKind::kProperty, kPropPageNumberX},
    {"pgny", 0, false, KeywordKind::kProperty, kPropPageNumberY},
    {"pgndec", kPageDecimal, true, KeywordKind::kProperty, kPropPageNumberFormat},
    {"pgnucrm", kPageUpperRoman, true, KeywordKind::kProperty, kPropPageNumberFormat},
    {"pgnlcrm", kPageLowerRoman, true, KeywordKind::kProperty, kPropPageNumberFormat},
    {"pgnucltr", kPageUpperLetter, true, KeywordKind::kProperty, kPropPageNumberFormat},
    {"pgnlcltr", kPageLowerLetter, true, KeywordKind::kProperty, kPropPageNumberFormat},
    {"qc", kJustifyCentre, true, KeywordKind::kProperty, kPropJustification},
    {"ql", kJustifyLeft, true, KeywordKind::kProperty, kPropJustification},
    {"qr", kJustifyRight, true, KeywordKind::kProperty, kPropJustification},
    {"qj", kJustifyFull, true, KeywordKind::kProperty, kPropJustification},
    {"paperw", 12240, false, KeywordKind::kProperty, kPropPageWidth},
    {"paperh", 15480, false, KeywordKind::kProperty, kPropPageHeight},
    {"margl", 1800, false, KeywordKind::kProperty, kPropMarginLeft},
    {"margr", 1800, false, KeywordKind::kProperty, kPropMarginRight},
    {"margt", 1440, false, KeywordKind::kProperty, kPropMarginTop},
    {"margb", 1440, false, KeywordKind::kProperty, kPropMarginBottom},
    {"pgnstart", 1, true, KeywordKind::kProperty, kPropFirstPage},
    {"facingp", 1, true, KeywordKind::kProperty, kPropFacingPages},
    {"landscape", 1, true, KeywordKind::kProperty, kPropLandscape},
    {"par", 0, false, KeywordKind::kCharacter, '\n'},
    {"\n", 0, false, KeywordKind::kCharacter, '\n'},
    {"\r", 0, false, KeywordKind::kCharacter, '\n'},
    {"tab", 0, false, KeywordKind::kCharacter, '\t'},
    {"ldblquote", 0, false, KeywordKind::kCharacter, '"'},
    {"rdblquote", 0, false, KeywordKind::kCharacter, '"'},
    {"{", 0, false, KeywordKind::kCharacter, '{'},
    {"}", 0, false, KeywordKind::kCharacter, '}'},
    {"\\", 0, false, KeywordKind::kCharacter, '\\'},
    {"bin", 0, false, KeywordKind::kSpecial, kSpecialBinary},
    {"*", 0, false, KeywordKind::kSpecial, kSpecialSkipDestination},
    {"'", 0, false, KeywordKind::kSpecial, kSpecialHex},
    {"author", 0, false, KeywordKind::kDestination, 0},
    {"buptim", 0, false, KeywordKind::kDestination, 0},
    {"colortbl", 0, false, KeywordKind::kDestination, 0},
    {"comment", 0, false, KeywordKind::kDestination, 0},
    {"creatim", 0, false, KeywordKind::kDestination, 0},
    {"doccomm", 0, false, KeywordKind::kDestination, 0},
    {"fonttbl", 0, false, KeywordKind::kDestination, 0},
    {"footer", 0, false, KeywordKind::kDestination, 0},
    {"footerf", 0, false, KeywordKind::kDestination, 0},
    {"footerl", 0, false, KeywordKind::kDestination, 0},
    {"footerr", 0, false, KeywordKind::kDestination, 0},
    {"footnote", 0, false, KeywordKind::kDestination, 0},
    {"ftncn", 0, false, KeywordKind::kDestination, 0},
    {"ftnsep", 0, false, KeywordKind::kDestination, 0},
    {"ftnsepc", 0, false, KeywordKind::kDestination, 0},
    {"header", 0, false, KeywordKind::kDestination, 0},
    {"headerf", 0, false, KeywordKind::kDestination, 0},
    {"headerl", 0, false, KeywordKind::kDestination, 0},
    {"headerr", 0, false, KeywordKind::kDestination, 0},
    {"info", 0, false, KeywordKind::kDestination, 0},
    {"keywords", 0, false, KeywordKind::kDestination, 0},
    {"operator", 0, false, KeywordKind::kDestination, 0},
    {"pict", 0, false, KeywordKind::kDestination, 0},
    {"printim", 0, false, KeywordKind::kDestination, 0},
    {"private1", 0, false, KeywordKind::kDestination, 0},
    {"revtim", 0, false, KeywordKind::kDestination, 0},
    {"rxe", 0, false, KeywordKind::kDestination, 0},
    {"stylesheet", 0, false, KeywordKind::kDestination, 0},
    {"subject", 0, false, KeywordKind::kDestination, 0},
    {"tc", 0, false, KeywordKind::kDestination, 0},
    {"title", 0, false, KeywordKind::kDestination, 0},
    {"txe", 0, false, KeywordKind::kDestination, 0},
    {"xe", 0, false, KeywordKind::kDestination, 0},
};

// The table sorted by name: the names are unique, so a binary search finds what the
// first exact match in table order would.
const std::array<const Keyword*, kKeywordCount>& SortedKeywords() {
  // Built on the first call and kept for the life of the program; C++ runs the initialiser of a
  // local static once, even with several threads. The entries point into kKeywords, so no row is
  // copied.
  static const std::array<const Keyword*, kKeywordCount> sorted = [] {
    std::array<const Keyword*, kKeywordCount> entries{};
    for (int32_t i = 0; i < kKeywordCount; ++i) entries[i] = &kKeywords[i];
    std::sort(entries.begin(), entries.end(), [](const Keyword* a, const Keyword* b) {
      return std::strcmp(a->name, b->name) < 0;
    });
    return entries;
  }();
  return sorted;
}

const Keyword* FindKeyword(const char* name) {
  const auto& sorted = SortedKeywords();
  // lower_bound gives the first name not less than the wanted one, which need not be equal: "foo"
  // lands on "footer". The check after it rejects such a neighbour as well as the end of the
  // table.
  auto found = std::lower_bound(sorted.begin(), sorted.end(), name, [](const Keyword* entry,
                                                                       const char* wanted) {
    return std::strcmp(entry->name, wanted) < 0;
  });
  if (found == sorted.end() || std::strcmp((*found)->name, name) != 0) return nullptr;
  return *found;
}

// Plain ASCII ranges keep the result independent of the locale, and bytes above 0x7F never count
// as part of a keyword.
bool IsLetter(uint8_t byte) { return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z'); }
bool IsDigit(uint8_t byte) { return byte >= '0' && byte <= '9'; }

// The value of a hex digit, or -1.
int32_t HexDigitValue(uint8_t byte) {
  if (IsDigit(byte)) return byte - '0';
  if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
  if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  return -1;
}

}  // namespace

CRtfReader::CRtfReader() = default;

// The buffer comes from malloc, so it goes back through free, which accepts null when no buffer is
// held.
CRtfReader::~CRtfReader() { std::free(out); }

// Puts every field back to its initial value so that one reader can convert several documents.
// Anything left over, such as an open group or a skipped destination, would change how the next
// document is read.
void CRtfReader::Reset() {
  input.Empty();
  output.Empty();
  std::free(out);
  out = nullptr;
  outLength = 0;
  position = 0;
  groupDepth = 0;
  skipUnknown = false;
  binaryCount = 0;
  lastParameter = 0;
  state = GroupState();
  hexValue = 0;
  hexDigits = 0;
  groupStack.clear();
}

void CRtfReader::SetInput(CStr& text) {
  // Reset comes first because it empties input; after TakeBuffer it would throw away the text just
  // taken.
  Reset();
  input.TakeBuffer(text);
}

int32_t CRtfReader::ConvertToText(CStr& text) {
  SetInput(text);
  // The parse code is dropped on purpose of the interface: a malformed document still yields the
  // text printed before the error. "{\rtf1 one\par two" lacks its closing brace and gives
  // "one\ntwo".
  Parse();
  text.TakeBuffer(output);
  return 0;
}

// Runs from position to the end of the input or to the first error. It does not rewind position
// itself; SetInput does that.
int32_t CRtfReader::Parse() {
  const int32_t size = input.GetLength();
  std::free(out);
  outLength = 0;
  // The extra byte gives room beyond the longest possible text and keeps the request above zero
  // for empty input. If the allocation fails, the function returns before output is touched.
  out = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
  if (out == nullptr) return kRtfStackOverflow;

  // Read as unsigned so that bytes from 0x80 up stay positive; 0xFF is 255 and cannot be confused
  // with the -1 that ParseKeyword uses for the end of the input.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(input.GetData());
  int32_t result = kRtfOk;
  while (result == kRtfOk && position < size) {
    if (groupDepth < 0) {
      result = kRtfStackUnderflow;
      break;
    }
    const uint8_t byte = bytes[position++];
    // Tested before the switch because braces, backslashes and line ends inside a binary block are
    // data. In "\bin3 {x}" the "{" must not open a group.
    if (state.inputState == InputState::kBinary) {
      result = ParseChar(byte);
      continue;
    }
    switch (byte) {
      case '{':
        result = PushState();
        break;
      case '}':
        result = PopState();
        break;
      case '\\':
        result = ParseKeyword();
        break;
      // Bare line ends are only layout of the RTF source. They are dropped in hex state too, so a
      // line end between the two digits does not disturb them.
      case '\r':
      case '\n':
        break;
      default:
        if (state.inputState == InputState::kNormal) {
          result = ParseChar(byte);
        } else if (state.inputState == InputState::kHex) {
          const int32_t digit = HexDigitValue(byte);
          if (digit < 0) {
            result = kRtfInvalidHex;
            break;
          }
          // The first digit moves up to the high half when the second arrives: for "\'e9" hexValue
          // goes from 0 to 0x0E and then to 0xE9.
          hexValue = static_cast<uint8_t>((hexValue << 4) | digit);
          if (++hexDigits == 2) {
            const uint8_t character = hexValue;
            hexValue = 0;
            hexDigits = 0;
            // The state goes back to normal before the byte is handed on, so the next input byte
            // is ordinary text again. The finished byte goes straight to ParseChar, so a brace or
            // backslash written in hex is printed and not interpreted.
            state.inputState = InputState::kNormal;
            result = ParseChar(character);
          }
        } else {
          result = kRtfAssertion;
        }
        break;
    }
  }
  // Brace balance is checked only after a clean run, so an earlier error code is not overwritten.
  if (result == kRtfOk) {
    if (groupDepth < 0) result = kRtfStackUnderflow;
    if (groupDepth > 0) result = kRtfUnmatchedBrace;
  }
  // Done for error results too, which is why GetOutput holds the text printed before the parse
  // stopped.
  output.Adopt(size + 1, outLength, &out);
  return result;
}

// The new group inherits formatting and destination, since state is copied and not cleared. In
// "{\info{\title T}}" the inner group is therefore skipped from its first byte. Only inputState
// starts afresh.
int32_t CRtfReader::PushState() {
  if (static_cast<int32_t>(groupStack.size()) >= kRtfMaxGroupDepth) return kRtfStackOverflow;
  try {
    groupStack.push_back(state);
  } catch (const std::bad_alloc&) {
    // Running out of memory is reported like the depth limit. groupDepth is raised only after a
    // successful push, so it stays equal to the size of groupStack.
    return kRtfStackOverflow;
  }
  state.inputState = InputState::kNormal;
  ++groupDepth;
  return kRtfOk;
}

// Restoring the saved state is what ends a skipped destination and undoes formatting set inside
// the group. An empty stack is reported before back() is called, as back() on an empty vector is
// undefined.
int32_t CRtfReader::PopState() {
  if (groupStack.empty()) return kRtfStackUnderflow;
  state = groupStack.back();
  groupStack.pop_back();
  --groupDepth;
  return kRtfOk;
}

// After "\": a control symbol, or letters with an optional signed number.
int32_t CRtfReader::ParseKeyword() {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(input.GetData());
  const int32_t size = input.GetLength();
  // The next byte, or -1 at the end of the input.
  auto next = [&]() -> int32_t { return position < size ? bytes[position++] : -1; };
  int32_t byte = next();
  if (byte < 0) return kRtfEndOfFile;
  char keyword[kRtfMaxKeyword + 1];
  // A control symbol is a single byte with no parameter, and a space after it is left in the input
  // as text. Letters, in contrast, run on in the loop below.
  if (!IsLetter(static_cast<uint8_t>(byte))) {
    keyword[0] = static_cast<char>(byte);
    keyword[1] = 0;
    return TranslateKeyword(keyword, 0, false);
  }
  int32_t letters = 0;
  bool tooLong = false;
  while (byte >= 0 && IsLetter(static_cast<uint8_t>(byte))) {
    // The buffer has kRtfMaxKeyword + 1 chars, so 31 letters and the terminating zero fit. Further
    // letters are still consumed, otherwise the tail of a long keyword would be printed as text.
    if (letters < kRtfMaxKeyword) {
      keyword[letters++] = static_cast<char>(byte);
    } else {
      tooLong = true;
    }
    byte = next();
  }
  keyword[letters] = 0;
  bool negative = false;
  if (byte == '-') {
    negative = true;
    byte = next();
    if (byte < 0) return kRtfEndOfFile;
  }
  bool hasParameter = false;
  int64_t parameter = 0;
  if (byte >= 0 && IsDigit(static_cast<uint8_t>(byte))) {
    hasParameter = true;
    while (byte >= 0 && IsDigit(static_cast<uint8_t>(byte))) {
      // Saturates: digits beyond what 32 bits hold change nothing further.
      if (parameter <= INT32_MAX) parameter = parameter * 10 + (byte - '0');
      byte = next();
    }
    if (negative) parameter = -parameter;
    // The guard in the loop lets the value reach at most about ten times INT32_MAX, which fits in
    // 64 bits. For "-99999999999999999999999" it stops growing at 9999999999, is negated and is
    // clamped here to -2147483648.
    parameter = std::clamp<int64_t>(parameter, INT32_MIN, INT32_MAX);
  }
  // The byte that ended the keyword is read again unless it is the space that belongs to it.
  if (byte >= 0 && byte != ' ') --position;
  // The empty name makes TranslateKeyword treat the keyword as unknown without a lookup, so its
  // first 31 letters cannot match a table row by chance. A preceding "\*" still takes effect.
  if (tooLong) return TranslateKeyword("", 0, false);
  return TranslateKeyword(keyword, static_cast<int32_t>(parameter), hasParameter);
}

// Looks the keyword up and passes it to the handler for its kind. Unknown keywords are ignored,
// unless "\*" came before, in which case the rest of the group is skipped.
int32_t CRtfReader::TranslateKeyword(const char* name, int32_t parameter, bool hasParameter) {
  // Set afresh for each keyword because "\bin" reads its count from here. In "\paperw12240\bin "
  // the count is 0 and not the 12240 of the keyword before.
  lastParameter = hasParameter ? parameter : 0;
  const Keyword* keyword = name[0] != 0 ? FindKeyword(name) : nullptr;
  if (keyword == nullptr) {
    if (skipUnknown) state.destination = Destination::kSkip;
    skipUnknown = false;
    return kRtfOk;
  }
  // "\*" applies to the next keyword alone. A known one clears the flag and then acts as it would
  // without "\*".
  skipUnknown = false;
  switch (keyword->kind) {
    case KeywordKind::kProperty:
      // For "\qc5" the 5 is ignored and the table's kJustifyCentre is used, while "\li720" keeps
      // its 720 and a bare "\li" gets 0.
      if (keyword->useDefault || !hasParameter) parameter = keyword->defaultValue;
      return ApplyProperty(keyword->index, parameter);
    case KeywordKind::kCharacter:
      return ParseChar(static_cast<uint8_t>(keyword->index));
    case KeywordKind::kDestination:
      // Lasts until the "}" of the enclosing group restores the earlier destination.
      state.destination = Destination::kSkip;
      return kRtfOk;
    case KeywordKind::kSpecial:
      return ParseSpecialKeyword(keyword->index);
  }
  return kRtfBadTable;
}

// Stores the value in the current group's state. Nothing is recorded inside a skipped destination.
// All four blocks belong to GroupState, so even page size and margins return to their earlier
// values at the closing brace.
int32_t CRtfReader::ApplyProperty(int32_t property, int32_t value) {
  if (state.destination == Destination::kSkip) return kRtfOk;
  CharacterProperties& character = state.character;
  ParagraphProperties& paragraph = state.paragraph;
  SectionProperties& section = state.section;
  DocumentProperties& document = state.document;
  // Bold, underline and italic are on for any value other than 0; the other properties keep the
  // number itself.
  const uint8_t flag = value != 0 ? 1 : 0;
  switch (property) {
    case kPropBold: character.bold = flag; break;
    case kPropUnderline: character.underline = flag; break;
    case kPropItalic: character.italic = flag; break;
    case kPropLeftIndent: paragraph.leftIndent = value; break;
    case kPropRightIndent: paragraph.rightIndent = value; break;
    case kPropFirstIndent: paragraph.firstIndent = value; break;
    case kPropJustification: paragraph.justification = value; break;
    case kPropColumns: section.columns = value; break;
    case kPropSectionBreak: section.breakKind = value; break;
    case kPropPageNumberX: section.pageNumberX = value; break;
    case kPropPageNumberY: section.pageNumberY = value; break;
    case kPropPageNumberFormat: section.pageNumberFormat = value; break;
    case kPropPageWidth: document.pageWidth = value; break;
    case kPropPageHeight: document.pageHeight = value; break;
    case kPropMarginLeft: document.marginLeft = value; break;
    case kPropMarginRight: document.marginRight = value; break;
    case kPropMarginTop: document.marginTop = value; break;
    case kPropMarginBottom: document.marginBottom = value; break;
    case kPropFirstPage: document.firstPage = value; break;
    case kPropFacingPages: document.facingPages = value; break;
    case kPropLandscape: document.landscape = value; break;
    default: return kRtfBadTable;
  }
  return kRtfOk;
}

int32_t CRtfReader::ParseSpecialKeyword(int32_t special) {
  switch (special) {
    case kSpecialBinary: {
      // Only the bytes that are there can be binary; none at all for a count below 1.
      const int32_t left = input.GetLength() - position;
      // ParseKeyword has already moved position past the digits and the space that ends them, so
      // left counts only bytes of the block. For "\bin99999999999999999999 abc" the parameter
      // saturates at INT32_MAX and the count becomes 3. A negative count passes through min
      // unchanged and starts no block.
      binaryCount = std::min(lastParameter, left);
      if (binaryCount > 0) state.inputState = InputState::kBinary;
      return kRtfOk;
    }
    case kSpecialSkipDestination:
      // Inside a skipped destination everything is dropped already, so there is no need to arm the
      // flag.
      if (state.destination != Destination::kSkip) skipUnknown = true;
      return kRtfOk;
    case kSpecialHex:
      // The two digits are collected by the default branch of Parse; here the collection is just
      // started from zero.
      state.inputState = InputState::kHex;
      hexValue = 0;
      hexDigits = 0;
      return kRtfOk;
    default:
      return kRtfBadTable;
  }
}

// The single place where text is written. Binary bytes are counted before the destination is
// tested, so that a block inside a skipped picture also ends at the right byte. With "\bin3 " the
// count falls 3, 2, 1, 0, and the third byte switches back to normal input but is still printed
// itself.
int32_t CRtfReader::ParseChar(uint8_t byte) {
  if (state.inputState == InputState::kBinary && --binaryCount <= 0) {
    state.inputState = InputState::kNormal;
  }
  if (state.destination == Destination::kSkip) return kRtfOk;
  // There is no bounds check because each call follows from at least one input byte of its own and
  // adds at most one char, so outLength stays within the input size. Zero bytes are left out,
  // whether raw or written as "\'00".
  if (byte != 0) out[outLength++] = static_cast<char>(byte);
  return kRtfOk;
}

// Returns 0 also when the file cannot be read. The text is written by its length, and the parse
// code is not shown.
int32_t TestRtfReader() {
  std::unique_ptr<CStr> text = ReadFileToStr("testrtf.rtf", nullptr, nullptr, "rb");
  if (text == nullptr) return 0;
  CRtfReader reader;
  reader.ConvertToText(*text);
  std::fwrite(text->GetTextOrEmpty(), 1, static_cast<size_t>(text->GetLength()), stdout);
  return 0;
}
