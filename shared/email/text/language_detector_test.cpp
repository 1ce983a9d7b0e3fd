// CLanguageDetector: the text preparation, the reading of the classifier's answer (with
// small fingerprint sets made for each case), and e-mails classified with the shipped
// fingerprints of the program folder.
#include "shared/email/text/language_detector.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "shared/base/streams/memory_stream.h"
#include "shared/email/message/email.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

// Checks the detector at three depths: the prepared text alone, the reading of classifier answers
// based on fingerprint files made on the spot, and whole e-mails run against the installed
// fingerprints. Prepared returns the cleaned form of a string and loads no classifier, as
// PrepareText needs none. FingerprintSet writes one file for each added language and a
// configuration that lists them, which Load then reads.
std::string Prepared(const std::string& input) {
  CLanguageDetector detector;
  CStr text(static_cast<int32_t>(input.size()), input.data());
  detector.PrepareText(text);
  return std::string(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()));
}

// Writing leaves the stream at its end, so it is rewound before the import. The check is an EXPECT
// because GoogleTest's fatal assertions need a function that returns void.
std::unique_ptr<CEmail> Email(const std::string& message) {
  auto stream = std::make_unique<CMemoryStream>();
  stream->Write(static_cast<int32_t>(message.size()), message.data());
  stream->Rewind();
  auto email = std::make_unique<CEmail>();
  EXPECT_TRUE(email->ImportRawMessage(0, 0, std::move(stream)));
  return email;
}

// A fingerprint set where each named language has the fingerprint of the given text.
class FingerprintSet {
 public:
  // The order of the calls is the order of the configuration lines, on which the cases with tied
  // fingerprints depend. A failed ASSERT leaves only this function, and the calling test goes on.
  void Add(const std::string& name, const std::string& sample) {
    TextCatFingerprint fingerprint;
    ASSERT_EQ(FingerprintFromText(fingerprint, sample.data(), sample.size(), kMaxFingerprintNgrams), 1);
    const std::string path = folder.Join(name + ".lm");
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    WriteFingerprint(fingerprint, out);
    ASSERT_EQ(std::fclose(out), 0);
    config += path + " " + name + "\n";
  }
  std::string Config() {
    // The temporary stream is destroyed at the end of the statement, which writes out and closes
    // the file before Load opens it.
    std::ofstream(folder.Join("textcat.cfg"), std::ios::binary) << config;
    return folder.Join("textcat.cfg");
  }

 private:
  ScopedTestFolder folder;
  std::string config;
};

constexpr char kSample[] =
    "the children sleep under the old tree in the garden while the brown fox jumps over the dog";

}  // namespace

TEST(LanguageDetectorTest, PreparationCleansTheText) {
  const std::string quoteAt80 =
      "Thanks for the offer, we shall think about it and answer next week, as promised. "
      "-----Original Message-----\r\nFrom: someone";
  // Only 41 bytes stand before the marker line, and a cut needs more than 56, so the marker and
  // the words after it remain.
  const std::string quoteAt40 = "Thanks, we shall reply in a week or two. -----Original Message-----\r\nQuoted words.";
  // What follows the last blank or full stop is dropped, so "end. tail" keeps "end.", while
  // "one-word" has neither and stays whole. Literals such as "\xA3" "5" are split because a
  // hexadecimal escape would take in the digit that follows.
  const struct {
    std::string input;
    std::string prepared;
  } cases[] = {
      {"  Hello,\tWORLD 42  times \"quoted\" (x) [y] <z> a_b c:d e;f 100% ^*+=@~#/|\\ end. tail",
       "hello, world times quoted x y z a b c d e f end."},
      {"Cost \xA3" "5 or \x80" "7 \x92quoted\x92 \xACnot\xAC and $9 few words here", "cost or quoted not and few words"},
      // Person names are blanked, in any case ("Price" and "Will" are family names too).
      {"Ola Nordmann skrev til KARI i dag om Price. Will", " nordmann skrev til i dag om ."},
      {quoteAt80, "thanks for the offer, we shall think about it and answer next week, promised"},
      {quoteAt40, "thanks, we shall reply in a week or two. -----original message----- quoted words"},
      {"one-word", "one-word"},
  };
  for (const auto& row : cases) EXPECT_EQ(Prepared(row.input), row.prepared) << row.input;

  // At most 4096 bytes, then back to the last blank or full stop.
  std::string longText;
  while (longText.size() < 5000) longText += "abcdefg hij.";
  // The input is 5004 bytes of a 12-byte pattern. The cut at 4096 leaves 341 patterns (4092 bytes)
  // and "abcd"; the last full stop, at offset 4091, goes together with what follows it.
  const std::string prepared = Prepared(longText);
  EXPECT_EQ(prepared.size(), 4091u);
  EXPECT_EQ(prepared.substr(prepared.size() - 8), "defg hij");
}

TEST(LanguageDetectorTest, LoadFailsWithoutItsData) {
  CLanguageDetector detector;
  ScopedTestFolder folder;
  EXPECT_EQ(detector.Load(folder.Join("textcat.cfg").c_str()), -1);
  EXPECT_EQ(detector.GetLanguageCount(), 0);
  int32_t index = 99;
  CStr text(kSample);
  EXPECT_EQ(detector.DetectText(text, &index, nullptr), -4);
  // The missing e-mail is reported before the classifier is asked, so the result is -2 and not -4.
  EXPECT_EQ(detector.Detect(nullptr, &index, nullptr), -2);
}

