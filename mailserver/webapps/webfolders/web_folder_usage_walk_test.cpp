// Tests of a usage count walked beside the changes of a folder's requests: whatever
// change comes at whatever point of the walk (a write, a file or folder removal, a move
// of a file or a folder, a folder made, a clear), once the walk and the removals have
// ended the folder's usage is the disk's.
#include "mailserver/webapps/webfolders/web_folder_usage_walk.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mailserver/webapps/webdav/testing/dav_requests.h"
#include "mailserver/webapps/webfolders/web_folder.h"
#include "mailserver/webapps/webfolders/web_folder_removals.h"
#include "mailserver/webapps/webfolders/web_folder_usage_counter.h"
#include "shared/base/lists/sz_list.h"
#include "shared/platform/testing/scoped_test_folder.h"

namespace {

namespace fs = std::filesystem;

// Holds the counter's walk before each of its steps until the test lets it take more.
class StepGate {
 public:
  void BeforeStep() {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [this] { return permits > 0; });
    --permits;
    ++taken;
    changed.notify_all();
  }
  // Lets `steps` more steps go and waits until they went (or the walk ended first).
  void Let(int steps, const std::function<bool()>& ended) {
    std::unique_lock<std::mutex> hold(lock);
    const int wanted = taken + steps;
    permits += steps;
    changed.notify_all();
    // The end of the walk calls nothing here: it is looked for every millisecond.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (taken < wanted && std::chrono::steady_clock::now() < end) {
      hold.unlock();
      if (ended()) return;
      hold.lock();
      changed.wait_for(hold, std::chrono::milliseconds(1), [&] { return taken >= wanted; });
    }
  }
  void Open() {
    std::lock_guard<std::mutex> hold(lock);
    permits = 1 << 30;
    changed.notify_all();
  }
  int Taken() {
    std::lock_guard<std::mutex> hold(lock);
    return taken;
  }

 private:
  std::mutex lock;
  std::condition_variable changed;
  int permits = 0;
  int taken = 0;
};

// The usage as counted, from the disk: every file's bytes and a block for every entry.
int64_t DiskUsage(const std::string& folder) {
  int64_t bytes = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    bytes += kWebFolderEntryBytes;
    if (entry.is_regular_file() && !entry.is_symlink()) bytes += static_cast<int64_t>(entry.file_size());
  }
  return bytes;
}

// WaitFor, looking every millisecond: the cases are many and each ends in moments.
template <class Condition>
bool WaitClosely(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool HiddenPlaceLeft(const std::string& folder) {
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().filename() == kWebFolderRemovalsName) return true;
  }
  return false;
}

class UsageBesideChanges {
 public:
  explicit UsageBesideChanges(int entriesPerStep)
      : counter(std::function<void()>(), entriesPerStep, [this] { gate.BeforeStep(); }) {
    share = root.Join("share");
    for (const char* folder : {"doomed/inner", "mover/deep", "target-empty", "zdir"}) fs::create_directories(share + "/" + folder);
    const std::pair<const char*, size_t> files[] = {{"a.txt", 100},         {"doomed/x.bin", 1000}, {"doomed/inner/y.bin", 2000},
                                                    {"mover/m.bin", 300},   {"mover/deep/n.bin", 400}, {"z.txt", 50},
                                                    {"zdir/w.bin", 10}};
    for (const auto& [name, size] : files) WriteTestFile(share + "/" + name, std::string(size, 'x'));
    folder.SetURI("/f");
    folder.SetPath(share.c_str());
    folder.quota = 0;
    folder.SetRemovals(&removals);
    folder.SetUsageCounter(&counter);
  }
  ~UsageBesideChanges() { gate.Open(); }

  int32_t Put(const std::string& path, size_t size) {
    CDAVRequest request("PUT", path, "", std::string(size, 'p'));
    CSZList allow;
    return folder.Put(nullptr, CStr(path.c_str()), request.request(), allow);
  }
  int32_t Delete(const std::string& path) {
    CDAVRequest request("DELETE", path);
    return folder.Delete(nullptr, CStr(path.c_str()), request.request());
  }
  int32_t MkCol(const std::string& path) {
    CDAVRequest request("MKCOL", path);
    return folder.MkCol(nullptr, CStr(path.c_str()), request.request());
  }
  int32_t Transfer(const char* method, const std::string& from, const std::string& to) {
    CDAVRequest request(method, from);
    return folder.CopyMove(nullptr, CStr(from.c_str()), CStr(to.c_str()), request.request(),
                           std::string(method) == "COPY");
  }

