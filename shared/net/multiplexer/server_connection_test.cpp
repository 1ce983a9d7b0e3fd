// Tests of CServerConnection's command reading: lines in pieces, the last terminator of
// a receive, backspaces, case, unknown commands and over-long lines.
#include "shared/net/multiplexer/server_connection.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared/net/multiplexer/server_state_machine.h"
#include "shared/net/multiplexer/testing/multiplexer_fixtures.h"
#include "shared/net/socket/testing/loopback_sockets.h"

namespace {

// Runs a server connection's command reading over a real loopback pair. The peer sends a piece,
// Deliver receives all of it and then steps the machine once, so each state check belongs to a
// known run of bytes. A matched command passes through ExecuteCommand, which copies the word, the
// line and the rest into fields the tests compare. An unknown one is judged by its state and the
// kept last command line.
class CCommandReader : public CServerConnection {
 public:
  enum : int32_t { kWait = 0, kDone = 1, kUnknown = 2, kNoop = 10, kHelp, kHelo, kMail };

  CCommandReader() : CServerConnection(kWait, "\r\n") {}

  void CreateStateMachine() override {
    SetStateMachine(std::make_unique<CMultiplexerServerStateMachine>(this, &TestSeconds));
    AddState(std::make_unique<CState>(kWait, kWait, kUnknown, "wait"));
    AddState(std::make_unique<CState>(kDone, kDone, kDone, "done"));
    AddState(std::make_unique<CState>(kUnknown, kUnknown, kUnknown, "unknown"));
    const char* words[] = {"NOOP", "HELP", "HELO", "MAIL FROM:"};
    // The enum numbers the commands in the order of words, so i = 2 pairs HELO with 12, kHelo.
    // Reordering one list alone breaks the pairing.
    for (int32_t i = 0; i < 4; ++i) {
      AddCommand(std::make_unique<CSMTPCommandState>(kNoop + i, kDone, kDone, CStr(words[i]),
                                                     CStr(""), CStr("")));
    }
  }
  int32_t GetProtocolKind() override { return 1; }
  int32_t ExecuteCommand(CSMTPCommandState* command) override {
    matched = command->command.GetTextOrEmpty();
    // restOffset lies just past the two-byte terminator, so taking off 2 leaves the line. For
    // "HELO a\r\nNOOP\r\n" it is 14: the line is the first 12 bytes, inner line end included, and
    // the rest is empty.
    line.assign(receiveBuffer.GetData(), static_cast<size_t>(restOffset - 2));
    rest.assign(receiveBuffer.GetData() + restOffset,
                static_cast<size_t>(receiveBuffer.GetLength() - restOffset));
    return kDone;
  }
  int32_t HandleState(CState* state) override { return state->id; }

  std::string matched;
  std::string line;
  std::string rest;
};

class ServerConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(listener.Open());
    peer = ConnectLoopbackClient(listener.port, kSocketAllOptions & ~kSocketNonBlocking);
    ASSERT_NE(peer, nullptr);
    std::unique_ptr<CServerSocket> accepted = listener.AcceptWithin(2000);
    ASSERT_NE(accepted, nullptr);
    reader.Init();
    reader.Attach(std::move(accepted));
    reader.SetState(CCommandReader::kWait);
    reader.StepMachine();  // starts reading
  }

  // The peer sends the piece; the reader receives all of it and takes one step.
  void Deliver(const std::string& piece) {
    ASSERT_EQ(peer->SendBlocking(2, 2, piece.data(), static_cast<int32_t>(piece.size())), 0);
    // The goal is set before receiving because one send may arrive in several receives; stepping
    // after the first could test a shorter piece than the case names.
    int64_t target = reader.BytesReceived() + static_cast<int64_t>(piece.size());
    while (reader.BytesReceived() < target) {
      ASSERT_EQ(WaitReadable(reader.GetSocket()->GetHandle(), 1000), 1);
      int32_t received = 0;
      ASSERT_EQ(reader.Receive(&received), kNetOk);
    }
    reader.StepMachine();
  }

  LoopbackListener listener;
  std::unique_ptr<CSocket> peer;
  CCommandReader reader;
};

struct LineCase {
  const char* name;
  std::vector<std::string> pieces;
  const char* matched;  // "" for an unknown command
  const char* line;     // the matched line, or the kept unknown line
};

