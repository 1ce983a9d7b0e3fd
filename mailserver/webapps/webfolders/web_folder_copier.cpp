// The copies of COPY and of file moves between file systems, made by a worker thread
// (see web_folder_copier.h).
#include "mailserver/webapps/webfolders/web_folder_copier.h"

#include <utility>

#include "shared/base/files/file_copy.h"

namespace {

constexpr char kCopierName[] = "Web folder copies";
// How long an idle worker rests; a copy handed in wakes it at once.
constexpr int32_t kCopierIdleRestMs = 60000;

}  // namespace

CWebFolderCopier::CWorker::CWorker(CWebFolderCopier& owner) : CThread(kCopierName), copier(owner) {}

CWebFolderCopier::CWorker::~CWorker() { Stop(); }

int32_t CWebFolderCopier::CWorker::RunOnce() {
  std::function<void()> wake;
  const std::shared_ptr<CWebFolderCopy> copy = copier.Take(wake);
  if (copy == nullptr) {
    SleepUntilWoken(kCopierIdleRestMs);
    return 1;
  }
  const CopyOutcome outcome = CopyFileContents(copy->GetSource().c_str(), copy->GetTarget().c_str(), true,
                                               [this] { return IsStopRequested() != 0; });
  copy->End(outcome == CopyOutcome::kCopied);
  // Its answer waits on the loop: a small copy is answered now, not at the loop's next turn.
  if (wake) wake();
  return 1;
}

CWebFolderCopier::CWebFolderCopier() : worker(std::make_unique<CWorker>(*this)) {}

CWebFolderCopier::~CWebFolderCopier() {
  worker.reset();
  std::lock_guard<std::mutex> guard(lock);
  for (const auto& [owner, copies] : waiting) {
    for (const std::shared_ptr<CWebFolderCopy>& copy : copies) copy->End(false);
  }
  waiting.clear();
  turns.clear();
}

void CWebFolderCopier::SetWake(std::function<void()> wake) {
  std::lock_guard<std::mutex> guard(lock);
  wakeOnEnd = std::move(wake);
}

std::shared_ptr<CWebFolderCopy> CWebFolderCopier::Copy(const std::string& source, const std::string& target,
                                                       const std::string& owner) {
  auto copy = std::make_shared<CWebFolderCopy>(source, target);
  {
    std::lock_guard<std::mutex> guard(lock);
    std::deque<std::shared_ptr<CWebFolderCopy>>& copies = waiting[owner];
    if (copies.size() >= kMostWaitingCopiesPerOwner) return nullptr;
    // An owner with nothing waiting joins the turns at their end.
    if (copies.empty()) turns.push_back(owner);
    copies.push_back(copy);
  }
  // Started by the first copy, woken by every other; never under the lock.
  if (worker->Start(nullptr, 0) == 0) worker->Wake();
  return copy;
}

std::shared_ptr<CWebFolderCopy> CWebFolderCopier::Take(std::function<void()>& wake) {
  std::lock_guard<std::mutex> guard(lock);
  wake = wakeOnEnd;
  if (turns.empty()) return nullptr;
  const std::string owner = std::move(turns.front());
  turns.pop_front();
  const auto copies = waiting.find(owner);
  std::shared_ptr<CWebFolderCopy> copy = std::move(copies->second.front());
  copies->second.pop_front();
  // The owner's next copy waits for every other owner's turn.
  if (copies->second.empty()) {
    waiting.erase(copies);
  } else {
    turns.push_back(owner);
  }
  return copy;
}
