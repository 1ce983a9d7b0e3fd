// Tests of e-mail searches: each filter of a search request against a small index of known
// e-mails (the Message-IDs found), paging, sorting, request values that try to change the
// SQL, and the description of one stored e-mail.
#include "archiveindex/indexes/email_index_query.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "archiveindex/indexes/email_index.h"
#include "archiveindex/indexes/email_words_tokenizer.h"
#include "archiveindex/indexes/index_query_options.h"
#include "archiveindex/testing/email_search.h"
#include "shared/email/message/email.h"
#include "shared/email/message/testing/email_of.h"
#include "shared/platform/testing/scoped_test_folder.h"
#include "shared/web/http/http_request.h"

namespace {

// 2021-03-04 12:00:00 UTC and a week later; the tests run in UTC.
constexpr int64_t kDayOne = 1614859200;
constexpr int64_t kDayEight = kDayOne + 7 * 86400;

struct Mail {
  const char* id;
  const char* from;
  const char* to;
  const char* cc;
  const char* date;
  const char* subject;
  const char* body;
};

const Mail kMails[] = {
    {"m1", "alice@example.org", "bob@example.net", "", "Thu, 04 Mar 2021 12:00:00 +0000",
     "Quarterly report", "The numbers look good this quarter."},
    {"m2", "bob@example.net", "alice@example.org", "carol@example.com",
     "Thu, 11 Mar 2021 12:00:00 +0000", "Re: Quarterly report", "Thanks, hello world again."},
    {"m3", "carol@example.com", "dave@example.com", "", "Mon, 01 Feb 2021 08:00:00 +0000",
     "Lunch", "hello there, lunch at noon? ]]> end"},
};

class EmailIndexQueryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("TZ", "UTC", 1), tzset(); }
  void SetUp() override {
    ASSERT_EQ(index.Open("emlindexer", folder.Join("emlindex").c_str(), 0x8000000), 0);
    for (const Mail& mail : kMails) Add(mail);
    index.Commit();
  }
  void Add(const Mail& mail) {
    std::string message = std::string("Message-ID: <") + mail.id + "@x>\r\nFrom: " + mail.from +
                          "\r\nTo: " + mail.to + "\r\n";
    if (*mail.cc != '\0') message += std::string("Cc: ") + mail.cc + "\r\n";
    message += std::string("Date: ") + mail.date + "\r\nSubject: " + mail.subject +
               "\r\n\r\n" + mail.body + "\r\n";
    auto email = EmailOf(message);
    ASSERT_EQ(index.AddEmail(*email, nullptr, 0, 1), 0);
  }
  CHTTPRequest& Request(const std::string& query) {
    const std::string raw = "GET /?action=query&index=eml&" + query + " HTTP/1.1\r\n\r\n";
    text.SetBytes(static_cast<int32_t>(raw.size()), raw.data());
    request.Load(0, "127.0.0.1", text.GetLength(), &text, nullptr);
    return request;
  }
  // The reply of a search, or "error: <sql error>".
  std::string Search(const std::string& query) { return RunEmailSearch(index, query); }
  // One attribute of each e-mail found, in reply order; a failed search adds its error.
  std::vector<std::string> Values(const std::string& query, const std::string& name) {
    const std::string reply = Search(query);
    std::vector<std::string> values;
    const std::regex attribute(" " + name + "=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(reply.begin(), reply.end(), attribute);
         it != std::sregex_iterator(); ++it) {
      values.push_back((*it)[1]);
    }
    if (reply.rfind("error", 0) == 0) values.push_back(reply);
    return values;
  }
  // The subjects of the e-mails found, in reply order.
  std::vector<std::string> Subjects(const std::string& query) {
    return Values(query, "subject");
  }

  bool InTransaction() { return sqlite3_get_autocommit(index.GetDatabase().GetHandle()) == 0; }

  ScopedTestFolder folder;
  CEmailIndex index;
  CStr text;
  CHTTPRequest request;
};

