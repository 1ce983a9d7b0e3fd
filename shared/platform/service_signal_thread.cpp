// The service signal thread over signalfd and a wake descriptor (see service_signal_thread.h).
#include "shared/platform/service_signal_thread.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

// The signals the thread takes and what each asks of the service; the first of a request
// is the one a service manager sends for it.
struct ServiceSignal {
  int signalNumber;
  ServiceSignalRequest request;
};
constexpr ServiceSignal kServiceSignals[] = {
    {SIGTERM, ServiceSignalRequest::kStop},     {SIGINT, ServiceSignalRequest::kStop},
    {SIGHUP, ServiceSignalRequest::kReconfigure}, {SIGUSR1, ServiceSignalRequest::kPause},
    {SIGUSR2, ServiceSignalRequest::kContinue},
};

sigset_t ServiceSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const ServiceSignal& entry : kServiceSignals) sigaddset(&set, entry.signalNumber);
  return set;
}

// What the signal would have done without this thread: nothing when it is ignored,
// else its default action, which for these signals ends the process.
void TakeDefaultAction(int signalNumber) {
  struct sigaction current = {};
  if (sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return;
  signal(signalNumber, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signalNumber);
  // Raised at this thread alone and unblocked here only, so it is delivered here now.
  syscall(SYS_tgkill, getpid(), static_cast<pid_t>(syscall(SYS_gettid)), signalNumber);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  pthread_sigmask(SIG_BLOCK, &one, nullptr);
}

}  // namespace

bool BlockServiceSignals() {
  sigset_t set = ServiceSignalSet();
  return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

bool IsServiceSignal(int signalNumber) {
  return ServiceRequestForSignal(signalNumber) != ServiceSignalRequest::kNone;
}

ServiceSignalRequest ServiceRequestForSignal(int signalNumber) {
  for (const ServiceSignal& entry : kServiceSignals) {
    if (entry.signalNumber == signalNumber) return entry.request;
  }
  return ServiceSignalRequest::kNone;
}

int SignalForServiceRequest(ServiceSignalRequest request) {
  for (const ServiceSignal& entry : kServiceSignals) {
    if (entry.request == request) return entry.signalNumber;
  }
  return 0;
}

ServiceSignalThread::~ServiceSignalThread() { Stop(); }

bool ServiceSignalThread::Start(ServiceSignalHandler newHandler) {
  if (running) return false;
  sigset_t set = ServiceSignalSet();
  signalDescriptor = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  // The stop request of a thread that ran before must not end this one.
  stopRequest.Drain();
  handler = std::move(newHandler);
  // The new thread is born with the signals blocked (it inherits this mask), so there is
  // no moment in which one could reach it with its default action.
  sigset_t previous;
  bool started = false;
  if (signalDescriptor >= 0 && stopRequest.Handle() >= 0 &&
      pthread_sigmask(SIG_BLOCK, &set, &previous) == 0) {
    started = thread.Start("ServiceSignals", kServiceSignalThreadStack,
                           &ServiceSignalThread::Entry, this);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  if (started) {
    running = true;
    return true;
  }
  if (signalDescriptor >= 0) close(signalDescriptor);
  signalDescriptor = -1;
  return false;
}

void ServiceSignalThread::Stop() {
  if (!running || thread.IsCurrent()) return;
  stopRequest.Signal();
  thread.Join();
  close(signalDescriptor);
  signalDescriptor = -1;
  running = false;
}

void ServiceSignalThread::Entry(void* parameter) {
  static_cast<ServiceSignalThread*>(parameter)->Loop();
}

void ServiceSignalThread::Loop() {
  for (;;) {
    struct pollfd watches[2] = {{signalDescriptor, POLLIN, 0},
                                {stopRequest.Handle(), POLLIN, 0}};
    if (poll(watches, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watches[1].revents != 0) return;
    struct signalfd_siginfo information;
    while (read(signalDescriptor, &information, sizeof information) ==
           static_cast<ssize_t>(sizeof information)) {
      int signalNumber = static_cast<int>(information.ssi_signo);
      if (!handler || !handler(signalNumber)) TakeDefaultAction(signalNumber);
    }
  }
}

bool SendSignalToThread(uint32_t threadId, int signalNumber) {
  if (threadId == 0) return false;
  return syscall(SYS_tgkill, getpid(), static_cast<pid_t>(threadId), signalNumber) == 0;
}
