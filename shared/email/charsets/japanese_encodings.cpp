// Japanese encodings (see japanese_encodings.h).
#include "shared/email/charsets/japanese_encodings.h"

#include <cstring>

namespace {

// Converts zero-terminated Japanese text between JIS with escape sequences, EUC-JP and Shift_JIS,
// and guesses which of them a text uses. ConvertJapanese runs the detector, then copies the text
// or calls the matching converter. Pairs going between EUC-JP and Shift_JIS pass through their
// 7-bit JIS form, so two pair functions hold all the row and cell arithmetic. Reading JIS takes a
// state machine, because a byte's meaning depends on the last escape. Output is written without a
// bounds check, so the buffer must hold the worst case that JapaneseOutputSize computes.
constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kShiftOut = 0x0E;  // half-width katakana on
constexpr uint8_t kShiftIn = 0x0F;   // half-width katakana off
constexpr uint8_t kSingleShift2 = 0x8E;  // EUC-JP: half-width katakana follows
constexpr uint8_t kSingleShift3 = 0x8F;  // EUC-JP: a JIS X 0212 character follows

bool InRange(uint8_t c, uint8_t low, uint8_t high) { return c >= low && c <= high; }

bool IsShiftJisKana(uint8_t c) { return InRange(c, 0xA1, 0xDF); }
// Stops at 0xEF because the last JIS row, 126, maps to lead 63 + 176 = 0xEF. Higher bytes have no
// JIS row here and are copied singly, although IsShiftJisLeadByte accepts them up to 0xFC.
bool IsShiftJisLead(uint8_t c) { return InRange(c, 0x81, 0x9F) || InRange(c, 0xE0, 0xEF); }
bool IsEucByte(uint8_t c) { return InRange(c, 0xA1, 0xFE); }

// The output writer of the converters.
struct Writer {
  uint8_t* out;
  void Put(uint8_t c) { *out++ = c; }
  void Put(uint8_t a, uint8_t b) { Put(a); Put(b); }
  void Put(uint8_t a, uint8_t b, uint8_t c) { Put(a); Put(b); Put(c); }
  void Put(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { Put(a, b); Put(c, d); }
};

enum class JisMode { kAscii, kKana, kKanji, kKanji0212 };

// Writes an escape only when the mode changes, so a run of like characters shares one. Call it
// before the character's bytes, with the mode starting at kAscii, the state in which ReadJis
// starts too.
void SwitchJisMode(Writer& writer, JisMode* mode, JisMode wanted) {
  if (*mode == wanted) return;
  switch (wanted) {
    case JisMode::kAscii: writer.Put(kEsc, '(', 'B'); break;
    case JisMode::kKana: writer.Put(kEsc, '(', 'I'); break;
    case JisMode::kKanji: writer.Put(kEsc, '$', 'B'); break;
    case JisMode::kKanji0212: writer.Put(kEsc, '$', '(', 'D'); break;
  }
  *mode = wanted;
}

// Reads JIS; toEuc chooses EUC-JP output, else Shift_JIS.
char* ReadJis(char* output, const char* input, bool toEuc) {
  // In the kEsc states part of an escape has been read but not written, so that it can still be
  // put out as text if it turns out to be unknown. kKanji serves both double-byte sets, told apart
  // by kanji0212.
  enum class State { kAscii, kEsc, kEscParen, kEscDollar, kEscDollarParen, kKanji, kKana };
  Writer writer{reinterpret_cast<uint8_t*>(output)};
  const uint8_t* p = reinterpret_cast<const uint8_t*>(input);
  State state = State::kAscii;
  bool kanji0212 = false;
  int held = -1;  // first byte of a double-byte pair
  // A byte seen in 7-bit mode (also after an escape that did not hold).
  auto asAscii = [&](uint8_t c) {
    if (c == kEsc) {
      state = State::kEsc;
    } else if (c == kShiftOut) {
      state = State::kKana;
    } else {
      writer.Put(c);
      state = State::kAscii;
    }
  };
  for (; *p != 0; ++p) {
    const uint8_t c = *p;
    switch (state) {
      case State::kAscii:
        asAscii(c);
        break;
      case State::kEsc:
        if (c == kShiftOut) {
          writer.Put(kEsc);
          state = State::kKana;
        } else if (c == kEsc) {
          // Of two ESC bytes in a row the first is text, while the second may still open an
          // escape, so the state stays.
          writer.Put(kEsc);
        } else if (c == '$') {
          state = State::kEscDollar;
        } else if (c == '(') {
          state = State::kEscParen;
        } else {
          writer.Put(kEsc, c);
          state = State::kAscii;
        }
        break;
      case State::kEscParen:
        if (c == 'B' || c == 'J') {
          state = State::kAscii;
        } else if (c == 'I') {
          state = State::kKana;
        } else {
          writer.Put(kEsc, '(');
          // A Shift Out or ESC that breaks off the escape keeps its own meaning: "ESC ( ESC $ B"
          // writes "ESC (" and still enters double-byte mode.
          if (c == kShiftOut || c == kEsc) {
            asAscii(c);
          } else {
            writer.Put(c);
            state = State::kAscii;
          }
        }
        break;
      case State::kEscDollar:
        if (c == '@' || c == 'B') {
          state = State::kKanji;
          kanji0212 = false;
          held = -1;
        } else if (toEuc && c == '(') {
          // Accepted for EUC-JP only. Shift_JIS has no codes for JIS X 0212, so there "ESC $ (" is
          // written as text.
          state = State::kEscDollarParen;
        } else {
          writer.Put(kEsc, '$');
          if (c == kShiftOut || c == kEsc) {
            asAscii(c);
          } else {
            writer.Put(c);
            state = State::kAscii;
          }
        }
        break;
      case State::kEscDollarParen:
        if (c == 'D') {
          state = State::kKanji;
          kanji0212 = true;
          held = -1;
        } else {
          writer.Put(kEsc, '$', '(');
          if (c == kShiftOut || c == kEsc) {
            asAscii(c);
          } else {
            writer.Put(c);
            state = State::kAscii;
          }
        }
        break;
      case State::kKanji:
        // Control bytes count only between pairs. Once a first byte is held, the next byte is its
        // second, whatever its value.
        if (held < 0 && c == kEsc) {
          state = State::kEsc;
        } else if (held < 0 && c == kShiftOut) {
          // ignored inside double-byte text
        } else if (held < 0) {
          held = c;
        } else {
          uint8_t first = static_cast<uint8_t>(held);
          uint8_t second = c;
          held = -1;
          if (toEuc) {
            if (kanji0212) writer.Put(kSingleShift3);
            // The high bits mark EUC-JP: 0x30 0x21 becomes 0xB0 0xA1. A JIS X 0212 pair has 0x8F
            // in front and so takes three bytes.
            writer.Put(first | 0x80, second | 0x80);
          } else {
            JisPairToShiftJis(&first, &second);
            writer.Put(first, second);
          }
        }
        break;
      case State::kKana:
        if (c == kShiftIn) {
          state = State::kAscii;
        } else if (c == kEsc) {
          state = State::kEsc;
        } else if (InRange(c, 0x21, 0x5F)) {
          // 0x31 becomes 0xB1 in Shift_JIS and 0x8E 0xB1 in EUC-JP.
          if (toEuc) writer.Put(kSingleShift2);
          writer.Put(c | 0x80);
        } else if (!toEuc && c != kShiftOut) {
          writer.Put(c);
        }
        break;
    }
  }
  // Escape bytes held back at the end are written as they came.
  switch (state) {
    case State::kEsc: writer.Put(kEsc); break;
    case State::kEscParen: writer.Put(kEsc, '('); break;
    case State::kEscDollar: writer.Put(kEsc, '$'); break;
    case State::kEscDollarParen: writer.Put(kEsc, '$', '('); break;
    default: break;
  }
  *writer.out = 0;
  return output;
}

}  // namespace

// The JIS worst case is single bytes that switch mode each time, three escape bytes plus one, with
// three more to return to ASCII. One katakana takes 3 + 1 + 3 bytes and the final zero, 8 of the 9
// reserved. For the other targets the worst is one byte becoming two, a katakana with its 0x8E
// prefix.
size_t JapaneseOutputSize(size_t length, int32_t targetKind) {
  return targetKind == kJapaneseTargetJis ? 4 * length + 4 + 1 : 2 * length + 1;
}

// Two JIS rows share one lead byte, and the trail byte tells them apart. For 0x30 0x21, row 48
// gives lead 24 + 112 = 0x88 and, being even, trail 33 + 126 = 0x9F. Both bytes are expected in
// 0x21 to 0x7E.
void JisPairToShiftJis(uint8_t* first, uint8_t* second) {
  const int row = *first;
  const int cell = *second;
  // The larger offset jumps over the single-byte katakana: row 94 gives 0x9F and row 95 gives
  // 0xE0.
  const int lead = row < 95 ? (row + 1) / 2 + 112 : (row + 1) / 2 + 176;
  int trail;
  if (row % 2 == 1) {
    // The extra one skips 0x7F: cell 95 gives 0x7E and cell 96 gives 0x80.
    trail = cell + (cell >= 96 ? 32 : 31);
  } else {
    trail = cell + 126;
  }
  *first = static_cast<uint8_t>(lead);
  *second = static_cast<uint8_t>(trail);
}

// The inverse of JisPairToShiftJis. A pair whose lead byte is outside both ranges is left
// unchanged.
void ShiftJisPairToJis(uint8_t* first, uint8_t* second) {
  uint8_t lead = *first;
  const uint8_t trail = *second;
  if (InRange(lead, 0xE0, 0xEF)) {
    // Wraps in eight bits, 0xE0 to 0x20, so that one row formula serves both ranges: 2 * 32 + 31 =
    // 95, the row after the last one of lead 0x9F.
    lead = static_cast<uint8_t>(lead + 64);
  } else if (!InRange(lead, 0x81, 0x9F)) {
    return;
  }
  // The odd row of the two, again modulo 256: lead 0x88 gives 303 - 256 = 47. Trail 0x9F is above
  // 158, which moves it to row 48, cell 33.
  uint8_t row = static_cast<uint8_t>(2 * lead + 31);
  uint8_t cell;
  if (trail > 158) {
    row = static_cast<uint8_t>(row + 1);
    cell = static_cast<uint8_t>(trail - 126);
  } else if (trail < 127) {
    cell = static_cast<uint8_t>(trail - 31);
  } else {
    cell = static_cast<uint8_t>(trail - 32);
  }
  *first = row;
  *second = cell;
}

// Reads until some byte fits only one encoding. Bytes that fit both EUC-JP and Shift_JIS turn the
// answer from ASCII to undecided, and plain ASCII after them does not turn it back.
int32_t DetectJapaneseEncoding(const char* input) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(input);
  int32_t kind = kJapaneseAscii;
  // Takes the next byte into the current look (0 at the end, which is not passed).
  auto next = [&p]() -> uint8_t {
    // Staying on the last byte lets the step at the end of the main loop land on the zero and not
    // beyond it.
    if (p[1] == 0) return 0;
    return *++p;
  };
  while ((kind == kJapaneseUndecided || kind == kJapaneseAscii) && *p != 0) {
    const uint8_t c = *p;
    if (c == kEsc) {
      // Only "ESC $ B" and "ESC $ @" decide for JIS; the bytes looked at in another escape are
      // passed over.
      if (next() == '$') {
        const uint8_t d = next();
        if (d == 'B') kind = kJapaneseJisNew;
        else if (d == '@') kind = kJapaneseJisOld;
      }
    } else if (InRange(c, 0x81, 0x8D) || InRange(c, 0x8F, 0x9F)) {
      kind = kJapaneseShiftJis;
    } else if (c == kSingleShift2) {
      // 0x8E is a Shift_JIS lead byte and also the EUC-JP katakana prefix; a second byte of 0xA1
      // to 0xDF fits both.
      const uint8_t d = next();
      if (InRange(d, 0x40, 0x7E) || InRange(d, 0x80, 0xA0) || InRange(d, 0xE0, 0xFC)) {
        kind = kJapaneseShiftJis;
      } else if (InRange(d, 0xA1, 0xDF)) {
        kind = kJapaneseUndecided;
      }
    } else if (InRange(c, 0xA1, 0xDF)) {
      uint8_t d = next();
      if (InRange(d, 0xF0, 0xFE)) {
        kind = kJapaneseEuc;
      } else if (InRange(d, 0xA1, 0xDF)) {
        // Either two Shift_JIS katakana or one EUC-JP pair.
        kind = kJapaneseUndecided;
      } else if (d < 0xA0) {
        // Also taken at the end of the text, where next gives 0: a lone final 0xB1 means
        // Shift_JIS.
        kind = kJapaneseShiftJis;
      } else if (InRange(d, 0xE0, 0xEF)) {
        kind = kJapaneseUndecided;
        // Searches the rest of the run for a byte that settles it: 0xB1 0xE0 0xFD is EUC-JP, 0xB1
        // 0xE0 0x81 is Shift_JIS. A byte below 0x40 ends the run undecided.
        while (d >= 0x40 && kind == kJapaneseUndecided) {
          if (InRange(d, 0x81, 0x8D) || InRange(d, 0x8F, 0x9F)) {
            kind = kJapaneseShiftJis;
          } else if (d == 0xFD || d == 0xFE) {
            kind = kJapaneseEuc;
          }
          if (p[1] == 0) break;
          d = next();
        }
      }
    } else if (InRange(c, 0xF0, 0xFE)) {
      kind = kJapaneseEuc;
    } else if (InRange(c, 0xE0, 0xEF)) {
      const uint8_t d = next();
      if (InRange(d, 0x40, 0x7E) || InRange(d, 0x80, 0xA0)) {
        kind = kJapaneseShiftJis;
      } else if (d == 0xFD || d == 0xFE) {
        kind = kJapaneseEuc;
      } else if (InRange(d, 0xA1, 0xFC)) {
        kind = kJapaneseUndecided;
      }
    }
    if (*p != 0) ++p;
  }
  return kind;
}

