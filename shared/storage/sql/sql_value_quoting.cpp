// SQL value quoting (see sql_value_quoting.h).
#include "shared/storage/sql/sql_value_quoting.h"

#include <cstring>

#include "shared/base/strings/xstr.h"

// Turns values into SQL text appended to whatever out already holds. AppendSQLValue either writes
// a bare placeholder or puts quotes around the output of this function, which doubles each inner
// quote. AppendSQLLikePattern reuses it for ready-made patterns and translates wildcard patterns
// one character at a time.
int32_t AppendSQLEscaped(CXStr& out, const char* text) {
  if (text == nullptr) return out.GetLength();
  // Copy runs between quotes in one piece; each quote goes out twice.
  const char* run = text;
  for (const char* quote = strchr(run, '\''); quote != nullptr; quote = strchr(run, '\'')) {
    // The piece includes the quote itself and the next line adds its twin: "O'Neil" goes out as
    // "O'", "'" and finally "Neil".
    out.AppendBytes(static_cast<int32_t>(quote - run + 1), run);
    out.AppendChar('\'');
    run = quote + 1;
  }
  return out.Append(run);
}

int32_t AppendSQLEscapedIf(CXStr& out, int32_t length, const char* text) {
  if (length <= 0 || text == nullptr) return out.GetLength();
  return AppendSQLEscaped(out, text);
}

int32_t AppendSQLParameter(CXStr& out, int32_t number) {
  out.Append(kSQLParameterPrefix);
  out.AppendInt(number);
  return out.GetLength();
}

int32_t AppendSQLNumber(CXStr& out, int64_t value) {
  if (value < 0 && out.LastChar() == '-') {
    out.AppendChar('(');
    out.AppendInt64(value);
    return out.AppendChar(')');
  }
  return out.AppendInt64(value);
}

int32_t AppendSQLValue(CXStr& out, SQLValueRef value) {
  // Inside quotes the placeholder would be a plain string and nothing could be bound to it.
  if (value.IsParameter()) return AppendSQLParameter(out, value.ParameterNumber());
  out.AppendChar('\'');
  AppendSQLEscaped(out, value.Text());
  return out.AppendChar('\'');
}

int32_t AppendSQLLikePattern(CXStr& out, const char* pattern, bool wildcards) {
  if (pattern == nullptr) return out.GetLength();
  out.AppendChar('\'');
  if (!wildcards) {
    AppendSQLEscaped(out, pattern);
    return out.AppendChar('\'');
  }
  // The escape character is only declared when a literal % or _ needs it; only then is a
  // literal backslash special and must be doubled.
  const bool needsEscape = strpbrk(pattern, "%_") != nullptr;
  for (const char* c = pattern; *c != 0; c++) {
    switch (*c) {
      case '*':
        // The switch looks at input characters only, so a "%" produced here is not escaped again:
        // "50%*" becomes '50\%%' ESCAPE '\'.
        out.AppendChar('%');
        break;
      case '?':
        out.AppendChar('_');
        break;
      case '%':
      case '_':
        out.AppendChar('\\');
        out.AppendChar(*c);
        break;
      case '\\':
        out.AppendChar('\\');
        if (needsEscape) out.AppendChar('\\');
        break;
      case '\'':
        out.AppendBytes(2, "''");
        break;
      default:
        out.AppendChar(*c);
    }
  }
  out.AppendChar('\'');
  // The clause holds a single backslash once C++ has read the literal; SQLite accepts exactly one
  // escape character.
  if (needsEscape) out.Append(" ESCAPE '\\'");
  return out.GetLength();
}
