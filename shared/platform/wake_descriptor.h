// WakeDescriptor: a descriptor that another thread makes readable, so that a thread
// waiting in poll() over its sockets can be woken at once (a stop, pause or settings
// request reaching the main loop while it waits for network events). Built on eventfd.
//
// Interface:
//   WakeDescriptor()   opens the descriptor (close-on-exec, non-blocking);
//   Handle()           the descriptor to add to a poll set, -1 when it could not be opened;
//   Signal()           from any thread (also async-signal-safe): the descriptor turns
//                      readable until drained; several signals before a drain count once;
//   Drain() -> true when it had been signalled; it is no longer readable afterwards.
#ifndef SHARED_PLATFORM_WAKE_DESCRIPTOR_H
#define SHARED_PLATFORM_WAKE_DESCRIPTOR_H

class WakeDescriptor {
 public:
  WakeDescriptor();
  ~WakeDescriptor();
  WakeDescriptor(const WakeDescriptor&) = delete;
  WakeDescriptor& operator=(const WakeDescriptor&) = delete;

  int Handle() const { return handle; }
  void Signal();
  bool Drain();

 private:
  int handle = -1;
};

#endif  // SHARED_PLATFORM_WAKE_DESCRIPTOR_H