int32_t ConvertJapanese(int32_t targetKind, const char* input, char* output,
                        int32_t undecidedAnswer) {
  int32_t kind = DetectJapaneseEncoding(input);
  // The caller's answer stands in before the checks, so an answer of zero or less makes undecided
  // text fail with -1 and leaves the output untouched.
  if (kind == kJapaneseUndecided) kind = undecidedAnswer;
  if (kind <= 0) return -1;
  if (kind == kJapaneseAscii) {
    // Returns before targetKind is looked at, so ASCII text succeeds for any target. As strcpy is
    // used here and below, input and output must not overlap.
    strcpy(output, input);
    return 0;
  }
  const bool jis = kind == kJapaneseJisNew || kind == kJapaneseJisOld;
  const bool euc = kind == kJapaneseEuc;
  const bool shiftJis = kind == kJapaneseShiftJis || kind == kJapaneseUndecided;
  if (!jis && !euc && !shiftJis) return -1;
  switch (targetKind) {
    case kJapaneseTargetEuc:
      if (jis) JisToEuc(output, input);
      else if (euc) strcpy(output, input);
      else ShiftJisToEuc(output, input);
      return 0;
    case kJapaneseTargetJis:
      if (jis) strcpy(output, input);
      else if (euc) EucToJis(output, input);
      else ShiftJisToJis(output, input);
      return 0;
    case kJapaneseTargetShiftJis:
      if (jis) JisToShiftJis(output, input);
      else if (euc) EucToShiftJis(output, input);
      else strcpy(output, input);
      return 0;
    default:
      return -1;
  }
}

