// CSearchMessage: one message of a mail folder while a folder search evaluates its
// criteria: answers, one criterion at a time, whether the message matches, reading the
// header block and the body text only when a criterion needs them, and at most once
// per message.
//
// Interface: CSearchMessage(key text, e-mail store or null), SetFolder, Reset (the next
// message: number and first record; cached header lines and body dropped),
// MatchCriterion, LoadHeaders, HeaderContains, BodyContains, GetDate.
//
// Matching: address and subject keys, HEADER, TEXT and BODY compare without regard to
// case on the undecoded header values; sizes and UIDs are unsigned; times are compared
// as signed seconds since 1970, strictly (BEFORE and SINCE use the arrival time, the
// SENT keys the "Date:" header, now when there is none). KEYWORD never matches: folders
// keep no keywords. Unknown codes (ALL, UNKEYWORD, plain words) always match.
//
// Body text: a single text/plain or text/html part (a message without Content-Type is
// plain text) is its first record's text behind the header block, decoded from base64
// or quoted-printable; any other message is loaded as an e-mail up to its first text
// part and its plain-text body is taken. With an e-mail store the loaded e-mail passes
// through that store (as "<key>.<folder>.<number>") and is deleted from it afterwards.
#ifndef SHARED_STORES_SEARCH_SEARCH_MESSAGE_H
#define SHARED_STORES_SEARCH_SEARCH_MESSAGE_H

#include <cstdint>
#include <memory>

#include "shared/base/strings/header_lines.h"
#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"
#include "shared/stores/search/search_criteria.h"

class CEmailStore;
class CMailFolder;
class CMailFolderMessage;

class CSearchMessage {
 public:
  CSearchMessage(const char* keyText, CEmailStore* store);
  CSearchMessage(const CSearchMessage&) = delete;
  CSearchMessage& operator=(const CSearchMessage&) = delete;

  void SetFolder(CMailFolder* mailFolder) {
    folder = mailFolder;
    maxUIDKnown = false;
  }
  // first is borrowed: the caller keeps the record pinned while the message is tested.
  void Reset(int32_t messageNumber, CMailFolderMessage* first);

  // 1 when the message meets the criterion, else 0.
  int32_t MatchCriterion(const CSearchTerm& term);
  void LoadHeaders();
  // name with its colon ("Subject:").
  bool HeaderContains(const char* name, const char* text);
  bool BodyContains(const char* text);
  TimeValue GetDate();

 private:
  // UID keys take a whole sequence set ("2,5,9:11", "9:*", "*").
  bool MatchUID(const char* set);
  void LoadBody();

  CStr key;
  CEmailStore* store;          // borrowed; may be null
  CMailFolder* folder = nullptr;  // borrowed
  uint32_t maxUID = 0;         // the folder's highest UID once maxUIDKnown
  bool maxUIDKnown = false;
  int32_t number = 0;
  CMailFolderMessage* firstRecord = nullptr;  // borrowed
  CStr text;                   // the first record's text; the header block starts it
  int32_t headerLength = 0;    // bytes of the header block in text
  std::unique_ptr<CHeaderLines> headers;
  std::unique_ptr<CStr> body;
};

#endif  // SHARED_STORES_SEARCH_SEARCH_MESSAGE_H
