// A spam blocker for tests that read what it logs: its log keeps every formatted line
// (captured->Joined()) once ResetLog or Configure has made it.
#pragma once

#include <memory>

#include "mailserver/spam/spam_blocker.h"
#include "shared/app/config/testing/capturing_log.h"

namespace spam_testing {

class LoggedBlocker : public CSpamBlocker {
 public:
  std::unique_ptr<CLogFile> CreateLog() override {
    auto created = std::make_unique<CCapturingFormatLog>();
    captured = created.get();
    return created;
  }
  CCapturingFormatLog* captured = nullptr;
};

}  // namespace spam_testing
