// The read-ahead of a large e-mail's parts (see email_part_reader.h).
#include "mailserver/app/email_part_reader.h"

#include <system_error>
#include <utility>

#include "shared/email/message/email.h"

namespace {

// Every part below `entity`, each followed by those inside it, as the walks ask for them
// (flags 0: the multiparts' parts; an attached message is opened by the walks that
// enter messages, as before). The depth is bounded by the parser.
void ReadPartsBelow(CMimeEntity& entity) {
  for (CMimePart* part = entity.GetFirstSubPart(0); part != nullptr; part = entity.GetNextSubPart(part, 0)) {
    ReadPartsBelow(*part);
  }
}

}  // namespace

CEmailPartReader::~CEmailPartReader() { Wait(); }

void CEmailPartReader::Wait() {
  if (thread.joinable()) thread.join();
}

bool CEmailPartReader::Start(CEmail* email, Wake wake) {
  if (thread.joinable() || email == nullptr) return false;
  done = false;
  try {
    thread = std::thread([this, email, wake = std::move(wake)] {
      try {
        ReadPartsBelow(*email);
      } catch (...) {
        // What could not be read is read again by the walks, where a failure is the
        // process's and sets the e-mail aside with its reason.
      }
      done = true;
      if (wake) wake();
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

bool CEmailPartReader::Finish() {
  if (!thread.joinable()) return true;
  if (!done) return false;
  thread.join();
  return true;
}
