// Tests of the TNEF wrapper on streams written from the published format
// (testdata/make_tnef_fixtures.py): what the library reader takes from each, the text
// conversion of Unicode properties, the message's getters, and agreement with the tnef
// and ytnef programs on attachment names, bytes and the RTF body.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shared/email/rtf/rtf_reader.h"
#include "shared/email/tnef/tnef_library_reader.h"
#include "shared/email/tnef/tnef_message.h"
#include "shared/email/tnef/tnef_text.h"
#include "shared/email/tnef/testing/tnef_fixtures.h"
#include "shared/platform/testing/run_program.h"
#include "shared/platform/testing/scoped_test_folder.h"

// Runs the fixture streams along two paths: ReadFixture calls the library reader in the test's own
// process, while ParseFixture goes through ParseTnef and its helper. The text conversions and the
// message-class rules are tested on their own with literal values. The last test unpacks the same
// stream with the tnef and ytnef programs and compares names and bytes, so both must be installed.
// The helpers at the top turn absent values into "(none)" and keep zero bytes, which lets plain
// string comparisons do the checking.
extern "C" char* to_utf8(size_t len, char* buf);  // the TNEF library's Unicode form

namespace {

std::string FixtureBytes(const std::string& name) {
  std::string bytes = TnefFixture(name);
  // A misspelled fixture name fails here instead of passing as an empty stream. EXPECT is used
  // because googletest's ASSERT cannot stand in a function that returns a value.
  EXPECT_FALSE(bytes.empty()) << "no fixture " << name;
  return bytes;
}

// An absent text and a present empty one give different strings, so one comparison checks both the
// flag and the bytes.
std::string Text(const CTnefText& text) {
  return text.present ? std::string(text.bytes.GetTextOrEmpty(), static_cast<size_t>(text.bytes.GetLength()))
                      : std::string("(none)");
}

std::string Str(const CStr& text) {
  // The length comes from the CStr, so attachment data with zeros inside is compared whole.
  return std::string(text.GetTextOrEmpty(), static_cast<size_t>(text.GetLength()));
}

// What the fixture script puts into the streams.
const std::string kRtfBody =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}{\\*\\generator Fixture;}"
    "\\pard\\f0 Hello from {\\b RTF}\\par Second line caf\\'e9}";
const std::string kReport = "Line one of the report.\r\nLine two.\r\n";
// Makes 770 bytes: three rounds of all 256 values, then a zero and 0xFF. Data cut at a zero or
// changed as text would no longer match, and the last two bytes show a loss at the end.
std::string BinaryAttachment() {
  std::string bytes;
  for (int round = 0; round < 3; ++round) {
    for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<char>(value));
  }
  return bytes + std::string("\0\xff", 2);
}

CTnefContent ReadFixture(const std::string& name) {
  std::string bytes = FixtureBytes(name);
  CTnefContent content;
  ReadTnefWithLibrary(reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<int32_t>(bytes.size()), content);
  return content;
}

// What one stream should give. The texts are written as Text() returns them, so "(none)" means
// that the property must be absent.
struct Expected {
  const char* fixture;
  std::string subject, body, location, attendees, messageClass;
  std::vector<std::string> attachmentTitles;
};

