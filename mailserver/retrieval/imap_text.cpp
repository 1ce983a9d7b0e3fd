// IMAP text helpers: response tokenizer, quoting, modified UTF-7 mailbox names, folder
// attributes, flags, dates and sequence sets.
#include "mailserver/retrieval/imap_text.h"

#include <unicode/unistr.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"

namespace {

// Turns IMAP server text into values and builds the text of command arguments, keeping no state
// between calls: the position of a scan lives in the caller's cursor, byte count and token end.
// NextToken walks a response and hands quoted strings, lists and literals to the three scanners,
// while ReadValue takes a single value with TokenEnd or ScanLiteral. Mailbox names go out through
// EncodeMailboxName and then Quote, and come back through Unquote and then DecodeMailboxName, so
// the two orders mirror each other. Flag words pass through one table for writing and another for
// reading, which share the same message bits.
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The value of a base64 digit of modified UTF-7, or -1.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  // Value 63 is ',' and not the '/' of ordinary base64, so an encoded run holds no '/' that
  // MatchListPattern would take for a folder separator.
  if (c == ',') return 63;
  return -1;
}

// The position of a digit here is its value, so the order has to stay in step with Base64Value or
// names no longer survive encoding and decoding.
constexpr char kBase64Digits[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

// Moves over a token up to a blank outside quotes and parentheses.
const char* TokenEnd(const char* cursor, const char* limit) {
  int depth = 0;
  bool quoted = false;
  // A NUL ends the token just as the limit does, even inside an open quote or parenthesis.
  while (cursor < limit && *cursor != 0) {
    const char c = *cursor;
    if (quoted) {
      // The escaped byte is stepped over unseen, so an escaped quote does not close the string.
      if (c == '\\' && cursor + 1 < limit) {
        ++cursor;
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // A ')' without an opening one stays part of the token; depth must not go below zero, or
      // later blanks would no longer end the token.
      if (depth > 0) --depth;
    } else if (depth == 0 && (c == ' ' || IsLineEnd(c))) {
      break;
    }
    ++cursor;
  }
  return cursor;
}

// Adds to what out already holds. Bits without a row in the table, such as kMessageMdnSent,
// produce no text, and $Forwarded is written only when the caller asks for it.
void AppendFlagWords(int32_t flags, CStr& out, bool forwarded) {
  struct Word {
    int32_t bit;
    const char* text;
  };
  static constexpr Word kWords[] = {{kMessageSeen, "\\Seen"},         {kMessageRecent, "\\Recent"},
                                    {kMessageDeleted, "\\Deleted"},   {kMessageAnswered, "\\Answered"},
                                    {kMessageForwarded, "$Forwarded"}, {kMessageDraft, "\\Draft"},
                                    {kMessageFlagged, "\\Flagged"}};
  for (const Word& word : kWords) {
    if (word.bit == kMessageForwarded && !forwarded) continue;
    if ((flags & word.bit) == 0) continue;
    out.Append(word.text);
    out.AppendChar(' ');
  }
  // Each word was added with a blank behind it; the one after the last word is cut off here.
  if (out.LastChar() == ' ') out.ReplaceRange(1, out.GetLength() - 1, 0, nullptr);
}

// Bits are only ever set in flags, so a caller that wants just the flags of this text clears them
// first. Without extended, a word such as $MDNSent matches no usable row and lands in keywords
// like a user-defined one.
void ParseFlagWords(const char* text, int32_t& flags, std::unique_ptr<CSZList>& keywords,
                    bool extended) {
  struct Word {
    const char* text;
    int32_t bit;
    bool extendedOnly;
  };
  static constexpr Word kWords[] = {
      {"\\Seen", kMessageSeen, false},         {"\\Recent", kMessageRecent, false},
      {"\\Deleted", kMessageDeleted, false},   {"\\Answered", kMessageAnswered, false},
      {"\\Draft", kMessageDraft, false},       {"\\Flagged", kMessageFlagged, false},
      {"$Forwarded", kMessageForwarded, false}, {"$MDNSent", kMessageMdnSent, true},
      {"$SubmitPending", kMessageSubmitPending, true}, {"$Submitted", kMessageSubmitted, true}};
  if (text == nullptr) return;
  const char* walk = text;
  while (*walk != 0) {
    while (*walk == ' ' || *walk == '(' || *walk == ')') ++walk;
    const char* end = walk;
    while (*end != 0 && *end != ' ' && *end != ')' && *end != '(') ++end;
    const int32_t length = static_cast<int32_t>(end - walk);
    // Blanks and parentheses were skipped just before, so an empty word means the terminator was
    // reached.
    if (length == 0) break;
    bool known = false;
    for (const Word& word : kWords) {
      if (word.extendedOnly && !extended) continue;
      if (static_cast<int32_t>(strlen(word.text)) == length &&
          AsciiStrEqualNoCaseN(walk, word.text, length)) {
        flags |= word.bit;
        known = true;
        break;
      }
    }
    // Unknown words with a backslash are system flags and are dropped. Other words are kept as
    // keywords, and the list is created at the first of them, so a null list stays null when there
    // are none.
    if (!known && *walk != '\\') {
      if (keywords == nullptr) keywords = std::make_unique<CSZList>();
      keywords->Add(std::string(walk, static_cast<size_t>(length)).c_str());
    }
    walk = end;
  }
}

// Without a digit the cursor stays put. On overflow it stops at the digit that went too far and
// value is not written: 4294967295 is read, 4294967296 fails on its last digit.
bool ReadNumber(const char*& cursor, uint32_t& value) {
  if (*cursor < '0' || *cursor > '9') return false;
  uint64_t number = 0;
  while (*cursor >= '0' && *cursor <= '9') {
    number = number * 10 + static_cast<uint64_t>(*cursor - '0');
    // Testing after each digit keeps the 64-bit sum itself from overflowing, however many digits
    // follow.
    if (number > 0xFFFFFFFFull) return false;
    ++cursor;
  }
  value = static_cast<uint32_t>(number);
  return true;
}

}  // namespace

// --- Tokenizer ----------------------------------------------------------------------------

int32_t ScanQuoted(const char* limit, const char*& cursor) {
  const char* walk = cursor + 1;
  while (walk < limit) {
    if (*walk == '\\') {
      // Skips the backslash with the byte it escapes. If that passes the limit, the loop ends and
      // the string counts as unclosed.
      walk += 2;
      continue;
    }
    if (*walk == '"') {
      cursor = walk + 1;
      return 0;
    }
    ++walk;
  }
  cursor = limit;
  return kTokenMalformed;
}

// For "{5}", CR LF and "hello", start ends up at the 'h' and cursor behind the 'o'. A bad or too
// large count leaves the cursor where it was, whereas a missing CR LF or missing data moves it to
// the limit; callers see -2 in both cases.
int32_t ScanLiteral(const char* limit, const char*& start, const char*& cursor) {
  const char* walk = cursor + 1;
  int64_t length = 0;
  int digits = 0;
  while (walk < limit && *walk >= '0' && *walk <= '9') {
    length = length * 10 + (*walk - '0');
    // Checked inside the loop so that a long row of digits cannot overflow the 64-bit length.
    if (length > kMaxLiteralBytes) return kTokenMalformed;
    ++walk;
    ++digits;
  }
  // A non-synchronising literal ("{n+}") is read the same way.
  if (walk < limit && *walk == '+') ++walk;
  if (digits == 0 || walk >= limit || *walk != '}') return kTokenMalformed;
  ++walk;
  if (walk + 1 >= limit || walk[0] != '\r' || walk[1] != '\n') {
    cursor = limit;
    return kTokenMalformed;
  }
  start = walk + 2;
  // Compares the bytes left with the length before adding it, so no pointer beyond the limit is
  // formed.
  if (limit - start < length) {
    cursor = limit;
    return kTokenMalformed;
  }
  cursor = start + length;
  return 0;
}

int32_t ScanList(const char* limit, const char*& cursor) {
  const char* walk = cursor + 1;
  int depth = 1;
  while (walk < limit) {
    const char c = *walk;
    if (c == '"') {
      if (ScanQuoted(limit, walk) < 0) break;
      continue;
    }
    if (c == '{') {
      const char* start = nullptr;
      // ScanLiteral may move its cursor to the limit when it fails. The copy keeps walk in place,
      // and the '{' is then passed over as an ordinary byte.
      const char* probe = walk;
      if (ScanLiteral(limit, start, probe) == 0) {
        walk = probe;
        continue;
      }
    }
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) {
      cursor = walk + 1;
      return 0;
    }
    ++walk;
  }
  cursor = limit;
  return kTokenMalformed;
}

