// CMatchExpr: building matching expressions from configuration lines and matching texts
// against them (see match_expr.h).
#include "shared/base/match_expr/match_expr.h"

#include <cstring>

#include "shared/base/lists/sz_list.h"
#include "shared/base/os/diagnostic_log.h"
#include "shared/base/strings/ascii_case.h"

namespace {

constexpr char kMissingData[] = "Missing data";
// Follows the last message as well, so a later Build can append to the same string without adding
// a separator first.
constexpr char kErrorSeparator[] = ", ";

struct LinePrefix {
  const char* text;
  char kind;  // the term kind; for REG, reg, BOOL, SUB and sub the adder decides
};

// Tried in this order on a line that ends in ')'.
constexpr LinePrefix kLinePrefixes[] = {
    {"REG(", kMatchRegSensitive},   {"reg(", kMatchReg},          {"BOOL(", kMatchBool},
    {"WORD(", kMatchWordSensitive}, {"word(", kMatchWord},        {"WILD(", kMatchWildSensitive},
    {"wild(", kMatchWild},          {"SUB(", kMatchSubSensitive}, {"sub(", kMatchSub},
    {"CMP(", kMatchCmpSensitive},   {"cmp(", kMatchCmp},
};

// Compares only as many bytes as the prefix has. A line shorter than the prefix fails at its
// terminating zero in the exact comparison, so no length check is needed before it.
bool LineStartsWith(const char* line, const char* prefix, bool ignoreCase) {
  const int32_t length = static_cast<int32_t>(std::strlen(prefix));
  return ignoreCase ? AsciiStrEqualNoCaseN(line, prefix, length)
                    : std::strncmp(line, prefix, static_cast<size_t>(length)) == 0;
}

void SetError(CStr& errors, const char* text) { errors.AssignCString(text); }

}  // namespace

// --- Building --------------------------------------------------------------------------

int32_t CMatchExpr::Build(char newDefaultKind, const CSZList* lines, CStr& errors) {
  // Stored before the lines are read: AddLine uses it for lines without a prefix, and GetTermKind
  // later answers it for substring entries.
  defaultKind = newDefaultKind;
  if (lines == nullptr || lines->GetCount() == 0) return -2;
  CMatchBoolParser parser;
  int32_t result = 0;
  for (int32_t i = 0; i < lines->GetCount(); ++i) {
    CStr lineError;
    const char* line = lines->GetAt(i);
    // A null entry of the list is treated as an empty line: it reaches an adder through the
    // default kind and is rejected there as missing data.
    const int32_t lineResult = AddLine(line != nullptr ? line : "", parser, lineError);
    if (lineError.GetLength() > 0) {
      errors.Append(lineError.GetTextOrEmpty());
      errors.Append(kErrorSeparator);
    }
    // A rejected line does not stop the loop, and only failures are stored, so a later good line
    // cannot hide one: results 0, -2, 0 give -2 with two terms added.
    if (lineResult != 0) result = lineResult;
  }
  return result;
}

int32_t CMatchExpr::AddLine(const char* line, CBoolExprParser& parser, CStr& errors) {
  const size_t length = std::strlen(line);
  // The closing parenthesis is part of the prefix syntax. "OFF(anything" lacks it, so it is not
  // disabled but becomes an ordinary line.
  if (length > 0 && line[length - 1] == ')') {
    if (LineStartsWith(line, "OFF(", false)) return 0;
    // No line can fit two of these prefixes, so the order of the table does not change the result.
    for (const LinePrefix& prefix : kLinePrefixes) {
      const bool isBool = prefix.kind == kMatchBool;
      if (!LineStartsWith(line, prefix.text, isBool)) continue;
      const size_t prefixLength = std::strlen(prefix.text);
      if (prefixLength > length - 1) continue;  // "BOOL)" is no BOOL( line
      // For "word(cat)" the length is 9 and the prefix 5, which leaves 9 - 1 - 5 = 3 bytes from
      // offset 5: "cat". "REG()" leaves 0 bytes, and the adder rejects the empty text.
      CStr rest(static_cast<int32_t>(length - 1 - prefixLength), line + prefixLength);
      const char* text = rest.GetTextOrEmpty();
      switch (prefix.kind) {
        case kMatchRegSensitive: return AddRegex(text, errors, true);
        case kMatchReg: return AddRegex(text, errors, false);
        case kMatchBool: return AddBoolean(parser, text, errors);
        case kMatchSubSensitive: return AddSubstring(text, true, errors);
        case kMatchSub: return AddSubstring(text, false, errors);
        default: return AddTerm(prefix.kind, text, errors);
      }
    }
  }
  // Tested before the blanks, so " *spam* " is a wildcard that keeps its blanks. The default kind
  // plays no part here.
  if (std::strpbrk(line, "*?") != nullptr) return AddTerm(kMatchWild, line, errors);
  // A line of one blank passes too, since its first and last byte are the same; trimming leaves
  // nothing and AddTerm reports missing data.
  if (length > 0 && line[0] == ' ' && line[length - 1] == ' ') {
    CStr trimmed(line);
    trimmed.Trim();
    return AddTerm(kMatchWord, trimmed.GetData(), errors);
  }
  if (defaultKind == kMatchSubSensitive) return AddSubstring(line, true, errors);
  if (defaultKind == kMatchSub) return AddSubstring(line, false, errors);
  return AddTerm(defaultKind, line, errors);
}

