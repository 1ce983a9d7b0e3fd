// CPOP3Job: the e-mail job of the POP3 client: one remote POP3 mailbox to download. Its
// ops walk the UIDL listing, each new message (RETR, then DELE or the next message) and
// the expired ones, then QUIT; the verb of each op is the connection state that carries
// it out (the kPop3* states below).
//
// Interface: CPOP3Job(manager, accountUid, jobUid); AddMessageOps(action) (Keep, Delete
// or Expire) and AddClosingOps(), which the manager calls in that order; the CEmlJob
// overrides AddUid (a UIDL line "<number> <uid>"; the UID may hold blanks, a line
// without a blank is dropped) and SaveMessageToFolder (nothing: POP3 delivers only).
// POP3 entries and their cache keys carry no folder.
#ifndef MAILSERVER_RETRIEVAL_POP3_JOB_H
#define MAILSERVER_RETRIEVAL_POP3_JOB_H

#include <cstdint>
#include <memory>

#include "mailserver/retrieval/eml_job.h"

// The states of the POP3 connection's machine, which are also the verbs of POP3 ops.
enum Pop3State : int32_t {
  kPop3Connect = 0,
  kPop3Prepare = 1,
  kPop3Greeting = 2,
  kPop3User = 3,
  kPop3Pass = 4,
  kPop3Uidl = 7,
  kPop3UidlList = 8,
  kPop3Retr = 9,
  kPop3Dele = 10,
  kPop3Expire = 11,
  kPop3Next = 12,
  kPop3Quit = 13,
  kPop3Capa = 14,
  kPop3Stls = 15,
  kPop3NoStep = 24,
  kPop3Disconnect = 26,
};

inline constexpr int32_t kPop3JobProtocol = 0;
inline constexpr int32_t kPop3ConnectionProtocol = 1;

class CPOP3Job : public CEmlJob {
 public:
  CPOP3Job(CEmailProtClientManager* jobManager, const char* account, const char* job);
  ~CPOP3Job() override = default;

  void AddMessageOps(int32_t action);
  void AddClosingOps();

  bool AddUid(const char* line, CEmlUIDMsg* entry) override;
  int32_t SaveMessageToFolder(CEmlOp* op, CEmlUIDMsg* entry, std::unique_ptr<CByteStream>& stream,
                              const char* flags, const char* date) override;

 private:
  void NewOp(int32_t verb, int32_t success, int32_t failure, int32_t notify, int32_t action);
};

#endif  // MAILSERVER_RETRIEVAL_POP3_JOB_H
