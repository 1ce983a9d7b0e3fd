// CEmlOp: one step of a mail protocol job (an IMAP command, a fetch, the next message of
// a list), and CProtError, the record in which a finished job reports a failed step.
//
// Interface: CEmlOp(verb, successStep, failureStep, parameter, action, text, text2,
// text3) and the COp operations; Text(), Text2(), Text3() answer null for an empty text.
// CProtError(op) copies the op's command and error.
//
// Steps: after the op succeeds the job moves successStep ops on (negative: back, which
// is how a per-message op repeats), after it fails failureStep ops (kToLastOp: to the
// closing op); refusalStep when the manager refuses to let the job leave the op.
// notifyKind: 0 none, 1 ask the manager (OnLeaveOp) before leaving, 2 tell the manager
// the account was served (MarkAccountChecked) when leaving.
#ifndef MAILSERVER_RETRIEVAL_EML_OP_H
#define MAILSERVER_RETRIEVAL_EML_OP_H

#include <cstdint>

#include "shared/base/lists/extendible_list.h"
#include "shared/base/strings/str.h"
#include "shared/net/jobs/op.h"

class CByteStream;

// The failure step that goes to the job's last op.
inline constexpr int32_t kToLastOp = -65535;

// Notify kinds.
inline constexpr int32_t kNotifyNone = 0;
inline constexpr int32_t kNotifyAskLeave = 1;
inline constexpr int32_t kNotifyAccountChecked = 2;

// What happens to a fetched message on the server.
inline constexpr int32_t kActionKeep = 0;
inline constexpr int32_t kActionDelete = 1;
inline constexpr int32_t kActionExpire = 2;

class CEmlOp : public COp {
 public:
  CEmlOp(int32_t opVerb, int32_t success, int32_t failure, int32_t opParameter = 0,
         int32_t opAction = 0, const char* first = nullptr, const char* second = nullptr,
         const char* third = nullptr);
  ~CEmlOp() override = default;

  const char* Text() const { return TextOrNull(text); }
  const char* Text2() const { return TextOrNull(text2); }
  const char* Text3() const { return TextOrNull(text3); }

  int32_t successStep = 1;
  int32_t failureStep = 1;
  int32_t refusalStep = 1;
  int32_t notifyKind = kNotifyNone;
  int32_t parameter = 0;
  int32_t action = kActionKeep;
  int32_t reserved = 0;
  CStr text;
  CStr text2;
  CStr text3;
  CByteStream* attachment = nullptr;  // not owned: the message stream of an upload
  CStr resultText;

 private:
  static const char* TextOrNull(const CStr& value) {
    return value.GetLength() > 0 ? value.GetTextOrEmpty() : nullptr;
  }
};

class CProtError {
 public:
  explicit CProtError(const CEmlOp& op)
      : command(op.text), errorText(op.errorText), error(op.error), verb(op.verb) {}
  virtual ~CProtError() = default;

  CStr command;
  CStr errorText;
  int32_t error = 0;
  int32_t verb = 0;
};

// The failed ops of a job; owns its records.
class CProtErrorList : public CExtendibleList<CProtError> {
 public:
  ~CProtErrorList() override { DeleteAll(); }
};

#endif  // MAILSERVER_RETRIEVAL_EML_OP_H