TEST(ReadTnefWithLibrary, TakesThePropertiesAndAttachmentsOfEachStream) {
  const std::string none = "(none)";
  // In the first case the literal is split after \x80 because a hexadecimal escape would otherwise
  // take in the digit 5 that follows.
  const Expected cases[] = {
      {"message", "Quarterly figures", "Unicode body: caf\xE9 \x80" "5 ? end", none, none, "IPM.Note",
       {"report.txt", "data.bin"}},
      {"topic", "Topic only subject", "Plain 8-bit body", none, none, none, {}},
      {"meeting", "Planning", none, "Room 4.12", "Ann Example; Bob Example", "IPM.Meeting.Request",
       {}},
      {"meeting_fallback", none, none, "Hall B", none, "IPM.Meeting.Request.Cancelled", {}},
      {"not_utf16", none, "8-bit body \xE9 text", none, none, none, {}},
      {"not_tnef", none, none, none, none, none, {}},
  };
  for (const Expected& expected : cases) {
    CTnefContent content = ReadFixture(expected.fixture);
    // Adds the fixture's name to each failure message below, since the same checks run for every
    // case.
    SCOPED_TRACE(expected.fixture);
    EXPECT_EQ(Text(content.subject), expected.subject);
    EXPECT_EQ(Text(content.body), expected.body);
    EXPECT_EQ(Text(content.meetingLocation), expected.location);
    EXPECT_EQ(Text(content.attendees), expected.attendees);
    EXPECT_EQ(Text(content.messageClass), expected.messageClass);
    std::vector<std::string> titles;
    for (const CTnefAttachment& attachment : content.attachments) titles.push_back(Str(attachment.title));
    // Comparing whole vectors checks the count and the order of the titles together.
    EXPECT_EQ(titles, expected.attachmentTitles);
  }

  CTnefContent message = ReadFixture("message");
  EXPECT_EQ(Text(message.rtfBody), kRtfBody);
  ASSERT_EQ(message.attachments.size(), 2u);
  EXPECT_EQ(Str(message.attachments[0].data), kReport);
  EXPECT_EQ(Str(message.attachments[1].data), BinaryAttachment());
  EXPECT_FALSE(ReadFixture("topic").rtfBody.present);
}

TEST(ReadTnefWithLibrary, ReadsUncompressedRtfAndSurvivesCutStreams) {
  EXPECT_EQ(Text(ReadFixture("uncompressed_rtf").rtfBody), "{\\rtf1 uncompressed}");

  // Cut short anywhere: never more than the whole stream gives, and no crash.
  std::string whole = FixtureBytes("message");
  // Tries the lengths 0, 31, 62 and so on. Length 0 returns before the library is called; the
  // others make it stop at different places in the stream.
  for (size_t cut = 0; cut < whole.size(); cut += 31) {
    CTnefContent part;
    ReadTnefWithLibrary(reinterpret_cast<const unsigned char*>(whole.data()),
                        static_cast<int32_t>(cut), part);
    EXPECT_LE(part.attachments.size(), 2u);
  }
  CTnefContent content;
  // Null bytes are refused even with a positive size, and the content stays cleared.
  ReadTnefWithLibrary(nullptr, 10, content);
  EXPECT_FALSE(content.subject.present);
}

// The library's form of a Unicode value, made by the library itself.
std::string LibraryForm(const std::string& utf16) {
  // The library's function takes a non-const pointer, hence the cast. Its result is malloc'ed and
  // is freed once the string holds a copy.
  char* converted = to_utf8(utf16.size(), const_cast<char*>(utf16.data()));
  std::string form = converted != nullptr ? converted : "";
  std::free(converted);
  return form;
}

