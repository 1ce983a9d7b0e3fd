// Tests of matching expressions: every line prefix against an outside oracle (grep -F for
// word and substring terms, fnmatch for wildcards, Python's re for regular expressions),
// BOOL( expressions against a small Python evaluator of the same language, the line
// syntax's edge cases and error texts, term numbering, and the log line of a regular
// expression that gave up.
#include "shared/base/match_expr/match_expr.h"

#include <fnmatch.h>
#include <strings.h>

#include <cctype>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "shared/base/lists/sz_list.h"
#include "shared/base/match_expr/substring_index.h"
#include "shared/base/os/diagnostic_log.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

struct Built {
  // Held by pointer because CMatchExpr cannot be copied, while Built has to be returned by value.
  std::unique_ptr<CMatchExpr> expression = std::make_unique<CMatchExpr>();
  int32_t result = 0;
  CStr errors;
};

// The pointers borrow from the strings in lines, which outlive the call. The list itself is gone
// when the function returns, so matching afterwards must not depend on it.
Built Build(char defaultKind, const std::vector<std::string>& lines) {
  std::vector<const char*> pointers;
  for (const std::string& line : lines) pointers.push_back(line.c_str());
  CSZList list(static_cast<int32_t>(pointers.size()), pointers.data());
  Built built;
  built.result = built.expression->Build(defaultKind, &list, built.errors);
  return built;
}

// 0 when the one line matches the text, 1 when not.
int32_t MatchOne(const std::string& line, const std::string& text, char defaultKind = '_') {
  Built built = Build(defaultKind, {line});
  // A failed build is reported but does not stop the helper, so the match result that follows may
  // come from an expression without terms.
  EXPECT_EQ(built.result, 0) << line << ": " << built.errors.GetTextOrEmpty();
  int32_t index = -1;
  // Most callers compare this with 0, which counts both 1 and the -2 of an empty text as no match.
  return built.expression->Match(text.c_str(), &index, nullptr);
}

// Within single quotes the shell takes each character literally except the quote itself, which is
// closed, escaped and reopened: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// grep's answers for (options, pattern, one line of text) queries, asked in one shell
// run: true where it finds the pattern.
std::vector<bool> GrepFinds(
    const std::vector<std::tuple<std::string, std::string, std::string>>& queries) {
  std::string script;
  for (const auto& [options, pattern, text] : queries) {
    // The text is an argument of printf, not its format, so a '%' in it stays as it is. With -e a
    // pattern that begins with '-' is not read as an option. The status echoed is that of grep,
    // the last command of the pipe: 0 when found.
    script += "printf '%s\\n' " + ShellQuote(text) + " | grep -q " + options + " -e " +
              ShellQuote(pattern) + "; echo $?\n";
  }
  // The script already holds quoted texts and is quoted once more as a whole, so the outer shell
  // hands it unchanged to the inner one.
  std::string output = RunCommand("sh -c " + ShellQuote(script));
  std::vector<bool> answers;
  // Each answer takes two bytes, a digit and a line feed: "0\n1\n" gives true, false. A status of
  // 2, grep's error, would count as not found, or shift nothing since it is one digit too.
  for (size_t i = 0; i + 1 < output.size(); i += 2) answers.push_back(output[i] == '0');
  EXPECT_EQ(output.size(), 2 * queries.size()) << "grep gave: " << output;
  // Missing answers are filled with false, so a caller that indexes by query number stays in range
  // after the failure above.
  answers.resize(queries.size());
  return answers;
}

// --- Each prefix against an outside oracle ---------------------------------------------

struct OracleCase {
  // The bare word or pattern; each test puts its own prefix and parentheses around it.
  const char* term;
  const char* text;
};

// Texts keep to what both sides call a word: letters, digits and underscore inside words,
// blanks and punctuation between them (grep has no rule for '-', '<', '>' or '&').
const OracleCase kWordAndSubstringCases[] = {
    {"cat", "a cat."},           {"cat", "cats"},           {"cat", "concat"},
    {"Cat", "(Cat)"},            {"cat", "a CAT!"},         {"cat", "cats cat"},
    {"free money", "get FREE money now"}, {"free money", "freemoney"}, {"a_b", "x a_b y"},
    {"a_b", "xa_b"},             {"42", "room 42, floor 1"}, {"42", "4242"},
    {"viagra", "Buy VIAGRA now"}, {"Viagra", "buy viagra"},  {"x", "x"},
};

