// The relay's filing of mailbox copies on a thread of its own (see mailbox_filing_thread.h).
#include "mailserver/smtp/mailbox_filing_thread.h"

#include <exception>
#include <system_error>
#include <utility>

#include "mailserver/smtp/local_mailbox_delivery.h"
#include "shared/email/message/email.h"
#include "shared/email/message/queued_email.h"

namespace {

// A filing that threw (no memory for a copy) filed what it had; its other chosen
// recipients are tried again later, as after a copy that failed, never relayed elsewhere.
void DeferUnsettled(CQueuedEmail& email, const std::vector<int32_t>& chosen) {
  for (const int32_t index : chosen) {
    const char* recipient = email.GetRecipient(index);
    if (recipient == nullptr || email.HasRecipientResult(recipient)) continue;
    email.SetResult(recipient, kDeliveryTemporary, "The delivery into the mailbox failed");
  }
}

}  // namespace

CMailboxFilingThread::~CMailboxFilingThread() { Stop(); }

bool CMailboxFilingThread::HasRoom() {
  std::lock_guard<std::mutex> guard(mutex);
  return !stopping && filings.size() < kMailboxFilingsMax;
}

bool CMailboxFilingThread::HandOver(std::unique_ptr<CEmail>& email, CQueuedEmail& queued,
                                    std::vector<int32_t> chosen) {
  std::lock_guard<std::mutex> guard(mutex);
  if (stopping || email == nullptr) return false;
  if (!thread.joinable()) {
    try {
      thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      return false;
    }
  }
  Filing filing;
  filing.email = std::move(email);
  filing.queued = &queued;
  filing.chosen = std::move(chosen);
  filings.push_back(std::move(filing));
  handedOver.notify_one();
  return true;
}

std::unique_ptr<CEmail> CMailboxFilingThread::TakeFiled() {
  std::lock_guard<std::mutex> guard(mutex);
  if (filings.empty() || !filings.front().filed) return nullptr;
  std::unique_ptr<CEmail> email = std::move(filings.front().email);
  filings.pop_front();
  return email;
}

void CMailboxFilingThread::Stop() {
  {
    std::lock_guard<std::mutex> guard(mutex);
    stopping = true;
  }
  handedOver.notify_one();
  if (thread.joinable()) thread.join();
  filings.clear();
}

void CMailboxFilingThread::Run() {
  std::unique_lock<std::mutex> guard(mutex);
  for (;;) {
    auto next = filings.begin();
    while (next != filings.end() && next->filed) ++next;
    if (stopping) return;
    if (next == filings.end()) {
      handedOver.wait(guard);
      continue;
    }
    // The filing stays where it is while the lock is let go: only filed e-mails leave the
    // front, and an append moves no element of a deque.
    Filing& filing = *next;
    guard.unlock();
    try {
      delivery.File(*filing.queued, filing.chosen);
    } catch (const std::exception&) {
      DeferUnsettled(*filing.queued, filing.chosen);
    }
    guard.lock();
    filing.filed = true;
    if (wake) {
      guard.unlock();
      wake();
      guard.lock();
    }
  }
}
