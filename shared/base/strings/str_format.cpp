// The system's printf-style formatter (StrVFormat) and the CStr entry points built on it.
//
// StrVFormat writes into a caller's buffer of a given size, never past it, and returns the
// length the complete text needs, so that CStr::Format can grow the string and format
// again. Directives: flags "-0+ #'", width and precision (digits or "*"), length
// modifiers h, hh, l, ll, z, j, t, L and I64/I32, conversions % c s d i u o x X D O U p and
// the floating-point ones. Arguments are read by their C type, as the format attribute on
// every entry point lets the compiler check. A conversion the formatter does not know
// produces the conversion character alone, without padding.
//
// Security: "%n" never stores anything; a null "%s" argument prints an empty text.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "shared/base/strings/str.h"

namespace {

enum class LengthModifier { kNone, kChar, kShort, kLong, kLongLong, kSize, kMax, kPtrDiff, kLongDouble };

struct Directive {
  int width = 0;
  int precision = -1;  // -1: none given
  bool leftJustify = false;
  bool zeroPadding = false;
  bool forceSign = false;
  bool signIsPlus = false;
  bool alternateForm = false;
  LengthModifier modifier = LengthModifier::kNone;
  char conversion = 0;
};

// The output cursor: every byte is counted, only the bytes that fit are written.
class Output {
 public:
  Output(char* destination, size_t size) : destination_(destination), room_(size - 1) {}

  void Put(const char* bytes, size_t count) {
    if (total_ < room_) memcpy(destination_ + total_, bytes, std::min(count, room_ - total_));
    total_ += count;
  }
  void Fill(char c, size_t count) {
    if (total_ < room_) memset(destination_ + total_, c, std::min(count, room_ - total_));
    total_ += count;
  }
  void Terminate() { destination_[std::min(total_, room_)] = 0; }
  size_t Total() const { return total_; }