// left counts the bytes from cursor on and still includes the token just returned, which the next
// call subtracts. Start with tokenEnd null or equal to cursor, and change none of the three
// between calls, or the count and the pointers drift apart.
int32_t NextToken(int32_t& left, const char*& cursor, const char*& tokenEnd) {
  if (cursor == nullptr) return kTokenEnd;
  if (tokenEnd != nullptr && tokenEnd > cursor && tokenEnd - cursor <= left) {
    left -= static_cast<int32_t>(tokenEnd - cursor);
    cursor = tokenEnd;
  }
  while (left > 0 && IsLineEnd(*cursor)) {
    ++cursor;
    --left;
  }
  while (left > 0 && *cursor == ' ') {
    ++cursor;
    --left;
  }
  // Gives an empty token when nothing is left, so that a caller never sees the end of the previous
  // one.
  tokenEnd = cursor;
  if (left <= 0) return kTokenEnd;
  const char* limit = cursor + left;
  const char* walk = cursor;
  // Quoted strings, lists, brackets and literals are swallowed whole wherever they occur in the
  // token, so the blanks and line ends inside them do not split it.
  while (walk < limit) {
    const char c = *walk;
    if (c == ' ') {
      tokenEnd = walk;
      return kTokenMore;
    }
    if (IsLineEnd(c)) {
      tokenEnd = walk;
      return kTokenLineEnd;
    }
    int32_t result = 0;
    if (c == '"') {
      result = ScanQuoted(limit, walk);
    } else if (c == '(') {
      result = ScanList(limit, walk);
    } else if (c == '[') {
      // Everything up to the first ']' belongs to the token, which keeps "BODY[HEADER.FIELDS (TO
      // CC)]" in one piece. A '[' that is never closed counts as a single ordinary byte.
      const void* close = memchr(walk, ']', static_cast<size_t>(limit - walk));
      walk = close != nullptr ? static_cast<const char*>(close) + 1 : walk + 1;
    } else if (c == '{') {
      const char* start = nullptr;
      result = ScanLiteral(limit, start, walk);
    } else {
      ++walk;
    }
    if (result < 0) {
      // After a bad literal at the start of a token, tokenEnd equals cursor and another call would
      // return -2 again, so a loop over tokens has to stop here.
      tokenEnd = walk;
      return kTokenMalformed;
    }
  }
  tokenEnd = walk;
  return kTokenEnd;
}

