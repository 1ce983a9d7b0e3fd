// The query port's search threads and their turns (see search_workers.h).
#include "archiveindex/servers/search_workers.h"

#include <algorithm>
#include <utility>

namespace {

// Of the entries below their share with work waiting, the one that runs the fewest, and of
// those the one whose turn came longest ago; map.end() when none.
template <class Map, class MayRun>
typename Map::iterator Fairest(Map& map, size_t share, MayRun mayRun) {
  auto next = map.end();
  for (auto at = map.begin(); at != map.end(); ++at) {
    const auto& turns = at->second;
    // An entry at its share is passed over even when threads are free. Strict comparisons settle
    // the rest: of two entries that each run 1, with last turns 4 and 7, the one with 4 wins, and
    // on a full tie the earlier in map order stays.
    if (turns.waiting == 0 || turns.running >= share || !mayRun(at->second)) continue;
    if (next == map.end() || turns.running < next->second.running ||
        (turns.running == next->second.running && turns.lastTurn < next->second.lastTurn)) {
      next = at;
    }
  }
  return next;
}

}  // namespace

// Queued works are dropped without being run, while running ones are waited for. The joins come
// after the lock is released, because Serve takes it again to finish.
CSearchWorkers::~CSearchWorkers() {
  {
    std::lock_guard<std::mutex> guard(lock);
    stopping = true;
    for (auto& [name, client] : clients) {
      for (auto& [userName, user] : client.users) user.works.clear();
    }
    waitingCount = 0;
  }
  wake.notify_all();
  for (std::thread& thread : threads) thread.join();
}

void CSearchWorkers::SetThreadCount(size_t count) {
  std::lock_guard<std::mutex> guard(lock);
  // At least one thread stays allowed, or posted works would never run.
  threadLimit = count > 0 ? count : 1;
}

void CSearchWorkers::SetCallerLimit(size_t limit) {
  std::lock_guard<std::mutex> guard(lock);
  callerLimit = limit;
}

void CSearchWorkers::SetReserve(size_t threads, size_t limitedWorks) {
  std::lock_guard<std::mutex> guard(lock);
  reservedThreads = threads;
  limitedWorkLimit = limitedWorks;
}

// Returns the ticket that Withdraw takes, or 0 when the work is refused. The limits are checked
// with find, so a refusal leaves no empty entry in the maps.
uint64_t CSearchWorkers::Post(const std::string& clientName, const std::string& userName, Work work, bool limited) {
  uint64_t ticket = 0;
  {
    std::lock_guard<std::mutex> guard(lock);
    const auto knownClient = clients.find(clientName);
    if (limited && limitedWorkLimit > 0 && limitedWaiting + limitedRunning >= limitedWorkLimit) return 0;
    if (limited && callerLimit > 0 && knownClient != clients.end()) {
      const Client& client = knownClient->second;
      if (client.waiting + client.running >= callerLimit) return 0;
      const auto knownUser = client.users.find(userName);
      if (knownUser != client.users.end() &&
          knownUser->second.waiting + knownUser->second.running >= UserLimit()) {
        return 0;
      }
    }
    Client& client = clients[clientName];
    // A client name has to come with the same flag on each post, since Withdraw and Serve adjust
    // the limited counts by this stored value.
    client.limited = limited;
    User& user = client.users[userName];
    ticket = ++lastTicket;
    user.works.emplace_back(ticket, std::move(work));
    user.waiting++;
    client.waiting++;
    waitingCount++;
    if (limited) limitedWaiting++;
    // Threads start on demand. An idle thread counts as idle until it wakes, so with one idle, a
    // first post starts none and a quick second one (1 < 2) does.
    if (idle < waitingCount && threads.size() < threadLimit) threads.emplace_back([this] { Serve(); });
  }
  wake.notify_all();
  return ticket;
}

// True only while the work is still queued; once a thread has taken it, the result is false and
// the work runs to its end.
bool CSearchWorkers::Withdraw(const std::string& clientName, const std::string& userName, uint64_t ticket) {
  std::lock_guard<std::mutex> guard(lock);
  const auto client = clients.find(clientName);
  if (client == clients.end()) return false;
  const auto user = client->second.users.find(userName);
  if (user == client->second.users.end()) return false;
  auto& works = user->second.works;
  const auto work = std::find_if(works.begin(), works.end(), [ticket](const auto& held) { return held.first == ticket; });
  if (work == works.end()) return false;
  works.erase(work);
  user->second.waiting--;
  client->second.waiting--;
  waitingCount--;
  if (client->second.limited) limitedWaiting--;
  if (user->second.running == 0 && user->second.waiting == 0) client->second.users.erase(user);
  if (client->second.running == 0 && client->second.waiting == 0) clients.erase(client);
  return true;
}

// Call with the lock held. With 8 threads and 2 reserved, limited clients get another thread while
// they run 5, but not at 6.
bool CSearchWorkers::NextWork(std::map<std::string, Client>::iterator& client,
                              std::map<std::string, User>::iterator& user) {
  // The threads kept for the unlimited client are never the limited clients'.
  const bool limitedMayRun = limitedRunning + reservedThreads < threadLimit;
  // A client whose waiting users are all at their share is skipped, so the user lookup below
  // always finds one.
  const auto hasUserToRun = [this, limitedMayRun](Client& candidate) {
    return (limitedMayRun || !candidate.limited) &&
           Fairest(candidate.users, UserShare(), [](User&) { return true; }) != candidate.users.end();
  };
  client = Fairest(clients, ClientShare(), hasUserToRun);
  if (client == clients.end()) return false;
  user = Fairest(client->second.users, UserShare(), [](User&) { return true; });
  return true;
}

void CSearchWorkers::Serve() {
  const std::unique_ptr<CSearchThreadState> state = makeState ? makeState() : nullptr;
  std::unique_lock<std::mutex> guard(lock);
  for (;;) {
    idle++;
    auto client = clients.end();
    std::map<std::string, User>::iterator user;
    // Stopping is tested first: the destructor empties the queues but not each user's waiting
    // count, so NextWork could pick an empty queue.
    wake.wait(guard, [&] { return stopping || NextWork(client, user); });
    idle--;
    if (stopping) return;
    Work work = std::move(user->second.works.front().second);
    user->second.works.pop_front();
    // Counting the work as running before unlocking keeps both entries, and so both iterators,
    // valid during the run.
    for (Turns* turn : {static_cast<Turns*>(&client->second), static_cast<Turns*>(&user->second)}) {
      turn->waiting--;
      turn->running++;
      turn->lastTurn = turns + 1;
    }
    waitingCount--;
    // Copied so that the decrement after the run matches this increment, whatever a post stores
    // meanwhile.
    const bool limited = client->second.limited;
    if (limited) {
      limitedWaiting--;
      limitedRunning++;
    }
    turns++;
    guard.unlock();
    work(state.get());
    guard.lock();
    if (limited) limitedRunning--;
    // The maps keep their other entries where they are when one goes.
    if (--user->second.running == 0 && user->second.waiting == 0) client->second.users.erase(user);
    // The client goes after its user, as erasing it destroys the map that holds the user.
    if (--client->second.running == 0 && client->second.waiting == 0) clients.erase(client);
    // A client or user that was at its share may take a thread again.
    wake.notify_all();
  }
}
