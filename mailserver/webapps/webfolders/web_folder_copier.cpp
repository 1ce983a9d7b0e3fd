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
  const std::shared_ptr<CWebFolderCopy> copy = copier.Take();
  if (copy == nullptr) {
    SleepUntilWoken(kCopierIdleRestMs);
    return 1;
  }
  const CopyOutcome outcome = CopyFileContents(copy->GetSource().c_str(), copy->GetTarget().c_str(), true,
                                               [this] { return IsStopRequested() != 0; });
  copy->End(outcome == CopyOutcome::kCopied);
  return 1;
}

CWebFolderCopier::CWebFolderCopier() : worker(std::make_unique<CWorker>(*this)) {}

CWebFolderCopier::~CWebFolderCopier() {
  worker.reset();
  std::lock_guard<std::mutex> guard(lock);
  for (const std::shared_ptr<CWebFolderCopy>& copy : queue) copy->End(false);
  queue.clear();
}

std::shared_ptr<CWebFolderCopy> CWebFolderCopier::Copy(const std::string& source, const std::string& target) {
  auto copy = std::make_shared<CWebFolderCopy>(source, target);
  {
    std::lock_guard<std::mutex> guard(lock);
    queue.push_back(copy);
  }
  // Started by the first copy, woken by every other; never under the lock.
  if (worker->Start(nullptr, 0) == 0) worker->Wake();
  return copy;
}

std::shared_ptr<CWebFolderCopy> CWebFolderCopier::Take() {
  std::lock_guard<std::mutex> guard(lock);
  if (queue.empty()) return nullptr;
  std::shared_ptr<CWebFolderCopy> copy = std::move(queue.front());
  queue.pop_front();
  return copy;
}
