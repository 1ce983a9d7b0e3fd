// State records of the state-machine engine: the constructors that copy names and texts.
#include "shared/base/state/state.h"

#include <cstring>

namespace {

CState::OwnedText DuplicateName(const char* text) {
  return CState::OwnedText(text != nullptr ? strdup(text) : nullptr);
}

}  // namespace

CState::CState(int32_t stateId, int32_t nextId, int32_t failId, const char* stateName)
    : CState(0, stateId, nextId, failId, stateName) {}

CState::CState(int32_t stateTag, int32_t stateId, int32_t nextId, int32_t failId,
               const char* stateName)
    : tag(stateTag), id(stateId), next(nextId), fail(failId), name(DuplicateName(stateName)) {}

CSMTPCommandState::CSMTPCommandState(int32_t stateId, int32_t nextId, int32_t failId,
                                     const CStr& commandWord, const CStr& successReplyFormat,
                                     const CStr& helpText)
    : CSMTPCommandState(stateId, stateId, nextId, failId, commandWord, successReplyFormat,
                        helpText) {}

// The name is taken from the command word's buffer, so a command without one has no name.
CSMTPCommandState::CSMTPCommandState(int32_t stateTag, int32_t stateId, int32_t nextId,
                                     int32_t failId, const CStr& commandWord,
                                     const CStr& successReplyFormat, const CStr& helpText)
    : CState(stateTag, stateId, nextId, failId, commandWord.GetData()),
      help(helpText),
      replyFormat(successReplyFormat),
      command(commandWord) {}
