// ReadCsvRecord: the value state machine of a CSV record; AppendCsvValue: its quoting.
#include "shared/web/contacts/csv_record.h"

#include <cstring>
#include <string>

namespace {

// Splits CSV text into values one record at a time, and quotes single values for writing. The
// reader walks the bytes through four states and needs no look-ahead: a quote inside a quoted
// value only moves it to kQuoteInQuotes, and the next byte decides whether that quote was text or
// the closing one. The caller passes each returned position back in to get the next record.
enum class CsvState { kFieldStart, kInField, kInQuotes, kQuoteInQuotes };

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

}  // namespace

int32_t ReadCsvRecord(const char* text, int32_t length, int32_t position, char separator,
                      std::vector<CXStr>& values) {
  values.clear();
  while (position < length && (text[position] == ' ' || text[position] == '\t' ||
                               IsLineEnd(text[position]))) {
    ++position;
  }
  if (position >= length) return -1;
  std::string value;
  CsvState state = CsvState::kFieldStart;
  auto finishValue = [&]() {
    values.emplace_back(static_cast<int32_t>(value.size()), value.data());
    value.clear();
    state = CsvState::kFieldStart;
  };
  for (; position < length; ++position) {
    const char c = text[position];
    switch (state) {
      case CsvState::kFieldStart:
      case CsvState::kInField:
      case CsvState::kQuoteInQuotes:
        if (c == separator) {
          finishValue();
        } else if (IsLineEnd(c)) {
          finishValue();
          // For CR LF this is the position of the LF, which the next call skips as leading blank
          // space.
          return position + 1;
        } else if (c == '"' && state != CsvState::kInField) {
          // In "a""b" the second quote enters this state and the third adds one quote and reopens
          // the value, giving a"b.
          if (state == CsvState::kQuoteInQuotes) value += '"';
          state = CsvState::kInQuotes;
        } else {
          value += c;
          state = CsvState::kInField;
        }
        break;
      case CsvState::kInQuotes:
        if (c == '"') {
          state = CsvState::kQuoteInQuotes;
        } else {
          value += c;
        }
        break;
    }
  }
  // The text ended without a line end, perhaps inside quotes; what was collected still becomes the
  // last value.
  finishValue();
  return position;
}

void AppendCsvValue(CStr& out, const char* value) {
  if (value == nullptr) return;
  if (std::strpbrk(value, ",\"\r\n") == nullptr) {
    out.Append(value);
    return;
  }
  out.Append("\"");
  for (const char* quote = value;; quote++) {
    const char* next = std::strchr(quote, '"');
    if (next == nullptr) {
      out.Append(quote);
      break;
    }
    // Copies up to and including the quote, then doubles it; the loop's increment steps past it.
    out.AppendBytes(static_cast<int32_t>(next - quote + 1), quote);
    out.Append("\"");
    quote = next;
  }
  out.Append("\"");
}
