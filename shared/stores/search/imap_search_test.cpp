// Tests of the folder search parser: the postfix lists of a table of expressions, the
// arguments of each argument kind, the syntax errors, and the evaluation of the lists.
#include "shared/stores/search/imap_search.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/base/time/date_parse.h"

namespace {

// The list as text: criteria as code[:text[/second text]][#number], operators as their code.
std::string Render(CSearchCriteria& criteria) {
  std::string out;
  for (int32_t i = 0; i < criteria.GetCount(); i++) {
    const CSearchTerm& term = criteria.GetAt(i);
    if (!out.empty()) out += ' ';
    out += term.code;
    if (term.isOperator) continue;
    if (term.text.GetLength() > 0) out += std::string(":") + term.text.GetTextOrEmpty();
    if (term.secondText.GetLength() > 0) out += std::string("/") + term.secondText.GetTextOrEmpty();
    // A zero is not printed, so a size or date that came out as 0 looks the same as a missing one.
    // Dates are therefore checked in a test of their own.
    if (term.number != 0) out += "#" + std::to_string(term.number);
  }
  return out;
}

TEST(FolderSearchTest, ExpressionsGiveTheirPostfixLists) {
  struct Case {
    const char* expression;
    int32_t result;
    const char* list;
  };
  // Neighbouring terms are joined by an implied AND, and operators apply left to right without
  // precedence: "TO x OR SEEN FLAGGED" gives "2:x E | F &", that is (x or seen) and flagged. A
  // parenthesis delays the outer operator, as in "2:x E F & &". DATE is accepted as a prefix but
  // is no key, so it and 2004 both become plain-word terms. Unbalanced parentheses give -7 and an
  // operator without its operand -6, each with the terms read so far kept in the list.
  const Case cases[] = {
      {"", 0, ""},
      {"hello world", 0, "S:hello world"},
      {"FROM john", 0, "4:john"},
      {"from john", 0, "S:from john"},  // only the exact-case prefixes are expressions
      {"SUBJECT \"a b\"", 0, "S:a b"},
      {"SUBJECT a b", 0, "S:a =:b &"},
      {"SUBJECT \"say \\\"hi\\\"\"", 0, "S:say \"hi\""},
      {"TO x SEEN FLAGGED", 0, "2:x E & F &"},
      {"TO x NOT SEEN", 0, "2:x E ! &"},
      {"TO x OR NOT SEEN FLAGGED", 0, "2:x E ! | F &"},
      {"TO x NOT SEEN FLAGGED", 0, "2:x E ! & F &"},
      {"TO x OR SEEN FLAGGED", 0, "2:x E | F &"},
      {"TO x (SEEN FLAGGED) OR DRAFT", 0, "2:x E F & & G |"},
      {"TO x (SEEN (FLAGGED))", 0, "2:x E F & &"},
      {"TO x HEADER X-Mailer mutt", 0, "2:x H:X-Mailer/mutt &"},
      {"TO x smaller 10000", 0, "2:x <#10000 &"},
      {"TO x LARGER 12abc", 0, "2:x >#12 &"},
      {"TO x KEYWORD a UNKEYWORD", 0, "2:x K:a & k &"},
      {"DATE 2004", 0, "=:DATE =:2004 &"},
      {"TO inv*ce", 0, "2:inv*ce"},
      {"TO x inv*ce", 0, "2:x *:inv*ce &"},
      {"TO x (SUBJECT a", -7, "2:x S:a &"},
      {"TO x SUBJECT a)", -7, "2:x S:a &"},
      {"TO x) (SUBJECT a", -7, "2:x S:a &"},
      {"TO x SUBJECT a OR", -6, "2:x S:a & |"},
      {"TO x NOT", -6, "2:x ! &"},
  };
  // One object runs all the rows, so the table also checks that Run clears the terms of the row
  // before.
  CFolderSearch search;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(search.Run("INBOX", nullptr, c.expression), c.result);
    EXPECT_EQ(Render(search.GetCriteria()), c.list);
  }
  EXPECT_STREQ(search.GetName(), "INBOX.search");
}

TEST(FolderSearchTest, DatesAreReadByTheDateParserAndBadOnesGiveZero) {
  CFolderSearch search;
  ASSERT_EQ(search.Run("f", nullptr, "TO x SINCE 1-Feb-2004 BEFORE nodate"), 0);
  CSearchCriteria& criteria = search.GetCriteria();
  // The list is TO, SINCE, AND, BEFORE, AND, which puts the two dates at 1 and 3. An unreadable
  // date is no syntax error: Run still answers 0 and the term stays with number 0.
  ASSERT_EQ(criteria.GetCount(), 5);
  EXPECT_EQ(criteria.GetAt(1).code, ']');
  EXPECT_NE(criteria.GetAt(1).number, 0);
  EXPECT_EQ(criteria.GetAt(1).number, ParseDateTime("1-Feb-2004"));
  EXPECT_EQ(criteria.GetAt(3).code, '[');
  EXPECT_EQ(criteria.GetAt(3).number, 0);
}

TEST(FolderSearchTest, TheBaseParseKnowsOnlyTheOperatorsAndNoQuotes) {
  CIMAPSearch search;
  EXPECT_EQ(search.Parse("a OR \"b c\""), 0);
  // Without a quote character "b c" splits at the space into two words that keep their quote
  // marks. OR joins the first to a, and the second follows with an implied AND.
  EXPECT_EQ(Render(search.GetCriteria()), "=:a =:\"b | =:c\" &");
}

// Each criterion is true when its text is "t"; the lists come from the parser.
TEST(FolderSearchTest, EvaluationWalksThePostfixListLeftToRight) {
  struct Case {
    const char* expression;
    bool match;
  };
  const Case cases[] = {
      {"TO t", true},
      {"TO f", false},
      {"TO t TO f", false},
      {"TO f OR TO t", true},
      {"TO t NOT TO t", false},
      {"TO t NOT TO f", true},
      {"TO f NOT TO f", false},
      {"TO f OR TO t TO f", false},    // (f OR t) AND f
      {"TO t (TO f OR TO t)", true},
      {"TO f OR TO f OR TO t", true},
      {"TO t OR", true},               // a dangling operator does not read below the stack
      {"", true},
  };
  CFolderSearch search;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    // The result is left unchecked because the row "TO t OR" answers -6. Its list "2:t |" is still
    // evaluated: the operator finds one value, leaves it, and the answer is true.
    search.Run("f", nullptr, c.expression);
    EXPECT_EQ(search.GetCriteria().Evaluate([](const CSearchTerm& term) {
      return term.text.GetLength() > 0 && term.text.GetTextOrEmpty()[0] == 't' ? 1 : 0;
    }), c.match);
  }
}

TEST(FolderSearchTest, ACriterionBeforeAndIsNotTestedOnceTheResultIsFalse) {
  CFolderSearch search;
  // The list is f t & t &. The first criterion is tested and pushes 0. The second stands before
  // '&' with 0 on top, so it pushes 0 untested, and the '&' leaves 0. The third meets the same
  // state, which makes one call in all.
  ASSERT_EQ(search.Run("f", nullptr, "TO f TO t TO t"), 0);
  int tested = 0;
  EXPECT_FALSE(search.GetCriteria().Evaluate([&tested](const CSearchTerm& term) {
    tested++;
    return term.text.GetTextOrEmpty()[0] == 't' ? 1 : 0;
  }));
  EXPECT_EQ(tested, 1);
}

}  // namespace