char* JisToShiftJis(char* output, const char* input) { return ReadJis(output, input, false); }

char* JisToEuc(char* output, const char* input) { return ReadJis(output, input, true); }

char* EucToShiftJis(char* output, const char* input) {
  Writer writer{reinterpret_cast<uint8_t*>(output)};
  const uint8_t* p = reinterpret_cast<const uint8_t*>(input);
  while (*p != 0) {
    // At the last byte p[1] is the final zero, which fails the range test, so the loop cannot step
    // over the end. A full pair goes 0xB0 0xA1 to 0x30 0x21 to 0x88 0x9F.
    if (IsEucByte(p[0]) && IsEucByte(p[1])) {
      uint8_t first = p[0] & 0x7F;
      uint8_t second = p[1] & 0x7F;
      JisPairToShiftJis(&first, &second);
      writer.Put(first, second);
      p += 2;
    } else if (p[0] == kSingleShift2 && p[1] != 0) {
      // Shift_JIS uses the same katakana byte without the prefix: 0x8E 0xB1 becomes 0xB1.
      writer.Put(p[1]);
      p += 2;
    } else {
      writer.Put(*p++);
    }
  }
  *writer.out = 0;
  return output;
}

char* EucToJis(char* output, const char* input) {
  Writer writer{reinterpret_cast<uint8_t*>(output)};
  const uint8_t* p = reinterpret_cast<const uint8_t*>(input);
  JisMode mode = JisMode::kAscii;
  while (*p != 0) {
    if (p[0] == kSingleShift2 && p[1] != 0) {
      SwitchJisMode(writer, &mode, JisMode::kKana);
      writer.Put(p[1] & 0x7F);
      p += 2;
    } else if (p[0] == kSingleShift3 && IsEucByte(p[1]) && IsEucByte(p[2])) {
      // p[2] is read only after p[1] has passed its range test and so is not the final zero.
      SwitchJisMode(writer, &mode, JisMode::kKanji0212);
      writer.Put(p[1] & 0x7F, p[2] & 0x7F);
      p += 3;
    } else if (IsEucByte(p[0]) && IsEucByte(p[1])) {
      // From any other mode, katakana included: leaving the escape out would make the
      // reader take the pair for two katakana.
      SwitchJisMode(writer, &mode, JisMode::kKanji);
      writer.Put(p[0] & 0x7F, p[1] & 0x7F);
      p += 2;
    } else {
      SwitchJisMode(writer, &mode, JisMode::kAscii);
      writer.Put(*p++);
    }
  }
  // Ends the text in ASCII mode, so that anything appended to it is read as ASCII; nothing is
  // written if it is there already.
  SwitchJisMode(writer, &mode, JisMode::kAscii);
  *writer.out = 0;
  return output;
}