TEST(MatchExprOracleTest, WordAndSubstringTermsAgreeWithGrep) {
  // Each line form with the grep options that state the same test.
  struct Form {
    std::string prefix;
    std::string suffix;
    // The default kind often contradicts the prefix: "sub(" runs under '-' and "SUB(" under '_',
    // so a prefix that lost to the default would give a wrong answer. The form with blanks runs
    // under '-' and must still ignore case.
    char defaultKind;
    const char* grepOptions;
  };
  const Form forms[] = {
      {"word(", ")", '_', "-F -w -i"}, {"WORD(", ")", '_', "-F -w"}, {" ", " ", '-', "-F -w -i"},
      {"sub(", ")", '-', "-F -i"},     {"SUB(", ")", '_', "-F"},     {"", "", '_', "-F -i"},
      {"", "", '-', "-F"},
  };
  std::vector<std::tuple<std::string, std::string, std::string>> queries;
  for (const OracleCase& c : kWordAndSubstringCases) {
    // 15 cases in 7 forms make 105 queries, all answered in one shell run.
    for (const Form& form : forms) queries.emplace_back(form.grepOptions, c.term, c.text);
  }
  const std::vector<bool> expected = GrepFinds(queries);
  // The answers carry no label, so these loops must run in the same order as those that filled
  // queries.
  size_t query = 0;
  for (const OracleCase& c : kWordAndSubstringCases) {
    for (const Form& form : forms) {
      const std::string line = form.prefix + c.term + form.suffix;
      // For "cat" in "cats cat" a word term has to go on after the first, failed place and find
      // the second.
      EXPECT_EQ(MatchOne(line, c.text, form.defaultKind) == 0, expected[query++])
          << line << " in " << c.text << " (default '" << form.defaultKind << "')";
    }
  }
}

// fnmatch compares the whole text, as wild terms do: "cheap*" fits "cheaper" but "*cheap" does
// not. The patterns hold no '[' or backslash, which fnmatch would treat specially.
TEST(MatchExprOracleTest, WildcardAndEqualityTermsAgreeWithFnmatchAndStrcmp) {
  const OracleCase cases[] = {
      {"*cheap*", "So CHEAP today"}, {"*cheap*", "so cheap"},  {"cheap*", "cheaper"},
      {"*cheap", "cheaper"},         {"a?c", "abc"},           {"a?c", "ABC"},
      {"a?c", "abbc"},               {"*@example.com", "joe@EXAMPLE.com"},
      {"*x*y*z*", "..X..Y..Z.."},    {"hello", "HELLO"},       {"hello", "hello world"},
      {"*", ""},
  };
  for (const OracleCase& c : cases) {
    SCOPED_TRACE(std::string(c.term) + " against " + c.text);
    const std::string term = c.term;
    // fnmatch would accept the empty text for "*", while Match refuses it before looking at a
    // term, so the two cannot be compared here.
    if (*c.text == 0) continue;  // an empty text matches nothing (-2)
    const bool folded = fnmatch(c.term, c.text, FNM_CASEFOLD) == 0;
    const bool exact = fnmatch(c.term, c.text, 0) == 0;
    EXPECT_EQ(MatchOne("wild(" + term + ")", c.text) == 0, folded);
    EXPECT_EQ(MatchOne("WILD(" + term + ")", c.text) == 0, exact);
    if (term.find_first_of("*?") != std::string::npos) {
      // Run with the case-sensitive default '-', to show that a wildcard line without a prefix
      // ignores case regardless.
      EXPECT_EQ(MatchOne(term, c.text, '-') == 0, folded);  // a plain wildcard line
    }
    // In an equality term '*' and '?' are plain characters, so "*cheap*" equals only a text that
    // holds the asterisks themselves.
    EXPECT_EQ(MatchOne("cmp(" + term + ")", c.text) == 0, strcasecmp(c.term, c.text) == 0);
    EXPECT_EQ(MatchOne("CMP(" + term + ")", c.text) == 0, term == c.text);
  }
}