TEST_F(EmailIndexQueryTest, EachFilterFindsExactlyItsEmails) {
  struct Case {
    std::string query;
    std::set<std::string> subjects;
  };
  const std::string q = "Quarterly report";
  const std::string re = "Re: Quarterly report";
  const Case cases[] = {
      {"", {q, re, "Lunch"}},  // no filter lists every e-mail
      {"content=hello", {re, "Lunch"}},
      {"content=quarterly", {q, re}},  // content also searches the subject
      {"content=hello&subject=lunch", {"Lunch"}},
      {"subject=report", {q, re}},
      {"content=...", {q, re, "Lunch"}},  // only separators: no text condition
      {"sndr=bob*", {re}},
      {"sndr=bob@example.net", {re}},
      {"sndr=bob@example.net&content=hello&date=>" + std::to_string(kDayOne), {re}},
      {"sndr=BOB*,al*,bob*", {q, re}},
      {"rcpt=carol@example.com", {re}},
      {"restrict=carol@example.com", {re, "Lunch"}},  // recipient or envelope sender
      {"date=" + std::to_string(kDayOne) + "-" + std::to_string(kDayOne), {q}},
      {"date=0-" + std::to_string(kDayOne), {q, "Lunch"}},
      {"date=>" + std::to_string(kDayOne), {re}},
      {"date=" + std::to_string(kDayEight) + "-" + std::to_string(kDayOne), {re}},
      {"size=>100000", {}},
      {"size=<100000", {q, re, "Lunch"}},
      {"size=100000-10", {q, re, "Lunch"}},  // from 10 to 10 + 1024
      {"sndr=nobody*&content=hello", {}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> found = Subjects(c.query);
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), c.subjects) << c.query;
  }
}

TEST_F(EmailIndexQueryTest, RequestValuesNeverChangeTheStatement) {
  const char* hostile[] = {"sndr=x'%20OR%201=1%20--", "rcpt=%27)%20OR%20(1=1",
                           "restrict=*'%20OR%20'1'='1", "subject=x')%20OR%201=1%20--"};
  for (const char* query : hostile) {
    EXPECT_EQ(Search(query), "<results number=\"0\">\r\n") << query;
  }
  // The request's texts are bound, never written into the SQL.
  CEmailIndexQuery search(index);
  search.PrepareSearch(Request("sndr=evil'&content=drop"), 0, 25, 0, 0);
  EXPECT_EQ(std::string(search.GetSql()).find("evil"), std::string::npos);
  EXPECT_EQ(std::string(search.GetSql()).find("drop"), std::string::npos);
}

TEST_F(EmailIndexQueryTest, SortKeysOrderTheResults) {
  const std::string q = "Quarterly report";
  const std::string re = "Re: Quarterly report";
  EXPECT_EQ(Subjects("sort=-subject"),
            (std::vector<std::string>{re, q, "Lunch"}));
  EXPECT_EQ(Subjects("sort=subject"),
            (std::vector<std::string>{"Lunch", q, re}));
  EXPECT_EQ(Subjects("sort=date"), (std::vector<std::string>{"Lunch", q, re}));
  EXPECT_EQ(Subjects("sort=-date"), (std::vector<std::string>{re, q, "Lunch"}));
  EXPECT_EQ(Subjects("sort=sender"), (std::vector<std::string>{q, re, "Lunch"}));
  EXPECT_EQ(index.ParseSortKey("weight"), kSortWeight);
  EXPECT_EQ(index.ParseSortKey("-rcpt"), -kSortRecipient);
  EXPECT_EQ(index.ParseSortKey("bogus"), 0);
}