// Goes on only while the result is 1, so a line end, the end of the data or a malformed token
// stops it. A result passed in that is already one of these comes straight back, and no token of
// the next line is consumed.
int32_t SkipLine(int32_t result, int32_t& left, const char*& cursor, const char*& tokenEnd) {
  while (result == kTokenMore) result = NextToken(left, cursor, tokenEnd);
  return result;
}

void SkipToken(const char*& cursor, const char* limit) { cursor = TokenEnd(cursor, limit); }

void ReadValue(const char*& cursor, const char* limit, CStr& out, bool stripParens) {
  out.Empty();
  while (cursor < limit && *cursor == ' ') ++cursor;
  if (cursor >= limit) return;
  if (*cursor == '{') {
    const char* start = nullptr;
    const char* walk = cursor;
    if (ScanLiteral(limit, start, walk) == 0) {
      out.SetBytes(static_cast<int32_t>(walk - start), start);
      cursor = walk;
      return;
    }
    // The line ends before the data: an empty value.
    cursor = limit;
    return;
  }
  const char* end = TokenEnd(cursor, limit);
  const char* from = cursor;
  const char* to = end;
  // Takes off one outer pair only: "(a b)" gives "a b", "((a) b)" gives "(a) b" and "()" gives an
  // empty value.
  if (stripParens && to - from >= 2 && *from == '(' && to[-1] == ')') {
    ++from;
    --to;
  }
  out.SetBytes(static_cast<int32_t>(to - from), from);
  // An unclosed quote or parenthesis makes the token run over line ends up to the limit; the trim
  // removes such leftovers from its end.
  if (end >= limit) out.Trim();
  cursor = end;
}