// Python's re where the two dialects agree (no class escapes, no {m,n}, no look-around).
TEST(MatchExprOracleTest, RegularExpressionTermsAgreeWithPythonRe) {
  const OracleCase cases[] = {
      {"v[jl1]agra", "buy v1agra now"},  {"v[jl1]agra", "buy V1AGRA now"},
      {"v[jl1]agra", "buy vIagra"},      {"^abc", "abcdef"},
      {"^abc", "xabc"},                  {"abc$", "xxabc"},
      {"(ab)+c", "xxababcx"},            {"a|b", "ccc"},
      {"[0-9]+\\.[0-9]+", "version 3.14"}, {"[^a-z ]", "only lower case"},
      {"http://[0-9]+.[0-9]+", "see http://10.0.0.1/"}, {"colou?r", "COLOR"},
  };
  ScopedTestFolder folder;
  // Stops the test here, since the script and its input have to be written into this folder.
  ASSERT_TRUE(folder.IsValid());
  std::string input;
  // One case per line with a tab between pattern and text, so neither may contain a tab or a line
  // feed.
  for (const OracleCase& c : cases) input += std::string(c.term) + "\t" + c.text + "\n";
  ASSERT_TRUE(WriteTestFile(folder.Join("cases"), input));
  ASSERT_TRUE(WriteTestFile(folder.Join("check.py"),
                            "import re, sys\n"
                            "for line in open(sys.argv[1]):\n"
                            "    pattern, text = line.rstrip('\\n').split('\\t')\n"
                            "    exact = re.search(pattern, text) is not None\n"
                            "    folded = re.search(pattern, text, re.I) is not None\n"
                            "    print(int(exact), int(folded))\n"));
  // Python prints one line per case, such as "0 1" for "colou?r" on "COLOR": no exact match, but
  // one when case is ignored.
  std::string output = RunCommand("python3 " + folder.Join("check.py") + " " + folder.Join("cases"));
  std::vector<std::string> answers;
  // Takes only lines that end in a line feed; an unfinished last line is left out, and the count
  // check below then fails.
  for (size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    answers.push_back(output.substr(start, end - start));
  }
  ASSERT_EQ(answers.size(), std::size(cases)) << "python3 gave: " << output;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const OracleCase& c = cases[i];
    SCOPED_TRACE(std::string(c.term) + " in " + c.text);
    // Byte 0 is the exact answer, byte 1 the blank and byte 2 the answer with case ignored.
    const bool exact = answers[i][0] == '1';
    EXPECT_EQ(MatchOne(std::string("REG(") + c.term + ")", c.text) == 0, exact);
    // Classes stay exact in this dialect's case-insensitive mode; compare only where
    // the pattern's letters are all outside classes.
    if (std::string(c.term).find('[') == std::string::npos) {
      // Six cases get this far, those whose pattern has no bracket.
      const bool folded = answers[i][2] == '1';
      EXPECT_EQ(MatchOne(std::string("reg(") + c.term + ")", c.text) == 0, folded);
    }
  }
}

// --- BOOL( against a Python evaluator of the same language ------------------------------