TEST_F(EmailIndexQueryTest, PagingCountsEveryMatchAndWritesOnlyThePage) {
  for (int n = 0; n < 37; n++) {
    const std::string id = "p" + std::to_string(n);
    Add({id.c_str(), "x@example.org", "y@example.org", "", "Mon, 01 Feb 2021 08:00:00 +0000",
         "page", "filler"});
  }
  index.Commit();
  const std::pair<const char*, const char*> pages[] = {
      {"batchstart=30&batchlength=25", "start=\"30\" number=\"10\" total=\"40\""},
      {"startfrom=39&count=5", "start=\"39\" number=\"1\" total=\"40\""},
      {"batchlength=5", "start=\"0\" number=\"5\" total=\"40\""},
      {"batchstart=45", "start=\"45\" number=\"0\" total=\"40\""},
      {"content=filler&batchlength=37", "start=\"0\" number=\"37\" total=\"37\""},
      {"content=filler&batchstart=30&batchlength=5", "start=\"30\" number=\"5\" total=\"37\""},
      {"content=filler&batchstart=45", "start=\"45\" number=\"0\" total=\"37\""},
      {"sndr=x@example.org&batchstart=30&batchlength=25", "start=\"30\" number=\"7\" total=\"37\""},
  };
  for (const auto& [query, head] : pages) {
    const std::string reply = Search(query);
    EXPECT_EQ(reply.rfind(std::string("<results ") + head + ">\r\n", 0), 0u) << query << reply;
  }
  // E-mails with the same sort key keep one order, so that pages neither repeat nor skip,
  // and the pages in turn are the whole list in one page.
  const auto refsOf = [this](const std::string& query) { return Values(query, "ref"); };
  for (const auto& [filter, matches] : {std::pair<std::string, size_t>{"", 40}, {"content=filler&", 37}}) {
    for (const char* sort : {"", "&sort=-date", "&sort=sender"}) {
      std::vector<std::string> paged;
      for (int start = 0; start < 40; start += 7) {
        const std::vector<std::string> page =
            refsOf(filter + "batchlength=7&batchstart=" + std::to_string(start) + sort);
        paged.insert(paged.end(), page.begin(), page.end());
      }
      EXPECT_EQ(std::set<std::string>(paged.begin(), paged.end()).size(), matches) << filter << sort;
      EXPECT_EQ(paged, refsOf(filter + "batchlength=100" + sort)) << filter << sort;
    }
  }
}

// A date or size range in indexing order may be read in uid order instead of sorted; the
// pages are the same wherever the range's e-mails lie: spread among the others, all at the
// start, all at the end, or run out in the middle of a page.
TEST_F(EmailIndexQueryTest, RangePagesComeInIndexingOrderWhereverTheRangeLies) {
  // Mails 0-199 on 1 or (every fourth) 2 March, mails 200-399 on 3 March 2021.
  const char* const kDates[] = {"Mon, 01 Mar 2021 12:00:00 +0000", "Tue, 02 Mar 2021 12:00:00 +0000",
                                "Wed, 03 Mar 2021 12:00:00 +0000"};
  auto dayOf = [](int n) { return n >= 200 ? 2 : (n % 4 == 3 ? 1 : 0); };
  for (int n = 0; n < 400; n++) {
    const std::string id = "r" + std::to_string(n);
    const std::string subject = "s" + std::to_string(n);
    Add({id.c_str(), "x@example.org", "y@example.org", "", kDates[dayOf(n)], subject.c_str(),
         n % 2 == 0 ? "even" : "odd"});
  }
  index.Commit();
  constexpr int64_t kMarchOne = 1614600000;  // 1 March 2021 12:00 UTC
  auto days = [&](int first, int last) {
    return "date=" + std::to_string(kMarchOne + first * 86400) + "-" +
           std::to_string(kMarchOne + last * 86400);
  };
  struct Range {
    std::string query;
    int firstDay;
    int lastDay;
  };
  const Range ranges[] = {{days(0, 2), 0, 2}, {days(0, 1), 0, 1}, {days(2, 2), 2, 2},
                          {days(0, 0), 0, 0}, {days(0, 2) + "&size=<100000", 0, 2}};
  for (const Range& range : ranges) {
    std::vector<std::string> matches;
    for (int n = 0; n < 400; n++) {
      if (dayOf(n) >= range.firstDay && dayOf(n) <= range.lastDay) matches.push_back("s" + std::to_string(n));
    }
    for (int start : {0, 5, 140, 145, 195, 345}) {
      const size_t from = std::min(matches.size(), static_cast<size_t>(start));
      const std::vector<std::string> page(matches.begin() + static_cast<std::ptrdiff_t>(from),
                                          matches.begin() + static_cast<std::ptrdiff_t>(
                                                                std::min(matches.size(), from + 10)));
      const std::string query = range.query + "&batchlength=10&batchstart=" + std::to_string(start);
      EXPECT_EQ(Subjects(query), page) << query;
      EXPECT_NE(Search(query).find(" total=\"" + std::to_string(matches.size()) + "\""),
                std::string::npos)
          << query;
    }
  }
}