bool IsNil(const char* text) {
  // Comparing four characters takes in the terminator of "NIL", so a longer word that merely
  // begins with these letters is not nil.
  return text == nullptr || *text == 0 || AsciiStrEqualNoCaseN(text, "NIL", 4);
}

// Matches the whole word regardless of case: with length 3, "All" matches in "All \Sent" but not
// in "AllMail". The length must be that of name, or the result is false.
bool MatchKeyword(const char* text, int32_t length, const char* name) {
  if (text == nullptr || name == nullptr) return false;
  if (static_cast<int32_t>(strlen(name)) != length) return false;
  if (!AsciiStrEqualNoCaseN(text, name, length)) return false;
  // Looks at the byte behind the word, so text must be readable for length + 1 bytes. A backslash
  // is accepted there because attributes may follow each other without a blank.
  const char next = text[length];
  return next == 0 || next == ' ' || next == '\t' || IsLineEnd(next) || next == '\\' || next == ')';
}

// --- Quoting ----------------------------------------------------------------------------

void Quote(CStr& text) {
  CStr quoted;
  quoted.AppendChar('"');
  for (int32_t index = 0; index < text.GetLength(); ++index) {
    const char c = text.GetData()[index];
    // Only these two characters have a meaning inside a quoted string; Unquote removes exactly the
    // backslashes added here.
    if (c == '"' || c == '\\') quoted.AppendChar('\\');
    quoted.AppendChar(c);
  }
  quoted.AppendChar('"');
  text = std::move(quoted);
}

void Unquote(CStr& text) {
  const int32_t length = text.GetLength();
  if (length < 2 || text.GetData()[0] != '"' || text.GetData()[length - 1] != '"') return;
  CStr plain;
  const char* data = text.GetData();
  for (int32_t index = 1; index < length - 1; ++index) {
    // A backslash before any other character is kept as text, and one directly before the closing
    // quote is not taken as an escape.
    if (data[index] == '\\' && index + 1 < length - 1 && (data[index + 1] == '"' || data[index + 1] == '\\')) {
      ++index;
    }
    plain.AppendChar(data[index]);
  }
  text = std::move(plain);
}

// --- Modified UTF-7 ------------------------------------------------------------------------

int32_t EncodeMailboxName(const char* text, CStr& out) {
  out.Empty();
  if (text == nullptr) return 1;
  const icu::UnicodeString wide = icu::UnicodeString::fromUTF8(text);
  const int32_t count = wide.length();
  int32_t index = 0;
  while (index < count) {
    const char16_t unit = wide.charAt(index);
    if (unit >= 0x20 && unit <= 0x7E) {
      out.AppendChar(static_cast<char>(unit));
      // '&' opens an encoded run, so a plain one is written as "&-".
      if (unit == '&') out.AppendChar('-');
      ++index;
      continue;
    }
    // A run of other characters: their UTF-16 units in modified base64.
    out.AppendChar('&');
    uint32_t bits = 0;
    int bitCount = 0;
    while (index < count && (wide.charAt(index) < 0x20 || wide.charAt(index) > 0x7E)) {
      // At most 4 bits are left over from the previous unit, so 20 bits at most are in use and the
      // 32-bit buffer is enough. A character outside the basic plane goes in as its two surrogate
      // units.
      bits = (bits << 16) | wide.charAt(index);
      bitCount += 16;
      while (bitCount >= 6) {
        bitCount -= 6;
        out.AppendChar(kBase64Digits[(bits >> bitCount) & 0x3F]);
      }
      bits &= (1u << bitCount) - 1;
      ++index;
    }
    // Fills the last digit up with zero bits. U+00E9 has 16 bits, which give the values 0 and 14,
    // then the remaining 1001 becomes 100100 = 36: "&AOk-".
    if (bitCount > 0) out.AppendChar(kBase64Digits[(bits << (6 - bitCount)) & 0x3F]);
    out.AppendChar('-');
  }
  return 1;
}