TEST(MatchExprOracleTest, BooleanExpressionsAgreeWithPython) {
  struct BoolCase {
    const char* expression;
    const char* text;
  };
  // Traced by the left-to-right rule, "*a* OR *b* AND *c*" on "b" is (0 OR 1) AND 0 = 0, and on
  // "bc" (0 OR 1) AND 1 = 1. "x" on "xx" fails because a bare token without wildcards must equal
  // the whole text. "WILD *A*" fits "xax" because the name is found ignoring case and "wild" comes
  // first in the table; the symbol '#' selects the case-sensitive kind.
  const BoolCase cases[] = {
      {"*a* AND *b*", "xaybx"},
      {"*a* AND *b*", "xax"},
      {"*a* OR *b* AND *c*", "b"},
      {"*a* OR *b* AND *c*", "bc"},
      {"( *a* OR *b* ) AND *c*", "ac"},
      {"*a* OR ( *b* AND *c* )", "a"},
      {"wild *a* AND NOT wild *b*", "a"},
      {"wild *a* AND NOT wild *b*", "ab"},
      {"NOT ( *a* OR *b* )", "xb"},
      {"NOT (*a* OR *b*)", "xyz"},
      {"x", "x"},
      {"x", "xx"},
      {"a and b", "a"},
      {"*a* And *b*", "ab"},
      {"WILD *A*", "xax"},
      {"# *A*", "xax"},
      {"# *A*", "xAx"},
      {"sub cheap OR word free", "so CHEAP"},
      {"SUB cheap OR word free", "so CHEAP"},
      {"- cheap OR : Free", "it is Free!"},
      {"word free AND NOT sub money", "free stuff"},
      {"cmp hello", "HELLO"},
      {"= hello", "HELLO"},
      {"reg v[i1]agra AND NOT *spam*", "cheap v1agra"},
      {"NOT NOT *a*", "a"},
      {"( ( *a* ) )", "a"},
      {"*a* OR *b* OR *c* AND NOT *d*", "cd"},
      {"BOOL x AND *y*", "y"},
  };
  ScopedTestFolder folder;
  ASSERT_TRUE(folder.IsValid());
  // The expressions contain blanks, so a tab separates them from the text.
  std::string input;
  for (const BoolCase& c : cases) input += std::string(c.expression) + "\t" + c.text + "\n";
  ASSERT_TRUE(WriteTestFile(folder.Join("cases"), input));
  // An evaluator written from the language's rules, not from our code: keywords found
  // ignoring case in table order, no precedence (left to right in each group), NOT on
  // the operand or group that follows, bare tokens as wildcard or exact operands.
  ASSERT_TRUE(WriteTestFile(folder.Join("eval.py"), R"PY(
import fnmatch, re, sys
TABLE = [("AND", "&"), ("OR", "|"), ("NOT", "!"), ("cmp", "~"), ("~", "~"), ("CMP", "="),
         ("=", "="), ("sub", "_"), ("_", "_"), ("SUB", "-"), ("-", "-"), ("word", ";"),
         (";", ";"), ("WORD", ":"), (":", ":"), ("wild", "*"), ("*", "*"), ("WILD", "#"),
         ("#", "#"), ("REG", "R"), ("R", "R"), ("reg", "r"), ("r", "r"), ("BOOL", "%"),
         ("%", "%")]
SEPARATORS = set(" \r\n\t.?!\"'`$;:,%^*+=@~#/|\\(){}[]") | {"\x92", "\xa3", "\x80", "\xac"}
def keyword(token):
    for name, kind in TABLE:
        if name.lower() == token.lower():
            return kind
    return None
def word_in(word, text, fold):
    if fold:
        word, text = word.lower(), text.lower()
    start = text.find(word)
    while start >= 0:
        end = start + len(word)
        if (start == 0 or text[start - 1] in SEPARATORS) and (end == len(text) or text[end] in SEPARATORS):
            return True
        start = text.find(word, start + 1)
    return False
def test(kind, arg, text):
    if kind == "*": return fnmatch.fnmatchcase(text.lower(), arg.lower())
    if kind == "#": return fnmatch.fnmatchcase(text, arg)
    if kind == "_": return arg.lower() in text.lower()
    if kind == "-": return arg in text
    if kind == ";": return word_in(arg, text, True)
    if kind == ":": return word_in(arg, text, False)
    if kind == "~": return arg.lower() == text.lower()
    if kind == "=": return arg == text
    if kind in "Rr": return re.search(arg, text) is not None
    return True
def evaluate(tokens, text):
    position = 0
    def operand():
        nonlocal position
        negate = False
        while keyword(tokens[position]) == "!":
            negate, position = not negate, position + 1
        token = tokens[position]
        position += 1
        if token == "(":
            value = sequence()
            position += 1  # the ")"
        else:
            kind = keyword(token)
            if kind is None:
                value = test("*" if ("*" in token or "?" in token) else "=", token, text)
            else:
                value = test(kind, tokens[position], text)
                position += 1
        return value != negate
    def sequence():
        nonlocal position
        value = operand()
        while position < len(tokens) and tokens[position] != ")":
            operator = keyword(tokens[position])
            position += 1
            right = operand()
            value = (value and right) if operator == "&" else (value or right)
        return value
    return sequence()
for line in open(sys.argv[1]):
    expression, text = line.rstrip("\n").split("\t")
    print(int(evaluate(re.findall(r"\(|\)|[^\s()]+", expression), text)))
)PY"));
  // The script splits parentheses off as tokens of their own, so "(*a*" and "( *a*" read the same.
  // It prints one digit per case.
  std::string output = RunCommand("python3 " + folder.Join("eval.py") + " " + folder.Join("cases"));
  // Two bytes per case, a digit and a line feed, so 28 cases give 56. The check must stop the
  // test, as the loop indexes the output directly.
  ASSERT_EQ(output.size(), 2 * std::size(cases)) << "python3 gave: " << output;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(std::string(cases[i].expression) + " on " + cases[i].text);
    // The digit of case i is at byte 2 * i; the odd bytes are the line feeds.
    EXPECT_EQ(MatchOne(std::string("BOOL(") + cases[i].expression + ")", cases[i].text) == 0,
              output[2 * i] == '1');
  }
}

