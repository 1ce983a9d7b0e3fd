// Conversions among the three forms of Japanese mail text (7-bit JIS / ISO-2022-JP,
// Shift_JIS, EUC-JP) and the guess of which form a text is in; pure byte arithmetic on
// zero-terminated texts.
//
// Interface: DetectJapaneseEncoding, ConvertJapanese, the six directed conversions, the
// pair arithmetic JisPairToShiftJis / ShiftJisPairToJis, JapaneseOutputSize.
//
// Kinds (detection results and the caller's answer for undecidable input): 1 JIS with
// ESC $ B, 2 JIS with ESC $ @, 3 EUC-JP, 4 Shift_JIS, 5 EUC-JP or Shift_JIS undecided,
// 6 only 7-bit text seen. Target kinds of ConvertJapanese: 0 EUC-JP, 1 JIS, 2 Shift_JIS.
//
// Security: no routine validates its input, so every routine reads only up to the
// input's terminator (a pair cut by the end is not completed from beyond it) and writes
// at most JapaneseOutputSize bytes; callers size the output with it.
#ifndef SHARED_EMAIL_CHARSETS_JAPANESE_ENCODINGS_H
#define SHARED_EMAIL_CHARSETS_JAPANESE_ENCODINGS_H

#include <cstddef>
#include <cstdint>

inline constexpr int32_t kJapaneseJisNew = 1;
inline constexpr int32_t kJapaneseJisOld = 2;
inline constexpr int32_t kJapaneseEuc = 3;
inline constexpr int32_t kJapaneseShiftJis = 4;
inline constexpr int32_t kJapaneseUndecided = 5;
inline constexpr int32_t kJapaneseAscii = 6;

inline constexpr int32_t kJapaneseTargetEuc = 0;
inline constexpr int32_t kJapaneseTargetJis = 1;
inline constexpr int32_t kJapaneseTargetShiftJis = 2;

// Bytes an output buffer needs for an input of `length` bytes, terminator included:
// four per input byte plus four for JIS output, two per input byte otherwise.
size_t JapaneseOutputSize(size_t length, int32_t targetKind);

int32_t DetectJapaneseEncoding(const char* input);
// 0, or -1 when the kind cannot be handled (an unknown target for non-7-bit input, or a
// detection result of 0 or below).
int32_t ConvertJapanese(int32_t targetKind, const char* input, char* output,
                        int32_t undecidedAnswer);

char* JisToShiftJis(char* output, const char* input);
char* JisToEuc(char* output, const char* input);
char* EucToShiftJis(char* output, const char* input);
char* EucToJis(char* output, const char* input);
char* ShiftJisToJis(char* output, const char* input);
char* ShiftJisToEuc(char* output, const char* input);

// Row and cell (0x21..0x7E) to the Shift_JIS lead and trail bytes, in place.
void JisPairToShiftJis(uint8_t* first, uint8_t* second);
// Shift_JIS lead and trail to row and cell, in place; other leads leave both unchanged.
void ShiftJisPairToJis(uint8_t* first, uint8_t* second);

#endif  // SHARED_EMAIL_CHARSETS_JAPANESE_ENCODINGS_H
