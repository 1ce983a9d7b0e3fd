// CRtfReader: turns an RTF document (the body of an Outlook message, decompressed from
// its TNEF part) into plain text for filtering and indexing.
//
// Interface:
//   ConvertToText(text)  takes the RTF out of text (left empty), parses it and gives text
//                        the plain text printed until the parse ended; always 0.
//   SetInput(text)       resets the reader and takes the RTF over without parsing;
//   Parse()              then parses: kRtfOk or one of the kRtf... error codes below;
//   GetOutput()          the text printed so far.
//   TestRtfReader()      converts "testrtf.rtf" of the working folder (a manual check).
//
// A small table-driven reader: groups save and restore the reader's state, destinations
// that carry no body text (font and colour tables, style sheets, document information,
// pictures, ...) are skipped, "\*" skips a destination whose keyword is unknown, "\'hh"
// gives the byte hh as it stands (no code page is applied), "\bin" passes binary bytes.
// Formatting keywords are tracked per group but never change the text. "\u" is the
// underline property, not a Unicode escape: the fallback character after "\u8364" is
// what is printed.
//
// Security: the input comes from anyone's mail. Reads never pass the end of the input:
// an over-long keyword is cut to its first kRtfMaxKeyword letters and is then unknown,
// a parameter saturates at the 32-bit range, a "\bin" count is clamped to the bytes left
// (a count of 0 or below is no binary block at all), and the group stack stops at
// kRtfMaxGroupDepth levels (error kRtfStackOverflow) so that a run of "{" cannot make
// memory grow with the input. Every byte value, 0xFF too, is an ordinary byte.
#ifndef SHARED_EMAIL_RTF_RTF_READER_H
#define SHARED_EMAIL_RTF_RTF_READER_H

#include <cstdint>
#include <vector>

#include "shared/base/strings/str.h"

// Parse results.
inline constexpr int32_t kRtfOk = 0;
inline constexpr int32_t kRtfStackUnderflow = 1;  // a "}" without its "{"
inline constexpr int32_t kRtfStackOverflow = 2;   // no room for another group level
inline constexpr int32_t kRtfUnmatchedBrace = 3;  // a "{" still open at the end
inline constexpr int32_t kRtfInvalidHex = 4;      // "\'" not followed by two hex digits
inline constexpr int32_t kRtfBadTable = 5;        // the keyword table is inconsistent
inline constexpr int32_t kRtfAssertion = 6;       // an impossible reader state
inline constexpr int32_t kRtfEndOfFile = 7;       // the input ended inside a keyword

// Letters of a keyword that are kept; longer keywords are unknown.
inline constexpr int32_t kRtfMaxKeyword = 31;
// Group levels the reader keeps; real documents nest a few dozen deep.
inline constexpr int32_t kRtfMaxGroupDepth = 16384;

class CRtfReader {
 public:
  CRtfReader();
  virtual ~CRtfReader();
  CRtfReader(const CRtfReader&) = delete;
  CRtfReader& operator=(const CRtfReader&) = delete;

  int32_t ConvertToText(CStr& text);
  void SetInput(CStr& text);
  int32_t Parse();
  const CStr& GetOutput() const { return output; }

  // Formatting state; kept per group, never reflected in the text.
  struct CharacterProperties {
    uint8_t bold = 0;
    uint8_t underline = 0;
    uint8_t italic = 0;
  };
  struct ParagraphProperties {
    int32_t leftIndent = 0;
    int32_t rightIndent = 0;
    int32_t firstIndent = 0;
    int32_t justification = 0;
  };
  struct SectionProperties {
    int32_t columns = 0;
    int32_t breakKind = 0;
    int32_t pageNumberX = 0;
    int32_t pageNumberY = 0;
    int32_t pageNumberFormat = 0;
  };
  struct DocumentProperties {
    int32_t pageWidth = 0;
    int32_t pageHeight = 0;
    int32_t marginLeft = 0;
    int32_t marginRight = 0;
    int32_t marginTop = 0;
    int32_t marginBottom = 0;
    int32_t firstPage = 0;
    int32_t facingPages = 0;
    int32_t landscape = 0;
  };

  enum class Destination : uint8_t { kNormal, kSkip };
  enum class InputState : uint8_t { kNormal, kBinary, kHex };

  // What "{" saves and "}" restores.
  struct GroupState {
    CharacterProperties character;
    ParagraphProperties paragraph;
    SectionProperties section;
    DocumentProperties document;
    Destination destination = Destination::kNormal;
    InputState inputState = InputState::kNormal;
  };

 private:
  void Reset();
  int32_t PushState();
  int32_t PopState();
  int32_t ParseKeyword();
  int32_t TranslateKeyword(const char* keyword, int32_t parameter, bool hasParameter);
  int32_t ApplyProperty(int32_t property, int32_t value);
  int32_t ParseSpecialKeyword(int32_t special);
  int32_t ParseChar(uint8_t byte);

  CStr input;
  int32_t position = 0;
  CStr output;
  // The output buffer while a parse runs: the text never outgrows the input, so it is
  // sized once and written without checks.
  char* out = nullptr;
  int32_t outLength = 0;

  int32_t groupDepth = 0;
  bool skipUnknown = false;
  int32_t binaryCount = 0;
  int32_t lastParameter = 0;
  GroupState state;
  uint8_t hexValue = 0;
  int32_t hexDigits = 0;
  std::vector<GroupState> groupStack;
};

int32_t TestRtfReader();

#endif  // SHARED_EMAIL_RTF_RTF_READER_H