int32_t DecodeMailboxName(const char* text, CStr& out) {
  out.Empty();
  if (text == nullptr) return 1;
  icu::UnicodeString wide;
  const char* walk = text;
  while (*walk != 0) {
    if (*walk != '&') {
      wide.append(static_cast<char16_t>(static_cast<unsigned char>(*walk)));
      ++walk;
      continue;
    }
    if (walk[1] == '-') {
      wide.append(static_cast<char16_t>('&'));
      walk += 2;
      continue;
    }
    const char* run = walk + 1;
    uint32_t bits = 0;
    int bitCount = 0;
    while (Base64Value(*run) >= 0) {
      // Reverses the encoder: "AOk" has the values 0, 14 and 36, together 18 bits with the value
      // 932. The upper 16 of them are 233, U+00E9, and the last two are padding that is never
      // emitted.
      bits = (bits << 6) | static_cast<uint32_t>(Base64Value(*run));
      bitCount += 6;
      if (bitCount >= 16) {
        bitCount -= 16;
        wide.append(static_cast<char16_t>((bits >> bitCount) & 0xFFFF));
      }
      bits &= (1u << bitCount) - 1;
      ++run;
    }
    // '-' closes the run; any other byte ends it and is copied as the next character.
    walk = *run == '-' ? run + 1 : run;
  }
  std::string utf8;
  wide.toUTF8String(utf8);
  out.SetBytes(static_cast<int32_t>(utf8.size()), utf8.data());
  return 1;
}

// Encoding comes first because it leaves quotes and backslashes as they are, and Quote then
// escapes them.
void EncodeAndQuote(CStr& text) {
  CStr encoded;
  EncodeMailboxName(text.GetTextOrEmpty(), encoded);
  Quote(encoded);
  text = std::move(encoded);
}

// The quoting is the outer layer, so it has to come off before the name is decoded.
void DecodeAndUnquote(CStr& text) {
  Unquote(text);
  CStr decoded;
  DecodeMailboxName(text.GetTextOrEmpty(), decoded);
  text = std::move(decoded);
}

void EncodeAndQuote(CXStr& text) {
  CStr work(text.GetTextOrEmpty());
  EncodeAndQuote(work);
  text.SetText(work.GetTextOrEmpty());
}

void DecodeAndUnquote(CXStr& text) {
  CStr work(text.GetTextOrEmpty());
  DecodeAndUnquote(work);
  text.SetText(work.GetTextOrEmpty());
}

// Parentheses are kept because they may belong to the name. The cursor has moved past the value
// even when the result is false.
bool ReadMailboxName(const char*& cursor, const char* limit, CStr& out) {
  ReadValue(cursor, limit, out, false);
  DecodeAndUnquote(out);
  return out.IsNotEmpty();
}

// --- Folders, flags, dates ---------------------------------------------------------------

