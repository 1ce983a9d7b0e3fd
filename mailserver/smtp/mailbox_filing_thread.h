// CMailboxFilingThread: makes the mailbox copies of the relay's e-mails on a thread of its
// own (CLocalMailboxDelivery::File), so that an e-mail of the largest size to a hundred
// local users (seconds of copies) holds no other client of the main loop. The relay
// hands an e-mail over once it lies in the Out store with the recipients it chose on the
// main loop, and goes on; the thread files the e-mails in the order they were handed over
// and wakes the main loop after each; the relay takes each back when it has a connection
// for it (TakeFiled) and goes on with it as it would have after filing in place.
//
// Interface:
//   CMailboxFilingThread(delivery)   the relay's delivery, borrowed for the thread's life;
//   SetWake(wake)                    called on the thread after each e-mail is filed (it
//                                    cuts the main loop's wait short); before HandOver;
//   HasRoom() -> fewer than kMailboxFilingsMax e-mails are handed over and not taken
//     back (the relay reads no further e-mail from Queue meanwhile);
//   HandOver(email, chosen) -> true: the e-mail is the thread's until TakeFiled gives it
//     back; false (the e-mail is left with the caller): no thread could be made;
//   TakeFiled() -> the first e-mail handed over whose filing ended, or null (a later one
//     that ended first waits for it: order is kept);
//   Stop() (and the destructor) -> waits for the e-mail being filed; those not begun and
//     those filed and not taken are let go (their files stay in the Out store, which the
//     next start gives back to Queue).
//
// Crash: nothing changes against filing in place. The e-mail lies in the Out store all
// along; File writes its note before the first copy and its results after the last, so a
// kill at any moment leaves a record by which the next start files each copy once
// (local_mailbox_delivery.h). A 250 was given once the message was in the In store.
//
// Concurrency: HasRoom, HandOver, TakeFiled, Stop on the main-loop thread; the e-mails
// between HandOver and TakeFiled are the thread's alone.
#ifndef MAILSERVER_SMTP_MAILBOX_FILING_THREAD_H
#define MAILSERVER_SMTP_MAILBOX_FILING_THREAD_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CEmail;
class CLocalMailboxDelivery;
class CQueuedEmail;

// E-mails handed over at once: enough to keep the thread busy while the relay takes the
// filed ones back, few enough that their objects (each may hold a file open) stay few.
inline constexpr size_t kMailboxFilingsMax = 8;

class CMailboxFilingThread {
 public:
  using Wake = std::function<void()>;

  explicit CMailboxFilingThread(CLocalMailboxDelivery& delivery) : delivery(delivery) {}
  CMailboxFilingThread(const CMailboxFilingThread&) = delete;
  CMailboxFilingThread& operator=(const CMailboxFilingThread&) = delete;
  ~CMailboxFilingThread();

  void SetWake(Wake wakeUp) { wake = std::move(wakeUp); }
  bool HasRoom();
  bool HandOver(std::unique_ptr<CEmail>& email, CQueuedEmail& queued, std::vector<int32_t> chosen);
  std::unique_ptr<CEmail> TakeFiled();
  void Stop();

 private:
  struct Filing {
    std::unique_ptr<CEmail> email;
    CQueuedEmail* queued = nullptr;  // the same object as email
    std::vector<int32_t> chosen;
    bool filed = false;
  };

  void Run();

  CLocalMailboxDelivery& delivery;
  Wake wake;
  std::mutex mutex;
  std::condition_variable handedOver;
  // In the order handed over; the thread files the first one not filed.
  std::deque<Filing> filings;
  bool stopping = false;
  std::thread thread;
};

#endif  // MAILSERVER_SMTP_MAILBOX_FILING_THREAD_H