char* ShiftJisToJis(char* output, const char* input) {
  Writer writer{reinterpret_cast<uint8_t*>(output)};
  const uint8_t* p = reinterpret_cast<const uint8_t*>(input);
  JisMode mode = JisMode::kAscii;
  while (*p != 0) {
    if (IsShiftJisKana(p[0])) {
      SwitchJisMode(writer, &mode, JisMode::kKana);
      writer.Put(p[0] & 0x7F);
      p += 1;
    } else if (IsShiftJisLead(p[0]) && p[1] != 0) {
      // 0x88 0x9F 0x41 comes out as ESC $ B 0x30 0x21 ESC ( B 0x41.
      SwitchJisMode(writer, &mode, JisMode::kKanji);
      uint8_t first = p[0];
      uint8_t second = p[1];
      ShiftJisPairToJis(&first, &second);
      writer.Put(first, second);
      p += 2;
    } else {
      // A lead byte with nothing after it also comes here and is copied as it is.
      SwitchJisMode(writer, &mode, JisMode::kAscii);
      writer.Put(*p++);
    }
  }
  SwitchJisMode(writer, &mode, JisMode::kAscii);
  *writer.out = 0;
  return output;
}

char* ShiftJisToEuc(char* output, const char* input) {
  Writer writer{reinterpret_cast<uint8_t*>(output)};
  const uint8_t* p = reinterpret_cast<const uint8_t*>(input);
  while (*p != 0) {
    if (IsShiftJisKana(p[0])) {
      // One byte becomes two, so converting in place would overwrite input not yet read.
      writer.Put(kSingleShift2, p[0]);
      p += 1;
    } else if (IsShiftJisLead(p[0]) && p[1] != 0) {
      uint8_t first = p[0];
      uint8_t second = p[1];
      ShiftJisPairToJis(&first, &second);
      // The pair function gives 7-bit codes, and the high bits make them EUC-JP: 0x88 0x9F to 0x30
      // 0x21 to 0xB0 0xA1.
      writer.Put(first | 0x80, second | 0x80);
      p += 2;
    } else {
      writer.Put(*p++);
    }
  }
  *writer.out = 0;
  return output;
}