TEST(LanguageDetectorTest, ReadsTheClassifierAnswer) {
  const std::string other =
      "die kinder schlafen unter dem alten baum im garten und der fuchs springt ueber den hund";
  // The preparation cuts off the added " und" as the last word, so "hund" stays in the text. In
  // the row for distance 0 the sample has gone through the same preparation as the text, so both
  // give the same fingerprint.
  const struct {
    std::vector<std::pair<std::string, std::string>> languages;  // config order: name, sample
    std::string text;
    int32_t result;
    int32_t index;
  } cases[] = {
      // Tied Chinese fingerprints: the first name of the answer decides.
      {{{"chinese-big5", other}, {"chinese-gb2312", other}}, other + " und", 0, 4},
      {{{"chinese-gb2312", other}, {"chinese-big5", other}}, other + " und", 0, 5},
      // "english" listed first wins over "german", though German comes first in the table.
      {{{"english", other}, {"german", other}}, other + " und", 0, 13},
      {{{"german", other}, {"english", other}}, other + " und", 0, 2},
      // A name no language is part of, and a text too short.
      {{{"klingon", other}}, other + " und", 0, -1},
      {{{"german", other}}, "zu kurz", 0, -1},
      // More candidates than the detector takes.
      {{{"german", other}, {"danish", other}, {"dutch", other}, {"french", other}, {"italian", other},
        {"spanish", other}, {"swedish", other}, {"finnish", other}, {"polish", other}, {"turkish", other},
        {"romanian", other}},
       other + " und", 0, -1},
      // Distance 0: no candidate at all.
      {{{"german", Prepared(other)}}, other, -4, 99},
  };
  for (size_t row = 0; row < std::size(cases); row++) {
    const auto& test = cases[row];
    FingerprintSet set;
    for (const auto& [name, sample] : test.languages) set.Add(name, sample);
    CLanguageDetector detector;
    ASSERT_EQ(detector.Load(set.Config().c_str()), 0);
    // Start values that the detector does not write itself, so finding them afterwards proves an
    // untouched output: both stay with -4, and the confidence also stays when the index becomes
    // -1.
    int32_t index = 99;
    float confidence = 0.5f;
    CStr text(test.text.c_str());
    EXPECT_EQ(detector.DetectText(text, &index, &confidence), test.result) << row;
    EXPECT_EQ(index, test.index) << row;
    EXPECT_FLOAT_EQ(confidence, test.result == 0 && test.index >= 0 ? 1.0f : 0.5f) << row;
  }
}

TEST(LanguageDetectorTest, DetectsTheLanguageOfEmails) {
  CLanguageDetector detector;
  ASSERT_EQ(detector.Load(), 0) << "the build folder holds no data/language/";
  ASSERT_EQ(detector.GetLanguageCount(), 20);
  // Indexes are positions in the detector's table, so inserting or moving a row there breaks these
  // checks and the indexes expected in the test above.
  EXPECT_STREQ(detector.GetLanguage(13)->code.GetTextOrEmpty(), "gb");
  EXPECT_STREQ(detector.GetLanguage(15)->classifierName.GetTextOrEmpty(), "czech-iso8859_2");
  EXPECT_STREQ(detector.GetLanguage(19)->displayName.GetTextOrEmpty(), "Afrikaans");

  // The first three texts have to be freed of quoted-printable, HTML tags and base64 before they
  // can be classified. "Ok, 42." is text but too short for a language, while the last message has
  // no text part and gives -2.
  const struct {
    std::string message;
    int32_t result;
    const char* language;
  } cases[] = {
      {"Subject: a\r\nContent-Type: text/plain; charset=windows-1252\r\n"
       "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
       "Sehr geehrte Damen und Herren, wir m=F6chten Ihnen mitteilen, dass die Lieferung "
       "Ihrer Bestellung sich leider um einige Tage versp=E4ten wird. Wir bitten um Ihr "
       "Verst=E4ndnis und bedanken uns f=FCr Ihre Geduld.\r\n",
       0, "German"},
      {"Subject: b\r\nContent-Type: text/html\r\n\r\n"
       "<html><body><p>Dear customer, thank you for your order. We would like to let you know "
       "that the delivery of your parcel will be delayed by a few days. We apologise for the "
       "inconvenience and thank you for your patience.</p></body></html>\r\n",
       0, "English"},
      {"Subject: c\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n"
       "Q2hlcnMgY2xpZW50cywgbm91cyB2b3VzIGluZm9ybW9ucyBxdWUgbGEgbGl2cmFpc29uIGRlIHZvdHJl\r\n"
       "IGNvbW1hbmRlIHNlcmEgcmV0YXJkZWUgZGUgcXVlbHF1ZXMgam91cnMuIE5vdXMgdm91cyBwcmlvbnMg\r\n"
       "ZGUgbm91cyBleGN1c2VyIHBvdXIgY2UgZGVzYWdyZW1lbnQgZXQgdm91cyByZW1lcmNpb25zIGRlIHZv\r\n"
       "dHJlIHBhdGllbmNlLg==\r\n",
       0, "French"},
      {"Subject: d\r\nContent-Type: text/plain\r\n\r\nOk, 42.\r\n", 0, "unknown"},
      {"Subject: e\r\nContent-Type: application/octet-stream\r\n\r\nAAAA\r\n", -2, "unknown"},
  };
  for (const auto& row : cases) {
    auto email = Email(row.message);
    int32_t index = -1;
    float confidence = 0;
    EXPECT_EQ(detector.Detect(email.get(), &index, &confidence), row.result) << row.message;
    // With -2 the index keeps its initial -1, for which GetLanguage returns null, so both kinds of
    // failure read "unknown".
    const CLanguageEntry* entry = detector.GetLanguage(index);
    EXPECT_STREQ(entry != nullptr ? entry->displayName.GetTextOrEmpty() : "unknown", row.language) << row.message;
  }
}