// Stores the term without checking its kind; AddLine sends substring prefixes to AddSubstring
// instead. Each word term added moves the numbers of the regular expressions, boolean terms and
// substring entries up by one, so numbers should be taken after building.
int32_t CMatchExpr::AddTerm(char kind, const char* text, CStr& errors) {
  if (text == nullptr || *text == 0) {
    SetError(errors, kMissingData);
    return -2;
  }
  wordTerms.push_back(std::make_unique<CMatchTerm>(kind, text));
  return 0;
}

int32_t CMatchExpr::AddSubstring(const char* text, bool caseSensitive, CStr& errors) {
  if (text == nullptr || *text == 0) {
    SetError(errors, kMissingData);
    return -2;
  }
  // Created with the first entry; a null pointer means there are no substring entries, and the
  // matching and enumeration methods test for that.
  if (substrings == nullptr) substrings = std::make_unique<CSubstringIndex>();
  substrings->Add(text, caseSensitive);
  return 0;
}

int32_t CMatchExpr::AddRegex(const char* text, CStr& errors, bool caseSensitive) {
  CStr copy(text);
  // A leading ".*" only slows the search down: the search tries every position anyway.
  if (copy.GetLength() >= 2 && std::strncmp(copy.GetData(), ".*", 2) == 0) {
    // The tail is copied into a new string before the assignment, so the old buffer is still whole
    // while it is read. One ".*" is removed: ".*.*a" becomes ".*a".
    copy = CStr(copy.GetData() + 2);
  }
  // Checked after the stripping, so a pattern of just ".*" is rejected like an empty one.
  if (copy.GetLength() == 0) {
    SetError(errors, "REGEXP() expression missing");
    return -2;
  }
  auto expression = std::make_unique<CRegExp>();
  expression->SetCaseSensitive(caseSensitive);
  if (expression->RegComp(copy.GetData()) == nullptr) {
    errors.Format("REGEXP(%s) is an invalid expression", copy.GetData());
    return -2;
  }
  regexTerms.push_back(RegexTerm{std::move(expression), false});
  return 0;
}

int32_t CMatchExpr::AddBoolean(CBoolExprParser& parser, const char* text, CStr& errors) {
  if (text == nullptr || *text == 0) {
    SetError(errors, "BOOL() missing braces");
    return -2;
  }
  auto program = std::make_unique<CBoolExprProgram>();
  // Infix syntax with parentheses, blanks as both separators and no quote character, so an operand
  // ends at the next blank or ')'.
  const int32_t result = parser.Parse(text, program.get(), 0, true, ' ', ' ', 0);
  if (result != 0) {
    // The parser's own code survives only in the message; the caller gets -2 as for other bad
    // lines. The unfinished program is deleted when the function returns.
    errors.Format("BOOL(%s) Error ", text);
    errors.Append(BoolExprErrorText(result));
    return -2;
  }
  program->source.AssignCString(text);
  boolTerms.push_back(std::move(program));
  return 0;
}

// Keeps the default kind, which the next Build replaces.
void CMatchExpr::Clear() {
  regexTerms.clear();
  boolTerms.clear();
  wordTerms.clear();
  substrings.reset();
  scratch.Empty();
}

// --- Matching --------------------------------------------------------------------------

