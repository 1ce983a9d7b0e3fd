// CEmailPartReader: reads the parts of one large e-mail on a thread of its own before the
// processes walk them, so that a message of tens of thousands of parts does not hold the
// main loop while each is parsed; the walks that follow find them read. Parts are read
// in document order (a part, then what lies inside it, then the next), the order of the
// walks, so that the bound on the parts of one message falls where it would fall there.
//
// Interface: Start(email, wake) -> false when no thread could be made (the walks then
//   read the parts as they go); IsReading() -> a read was started and not finished;
//   HasEnded() -> the thread's read ended; Finish() -> true once no read is under way (it
//   joins an ended thread, never waits for one still reading); Wait() and the destructor
//   wait for a read under way.
//
// Concurrency: while a read is under way the e-mail is the thread's: its owner touches
// it, and deletes it, only after Finish answered true. The wake is called on the thread
// when the read ended (it cuts the main loop's wait short; may be empty).
#ifndef MAILSERVER_APP_EMAIL_PART_READER_H
#define MAILSERVER_APP_EMAIL_PART_READER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

class CEmail;

// E-mails from this size on are read on the thread: below it, a message holds too few
// parts for its reading to show beside the loop's other work.
inline constexpr int32_t kPartReadAheadBytes = 64 * 1024;

class CEmailPartReader {
 public:
  using Wake = std::function<void()>;

  CEmailPartReader() = default;
  CEmailPartReader(const CEmailPartReader&) = delete;
  CEmailPartReader& operator=(const CEmailPartReader&) = delete;
  ~CEmailPartReader();

  bool Start(CEmail* email, Wake wake);
  bool IsReading() const { return thread.joinable(); }
  bool HasEnded() const { return done.load(); }
  bool Finish();
  void Wait();

 private:
  std::thread thread;
  std::atomic<bool> done{false};
};

#endif  // MAILSERVER_APP_EMAIL_PART_READER_H