TEST_F(ServerConnectionTest, ReadsCommandLines) {
  // Words match as prefixes without regard to case, so "NOOPX" still finds NOOP. In "X\b\b\bHELO
  // a" the first backspace removes the X and the other two find nothing to remove.
  const LineCase cases[] = {
      {"split word", {"NO", "OP\r\n"}, "NOOP", "NOOP"},
      {"split line end", {"NOOP\r", "\n"}, "NOOP", "NOOP"},
      {"case", {"noop\r\n"}, "NOOP", "noop"},
      {"word prefix", {"NOOPX\r\n"}, "NOOP", "NOOPX"},
      {"backspaces", {"HELP\b\b\b\bNOOP\r\n"}, "NOOP", "NOOP"},
      {"more backspaces than bytes", {"X\b\b\bHELO a\r\n"}, "HELO", "HELO a"},
      {"two lines, the last terminator wins", {"HELO a\r\nNOOP\r\n"}, "HELO", "HELO a\r\nNOOP"},
      {"word with blank", {"mail from:<a@b>\r\n"}, "MAIL FROM:", "mail from:<a@b>"},
      {"shorter than every word", {"NO\r\n"}, "", "NO"},
      {"unknown", {"FOO bar\r\n"}, "", "FOO bar"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    // As a session does after a command: back to waiting, reading into an empty buffer.
    reader.SetState(CCommandReader::kWait);
    reader.SetReceiving(0);
    reader.SetReceiving(1);
    // An unknown command must leave matched empty, so the word of the previous case has to go
    // first. The line and rest fields are compared only after a match, which overwrites them.
    reader.matched.clear();
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      Deliver(c.pieces[i]);
      // Until the last piece arrives the terminator is incomplete, so the step must neither match
      // nor stop reading.
      if (i + 1 < c.pieces.size()) {
        EXPECT_EQ(reader.GetStateId(), CCommandReader::kWait) << "after piece " << i;
        EXPECT_TRUE(reader.IsReceiving());
      }
    }
    if (*c.matched != 0) {
      EXPECT_EQ(reader.GetStateId(), CCommandReader::kDone);
      EXPECT_EQ(reader.matched, c.matched);
      EXPECT_EQ(reader.line, c.line);
      EXPECT_EQ(reader.rest, "");
      // The buffer holds the line (backspaces applied) and its terminator.
      EXPECT_EQ(std::string(reader.GetReceiveBuffer().GetTextOrEmpty()),
                std::string(c.line) + "\r\n");
    } else {
      EXPECT_EQ(reader.GetStateId(), CCommandReader::kUnknown);
      EXPECT_EQ(reader.matched, "");
      EXPECT_STREQ(reader.GetLastCommandLine().GetTextOrEmpty(), c.line);
      EXPECT_FALSE(reader.IsReceiving());
    }
  }
}

TEST_F(ServerConnectionTest, FindsALineEndSplitAtTheEndOfALargeBuffer) {
  const std::string head(1500, 'x');
  // The buffer ends in a lone "\r" after 1501 bytes and the "\n" comes with the next receive. A
  // search that looked only at new bytes would miss this line end.
  Deliver(head + "\r");
  EXPECT_EQ(reader.GetStateId(), CCommandReader::kWait);
  Deliver("\n");
  EXPECT_EQ(reader.GetStateId(), CCommandReader::kUnknown);
  EXPECT_EQ(std::string(reader.GetLastCommandLine().GetTextOrEmpty()), head);
}

TEST_F(ServerConnectionTest, DiscardsAnEndlessLineWithoutReply) {
  // The 5000 bytes sent next pass this limit without a terminator. The step must drop them and
  // stay in the waiting state, with no reply and no kept command line.
  reader.SetMaxLineLength(4096);
  Deliver(std::string(5000, 'z'));
  EXPECT_EQ(reader.GetStateId(), CCommandReader::kWait);
  EXPECT_EQ(reader.GetReceiveBuffer().GetLength(), 0);
  EXPECT_FALSE(reader.IsReceiving());
  EXPECT_FALSE(reader.IsSending());
  EXPECT_EQ(reader.GetLastCommandLine().GetLength(), 0);
  reader.StepMachine();  // reading resumes
  EXPECT_TRUE(reader.IsReceiving());
  // The match also shows that no dropped byte is left in the buffer, since a "z" ahead of NOOP
  // would spoil the prefix.
  Deliver("NOOP\r\n");
  EXPECT_EQ(reader.matched, "NOOP");
}

TEST_F(ServerConnectionTest, MatchesCommandsInTheOrderAdded) {
  CSMTPCommandState* found = nullptr;
  EXPECT_EQ(reader.FindCommand("HELO there", &found), 1);
  EXPECT_EQ(found->id, CCommandReader::kHelo);
  EXPECT_EQ(reader.FindCommand("EHLO there", &found), 0);
  // The earlier search left found pointing at HELO, so null here shows that a miss overwrites the
  // pointer.
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(reader.MatchCommand(nullptr), nullptr);
  // A command replaced under the same id is matched by its new word only.
  ASSERT_EQ(reader.AddCommand(std::make_unique<CSMTPCommandState>(
                CCommandReader::kHelo, CCommandReader::kDone, CCommandReader::kDone,
                CStr("LHLO"), CStr(""), CStr(""))),
            0);
  EXPECT_EQ(reader.MatchCommand("HELO there"), nullptr);
  EXPECT_EQ(reader.MatchCommand("lhlo there")->id, CCommandReader::kHelo);
  // A null state answers the machine's disconnect state.
  EXPECT_EQ(reader.OnStep(nullptr), 0);
}

}  // namespace