int32_t ParseListAttributes(int32_t length, const char* text) {
  struct Word {
    const char* name;
    int32_t value;
  };
  // Kinds are numbers shifted into bits 8-11, the rest are single bits: "\HasNoChildren \Sent"
  // gives 0x040 | 0x200 = 0x240. kFolderInbox equals kFolderKindInbox in shifted form, so it needs
  // no shift here.
  static constexpr Word kWords[] = {
      {"AllMail", kFolderKindAllMail << kFolderKindShift},
      {"All", kFolderKindAllMail << kFolderKindShift},
      {"Starred", kFolderKindStarred << kFolderKindShift},
      {"Flagged", kFolderKindStarred << kFolderKindShift},
      {"Archive", kFolderKindArchive << kFolderKindShift},
      {"Drafts", kFolderKindDrafts << kFolderKindShift},
      {"Junk", kFolderKindJunk << kFolderKindShift},
      {"Sent", kFolderKindSent << kFolderKindShift},
      {"Trash", kFolderKindTrash << kFolderKindShift},
      {"Subscribed", kFolderSubscribed},
      {"NonExistent", kFolderNonExistent},
      {"Marked", kFolderMarked},
      {"Remote", kFolderRemote},
      {"NoInferiors", kFolderNoInferiors},
      {"HasChildren", kFolderHasChildren},
      {"HasNoChildren", kFolderHasNoChildren},
      {"NoSelect", kFolderNoSelect},
      {"Inbox", kFolderInbox}};
  if (text == nullptr || length <= 0) return 0;
  const char* walk = text;
  const char* end = text + length;
  while (walk < end && (*walk == ' ' || *walk == '\t' || IsLineEnd(*walk))) ++walk;
  int32_t attributes = 0;
  for (; walk < end; ++walk) {
    if (*walk != '\\') continue;
    const char* word = walk + 1;
    for (const Word& candidate : kWords) {
      const int32_t wordLength = static_cast<int32_t>(strlen(candidate.name));
      if (end - word < wordLength) continue;
      if (MatchKeyword(word, wordLength, candidate.name) &&
          (word + wordLength == end || word[wordLength] != 0)) {
        attributes |= candidate.value;
        break;
      }
    }
  }
  return attributes;
}

// '*' stands for any run of characters and '%' for a run without '/', and letters match in either
// case. The whole name has to match: "INBOX/%" accepts "INBOX/a" but not "INBOX/a/b".
bool MatchListPattern(const char* pattern, const char* name) {
  if (pattern == nullptr || name == nullptr) return false;
  // Iterative wildcard match: the last '*' or '%' is the back-tracking point.
  const char* starPattern = nullptr;
  const char* starName = nullptr;
  bool starCrossesSlash = false;
  while (*name != 0) {
    if (*pattern == '*' || *pattern == '%') {
      starCrossesSlash = *pattern == '*';
      // Remembers the pattern behind the wildcard and the first name character it has not
      // absorbed. The wildcard starts out empty and grows only when a later comparison fails.
      starPattern = ++pattern;
      starName = name;
      continue;
    }
    if (AsciiToLower(*pattern) == AsciiToLower(*name) && *pattern != 0) {
      ++pattern;
      ++name;
      continue;
    }
    // Lets the wildcard absorb one more character and tries the rest of the pattern again. For
    // "a*c" and "abc", the 'c' fails on 'b', the star takes the 'b' and the 'c' then matches.
    if (starPattern != nullptr && (starCrossesSlash || *starName != '/')) {
      pattern = starPattern;
      name = ++starName;
      continue;
    }
    return false;
  }
  while (*pattern == '*' || *pattern == '%') ++pattern;
  return *pattern == 0;
}

