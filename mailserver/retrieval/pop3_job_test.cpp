// Tests of the POP3 job: the op lists of each action and the UIDL lines.
#include "mailserver/retrieval/pop3_job.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds POP3 jobs without a manager or a server and checks the steps they would take. One test
// turns each job's ops into plain OpShape values and compares them with the list expected for the
// action, in order. The other feeds single UIDL lines to the job and looks at the entry it fills.
// Equality covers the five fields, and the stream operator makes a mismatch readable in the test
// output.
struct OpShape {
  int32_t verb;
  int32_t success;
  int32_t failure;
  int32_t notify;
  int32_t action;
  bool operator==(const OpShape& other) const {
    return verb == other.verb && success == other.success && failure == other.failure && notify == other.notify &&
           action == other.action;
  }
};

std::ostream& operator<<(std::ostream& out, const OpShape& op) {
  return out << "{" << op.verb << " " << op.success << "/" << op.failure << " n" << op.notify << " a" << op.action
             << "}";
}

TEST(Pop3JobTest, EachActionBuildsItsOps) {
  const OpShape uidl = {kPop3Uidl, 1, kToLastOp, kNotifyNone, 0};
  const OpShape quit = {kPop3Quit, 1, kToLastOp, kNotifyAccountChecked, 0};
  const OpShape end = {kPop3Disconnect, kToLastOp, kToLastOp, kNotifyNone, 0};
  struct Case {
    int32_t action;
    std::vector<OpShape> ops;
  };
  // Steps are relative to the op's own index. In the delete list RETR is 1, DELE 2 and NEXT 3: a
  // failed RETR goes 1 + 2 = 3, past DELE, and a successful NEXT goes 3 - 2 = 1, back to RETR.
  const Case cases[] = {
      {kActionKeep,
       {uidl, {kPop3Retr, 1, 1, kNotifyAskLeave, 0}, {kPop3Next, -1, 1, kNotifyNone, 0}, quit, end}},
      // A message that was not taken skips its DELE; stored ones whose DELE never took
      // effect are deleted at the end.
      {kActionDelete,
       {{kPop3Uidl, 1, kToLastOp, kNotifyNone, 1},
        {kPop3Retr, 1, 2, kNotifyAskLeave, 1},
        {kPop3Dele, 1, 1, kNotifyNone, 0},
        {kPop3Next, -2, 1, kNotifyNone, 1},
        {kPop3Expire, 1, 1, kNotifyNone, 0},
        quit,
        end}},
      {kActionExpire,
       {{kPop3Uidl, 1, kToLastOp, kNotifyNone, 2},
        {kPop3Retr, 1, 2, kNotifyAskLeave, 2},
        {kPop3Next, -1, 1, kNotifyNone, 2},
        {kPop3Expire, 1, 1, kNotifyNone, 0},
        quit,
        end}},
  };
  for (const Case& item : cases) {
    CPOP3Job job(nullptr, "a", nullptr);
    job.AddMessageOps(item.action);
    job.AddClosingOps();
    std::vector<OpShape> ops;
    for (int32_t index = 0; index < job.GetOpCount(); ++index) {
      const CEmlOp* op = job.GetOp(index);
      ops.push_back({op->verb, op->successStep, op->failureStep, op->notifyKind, op->action});
    }
    EXPECT_EQ(ops, item.ops) << "action " << item.action;
    EXPECT_EQ(job.protocol, kPop3JobProtocol);
  }
}

TEST(Pop3JobTest, UidlLinesGiveNumberAndUid) {
  struct Case {
    const char* line;
    bool kept;
    const char* number;
    const char* uid;
  };
  // The first blank ends the number and the rest is the UID, so later blanks stay in it. A line
  // without a blank is refused and leaves the number empty and the UID null.
  const Case cases[] = {
      {"1 whqtswO00WBw418f9t5JxYwZ", true, "1", "whqtswO00WBw418f9t5JxYwZ"},
      {"2 uid with blanks", true, "2", "uid with blanks"},
      {"lonely", false, "", nullptr},
      {"", false, "", nullptr},
  };
  CPOP3Job job(nullptr, "a", nullptr);
  for (const Case& item : cases) {
    // A fresh entry per line keeps an earlier case's number and UID from hiding a refused line.
    CEmlUIDMsg entry(job.GetFolderName());
    EXPECT_EQ(job.AddUid(item.line, &entry), item.kept) << item.line;
    EXPECT_STREQ(entry.number.GetTextOrEmpty(), item.number);
    EXPECT_STREQ(entry.GetUid(), item.uid);
    EXPECT_EQ(entry.GetFolder(), nullptr);
  }
}

}  // namespace