int32_t CMatchExpr::Match(const CStr& text, int32_t* index, CStr* matchedText) {
  // The outputs are reset before anything else, so results 1 and -2 leave -1 and an empty string.
  // For the same reason matchedText must not be the string being searched.
  if (index != nullptr) *index = -1;
  if (matchedText != nullptr) matchedText->Empty();
  if (text.GetLength() == 0) return -2;
  // Every term only reads the text: it is searched where it lies, never copied.
  const int32_t base = WordCount() + RegexCount() + BoolCount();
  // The pointer matched doubles as the found flag: each loop below tests it first, so one hit ends
  // the whole search.
  int32_t number = -1;
  const char* matched = nullptr;

  int32_t key = 0;
  if (substrings != nullptr) {
    matched = substrings->Find(text.GetTextOrEmpty(), nullptr, &key);
    // With two word terms, one regular expression and one boolean term, base is 4, and key 5 is
    // reported as 9.
    if (matched != nullptr) number = base + key;
  }
  for (int32_t i = 0; matched == nullptr && i < WordCount(); ++i) {
    if (MatchTermTest(text, *wordTerms[static_cast<size_t>(i)])) {
      number = i;
      matched = wordTerms[static_cast<size_t>(i)]->text.GetTextOrEmpty();
    }
  }
  for (int32_t i = 0; matched == nullptr && i < RegexCount(); ++i) {
    RegexTerm& term = regexTerms[static_cast<size_t>(i)];
    if (term.expression->RegFind(text.GetTextOrEmpty()) >= 0) {
      number = WordCount() + i;
      matched = term.expression->GetPattern().GetTextOrEmpty();
    } else if (term.expression->WasSearchAborted() && !term.abortLogged) {
      // The flag silences only the log. The term is tried again on later texts, and the loop goes
      // on with the next term now.
      term.abortLogged = true;
      WriteDiagnosticLine(
          "Matching expression: the search for REGEXP(%s) gave up on a text of %d bytes; "
          "such texts are not matched by it",
          term.expression->GetPattern().GetTextOrEmpty(), text.GetLength());
    }
  }
  for (int32_t i = 0; matched == nullptr && i < BoolCount(); ++i) {
    if (boolTerms[static_cast<size_t>(i)]->Evaluate(&text)) {
      number = WordCount() + RegexCount() + i;
      matched = boolTerms[static_cast<size_t>(i)]->source.GetTextOrEmpty();
    }
  }
  if (matched == nullptr) return 1;
  if (index != nullptr) *index = number;
  // This is the text of the term, not the stretch of the input that fitted it.
  if (matchedText != nullptr) matchedText->AssignCString(matched);
  return 0;
}

int32_t CMatchExpr::Match(const char* text, int32_t* index, CStr* matchedText) {
  if (index != nullptr) *index = -1;
  if (matchedText != nullptr) matchedText->Empty();
  if (text == nullptr || *text == 0) return -2;
  // The other stores need a CStr, so one copy is made here and shared by them all.
  if (WordCount() + RegexCount() + BoolCount() > 0) return Match(CStr(text), index, matchedText);
  // Substring entries alone: the zero-terminated text is searched without a copy.
  int32_t key = 0;
  const char* matched = substrings != nullptr ? substrings->Find(text, nullptr, &key) : nullptr;
  if (matched == nullptr) return 1;
  // No base is added because the three other counts are zero on this path, so the key alone equals
  // the number the other overload would give.
  if (index != nullptr) *index = key;
  if (matchedText != nullptr) matchedText->AssignCString(matched);
  return 0;
}

// --- Enumeration -----------------------------------------------------------------------

int32_t CMatchExpr::GetTermCount() const {
  return WordCount() + RegexCount() + BoolCount() +
         (substrings != nullptr ? substrings->GetCount() : 0);
}

// Each subtraction makes the number relative to the next store. With two word terms, one regular
// expression and one boolean term, 3 becomes 1, then 0, which is the boolean term. There is no
// upper limit check for substring entries.
char CMatchExpr::GetTermKind(int32_t number) const {
  if (number < 0) return 0;
  if (number < WordCount()) return static_cast<char>(wordTerms[static_cast<size_t>(number)]->kind);
  number -= WordCount();
  if (number < RegexCount()) return kMatchReg;
  number -= RegexCount();
  if (number < BoolCount()) return kMatchBool;
  return substrings != nullptr ? defaultKind : 0;
}