// --- Line syntax, errors and numbering -------------------------------------------------

TEST(MatchExprTest, LineSyntaxEdgeCases) {
  // Holds the full result code, so a rejected text (-2) cannot pass for a plain miss (1).
  struct Case {
    const char* line;
    char defaultKind;
    const char* text;
    int32_t expected;
  };
  // "a-Cat" fails for WORD(Cat) because '-' does not end a word. "Word(x)" matches no prefix, so
  // the whole line, parentheses included, is searched for as a substring. "bool(*x*)" works in
  // lower case because BOOL( alone is compared ignoring case.
  const Case cases[] = {
      {"viagra", '_', "Buy VIAGRA now", 0},   {"viagra", '-', "Buy VIAGRA now", 1},
      {"WORD(Cat)", '_', "a Cat.", 0},         {"WORD(Cat)", '_', "(Cat)", 0},
      {"WORD(Cat)", '_', "Cats", 1},           {"WORD(Cat)", '_', "a-Cat", 1},
      {"word(cat)", '_', "a CAT!", 0},         {"wild(*cheap*)", '_', "So CHEAP today", 0},
      {"*cheap*", '-', "So CHEAP today", 0},   {"WILD(*cheap*)", '_', "So CHEAP today", 1},
      {"cmp(hello)", '_', "HELLO", 0},         {"cmp(hello)", '_', "hello world", 1},
      {"CMP(hello)", '_', "hello", 0},         {"CMP(hello)", '_', "HELLO", 1},
      {"OFF(anything", '_', "xOFF(anything", 0}, {"Word(x)", '-', "a Word(x) b", 0},
      {"Word(x)", '-', "a word(x) b", 1},      {" spam ", '-', "no SPAM here", 0},
      {" spam ", '-', "spammer", 1},           {"bool(*x*)", '-', "yxy", 0},
      {"REG(.*abc)", '-', "xxabc", 0},         {"sub(Viagra)", '-', "VIAGRA", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchOne(c.line, c.text, c.defaultKind), c.expected)
        << c.line << " on " << c.text << " (default '" << c.defaultKind << "')";
  }
}

TEST(MatchExprTest, RejectedLinesReportTheirErrorAndLeaveTheOthers) {
  struct Case {
    const char* line;
    const char* error;
  };
  // The last ')' of a line closes the prefix, so "BOOL(( *a*)" passes "( *a*" to the parser, which
  // is one parenthesis short. "REG(.*)" counts as empty once its leading ".*" is gone. Each
  // message ends in the separator that Build appends.
  const Case cases[] = {
      {"", "Missing data, "},
      {"REG()", "REGEXP() expression missing, "},
      {"REG(.*)", "REGEXP() expression missing, "},
      {"REG(a[)", "REGEXP(a[) is an invalid expression, "},
      {"BOOL()", "BOOL() missing braces, "},
      {"BOOL(*a* AND)", "BOOL(*a* AND) Error missing operand, "},
      {"BOOL(( *a*)", "BOOL(( *a*) Error mismmatched brace, "},
      {"BOOL(AND *a*)", "BOOL(AND *a*) Error missing operand, "},
      {"BOOL(NOT OR *a*)", "BOOL(NOT OR *a*) Error missing operand, "},
      {"BOOL(*a* *b*)", "BOOL(*a* *b*) Error missing operator, "},
      {"BOOL(*a* ( *b* ))", "BOOL(*a* ( *b* )) Error missing operator, "},
      {"BOOL(( ) OR *a*)", "BOOL(( ) OR *a*) Error missing operand, "},
      {"wild()", "Missing data, "},
  };
  for (const Case& c : cases) {
    // The bad line stands between two good ones: two terms and a hit on "last" show that building
    // went on after the rejection.
    Built built = Build('_', {"first", c.line, "last"});
    EXPECT_EQ(built.result, -2) << c.line;
    EXPECT_STREQ(built.errors.GetTextOrEmpty(), c.error) << c.line;
    EXPECT_EQ(built.expression->GetTermCount(), 2) << c.line;
    // Both outputs are optional; null pointers are passed here.
    EXPECT_EQ(built.expression->Match("the last one", nullptr, nullptr), 0) << c.line;
  }
  // A disabled line is no error: the result is 0 and nothing is stored, unlike a rejected line.
  Built off = Build('_', {"OFF(anything)"});
  EXPECT_EQ(off.result, 0);
  EXPECT_EQ(off.errors.GetLength(), 0);
  EXPECT_EQ(off.expression->GetTermCount(), 0);
  CStr errors;
  CMatchExpr empty;
  // A missing list is refused like an empty one.
  EXPECT_EQ(empty.Build('_', nullptr, errors), -2);
}