 private:
  char* destination_;
  size_t room_;  // size - 1: the last byte is the terminator's
  size_t total_ = 0;
};

// Digits of `value` in `base`, ending at `end`; returns their start. No digit for 0 here:
// the caller decides whether a zero shows.
char* Digits(unsigned long long value, unsigned base, bool upperCase, char* end) {
  const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  char* cursor = end;
  while (value != 0) {
    *--cursor = digits[value % base];
    value /= base;
  }
  return cursor;
}

const char* ParseFlags(const char* cursor, Directive& directive) {
  for (;; ++cursor) {
    switch (*cursor) {
      case '-': directive.leftJustify = true; break;
      case '0': directive.zeroPadding = true; break;
      case '+': directive.forceSign = true; directive.signIsPlus = true; break;
      case ' ': directive.forceSign = true; break;
      case '#': directive.alternateForm = true; break;
      case '\'': break;
      default: return cursor;
    }
  }
}

int ParseNumber(const char*& cursor) {
  long long value = 0;
  while (*cursor >= '0' && *cursor <= '9') {
    if (value < INT_MAX) value = value * 10 + (*cursor - '0');
    ++cursor;
  }
  return static_cast<int>(std::min<long long>(value, INT_MAX));
}

const char* ParseLengthModifier(const char* cursor, Directive& directive) {
  switch (*cursor) {
    case 'h':
      if (cursor[1] == 'h') {
        directive.modifier = LengthModifier::kChar;
        return cursor + 2;
      }
      directive.modifier = LengthModifier::kShort;
      return cursor + 1;
    case 'l':
      if (cursor[1] == 'l') {
        directive.modifier = LengthModifier::kLongLong;
        return cursor + 2;
      }
      directive.modifier = LengthModifier::kLong;
      return cursor + 1;
    case 'q': directive.modifier = LengthModifier::kLongLong; return cursor + 1;
    case 'z': directive.modifier = LengthModifier::kSize; return cursor + 1;
    case 'j': directive.modifier = LengthModifier::kMax; return cursor + 1;
    case 't': directive.modifier = LengthModifier::kPtrDiff; return cursor + 1;
    case 'L': directive.modifier = LengthModifier::kLongDouble; return cursor + 1;
    case 'I':
      if (cursor[1] == '6' && cursor[2] == '4') {
        directive.modifier = LengthModifier::kLongLong;
        return cursor + 3;
      }
      if (cursor[1] == '3' && cursor[2] == '2') return cursor + 3;
      return cursor;
    default: return cursor;
  }
}

long long ReadSigned(LengthModifier modifier, va_list& arguments) {
  switch (modifier) {
    case LengthModifier::kChar: return static_cast<signed char>(va_arg(arguments, int));
    case LengthModifier::kShort: return static_cast<short>(va_arg(arguments, int));
    case LengthModifier::kLong: return va_arg(arguments, long);
    case LengthModifier::kLongLong: return va_arg(arguments, long long);
    case LengthModifier::kSize: return va_arg(arguments, ptrdiff_t);
    case LengthModifier::kMax: return va_arg(arguments, intmax_t);
    case LengthModifier::kPtrDiff: return va_arg(arguments, ptrdiff_t);
    default: return va_arg(arguments, int);
  }
}

unsigned long long ReadUnsigned(LengthModifier modifier, va_list& arguments) {
  switch (modifier) {
    case LengthModifier::kChar: return static_cast<unsigned char>(va_arg(arguments, unsigned));
    case LengthModifier::kShort: return static_cast<unsigned short>(va_arg(arguments, unsigned));
    case LengthModifier::kLong: return va_arg(arguments, unsigned long);
    case LengthModifier::kLongLong: return va_arg(arguments, unsigned long long);
    case LengthModifier::kSize: return va_arg(arguments, size_t);
    case LengthModifier::kMax: return va_arg(arguments, uintmax_t);
    case LengthModifier::kPtrDiff: return va_arg(arguments, size_t);
    default: return va_arg(arguments, unsigned);
  }
}

// Writes a text with the directive's padding: `zeroInsertion` leading bytes of the text
// are a sign or prefix, and `zeros` zeros go behind them.
void EmitPadded(Output& output, const Directive& directive, const char* text, size_t textLength,
                size_t zeroInsertion, size_t zeros) {
  size_t width = static_cast<size_t>(directive.width);
  size_t padding = width > textLength + zeros ? width - (textLength + zeros) : 0;
  if (!directive.leftJustify && padding > 0) {
    output.Fill(directive.zeroPadding ? '0' : ' ', padding);
  }
  if (zeros > 0) {
    output.Put(text, zeroInsertion);
    output.Fill('0', zeros);
    output.Put(text + zeroInsertion, textLength - zeroInsertion);
  } else {
    output.Put(text, textLength);
  }
  if (directive.leftJustify && padding > 0) output.Fill(' ', padding);
}

void EmitInteger(Output& output, Directive directive, va_list& arguments) {
  char buffer[72];
  char* end = buffer + sizeof buffer;
  bool negative = false;
  unsigned long long magnitude;
  unsigned base = 10;
  char conversion = directive.conversion;
  if (conversion == 'd') {
    long long value = ReadSigned(directive.modifier, arguments);
    negative = value < 0;
    magnitude = negative ? 0ULL - static_cast<unsigned long long>(value) : value;
  } else {
    magnitude = ReadUnsigned(directive.modifier, arguments);
    base = conversion == 'o' ? 8 : conversion == 'u' ? 10 : 16;
  }

  int precision = directive.precision;
  if (precision >= 0) {
    directive.zeroPadding = false;
  } else {
    precision = 1;
  }

  char* digits = end;
  if (magnitude != 0) {
    digits = Digits(magnitude, base, conversion == 'X', end);
  } else if (precision != 0) {
    *--digits = '0';
  }
  size_t digitCount = static_cast<size_t>(end - digits);

  // Prefix: sign for "d", "0x" for the alternate hexadecimal form.
  char* text = digits;
  if (negative) *--text = '-';
  if (conversion == 'd' && !negative && directive.forceSign) *--text = directive.signIsPlus ? '+' : ' ';
  if ((conversion == 'x' || conversion == 'X') && directive.alternateForm && magnitude != 0) {
    *--text = conversion;
    *--text = '0';
  }
  size_t zeroInsertion = static_cast<size_t>(digits - text);
  size_t textLength = static_cast<size_t>(end - text);

  if (conversion == 'o' && directive.alternateForm && (digitCount == 0 || *digits != '0')) {
    precision = std::max<int>(precision, static_cast<int>(digitCount) + 1);
  }
  size_t zeros = digitCount < static_cast<size_t>(precision) ? precision - digitCount : 0;
  if (directive.zeroPadding && !directive.leftJustify &&
      static_cast<size_t>(directive.width) > textLength + zeros) {
    zeros = directive.width - textLength;
  }
  EmitPadded(output, directive, text, textLength, zeroInsertion, zeros);
}

// Writes `value` through the C library's formatter with the given pattern, which takes a
// width and a precision argument before the value.
template <typename Value>
void EmitLibraryText(Output& output, const char* pattern, int width, int precision, Value value) {
  char local[128];
  int needed = snprintf(local, sizeof local, pattern, width, precision, value);
  if (needed <= 0) return;
  if (needed < static_cast<int>(sizeof local)) {
    output.Put(local, needed);
    return;
  }
  char* large = static_cast<char*>(malloc(static_cast<size_t>(needed) + 1));
  if (large == nullptr) return;
  snprintf(large, static_cast<size_t>(needed) + 1, pattern, width, precision, value);
  output.Put(large, needed);
  free(large);
}

// Pointers and floating-point values are handed whole to the C library's formatter, which
// knows their platform text; the result is then written like any other text.
void EmitThroughLibrary(Output& output, const Directive& directive, va_list& arguments) {
  if (directive.conversion == 'p') {
    void* pointer = va_arg(arguments, void*);
    char local[64];
    int needed = snprintf(local, sizeof local, directive.leftJustify ? "%-*p" : "%*p",
                          std::min(directive.width, 40), pointer);
    if (needed > 0) output.Put(local, needed);
    return;
  }
  char pattern[16];
  char* cursor = pattern;
  *cursor++ = '%';
  if (directive.leftJustify) *cursor++ = '-';
  if (directive.zeroPadding) *cursor++ = '0';
  if (directive.forceSign) *cursor++ = directive.signIsPlus ? '+' : ' ';
  if (directive.alternateForm) *cursor++ = '#';
  *cursor++ = '*';
  *cursor++ = '.';
  *cursor++ = '*';
  bool longDouble = directive.modifier == LengthModifier::kLongDouble;
  if (longDouble) *cursor++ = 'L';
  *cursor++ = directive.conversion;
  *cursor = 0;
  int precision = directive.precision < 0 ? 6 : directive.precision;
  if (directive.precision < 0 && (directive.conversion == 'a' || directive.conversion == 'A')) {
    // Hexadecimal floats print exactly without a precision; "%.*a" with -1 does that.
    precision = -1;
  }
  if (longDouble) {
    EmitLibraryText(output, pattern, directive.width, precision, va_arg(arguments, long double));
  } else {
    EmitLibraryText(output, pattern, directive.width, precision, va_arg(arguments, double));
  }
}

void EmitDirective(Output& output, Directive& directive, va_list& arguments) {
  switch (directive.conversion) {
    case '%':
      EmitPadded(output, directive, "%", 1, 0, 0);
      return;
    case 'c': {
      char c = static_cast<char>(va_arg(arguments, int));
      EmitPadded(output, directive, &c, 1, 0, 0);
      return;
    }
    case 's': {
      const char* text = va_arg(arguments, const char*);
      if (text == nullptr) text = "";
      size_t textLength = directive.precision >= 0
                              ? strnlen(text, static_cast<size_t>(directive.precision))
                              : strlen(text);
      EmitPadded(output, directive, text, textLength, 0, 0);
      return;
    }
    case 'd':
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      EmitInteger(output, directive, arguments);
      return;
    case 'p':
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
      EmitThroughLibrary(output, directive, arguments);
      return;
    case 'n':
      // Never write through a caller's pointer: consume it and print nothing.
      (void)va_arg(arguments, void*);
      return;
    default:
      output.Put(&directive.conversion, 1);
      return;
  }
}

}  // namespace