TEST(TnefUnicodeText, ConvertsUtf16AndKeepsOtherBytes) {
  struct Case {
    const char* what;
    std::string utf16;  // the property's bytes as the stream holds them
    std::string text;
  };
  // The units are low byte first: E9 00, AC 20, 61 01 are U+00E9, U+20AC and U+0161, in
  // Windows-1252 the bytes E9, 80 and 9A. The pair D83D DE00 is one character outside the code
  // page and so gives a single question mark. Unpaired surrogates and odd byte counts are not
  // valid UTF-16, and for these the original bytes are expected back as text.
  const Case cases[] = {
      {"ASCII", std::string("H\0i\0\0\0", 6), "Hi"},
      {"Windows-1252 letters", std::string("\xE9\0\xAC\x20\x61\x01", 6), "\xE9\x80\x9A"},
      {"a letter the code page lacks", std::string("a\0\xA9\x03z\0", 6), "a?z"},
      {"a surrogate pair is one character", std::string("a\0\x3D\xD8\x00\xDEz\0", 8), "a?z"},
      {"text ends at the zero unit", std::string("a\0\0\0b\0", 6), "a"},
      {"empty", std::string("\0\0", 2), ""},
      {"lone high surrogate: bytes", std::string("a\0\x00\xD8" "b\0", 6), "a"},
      {"lone low surrogate: bytes", std::string("ab\x00\xDC" "cd", 6), "ab"},
      {"odd count: bytes up to the first zero", std::string("8-bit \xE9\0tails", 13), "8-bit \xE9"},
      {"odd count without a zero", std::string("abcde", 5), "abcd"},
  };
  for (const Case& test : cases) {
    // The conversion is given what the library makes of the value, not the UTF-16 itself, but
    // together with the byte count of the original property.
    std::string form = LibraryForm(test.utf16);
    CStr text;
    EXPECT_TRUE(TnefUnicodeText(reinterpret_cast<const unsigned char*>(form.c_str()),
                                static_cast<int32_t>(test.utf16.size()), text))
        << test.what;
    EXPECT_EQ(Str(text), test.text) << test.what;
  }
  CStr text;
  EXPECT_FALSE(TnefUnicodeText(nullptr, 4, text));
  // These four bytes are the standard UTF-8 form of U+1F600. The test expects them to be refused,
  // as a form the library does not write.
  const unsigned char notTheLibrarysForm[] = {0xF0, 0x9F, 0x98, 0x80, 0};
  EXPECT_FALSE(TnefUnicodeText(notTheLibrarysForm, 8, text));
}

TEST(TnefString8Text, StopsAtTheFirstZeroOrTheSize) {
  CStr text;
  EXPECT_TRUE(TnefString8Text(reinterpret_cast<const unsigned char*>("abc\0def"), 7, text));
  EXPECT_EQ(Str(text), "abc");
  // No zero comes within the four bytes allowed, so here the size ends the text.
  EXPECT_TRUE(TnefString8Text(reinterpret_cast<const unsigned char*>("abcdef"), 4, text));
  EXPECT_EQ(Str(text), "abcd");
  EXPECT_FALSE(TnefString8Text(nullptr, 4, text));
}

TEST(TnefMessageKindOfClass, ClassifiesTheMessageClass) {
  // The two meeting entries differ only in the .Cancelled ending, which has to change the kind.
  // The empty class and the null below both have to fall through to kTnefKindOther.
  const std::map<std::string, int32_t> kinds = {
      {"IPM.Meeting.Request", kTnefKindMeeting},
      {"IPM.Meeting.Request.Cancelled", kTnefKindMeetingCancelled},
      {"IPM.Note", kTnefKindNote},
      {"IPM.Note.SMIME", kTnefKindNote},
      {"IPM.Task", kTnefKindTask},
      {"IPM.Schedule.Meeting.Request", kTnefKindOther},
      {"IPM.Contact", kTnefKindOther},
      {"", kTnefKindOther},
  };
  for (const auto& [messageClass, kind] : kinds) {
    EXPECT_EQ(TnefMessageKindOfClass(messageClass.c_str()), kind) << messageClass;
  }
  EXPECT_EQ(TnefMessageKindOfClass(nullptr), kTnefKindOther);
}

// --- The message ----------------------------------------------------------------------

std::unique_ptr<CTnefMessage> ParseFixture(const std::string& name) {
  std::string bytes = FixtureBytes(name);
  // Built with a byte count, because a stream contains zeros that would end a C string.
  CStr tnef(static_cast<int32_t>(bytes.size()), bytes.data());
  std::unique_ptr<CTnefMessage> message;
  // ParseTnef answers 0 for unreadable streams too, so this says nothing about the parse; the
  // callers judge the message itself.
  EXPECT_EQ(ParseTnef(&tnef, &message), 0);
  return message;
}