  // The first count walked up to `steps` steps, then the change made, then everything
  // ended: the folder's usage and the disk's.
  std::pair<int64_t, int64_t> After(int steps, const std::function<void()>& change) {
    folder.RefreshUsage();
    gate.Let(steps, [this] { return folder.GetFirstCount() == nullptr; });
    change();
    gate.Open();
    EXPECT_TRUE(WaitClosely([this] { return folder.GetFirstCount() == nullptr; }));
    EXPECT_TRUE(WaitClosely([this] { return !HiddenPlaceLeft(share); }));
    return {folder.GetUsedBytes(), DiskUsage(share)};
  }

  ScopedTestFolder root;
  std::string share;
  StepGate gate;
  CWebFolderRemovals removals;
  CWebFolderUsageCounter counter;
  CWebFolder folder;
};

struct ChangeCase {
  const char* name;
  std::function<void(UsageBesideChanges&)> change;
};

// Each change at every point of the walk, one entry a step: before the walk, while it
// reads a folder's names, before and after it looked at the entry changed, inside a
// folder moved or removed, and after it ended. Before, a removal or a move the walk had
// passed was taken off twice, one it had not reached was missed, a file removed was
// taken off twice, and a write it saw was counted twice.
TEST(WebFolderUsageWalkTest, EveryChangeAtEveryPointOfAWalkIsCountedOnce) {
  const ChangeCase cases[] = {
      {"PUT of a new file", [](UsageBesideChanges& t) { EXPECT_EQ(t.Put("/f/new.txt", 500), 201); }},
      {"PUT into a later folder", [](UsageBesideChanges& t) { EXPECT_EQ(t.Put("/f/zdir/new.txt", 700), 201); }},
      {"PUT over a file", [](UsageBesideChanges& t) { EXPECT_EQ(t.Put("/f/a.txt", 5000), 200); }},
      {"DELETE of a file", [](UsageBesideChanges& t) { EXPECT_EQ(t.Delete("/f/z.txt"), 200); }},
      {"DELETE of a folder", [](UsageBesideChanges& t) { EXPECT_EQ(t.Delete("/f/doomed"), 200); }},
      {"DELETE of a folder in a folder", [](UsageBesideChanges& t) { EXPECT_EQ(t.Delete("/f/doomed/inner"), 200); }},
      {"MKCOL and a PUT into it",
       [](UsageBesideChanges& t) {
         EXPECT_EQ(t.MkCol("/f/made"), 200);
         EXPECT_EQ(t.Put("/f/made/in.txt", 30), 201);
       }},
      {"MOVE of folders forth and back",
       [](UsageBesideChanges& t) {
         EXPECT_EQ(t.Transfer("MOVE", "/f/mover", "/f/zdir/mover"), 200);
         EXPECT_EQ(t.Transfer("MOVE", "/f/zdir", "/f/aa"), 200);
         EXPECT_EQ(t.Transfer("MOVE", "/f/doomed/inner", "/f/zz"), 200);
       }},
      {"MOVE of a folder onto an empty one",
       [](UsageBesideChanges& t) { EXPECT_EQ(t.Transfer("MOVE", "/f/mover", "/f/target-empty"), 200); }},
      {"MOVE of a file", [](UsageBesideChanges& t) { EXPECT_EQ(t.Transfer("MOVE", "/f/a.txt", "/f/zdir/a.txt"), 200); }},
      {"COPY of a file", [](UsageBesideChanges& t) { EXPECT_EQ(t.Transfer("COPY", "/f/z.txt", "/f/doomed/z.txt"), 200); }},
      {"a clear",
       [](UsageBesideChanges& t) {
         CStr why;
         EXPECT_EQ(t.folder.ClearEntries(why), 0) << why.GetTextOrEmpty();
       }},
  };
  // How many steps the walk of the untouched tree takes.
  int steps = 0;
  {
    UsageBesideChanges control(1);
    const auto [used, disk] = control.After(1 << 20, [] {});
    EXPECT_EQ(used, disk);
    steps = control.gate.Taken();
  }
  ASSERT_GT(steps, 20);
  for (const ChangeCase& c : cases) {
    for (int at = 0; at <= steps; ++at) {
      UsageBesideChanges test(1);
      const auto [used, disk] = test.After(at, [&] { c.change(test); });
      EXPECT_EQ(used, disk) << c.name << " after " << at << " of " << steps << " steps";
    }
  }
}

}  // namespace