// An APPEND date must be an IMAP date-time (RFC 3501): "14-Dec-2026 05:08:11 +0000";
// servers refuse any other form with BAD. Month names are English whatever the locale.
bool FormatPushDate(TimeValue time, CStr& out) {
  const time_t seconds = static_cast<time_t>(time);
  struct tm parts {};
  gmtime_r(&seconds, &parts);
  char buffer[64];
  // The offset can be fixed because gmtime_r has already split the time in UTC. The text is added
  // behind what out holds.
  std::snprintf(buffer, sizeof buffer, "%02d-%s-%04d %02d:%02d:%02d +0000", parts.tm_mday, kMonthNames[parts.tm_mon],
                parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
  out.Append(buffer);
  return true;
}

// Returns 0 at the first part that does not fit, and ignores text behind the zone. The start of
// 1970 in UTC gives 0 as well, so a caller cannot tell it from a malformed date.
TimeValue ParseInternalDate(const char* text) {
  if (text == nullptr) return 0;
  while (*text == ' ' || *text == '"') ++text;
  uint32_t day = 0;
  if (!ReadNumber(text, day) || day < 1 || day > 31 || *text++ != '-') return 0;
  int month = -1;
  for (int index = 0; index < 12; ++index) {
    if (AsciiStrEqualNoCaseN(text, kMonthNames[index], 3)) month = index;
  }
  if (month < 0) return 0;
  text += 3;
  uint32_t year = 0;
  uint32_t hour = 0;
  uint32_t minute = 0;
  uint32_t second = 0;
  if (*text++ != '-' || !ReadNumber(text, year) || year < 1970 || year > 9999) return 0;
  if (*text++ != ' ' || !ReadNumber(text, hour) || *text++ != ':' || !ReadNumber(text, minute) ||
      *text++ != ':' || !ReadNumber(text, second) || *text++ != ' ') {
    return 0;
  }
  // Second 60 is allowed for a leap second; timegm carries it into the next minute.
  if (hour > 23 || minute > 59 || second > 60) return 0;
  const char sign = *text++;
  if (sign != '+' && sign != '-') return 0;
  // All four digits are checked before any is used; a text that ends early fails at its
  // terminator.
  for (int index = 0; index < 4; ++index) {
    if (text[index] < '0' || text[index] > '9') return 0;
  }
  // The zone is hours and minutes, not a plain number: "+0130" is 1 * 3600 + 30 * 60 = 5400
  // seconds.
  const int zone = ((text[0] - '0') * 10 + (text[1] - '0')) * 3600 + ((text[2] - '0') * 10 + (text[3] - '0')) * 60;
  struct tm parts {};
  parts.tm_year = static_cast<int>(year) - 1900;
  parts.tm_mon = month;
  parts.tm_mday = static_cast<int>(day);
  parts.tm_hour = static_cast<int>(hour);
  parts.tm_min = static_cast<int>(minute);
  parts.tm_sec = static_cast<int>(second);
  // timegm reads the fields as UTC whatever the local time zone. It also carries over a day the
  // month does not have, so 31-Feb-2026 becomes 3 March.
  const TimeValue utc = static_cast<TimeValue>(timegm(&parts));
  // A zone ahead of UTC shows a later clock, so its offset is taken away: 05:08:11 +0130 is
  // 03:38:11 UTC.
  return sign == '+' ? utc - zone : utc + zone;
}

void FlagsToText(int32_t flags, CStr& out) { AppendFlagWords(flags, out, true); }

// Differs from FlagsToText only in leaving out $Forwarded.
void FlagsToTextExt(int32_t flags, CStr& out) { AppendFlagWords(flags, out, false); }

void ParseFlags(const char* text, int32_t& flags, std::unique_ptr<CSZList>& keywords) {
  ParseFlagWords(text, flags, keywords, false);
}

// Sets bits for $MDNSent, $SubmitPending and $Submitted too, which ParseFlags puts among the
// keywords.
void ParseFlagsExt(const char* text, int32_t& flags, std::unique_ptr<CSZList>& keywords) {
  ParseFlagWords(text, flags, keywords, true);
}

// At the terminator it returns 0 and still moves on by one byte, so a caller has to test for the
// end before it calls again.
uint32_t NextUtf8Char(const char*& cursor) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(cursor);
  const unsigned char lead = bytes[0];
  int extra = 0;
  uint32_t code = lead;
  if (lead >= 0xC0 && lead <= 0xDF) {
    extra = 1;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF7) {
    extra = 3;
    code = lead & 0x07;
  }
  for (int index = 1; index <= extra; ++index) {
    // All following bytes are checked before any is used. A terminator is no continuation byte, so
    // a cut-off sequence is not read beyond it; the lead byte is then returned alone and the next
    // call starts right behind it.
    if ((bytes[index] & 0xC0) != 0x80) {
      ++cursor;
      return lead;
    }
  }
  // Each following byte adds six bits: C3 A9 gives 3 * 64 + 41 = 233, U+00E9.
  for (int index = 1; index <= extra; ++index) code = (code << 6) | (bytes[index] & 0x3F);
  cursor += extra + 1;
  return code;
}