// Takes over the getter's malloc'ed text: it is copied and freed here, so a getter can be called
// inside an expectation without a leak.
std::string Taken(char* text) {
  if (text == nullptr) return "(none)";
  std::string copy = text;
  std::free(text);
  return copy;
}

TEST(CTnefMessage, GettersAnswerTheParsedStream) {
  std::unique_ptr<CTnefMessage> message = ParseFixture("message");
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(Taken(message->GetSubject()), "Quarterly figures");
  EXPECT_EQ(Taken(message->GetBodyText()), "Unicode body: caf\xE9 \x80" "5 ? end");
  EXPECT_EQ(Taken(message->GetMeetingLocation()), "(none)");
  EXPECT_EQ(Taken(message->GetAttendeesText()), "(none)");
  EXPECT_EQ(message->GetMessageKind(), kTnefKindNote);

  int32_t size = 0;
  char* rtf = message->GetRtfBody(&size);
  ASSERT_NE(rtf, nullptr);
  CStr text(size, rtf);
  std::free(rtf);
  CRtfReader reader;
  // The RTF in text is replaced by its plain text: \par becomes a line break, the bold group
  // leaves only its letters, and \'e9 becomes the byte E9.
  reader.ConvertToText(text);
  EXPECT_EQ(Str(text), "Hello from RTF\nSecond line caf\xE9");

  // The third attachment has no title: it and the one after it are not counted.
  EXPECT_EQ(message->GetAttachmentCount(), 2);
  CStr name;
  EXPECT_EQ(message->GetAttachmentFileName(1, name), 0);
  EXPECT_EQ(Str(name), "data.bin");
  // With two attachments 2 is the first index out of range; -1 tests the other side.
  EXPECT_EQ(message->GetAttachmentFileName(2, name), -2);
  EXPECT_EQ(message->GetAttachmentFileName(-1, name), -2);
  EXPECT_EQ(message->GetAttachmentSize(0), static_cast<int32_t>(kReport.size()));
  EXPECT_EQ(std::string(message->GetAttachmentBytes(0), kReport.size()), kReport);
  EXPECT_EQ(message->GetAttachmentBytes(2), nullptr);
  EXPECT_EQ(message->GetAttachmentSize(2), 0);

  ScopedTestFolder folder;
  EXPECT_EQ(message->SaveAttachment(1, folder.Join("saved.bin").c_str()), 0);
  // This attachment holds zeros and line-end bytes, so a save that treated it as text would show.
  EXPECT_EQ(ReadTestFile(folder.Join("saved.bin")), BinaryAttachment());
  EXPECT_EQ(message->SaveAttachment(2, folder.Join("none.bin").c_str()), -2);
  // The folder does not exist, so the file cannot be written and the answer is -3, unlike the -2
  // for a bad index.
  EXPECT_EQ(message->SaveAttachment(0, folder.Join("no/such/folder/x").c_str()), -3);

  std::unique_ptr<CTnefMessage> topic = ParseFixture("topic");
  EXPECT_EQ(Taken(topic->GetSubject()), "Topic only subject");
  EXPECT_EQ(topic->GetRtfBody(&size), nullptr);
  // size still held the length of the first message's RTF body, so the 0 must have been set by the
  // call that returned null.
  EXPECT_EQ(size, 0);
  EXPECT_EQ(topic->GetMessageKind(), kTnefKindOther);

  std::unique_ptr<CTnefMessage> meeting = ParseFixture("meeting");
  EXPECT_EQ(Taken(meeting->GetMeetingLocation()), "Room 4.12");
  EXPECT_EQ(Taken(meeting->GetAttendeesText()), "Ann Example; Bob Example");
  EXPECT_EQ(meeting->GetMessageKind(), kTnefKindMeeting);
}

