// The POP3 job: its op lists and UIDL lines.
#include "mailserver/retrieval/pop3_job.h"

#include <cstring>

CPOP3Job::CPOP3Job(CEmailProtClientManager* jobManager, const char* account, const char* job)
    : CEmlJob(jobManager, account, job) {
  protocol = kPop3JobProtocol;
}

void CPOP3Job::NewOp(int32_t verb, int32_t success, int32_t failure, int32_t notify, int32_t action) {
  auto* op = new CEmlOp(verb, success, failure, 0, action);
  op->notifyKind = notify;
  if (AddOp(op) < 0) delete op;
}

void CPOP3Job::AddMessageOps(int32_t action) {
  NewOp(kPop3Uidl, 1, kToLastOp, kNotifyNone, action);
  switch (action) {
    case kActionDelete:
      // A message that was not taken is not deleted: its failure skips the DELE.
      NewOp(kPop3Retr, 1, 2, kNotifyAskLeave, kActionDelete);
      NewOp(kPop3Dele, 1, 1, kNotifyNone, kActionKeep);
      NewOp(kPop3Next, -2, 1, kNotifyNone, kActionDelete);
      // Messages stored at an earlier check whose deletion never took effect (the session
      // ended before QUIT) are deleted now.
      NewOp(kPop3Expire, 1, 1, kNotifyNone, kActionKeep);
      break;
    case kActionExpire:
      NewOp(kPop3Retr, 1, 2, kNotifyAskLeave, kActionExpire);
      NewOp(kPop3Next, -1, 1, kNotifyNone, kActionExpire);
      NewOp(kPop3Expire, 1, 1, kNotifyNone, kActionKeep);
      break;
    default:
      NewOp(kPop3Retr, 1, 1, kNotifyAskLeave, kActionKeep);
      NewOp(kPop3Next, -1, 1, kNotifyNone, kActionKeep);
      break;
  }
}

void CPOP3Job::AddClosingOps() {
  NewOp(kPop3Quit, 1, kToLastOp, kNotifyAccountChecked, kActionKeep);
  NewOp(kPop3Disconnect, kToLastOp, kToLastOp, kNotifyNone, kActionKeep);
}

bool CPOP3Job::AddUid(const char* line, CEmlUIDMsg* entry) {
  if (line == nullptr || entry == nullptr) return false;
  const char* blank = strchr(line, ' ');
  if (blank == nullptr) return false;
  entry->number.SetBytes(static_cast<int32_t>(blank - line), line);
  entry->SetUid(blank + 1);
  return true;
}

int32_t CPOP3Job::SaveMessageToFolder(CEmlOp* op, CEmlUIDMsg* entry, std::unique_ptr<CByteStream>& stream,
                                      const char* flags, const char* date) {
  (void)op, (void)entry, (void)stream, (void)flags, (void)date;
  return 0;
}