TEST(MatchExprTest, MatchesNameTheirTermByNumberAndText) {
  // The lines mix the kinds on purpose, because numbers follow the stores and not the lines:
  // "cmp(exact)" is written last but becomes word term 1.
  Built built = Build('_', {"WORD(Cat)", "reg(x+y)", "BOOL(*q* AND *r*)", "Sub", "SUB(Sub)",
                            "abc", "cmp(exact)"});
  ASSERT_EQ(built.result, 0) << built.errors.GetTextOrEmpty();
  CMatchExpr& expression = *built.expression;
  // Word terms 0-1, the regular expression 2, the boolean term 3, then the substrings.
  EXPECT_EQ(expression.GetTermCount(), 7);
  EXPECT_EQ(expression.GetTermKind(0), ':');
  EXPECT_EQ(expression.GetTermKind(1), '~');
  EXPECT_EQ(expression.GetTermKind(2), 'r');
  EXPECT_EQ(expression.GetTermKind(3), '%');
  EXPECT_EQ(expression.GetTermKind(4), '_');
  // A number past the end still answers the default kind, since the substring part has no upper
  // check.
  EXPECT_EQ(expression.GetTermKind(99), '_');

  int32_t index = -1;
  CStr matched;
  EXPECT_EQ(expression.Match("a Cat", &index, &matched), 0);
  EXPECT_EQ(index, 0);
  EXPECT_STREQ(matched.GetTextOrEmpty(), "Cat");
  EXPECT_EQ(expression.Match("xxxy", &index, &matched), 0);
  // Two word terms come before the regular expressions, so the first of these is 2 + 0.
  EXPECT_EQ(index, 2);
  EXPECT_STREQ(matched.GetTextOrEmpty(), "x+y");
  EXPECT_EQ(expression.Match("rq", &index, &matched), 0);
  // 2 word terms + 1 regular expression + 0 = 3. The text is "rq" to show that the order of the
  // operands does not matter.
  EXPECT_EQ(index, 3);
  EXPECT_STREQ(matched.GetTextOrEmpty(), "*q* AND *r*");
  // A substring hit is named by its key, which GetTermText turns back into the entry;
  // the case-sensitive entry wins over the case-insensitive one at the same place.
  EXPECT_EQ(expression.Match("a Sub", &index, &matched), 0);
  // Only the lower limit is checked, because a key need not be the position of the entry.
  EXPECT_GE(index, 4);
  EXPECT_STREQ(matched.GetTextOrEmpty(), "Sub");
  CStr text;
  EXPECT_EQ(expression.GetTermText(index, text), 0);
  EXPECT_STREQ(text.GetTextOrEmpty(), "Sub");
  // The hit ignores case and the name returned is the stored entry, not the "ABC" of the text.
  EXPECT_EQ(expression.Match("x ABC y", &index, &matched), 0);
  EXPECT_EQ(expression.GetTermText(index, text), 0);
  EXPECT_STREQ(text.GetTextOrEmpty(), "abc");
  // "SUB(Sub)" does not fit the small s, so the line "Sub" wins. It was added under '_' and is
  // stored in lower case, hence "sub".
  EXPECT_EQ(expression.Match("a sub", &index, &matched), 0);
  EXPECT_EQ(expression.GetTermText(index, text), 0);
  EXPECT_STREQ(text.GetTextOrEmpty(), "sub");

  EXPECT_EQ(expression.Match("nothing here", &index, &matched), 1);
  // The outputs still held the previous hit, so this shows that a miss clears them.
  EXPECT_EQ(index, -1);
  EXPECT_EQ(matched.GetLength(), 0);
  EXPECT_EQ(expression.Match("", &index, &matched), -2);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(expression.Match(static_cast<const char*>(nullptr), &index, nullptr), -2);
  EXPECT_EQ(expression.GetTermText(-1, text), -2);
  // Once the base of 4 is taken off, the remaining key belongs to no entry, and the answer must be
  // -2 rather than some other text.
  EXPECT_EQ(expression.GetTermText(4 + (5 << 16) + 'S', text), -2);

  CStr display;
  EXPECT_EQ(expression.GetTermDisplayText(0, display), 0);
  // The display text has the form of a configuration line, with the prefix spelled for the term's
  // own case rule.
  EXPECT_STREQ(display.GetTextOrEmpty(), "WORD(Cat)");
  EXPECT_EQ(expression.GetTermDisplayText(2, display), 0);
  EXPECT_STREQ(display.GetTextOrEmpty(), "reg(x+y)");
  EXPECT_EQ(expression.GetTermDisplayText(3, display), 0);
  EXPECT_STREQ(display.GetTextOrEmpty(), "BOOL(*q* AND *r*)");
}