// "rcpt" and "restrict" pick recipient rows: the reply lists the recipients a row matched,
// all of them when the restricted user sent the e-mail.
TEST_F(EmailIndexQueryTest, RecipientFiltersListTheRecipientsTheyMatched) {
  const std::string q = "Quarterly report";
  const std::string re = "Re: Quarterly report";
  struct Case {
    std::string query;
    std::map<std::string, std::string> recipients;  // subject -> rcpt attribute
  };
  const Case cases[] = {
      {"subject=report", {{q, "bob@example.net"}, {re, "alice@example.org,carol@example.com"}}},
      {"rcpt=carol@example.com", {{re, "carol@example.com"}}},
      {"restrict=bob@example.net",
       {{q, "bob@example.net"}, {re, "alice@example.org,carol@example.com"}}},
      {"rcpt=carol*&restrict=bob*", {{re, "carol@example.com"}}},
      {"rcpt=alice*&restrict=carol*", {}},  // no one row is both
      {"rcpt=dave*,carol*&restrict=carol*", {{re, "carol@example.com"}, {"Lunch", "dave@example.com"}}},
  };
  const std::regex row("<result[^>]* subject=\"([^\"]*)\"[^>]* rcpt=\"([^\"]*)\"");
  for (const Case& c : cases) {
    const std::string reply = Search(c.query);
    std::map<std::string, std::string> found;
    for (auto it = std::sregex_iterator(reply.begin(), reply.end(), row);
         it != std::sregex_iterator(); ++it) {
      found[(*it)[1]] = (*it)[2];
    }
    EXPECT_EQ(found, c.recipients) << c.query << "\n" << reply;
  }
}

// A subject reads in the result list as it was sent, its double quotes too.
TEST_F(EmailIndexQueryTest, ResultsKeepTheDoubleQuotesOfASubject) {
  Add({"m4", "Eve \"E\" <eve@example.org>", "bob@example.net", "", "Fri, 05 Mar 2021 12:00:00 +0000",
       "Say \"cheese\" & 'smile'", "Photo time."});
  index.Commit();
  const std::string reply = Search("subject=cheese");
  EXPECT_NE(reply.find(" subject=\"Say &quot;cheese&quot; &amp; &apos;smile&apos;\""), std::string::npos) << reply;
}

TEST_F(EmailIndexQueryTest, OneEmailIsDescribedWithItsToAndCcRecipients) {
  std::smatch ref;
  const std::string found = Search("sndr=bob*");
  ASSERT_TRUE(std::regex_search(found, ref, std::regex(" ref=\"([0-9]+)\""))) << found;
  CEmailIndexQuery one(index);
  one.PrepareGetEmail(std::stoull(ref[1]));
  CStr error;
  CStr detail;
  ASSERT_EQ(one.Execute(error, detail), 0);
  ASSERT_TRUE(one.HasRows());
  CStr out;
  one.WriteCurrentRow(out);
  const std::string row = out.GetTextOrEmpty();
  EXPECT_NE(row.find(" ref=\"" + ref[1].str() + "\""), std::string::npos) << row;
  EXPECT_NE(row.find(" subject=\"Re: Quarterly report\""), std::string::npos) << row;
  EXPECT_NE(row.find(" from=\"bob@example.net\""), std::string::npos) << row;
  EXPECT_NE(row.find(" to=\"alice@example.org\""), std::string::npos) << row;
  EXPECT_NE(row.find(" cc=\"carol@example.com\""), std::string::npos) << row;

  CEmailIndexQuery missing(index);
  missing.PrepareGetEmail(999999);
  ASSERT_EQ(missing.Execute(error, detail), 0);
  EXPECT_FALSE(missing.HasRows());
  CStr nothing;
  missing.WriteCurrentRow(nothing);
  EXPECT_EQ(nothing.GetLength(), 0);
}