TEST(CTnefMessage, UnparsableStreamGivesAnEmptyMessage) {
  std::unique_ptr<CTnefMessage> message = ParseFixture("not_tnef");
  // Even a stream that is not TNEF yields a message object; only its content is empty.
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->GetSubject(), nullptr);
  EXPECT_EQ(message->GetBodyText(), nullptr);
  EXPECT_EQ(message->GetRtfBody(), nullptr);
  EXPECT_EQ(message->GetAttachmentCount(), 0);
  EXPECT_EQ(message->GetMessageKind(), kTnefKindOther);
  CStr name;
  EXPECT_EQ(message->GetAttachmentFileName(0, name), -2);

  std::unique_ptr<CTnefMessage> untouched;
  EXPECT_EQ(ParseTnef(nullptr, &untouched), 0);
  // Null input creates no message, in contrast to the unreadable stream above.
  EXPECT_EQ(untouched, nullptr);
  CStr tnef("x");
  EXPECT_EQ(ParseTnef(&tnef, nullptr), 0);
}

// --- Agreement with tnef and ytnef ------------------------------------------------------

TEST(CTnefMessage, AgreesWithTnefAndYtnefOnAttachmentsAndRtf) {
  ScopedTestFolder folder;
  const std::string stream = folder.Join("winmail.dat");
  ASSERT_TRUE(WriteTestFile(stream, FixtureBytes("message")));
  std::unique_ptr<CTnefMessage> message = ParseFixture("message");
  const int32_t count = message->GetAttachmentCount();
  // Stops the test on another count, since the loop below uses i as an index into tnef's listing.
  ASSERT_EQ(count, 2);

  ProgramRun list = RunProgram({"tnef", "--list", "-f", stream});
  ASSERT_EQ(list.exitCode, 0) << "tnef (scripts/install-deps.sh): " << list.errors;
  std::vector<std::string> listed = TnefListedNames(list.output);
  // tnef lists the untitled third attachment under a made-up name, and the fourth.
  ASSERT_EQ(listed.size(), 4u) << list.output;

  // The closing slash is needed because file names are appended to these paths directly further
  // down.
  const std::string tnefFolder = folder.Join("tnef/");
  const std::string ytnefFolder = folder.Join("ytnef/");
  std::filesystem::create_directories(tnefFolder);
  std::filesystem::create_directories(ytnefFolder);
  // The body options make tnef write the RTF body as body.rtf, which is read at the end of the
  // test.
  ProgramRun unpack = RunProgram({"tnef", "-C", tnefFolder, "--save-body=body", "--body-pref=R",
                                  "-f", stream});
  ASSERT_EQ(unpack.exitCode, 0) << unpack.errors;
  ProgramRun yunpack = RunProgram({"ytnef", "-f", ytnefFolder, stream});
  // Only -1 fails here; any other exit status of ytnef is let through, and the files it wrote are
  // compared instead.
  ASSERT_NE(yunpack.exitCode, -1) << "ytnef (scripts/install-deps.sh): " << yunpack.errors;

  for (int32_t i = 0; i < count; ++i) {
    CStr name;
    ASSERT_EQ(message->GetAttachmentFileName(i, name), 0);
    const std::string ours = Str(name);
    const std::string bytes(message->GetAttachmentBytes(i),
                            static_cast<size_t>(message->GetAttachmentSize(i)));
    // tnef lists four names and the message counts two, so the comparison covers the titled
    // attachments at the front, in the same order.
    EXPECT_EQ(listed[static_cast<size_t>(i)], ours);
    EXPECT_EQ(ReadTestFile(tnefFolder + ours), bytes) << "tnef's " << ours;
    EXPECT_EQ(ReadTestFile(ytnefFolder + ours), bytes) << "ytnef's " << ours;
  }
  int32_t size = 0;
  char* rtf = message->GetRtfBody(&size);
  ASSERT_NE(rtf, nullptr);
  // The string is built with the reported size, so a wrong size fails as well as a wrong byte.
  EXPECT_EQ(std::string(rtf, static_cast<size_t>(size)), ReadTestFile(tnefFolder + "body.rtf"));
  std::free(rtf);
}

}  // namespace
