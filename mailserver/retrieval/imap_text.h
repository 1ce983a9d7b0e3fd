// IMAP text helpers: the free functions with which the IMAP client builds command
// arguments and picks server responses apart.
//
// Interface:
//   tokenizer  NextToken(&left, &cursor, &tokenEnd) -> 0 end, 1 token, 2 line end,
//              -2 malformed; SkipLine; ScanQuoted, ScanLiteral, ScanList (0 or -2);
//              SkipToken; ReadValue(&cursor, limit, out, stripParens); IsNil;
//              MatchKeyword(text, length, name);
//   quoting    Quote, Unquote;
//   names      EncodeMailboxName (UTF-8 -> modified UTF-7), DecodeMailboxName (back),
//              EncodeAndQuote, DecodeAndUnquote (CStr and CXStr forms), ReadMailboxName;
//   folders    ParseListAttributes, MatchListPattern;
//   flags      FlagsToText(Ext), ParseFlags(Ext);
//   dates      FormatPushDate, ParseInternalDate;
//   sets       ParseSequenceItem over a CSequenceFolder (shared/stores/folders/sequence_set.h);
//   NextUtf8Char.
//
// Mailbox names: a name read from LIST is kept and sent back in its wire form (modified
// UTF-7, RFC 3501 section 5.1.3), byte for byte; the Encode/Decode pair converts through
// UTF-16 between that form and UTF-8 text for display or settings, so names outside
// Latin-1 survive the round trip.
//
// Security: every scanner is bounded by the byte count or limit the caller gives and
// never reads past it; literal lengths above kMaxLiteralBytes are malformed. The
// response text is the server's and is never trusted to be well formed.
#ifndef MAILSERVER_RETRIEVAL_IMAP_TEXT_H
#define MAILSERVER_RETRIEVAL_IMAP_TEXT_H

#include <cstdint>
#include <memory>

#include "shared/base/time/time_value.h"
#include "shared/stores/folders/sequence_set.h"

class CStr;
class CXStr;
class CSZList;
class CMailFolder;

// The largest literal a response may announce.
inline constexpr int64_t kMaxLiteralBytes = 0x7FFFFFF0;

// Results of NextToken.
inline constexpr int32_t kTokenEnd = 0;
inline constexpr int32_t kTokenMore = 1;
inline constexpr int32_t kTokenLineEnd = 2;
inline constexpr int32_t kTokenMalformed = -2;

// Folder attribute bits (ParseListAttributes) and special-use kinds (bits 8-11).
inline constexpr int32_t kFolderSubscribed = 0x001;
inline constexpr int32_t kFolderNonExistent = 0x002;
inline constexpr int32_t kFolderMarked = 0x004;
inline constexpr int32_t kFolderRemote = 0x008;
inline constexpr int32_t kFolderNoInferiors = 0x010;
inline constexpr int32_t kFolderHasChildren = 0x020;
inline constexpr int32_t kFolderHasNoChildren = 0x040;
inline constexpr int32_t kFolderNoSelect = 0x080;
inline constexpr int32_t kFolderInbox = 0x100;
inline constexpr int32_t kFolderKindShift = 8;
inline constexpr int32_t kFolderKindInbox = 1;
inline constexpr int32_t kFolderKindSent = 2;
inline constexpr int32_t kFolderKindTrash = 4;
inline constexpr int32_t kFolderKindJunk = 5;
inline constexpr int32_t kFolderKindDrafts = 6;
inline constexpr int32_t kFolderKindStarred = 7;
inline constexpr int32_t kFolderKindAllMail = 8;
inline constexpr int32_t kFolderKindArchive = 9;
inline constexpr int32_t kFolderKindChats = 10;

// Message flag bits.
inline constexpr int32_t kMessageSeen = 0x001;
inline constexpr int32_t kMessageRecent = 0x002;
inline constexpr int32_t kMessageDeleted = 0x004;
inline constexpr int32_t kMessageAnswered = 0x008;
inline constexpr int32_t kMessageDraft = 0x010;
inline constexpr int32_t kMessageFlagged = 0x020;
inline constexpr int32_t kMessageMdnSent = 0x040;
inline constexpr int32_t kMessageForwarded = 0x080;
inline constexpr int32_t kMessageSubmitPending = 0x100;
inline constexpr int32_t kMessageSubmitted = 0x200;

// --- Tokenizer ------------------------------------------------------------------------
// Moves the cursor past the previous token ([cursor, tokenEnd) when tokenEnd lies ahead),
// over CR, LF and then blanks, and scans one token, which ends at tokenEnd.
int32_t NextToken(int32_t& left, const char*& cursor, const char*& tokenEnd);
// NextToken while the result is 1; the last result (2 at a line end).
int32_t SkipLine(int32_t result, int32_t& left, const char*& cursor, const char*& tokenEnd);
// From the opening '"' past the closing one (a backslash escapes the next byte).
int32_t ScanQuoted(const char* limit, const char*& cursor);
// From '{': digits, '}', CR LF; start receives the data's start and the cursor moves
// past the data, or to the limit with -2 when the data has not all arrived.
int32_t ScanLiteral(const char* limit, const char*& start, const char*& cursor);
// From '(' past the matching ')', over nested lists, quoted strings and literals.
int32_t ScanList(const char* limit, const char*& cursor);
// Moves over the token at the cursor up to the next blank outside quotes and
// parentheses (or the limit).
void SkipToken(const char*& cursor, const char* limit);
// Reads the value at the cursor (a literal, or the token up to the next blank outside
// quotes and parentheses) into out and moves past it.
void ReadValue(const char*& cursor, const char* limit, CStr& out, bool stripParens);
bool IsNil(const char* text);
bool MatchKeyword(const char* text, int32_t length, const char* name);

// --- Quoting --------------------------------------------------------------------------
void Quote(CStr& text);
void Unquote(CStr& text);

// --- Mailbox names ----------------------------------------------------------------------
// UTF-8 text -> modified UTF-7; 1 (invalid UTF-8 sequences are taken as U+FFFD).
int32_t EncodeMailboxName(const char* text, CStr& out);
// Modified UTF-7 -> UTF-8 text; 1. A broken run is copied as it stands.
int32_t DecodeMailboxName(const char* text, CStr& out);
void EncodeAndQuote(CStr& text);
void DecodeAndUnquote(CStr& text);
void EncodeAndQuote(CXStr& text);
void DecodeAndUnquote(CXStr& text);
// A literal or plain value at the cursor, then DecodeAndUnquote; true when not empty.
bool ReadMailboxName(const char*& cursor, const char* limit, CStr& out);

// --- Folders, flags, dates --------------------------------------------------------------
int32_t ParseListAttributes(int32_t length, const char* text);
bool MatchListPattern(const char* pattern, const char* name);
bool FormatPushDate(TimeValue time, CStr& out);
// Day-Mon-Year hh:mm:ss +zone -> seconds since 1970 in UTC; 0 when malformed.
TimeValue ParseInternalDate(const char* text);
void FlagsToText(int32_t flags, CStr& out);
void FlagsToTextExt(int32_t flags, CStr& out);
void ParseFlags(const char* text, int32_t& flags, std::unique_ptr<CSZList>& keywords);
void ParseFlagsExt(const char* text, int32_t& flags, std::unique_ptr<CSZList>& keywords);
// One UTF-8 sequence at the cursor (lead bytes up to 0xF7) as a code point; a byte that
// starts no sequence is returned as it is. The cursor moves past what was read.
uint32_t NextUtf8Char(const char*& cursor);

#endif  // MAILSERVER_RETRIEVAL_IMAP_TEXT_H