int StrVFormat(char* destination, size_t size, const char* format, va_list arguments) {
  if (size == 0) return -1;
  if (format == nullptr) format = "";
  Output output(destination, size);
  va_list cursorArguments;
  va_copy(cursorArguments, arguments);

  const char* cursor = format;
  while (*cursor != 0) {
    const char* percent = strchr(cursor, '%');
    if (percent == nullptr) {
      output.Put(cursor, strlen(cursor));
      break;
    }
    output.Put(cursor, static_cast<size_t>(percent - cursor));
    cursor = percent + 1;
    if (*cursor == 0) break;  // a lone '%' at the very end produces nothing

    Directive directive;
    cursor = ParseFlags(cursor, directive);
    if (*cursor == '*') {
      int width = va_arg(cursorArguments, int);
      if (width < 0) {
        directive.leftJustify = true;
        width = width == INT_MIN ? INT_MAX : -width;
      }
      directive.width = width;
      ++cursor;
    } else {
      directive.width = ParseNumber(cursor);
    }
    if (*cursor == '.') {
      ++cursor;
      if (*cursor == '*') {
        int precision = va_arg(cursorArguments, int);
        directive.precision = precision < 0 ? -1 : precision;
        ++cursor;
      } else {
        directive.precision = ParseNumber(cursor);
      }
    }
    cursor = ParseLengthModifier(cursor, directive);
    if (*cursor == 0) break;
    char conversion = *cursor++;
    switch (conversion) {
      case 'D': case 'O': case 'U':
        conversion = static_cast<char>(conversion - 'A' + 'a');
        if (directive.modifier == LengthModifier::kNone) directive.modifier = LengthModifier::kLong;
        break;
      case 'i':
        conversion = 'd';
        break;
      default:
        break;
    }
    directive.conversion = conversion;
    EmitDirective(output, directive, cursorArguments);
  }
  va_end(cursorArguments);
  output.Terminate();
  return static_cast<int>(std::min<size_t>(output.Total(), INT_MAX));
}

