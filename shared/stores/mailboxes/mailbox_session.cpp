// Client sessions on a mailbox: the use counts that keep a mailbox's folders open while
// a client works in it. See mailbox.h.
#include <algorithm>

#include "shared/stores/mailboxes/mailbox.h"

// Counts how often a client uses a mailbox and keeps the mailbox's folders loaded while a session
// is attached. Repeated Attach calls on one mailbox raise the count, and Release lowers it until
// the last use detaches the session. Detaching saves the mailbox, and when no session is left it
// closes the mailbox as well.
CMailboxSession::~CMailboxSession() { Release(false); }

void CMailboxSession::Attach(const char* sessionName, CMailbox* target) {
  if (target == nullptr || target == mailbox) {
    useCount++;
  } else {
    if (mailbox != nullptr) mailbox->DetachSession(this);
    {
      std::lock_guard<std::recursive_mutex> guard(target->lock);
      target->sessions.push_back(this);
    }
    mailbox = target;
    useCount = 1;
  }
  if (mailbox != nullptr) mailbox->MarkActive();
  name.AssignCString(sessionName);
}

int32_t CMailboxSession::Release(bool force) {
  if (mailbox == nullptr) return 0;
  if (useCount >= 2 && !force) {
    useCount--;
    return 0;
  }
  CMailbox* held = mailbox;
  mailbox = nullptr;
  useCount = 0;
  held->DetachSession(this);
  return 1;
}

void CMailbox::DetachSession(CMailboxSession* session) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  sessions.erase(std::remove(sessions.begin(), sessions.end(), session), sessions.end());
  SaveFolders();
  if (sessions.empty()) CloseUnlocked();
}

void CMailbox::ReleaseAllSessions() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  // Each Release comes back through DetachSession, which erases from sessions, so the loop walks a
  // copy; the recursive lock lets the same thread enter again.
  const std::vector<CMailboxSession*> held = sessions;
  for (CMailboxSession* session : held) session->Release(true);
  sessions.clear();
}

std::unique_ptr<CSZList> CMailbox::ListClientNames() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  if (sessions.empty()) return nullptr;
  auto list = std::make_unique<CSZList>();
  for (CMailboxSession* session : sessions) list->Add(session->GetName());
  return list;
}