TEST(MatchExprTest, ToLinesRendersEveryTerm) {
  // Written as regular expression, substring, word, and expected back as word, regular expression,
  // substring: the lines come out in number order.
  Built built = Build('_', {"REG(x)", "ABC", "word(w)"});
  ASSERT_EQ(built.result, 0);
  std::unique_ptr<CSZList> lines = built.expression->ToLines();
  ASSERT_NE(lines, nullptr);
  ASSERT_EQ(lines->GetCount(), 3);
  EXPECT_STREQ(lines->GetAt(0), "word(w)");
  EXPECT_STREQ(lines->GetAt(1), "reg(x)");
  // "ABC" was added under '_', which ignores case, so the entry comes back in lower case.
  EXPECT_STREQ(lines->GetAt(2), "sub(abc)");
  CStr joined;
  built.expression->JoinTerms(joined, "|");
  // The separator also follows the last term.
  EXPECT_STREQ(joined.GetTextOrEmpty(), "w|x|abc|");
  // 40 is the fixed start of the estimate, so anything above it comes from the terms.
  EXPECT_GT(built.expression->GetMemoryUsage(), 40);
  built.expression->Clear();
  // After Clear the term count is 0, and the result is null rather than an empty list.
  EXPECT_EQ(built.expression->ToLines(), nullptr);
  EXPECT_STREQ(GetMatchExprKindName("OFF(x)", '_'), "disabled");
  // The name is expected without a closing parenthesis, whereas Build takes a prefix only on a
  // line that ends in ')'.
  EXPECT_STREQ(GetMatchExprKindName("bool(x", '_'), "BOOL");
  EXPECT_STREQ(GetMatchExprKindName("a*b", '_'), "wild");
  EXPECT_STREQ(GetMatchExprKindName(" a ", '_'), "word");
  EXPECT_STREQ(GetMatchExprKindName("plain", '-'), "SUB");
  EXPECT_EQ(GetMatchKindFromWord("REGx", '_'), 'R');
  EXPECT_EQ(GetMatchKindFromWord("bool", '_'), '%');
  // The mixed-case "Word" names no kind, so the default passed in is returned.
  EXPECT_EQ(GetMatchKindFromWord("Word", '_'), '_');
  EXPECT_EQ(TestMatchExpr("needle", "a NEEDLE in hay"), 0);
}

// The index's answer against the rule written out plainly: leftmost position first, then
// case-sensitive before case-insensitive entries, then insertion order.
TEST(SubstringIndexTest, FindAgreesWithAPlainScan) {
  // A fixed seed, so a failure can be repeated with the same entries and texts.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> letter(0, 3);
  std::uniform_int_distribution<int> length(1, 3);
  // Four letters and entries of one to three characters make duplicates, overlaps and pairs that
  // differ only in case frequent, which is where the order of preference matters.
  auto randomText = [&](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "abAB"[letter(random)];
    return text;
  };
  for (int round = 0; round < 200; ++round) {
    CSubstringIndex index;
    std::vector<std::pair<std::string, bool>> entries;
    for (int i = 0; i < 12; ++i) {
      entries.emplace_back(randomText(length(random)), letter(random) < 2);
      index.Add(entries.back().first.c_str(), entries.back().second);
    }
    const std::string text = randomText(10);
    // Cannot be mistaken for an entry, since those consist of a, b, A and B only.
    std::string expected = "(none)";
    // The nesting of the loops is the rule itself: position outermost, then case-sensitive before
    // case-insensitive, then insertion order. The first hit blocks later ones at each level.
    for (size_t at = 0; at < text.size() && expected == "(none)"; ++at) {
      for (bool sensitive : {true, false}) {
        for (const auto& [entry, entrySensitive] : entries) {
          if (entrySensitive != sensitive || expected != "(none)") continue;
          std::string stored = entry;
          // Near the end of the text the piece is shorter than the entry and so cannot equal it.
          std::string here = text.substr(at, entry.size());
          if (!sensitive) {
            // Entries that ignore case are expected back in lower case, so the folded copy is both
            // compared and kept as the answer.
            for (char& c : stored) c = static_cast<char>(std::tolower(c));
            for (char& c : here) c = static_cast<char>(std::tolower(c));
          }
          if (here == stored) expected = stored;
        }
      }
    }
    int32_t key = 0;
    const char* found = index.Find(text.c_str(), nullptr, &key);
    EXPECT_EQ(found != nullptr ? std::string(found) : "(none)", expected) << text;
    if (found != nullptr) {
      // Compares the pointers, not the characters: the key must lead back to the very string that
      // Find returned.
      EXPECT_EQ(index.GetByKey(key), found);
    }
  }
}