// Counts substring entries by position, for loops up to GetTermCount. Numbers that come from Match
// hold a key instead and belong to GetTermText. The pointer is into the expression's own data, so
// it must not be kept past Clear.
const char* CMatchExpr::GetTermTextAt(int32_t number) const {
  if (number < 0) return nullptr;
  if (number < WordCount()) return wordTerms[static_cast<size_t>(number)]->text.GetData();
  number -= WordCount();
  if (number < RegexCount()) {
    return regexTerms[static_cast<size_t>(number)].expression->GetPattern().GetData();
  }
  number -= RegexCount();
  if (number < BoolCount()) return boolTerms[static_cast<size_t>(number)]->source.GetData();
  number -= BoolCount();
  return substrings != nullptr ? substrings->GetAt(number) : nullptr;
}

int32_t CMatchExpr::GetTermText(int32_t number, CStr& out) const {
  out.Empty();
  if (number < 0) return -2;
  const int32_t base = WordCount() + RegexCount() + BoolCount();
  // Below base, positions and match numbers are the same, so the enumeration method can answer;
  // above it the rest is a key.
  const char* text = number < base ? GetTermTextAt(number)
                     : substrings != nullptr ? substrings->GetByKey(number - base)
                                             : nullptr;
  if (text == nullptr) return -2;
  out.AssignCString(text);
  return 0;
}

int32_t CMatchExpr::GetTermDisplayText(int32_t number, CStr& out) const {
  if (GetTermText(number, out) != 0) return -2;
  // Format writes into out, so its argument has to come from a separate copy.
  CStr text(out);
  if (number < WordCount()) {
    const char kind = static_cast<char>(wordTerms[static_cast<size_t>(number)]->kind);
    // strchr also finds the terminating zero of its string, so kind 0 needs its own test.
    const bool known = std::strchr(":;#*-_=~", kind) != nullptr && kind != 0;
    out.Format("%s(%s)", known ? GetMatchKindName(kind) : "???", text.GetTextOrEmpty());
  } else if (number < WordCount() + RegexCount()) {
    const bool sensitive =
        regexTerms[static_cast<size_t>(number - WordCount())].expression->IsCaseSensitive();
    out.Format("%s(%s)", sensitive ? "REG" : "reg", text.GetTextOrEmpty());
  } else if (number < WordCount() + RegexCount() + BoolCount()) {
    out.Format("BOOL(%s)", text.GetTextOrEmpty());
  }
  // A substring entry reaches this point with its bare text and no prefix.
  return 0;
}

std::unique_ptr<CSZList> CMatchExpr::ToLines() const {
  const int32_t count = GetTermCount();
  if (count == 0) return nullptr;
  auto lines = std::make_unique<CSZList>(count);
  for (int32_t number = 0; number < count; ++number) {
    CStr line;
    const char* text = GetTermTextAt(number);
    line.Format("%s(%s)", GetMatchKindName(GetTermKind(number)), text != nullptr ? text : "");
    lines->Add(line.GetTextOrEmpty());
  }
  return lines;
}

// Appends to what out already holds and puts the separator after the last term too: "w|x|abc|".
void CMatchExpr::JoinTerms(CStr& out, const char* separator) const {
  for (int32_t number = 0; number < GetTermCount(); ++number) {
    const char* text = GetTermTextAt(number);
    if (text != nullptr) out.Append(text);
    if (separator != nullptr) out.Append(separator);
  }
}

// An estimate from string sizes and fixed amounts per term; for a regular expression only the
// pattern text is counted.
int64_t CMatchExpr::GetMemoryUsage() const {
  int64_t bytes = 40;
  for (const auto& term : wordTerms) {
    bytes += term->text.GetLength() + term->secondText.GetLength() + 28;
  }
  for (const RegexTerm& term : regexTerms) bytes += term.expression->GetPattern().GetCapacity();
  for (const auto& program : boolTerms) bytes += program->source.GetCapacity() + 76;
  if (substrings != nullptr) bytes += substrings->GetMemoryUsage();
  return bytes + scratch.GetCapacity();
}

int32_t TestMatchExpr(const char* line, const char* text) {
  const char* lines[] = {"someutterrubbishthatwontmatch", line != nullptr ? line : "",
                         "moreutterrubbishthatwontmatch"};
  CSZList list(3, lines);
  CMatchExpr expression;
  CStr errors;
  const int32_t built = expression.Build(kMatchSub, &list, errors);
  // A null or empty line is rejected by Build and ends here with -2, the same value Match gives
  // for an empty text.
  if (built != 0) return built;
  int32_t index = -1;
  return expression.Match(text, &index, nullptr);
}