// --- CStr entry points --------------------------------------------------------------------

int32_t CStr::Format(const char* format, ...) {
  if (format == nullptr) format = "";
  // Most texts fit this first guess, so nearly every call formats once.
  int64_t guess = 2 * static_cast<int64_t>(strlen(format)) + 256;
  if (guess >= capacity) ReallocateBlock(guess);
  va_list arguments;
  va_start(arguments, format);
  int32_t result = FormatV(format, arguments);
  va_end(arguments);
  return result;
}

int32_t CStr::FormatV(const char* format, va_list arguments) {
  if (capacity < 1 && ReallocateBlock(256) < 1) return length;
  for (;;) {
    va_list attempt;
    va_copy(attempt, arguments);
    int needed = StrVFormat(data, static_cast<size_t>(capacity), format, attempt);
    va_end(attempt);
    if (needed < capacity) {
      length = needed;
      return length;
    }
    if (ReallocateBlock(static_cast<int64_t>(needed) + 4) <= needed) {
      // The buffer cannot grow: keep the text that fitted, still terminated.
      length = capacity - 1;
      return length;
    }
  }
}

void CStr::AppendFormat(const char* format, ...) {
  if (format == nullptr) return;
  CStr formatted(1024);
  va_list arguments;
  va_start(arguments, format);
  formatted.FormatV(format, arguments);
  va_end(arguments);
  AppendBytes(formatted.length, formatted.data);
}