// An entry added after a search is found by the next one, in either case and at the
// text's last byte.
TEST(SubstringIndexTest, AnEntryAddedAfterASearchIsFound) {
  CSubstringIndex index;
  index.Add("offer code", false);
  // This search has to come before the next two Add calls; without it the test would not show that
  // an index already searched takes new entries.
  EXPECT_EQ(index.Find("plain text ends in Z", nullptr, nullptr), nullptr);
  index.Add("dS", false);
  index.Add("Z", true);
  int32_t position = -1;
  EXPECT_STREQ(index.Find("plain text in Z", &position, nullptr), "Z");
  // The text is 15 bytes long, so 14 is its last byte.
  EXPECT_EQ(position, 14);
  EXPECT_STREQ(index.Find("plain text enDs in Z", &position, nullptr), "ds");
  // "Ds" begins at byte 13 and "Z" stands at 19; the leftmost hit wins although the other entry is
  // case-sensitive. The result is the lower-case form of "dS".
  EXPECT_EQ(position, 13);
}

// A long text that makes a regular expression give up does not match it, and says so in
// the log once per term.
std::vector<std::string> loggedLines;
// The log takes a plain function, so the lines go to a variable outside the test; each is copied
// into a string of its own.
void CollectLine(const char* line) { loggedLines.push_back(line); }

TEST(MatchExprTest, ARegularExpressionThatGivesUpIsLoggedOnce) {
  // A run of a's can be split into "a" and "aa" in very many ways, and each needs a 'c' after it.
  // The second alternative asks for 6000 q's in a row, which the text does not have.
  std::string pattern = "(a|aa)+c|";
  for (int i = 0; i < 6000; ++i) pattern += "[q]";
  Built built = Build('_', {"REG(" + pattern + ")", "sub(needle)"});
  ASSERT_EQ(built.result, 0) << built.errors.GetTextOrEmpty();
  // The only 'c' stands before the a's, so the pattern cannot match. The length is 1 + 12000 + 1 =
  // 12002 bytes, the number expected in the log line.
  const std::string text = "c" + std::string(12000, 'a') + "b";
  loggedLines.clear();
  SetDiagnosticLogSink(CollectLine);
  int32_t index = -1;
  EXPECT_EQ(built.expression->Match(text.c_str(), &index, nullptr), 1);
  // The second search gives up as well, but the term's flag is already set and no second line is
  // written.
  EXPECT_EQ(built.expression->Match(text.c_str(), &index, nullptr), 1);
  // The substring index is tried before the regular expressions, so "needle" is found without
  // running the costly pattern.
  EXPECT_EQ(built.expression->Match((text + " needle").c_str(), &index, nullptr), 0);
  // The sink is removed before the assertion below, which may leave the test early and would
  // otherwise keep it installed for later tests.
  SetDiagnosticLogSink(nullptr);
  ASSERT_EQ(loggedLines.size(), 1u);
  EXPECT_NE(loggedLines[0].find("gave up on a text of 12002 bytes"), std::string::npos)
      << loggedLines[0];
}

// The self-test of "-testmultisub": 2000 entries of the substring index find the same
// leftmost hit in its sentence as one plain search per entry.
TEST(MatchExprTest, SubstitutionSelfTestAgreesWithPlainSearches) { EXPECT_EQ(TestMatchSubstitution(), 0); }

}  // namespace
