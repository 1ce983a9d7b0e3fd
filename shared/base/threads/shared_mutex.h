// CSharedMutex, the named mutex that several processes of the program use to exclude
// each other (the single-instance check, folder queues shared between processes), and
// IsMutexPresent, the test whether a name is in use.
//
// Interface:
//   CSharedMutex(initialOwner, name)  a CMutex of that name (see mutex.h); without a
//       handle when the lock file cannot be opened.
//   IsMutexPresent(name) -> 1/0  opens the name with initial ownership and releases the
//       ownership at once, keeping the name open for the life of the process; 1 when the
//       name was open in this process already or another process holds it, else 0 (also
//       0 when it cannot be opened).
//
// Security: on Windows this mutex was opened to every account (a null access list), so
// any local user could take the single-instance or queue mutex and block the service.
// Here the lock file lies in the program's own data folder (mode 0700), is created with
// mode 0600 for the program's user, and a link planted at its name is refused: other
// accounts cannot open the file, so they cannot take the lock.
#ifndef SHARED_BASE_THREADS_SHARED_MUTEX_H
#define SHARED_BASE_THREADS_SHARED_MUTEX_H

#include <cstdint>

#include "shared/base/threads/mutex.h"

class CSharedMutex : public CMutex {
 public:
  CSharedMutex(int32_t initialOwner, const char* name);
  ~CSharedMutex() override = default;
};

int32_t IsMutexPresent(const char* name);

#endif  // SHARED_BASE_THREADS_SHARED_MUTEX_H