// The search's statements share one read transaction when the connection has none, and
// it ends with the search; inside the indexer's open transaction they read in that one,
// which stays the indexer's to commit.
TEST_F(EmailIndexQueryTest, ASearchReadsInOneTransactionAndLeavesTheIndexersOwn) {
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(index.GetDatabasePath(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  // Another connection gets the file for writing only while no search reads it.
  const auto otherMayWrite = [other] {
    const bool got = sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (got) sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    return got;
  };
  {
    CEmailIndexQuery search(index);
    search.PrepareSearch(Request("sndr=bob@example.net"), 0, 25, 0, 0);
    CStr error;
    CStr detail;
    ASSERT_EQ(search.Execute(error, detail), 0);
    CStr out;
    search.WriteResults(out);
    EXPECT_NE(std::string(out.GetTextOrEmpty()).find("total=\"1\""), std::string::npos);
    EXPECT_TRUE(InTransaction());
    EXPECT_FALSE(otherMayWrite());
  }
  EXPECT_FALSE(InTransaction());
  EXPECT_TRUE(otherMayWrite());

  Add({"m4", "bob@example.net", "erin@example.org", "", "Fri, 12 Mar 2021 12:00:00 +0000",
       "Uncommitted", "still in the indexer's transaction"});
  ASSERT_TRUE(InTransaction());
  EXPECT_EQ(Subjects("sndr=bob@example.net"),
            (std::vector<std::string>{"Re: Quarterly report", "Uncommitted"}));
  EXPECT_TRUE(InTransaction());
  index.Commit();
  EXPECT_FALSE(InTransaction());
  sqlite3_stmt* count = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(other, "SELECT count(*) FROM tabEmail", -1, &count, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(count, 0), 4);
  sqlite3_finalize(count);
  sqlite3_close(other);
}

// A date range alone, or one sender alone, takes its total from the index's sorted copy of
// that column once the index is quiet; the total stays the number of e-mails the search
// lists while the indexer adds an e-mail (inside and after its transaction) and while
// another connection deletes one.
TEST_F(EmailIndexQueryTest, DateAndSenderTotalsStayExactWhileTheIndexChanges) {
  // An e-mail at the first range's lower day edge, which the range leaves out.
  Add({"m5", "erin@example.org", "bob@example.net", "", "Thu, 04 Mar 2021 00:00:00 +0000",
       "Midnight", "at the edge"});
  index.Commit();
  const std::string ranges[] = {"date=" + std::to_string(kDayOne) + "-" + std::to_string(kDayEight),
                                "date=0-" + std::to_string(kDayOne),
                                "date=" + std::to_string(kDayEight) + "-" + std::to_string(kDayEight),
                                "sndr=erin@example.org", "sndr=bob@example.net"};
  // Each search's total (a page of one, so that it is counted) against the e-mails listed.
  const auto expectExactTotals = [&](const char* when) {
    for (const std::string& range : ranges) {
      const size_t listed = Values(range + "&batchlength=1000", "ref").size();
      for (int round = 0; round < 3; round++) {  // counted, then from the copy
        const std::string reply = Search(range + "&batchlength=1");
        EXPECT_NE(reply.find(" total=\"" + std::to_string(listed) + "\""), std::string::npos)
            << when << " " << range << " " << reply;
      }
    }
  };
  expectExactTotals("quiet");
  Add({"m6", "erin@example.org", "bob@example.net", "", "Fri, 05 Mar 2021 09:00:00 +0000",
       "Added", "in the range"});
  expectExactTotals("in the indexer's transaction");
  index.Commit();
  expectExactTotals("committed");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(index.GetDatabasePath(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_TRUE(RegisterEmailWordsTokenizer(other));
  ASSERT_EQ(sqlite3_exec(other, "DELETE FROM tabEmail WHERE uid=(SELECT max(uid) FROM tabEmail)",
                         nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  expectExactTotals("deleted by another connection");
  EXPECT_EQ(Values(ranges[0] + "&batchlength=1000", "ref").size(), 2u);
  EXPECT_EQ(Values(ranges[3] + "&batchlength=1000", "ref").size(), 1u);
}

}  // namespace
