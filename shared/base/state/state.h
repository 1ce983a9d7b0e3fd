// State records of the state-machine engine: CState, one numbered state of a session or
// pipeline table, and CSMTPCommandState, the command-table record of the protocol servers.
//
// Interface: public fields tag, id, next, fail, name (CState) plus help, replyFormat and
// command (CSMTPCommandState); constructors only. The engine reads id and fail; next and
// tag belong to the handlers and owners.
//
// Ownership: a state owns its name, a copy made with strdup (null stays null, and a copy
// that cannot be made leaves it null). States are created on the heap and handed to a
// machine, which deletes them through the virtual destructor; they are never copied.
#ifndef SHARED_BASE_STATE_STATE_H
#define SHARED_BASE_STATE_STATE_H

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "shared/base/strings/str.h"

class CState {
 public:
  struct FreeText {
    void operator()(char* text) const { free(text); }
  };
  using OwnedText = std::unique_ptr<char, FreeText>;

  // tag 0, next -1, fail -1, no name; id -1 until the owner sets it, so that a record
  // added before it has an identifier is refused rather than taking slot 0.
  CState() = default;
  CState(int32_t stateId, int32_t nextId, int32_t failId, const char* stateName);
  CState(int32_t stateTag, int32_t stateId, int32_t nextId, int32_t failId,
         const char* stateName);
  virtual ~CState() = default;
  CState(const CState&) = delete;
  CState& operator=(const CState&) = delete;

  int32_t tag = 0;   // owner-defined; command states carry their own id here
  int32_t id = -1;   // identifier, and the state's slot in the machine's list
  int32_t next = -1; // the state that normally follows (read by handlers only)
  int32_t fail = -1; // taken on handler failure or time-out
  OwnedText name;    // display name, may be null
};

// A command of a protocol server's command table: the command word (also the name), the
// success reply format and the help text shown for the command.
class CSMTPCommandState : public CState {
 public:
  CSMTPCommandState() = default;
  // The tag is the id.
  CSMTPCommandState(int32_t stateId, int32_t nextId, int32_t failId, const CStr& commandWord,
                    const CStr& successReplyFormat, const CStr& helpText);
  CSMTPCommandState(int32_t stateTag, int32_t stateId, int32_t nextId, int32_t failId,
                    const CStr& commandWord, const CStr& successReplyFormat,
                    const CStr& helpText);
  ~CSMTPCommandState() override = default;

  CStr help;         // multi-line help text, e.g. "214-Usage:  HELO domain ..."
  CStr replyFormat;  // e.g. "250 %s\r\n"
  CStr command;      // e.g. "HELO"
};

#endif  // SHARED_BASE_STATE_STATE_H
