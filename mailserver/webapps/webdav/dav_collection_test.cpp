// Tests of LOCK and UNLOCK on a collection: exclusive locks with random tokens, refresh
// through the If header, depth, the locks a change must submit, limits, timeouts that
// shrink and expire (none lasts for ever), owners of bounded length, anonymous locks, and
// the activelock element.
#include "mailserver/webapps/webdav/dav_collection.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "mailserver/webapps/webdav/dav_request_values.h"
#include "mailserver/webapps/webdav/testing/dav_requests.h"
#include "shared/base/time/cached_clock.h"
#include "shared/storage/xml/xml_document.h"
#include "shared/stores/folders/data_acl.h"

namespace {

class CStubCollection : public CDAVCollection {
 public:
  int32_t List(CWebSession*, CHTTPRequest&, const CStr&, const char*, int32_t, CXMLNode*,
               CDAVResponseList&) override {
    return 501;
  }
  int32_t PropPatch(CWebSession*, CHTTPRequest&, const CStr&, CXMLNode*, CDAVResponse&) override {
    return 501;
  }
  int32_t Put(CWebSession*, const CStr&, CHTTPRequest&, CSZList&) override { return 501; }
  int32_t MkCol(CWebSession*, const CStr&, CHTTPRequest&) override { return 501; }
  int32_t Delete(CWebSession*, const CStr&, CHTTPRequest&) override { return 501; }
  int32_t CopyMove(CWebSession*, const CStr&, const CStr&, CHTTPRequest&, bool) override {
    return 501;
  }
};

TimeValue fakeNow = 1700000000;
TimeValue FakeClock() { return fakeNow; }

constexpr char kLockInfo[] =
    "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/>"
    "</D:lockscope><D:locktype><D:%s/></D:locktype><D:owner>%s</D:owner></D:lockinfo>";

class DAVLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetCachedClockSource(FakeClock);
    // The cached clock reads its source on a thread's first call and every 32nd.
    for (int i = 0; i < 64; ++i) GetCachedTime();
    collection.SetURI("/dav");
  }
  void TearDown() override { SetCachedClockSource(nullptr); }
  void Advance(TimeValue seconds) {
    fakeNow += seconds;
    for (int i = 0; i < 64; ++i) GetCachedTime();
  }

  // One LOCK (or UNLOCK) as user ("" anonymous); the lock answered, or null.
  int32_t Run(const std::string& user, const std::string& method, const std::string& path,
              const std::string& headers, const std::string& type = "write",
              const std::string& owner = "me", bool withBody = true,
              CDAVLockable** answered = nullptr) {
    std::vector<char> body(sizeof kLockInfo + type.size() + owner.size());
    snprintf(body.data(), body.size(), kLockInfo, type.c_str(), owner.c_str());
    CDAVRequest request(method, path, headers);
    CXMLDocument document(1);
    CXMLNode* root = nullptr;
    if (withBody && method == "LOCK") {
      document.Parse(static_cast<int32_t>(strlen(body.data())), body.data());
      root = document.root.get();
    }
    std::unique_ptr<CWebSession> session = SessionOf(user);
    CDAVLockable* lock = nullptr;
    const int32_t status = collection.Lock(user.empty() ? nullptr : session.get(), CStr(path.c_str()),
                                           request.request(), root, method == "LOCK", &lock);
    if (answered != nullptr) *answered = lock;
    return status;
  }

  static std::string TokenHeader(const char* name, const CDAVLockable* lock) {
    return std::string(name) + ": <" + lock->token.GetTextOrEmpty() + ">\r\n";
  }

  CStubCollection collection;
};

TEST_F(DAVLockTest, LocksAreExclusiveAndRefreshedOnlyThroughTheirToken) {
  CDAVLockable* lock = nullptr;
  ASSERT_EQ(Run("alice", "LOCK", "/dav/a.txt", "Depth: 0\r\n", "write", "me", true, &lock), 200);
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(lock->locked, 1);
  EXPECT_STREQ(lock->owner.GetTextOrEmpty(), "me");
  EXPECT_EQ(lock->timeout, kDAVLockDefaultTimeout);
  EXPECT_EQ(lock->depth, 0);
  const std::string token = lock->token.GetTextOrEmpty();
  EXPECT_TRUE(std::regex_match(token, std::regex("opaquelocktoken:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                                                 "[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << token;

  // A second exclusive lock is refused to everyone, its holder too (another client of
  // hers would believe it had the file to itself); a refresh names the token.
  EXPECT_EQ(Run("alice", "LOCK", "/dav/a.txt/", "", "write", "me too"), 423);
  EXPECT_EQ(Run("bob", "LOCK", "/dav/a.txt", ""), 423);
  CDAVLockable* again = nullptr;
  EXPECT_EQ(Run("alice", "LOCK", "/dav/a.txt", "If: (<" + token + ">)\r\n", "write", "me too", true,
                &again),
            200);
  EXPECT_EQ(again, lock);
  EXPECT_STREQ(lock->owner.GetTextOrEmpty(), "me too");
  EXPECT_EQ(Run("alice", "LOCK", "/dav/a.txt", "If: (<" + token + ">)\r\n", "write", "", false,
                &again),
            200);
  EXPECT_EQ(again, lock);
  EXPECT_STREQ(lock->owner.GetTextOrEmpty(), "me too");  // a refresh keeps the owner
  EXPECT_EQ(collection.locks.GetCount(), 1u);

  // Another user, by token: 423.
  EXPECT_EQ(Run("bob", "LOCK", "/dav/other", "If: (<" + token + ">)\r\n"), 423);
  // A read lock asks for "r", which the write lock's holder has too.
  EXPECT_EQ(Run("alice", "LOCK", "/dav/a.txt", "If: (<" + token + ">)\r\n", "read"), 200);

  // UNLOCK: a stranger 401, the holder 204 (the lock goes), then the token is unknown.
  EXPECT_EQ(Run("bob", "UNLOCK", "/dav/a.txt", TokenHeader("Lock-Token", lock)), 401);
  EXPECT_EQ(Run("", "UNLOCK", "/dav/a.txt", TokenHeader("Lock-Token", lock)), 401);
  EXPECT_EQ(Run("alice", "UNLOCK", "/dav/a.txt", "Lock-Token: <" + token + ">\r\n"), 204);
  EXPECT_TRUE(collection.locks.IsEmpty());
  EXPECT_EQ(Run("alice", "UNLOCK", "/dav/a.txt", "Lock-Token: <" + token + ">\r\n"), 403);
  EXPECT_EQ(Run("alice", "UNLOCK", "/dav/a.txt", ""), 400);
  // Now bob may lock it, and gets a token of his own.
  ASSERT_EQ(Run("bob", "LOCK", "/dav/a.txt", "", "write", "bob", true, &lock), 200);
  EXPECT_NE(lock->token.GetTextOrEmpty(), token);
}

TEST_F(DAVLockTest, ALockOfInfiniteDepthCoversEverythingBelowIt) {
  CDAVLockable* folder = nullptr;
  ASSERT_EQ(Run("alice", "LOCK", "/dav/f", "Depth: infinity\r\n", "write", "me", true, &folder), 200);
  EXPECT_EQ(folder->depth, kDAVInfiniteDepth);
  EXPECT_EQ(collection.FindCoveringLock("/dav/f/g/h.txt"), folder);
  EXPECT_EQ(collection.FindCoveringLock("/dav/fx"), nullptr);
  // Nothing below it can be locked, and nothing above it with infinite depth.
  EXPECT_EQ(Run("alice", "LOCK", "/dav/f/g/h.txt", "Depth: 0\r\n"), 423);
  EXPECT_EQ(Run("alice", "LOCK", "/dav", ""), 423);
  EXPECT_EQ(Run("alice", "LOCK", "/dav", "Depth: 0\r\n"), 200);
  // A lock without a Depth header reaches down, one with "Depth: 0" does not.
  CDAVLockable* shallow = nullptr;
  ASSERT_EQ(Run("bob", "LOCK", "/dav/s", "Depth: 0\r\n", "write", "b", true, &shallow), 200);
  EXPECT_EQ(collection.FindCoveringLock("/dav/s/x"), nullptr);
  EXPECT_EQ(Run("bob", "LOCK", "/dav/s/x", ""), 200);
  EXPECT_EQ(collection.FindLockByPath("/dav/s/x")->depth, kDAVInfiniteDepth);

  CStr out;
  folder->WriteActiveLock()->Write(out, 1);
  EXPECT_NE(std::string(out.GetTextOrEmpty()).find("<a:depth>infinity</a:depth>"), std::string::npos);
}

// Which locks a change must submit, and by whom: (user, tokens named, path, members too)
// against alice's lock of /dav/d (infinite), her depth-0 lock of /dav/e and an anonymous
// lock of /dav/n.
TEST_F(DAVLockTest, AChangeMustSubmitEveryLockThatProtectsIt) {
  CDAVLockable* d = nullptr;
  CDAVLockable* e = nullptr;
  CDAVLockable* n = nullptr;
  ASSERT_EQ(Run("alice", "LOCK", "/dav/d", "", "write", "a", true, &d), 200);
  ASSERT_EQ(Run("alice", "LOCK", "/dav/e", "Depth: 0\r\n", "write", "a", true, &e), 200);
  ASSERT_EQ(Run("", "LOCK", "/dav/n", "", "write", "x", true, &n), 200);
  const std::string dt = d->token.GetTextOrEmpty();
  const std::string et = e->token.GetTextOrEmpty();
  const std::string nt = n->token.GetTextOrEmpty();
  struct Case {
    const char* user;
    std::vector<std::string> tokens;
    const char* path;
    bool withMembers;
    int32_t status;
  } cases[] = {
      {"alice", {dt}, "/dav/d", false, 0},
      {"alice", {}, "/dav/d", false, 423},
      {"bob", {dt}, "/dav/d", false, 423},  // a token read from PROPFIND is no licence
      {"alice", {dt}, "/dav/d/deep/x.txt", true, 0},
      {"alice", {et}, "/dav/d/deep/x.txt", true, 423},
      {"alice", {}, "/dav/other.txt", true, 0},
      {"bob", {}, "/dav/e", false, 423},
      {"bob", {}, "/dav/e/member", false, 0},  // depth 0: a member's content is free
      {"bob", {}, "/dav/e/member", true, 423},  // but not the member list
      {"alice", {et}, "/dav/e/member", true, 0},
      {"alice", {}, "/dav", true, 423},  // everything below goes with it
      {"alice", {dt, et, nt}, "/dav", true, 0},
      {"bob", {nt}, "/dav/n", false, 0},  // nobody holds it: the token is enough
      {"", {nt}, "/dav/n", true, 0},
      {"", {}, "/dav/n", false, 423},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(collection.CheckLocksSubmitted(row.user, row.tokens, CStr(row.path), row.withMembers), row.status)
        << row.user << " " << row.path << " " << row.withMembers << " " << row.tokens.size();
  }
}

TEST_F(DAVLockTest, OneClientCannotFillTheCollectionWithLocks) {
  for (int32_t n = 0; n < kDAVMaxLocksPerUser; ++n) {
    ASSERT_EQ(Run("alice", "LOCK", "/dav/a" + std::to_string(n), ""), 200) << n;
  }
  EXPECT_EQ(Run("alice", "LOCK", "/dav/one-more", ""), 503);
  EXPECT_EQ(Run("bob", "LOCK", "/dav/one-more", "", "write", "b"), 200);
  // Unlocking makes room again.
  CDAVLockable* first = collection.FindLockByPath("/dav/a0");
  ASSERT_EQ(Run("alice", "UNLOCK", "/dav/a0", TokenHeader("Lock-Token", first)), 204);
  EXPECT_EQ(Run("alice", "LOCK", "/dav/one-more-again", ""), 200);
  // The collection as a whole has a limit too, whoever asks, and for however long.
  for (size_t n = collection.locks.GetCount(); n < kDAVMaxLocksPerCollection; ++n) {
    const std::string user = "user" + std::to_string(n / 100);
    ASSERT_EQ(Run(user, "LOCK", "/dav/m" + std::to_string(n), "Timeout: Infinite\r\n"), 200) << n;
  }
  EXPECT_EQ(Run("carol", "LOCK", "/dav/last", ""), 503);
  // Expired locks make room: no lock lasts for ever.
  Advance(kDAVLockDefaultTimeout + 1);
  EXPECT_EQ(Run("carol", "LOCK", "/dav/last", ""), 200);
  EXPECT_EQ(collection.locks.GetCount(), 1u);
}

TEST_F(DAVLockTest, AnonymousLocksGoWithTheirToken) {
  CDAVLockable* lock = nullptr;
  ASSERT_EQ(Run("", "LOCK", "/dav/x", "", "write", "anon", true, &lock), 200);
  EXPECT_EQ(lock->holders->GetEntries(), nullptr);
  EXPECT_EQ(Run("", "LOCK", "/dav/x", ""), 423);
  EXPECT_EQ(Run("", "LOCK", "/dav/x", TokenHeader("If", lock)), 200);  // anonymous clients share it
  EXPECT_EQ(Run("carol", "LOCK", "/dav/x", ""), 423);
  EXPECT_EQ(Run("", "UNLOCK", "/dav/x", TokenHeader("Lock-Token", lock)), 204);
  EXPECT_TRUE(collection.locks.IsEmpty());

  ASSERT_EQ(Run("", "LOCK", "/dav/y", "", "write", "anon", true, &lock), 200);
  EXPECT_EQ(Run("carol", "UNLOCK", "/dav/y", TokenHeader("Lock-Token", lock)), 204);
  EXPECT_TRUE(collection.locks.IsEmpty());
}

TEST_F(DAVLockTest, TimeoutsShrinkAndExpire) {
  CDAVLockable* lock = nullptr;
  ASSERT_EQ(Run("alice", "LOCK", "/dav/t", "Timeout: Second-3600\r\n", "write", "me", true, &lock),
            200);
  EXPECT_EQ(lock->timeout, 3600);
  EXPECT_EQ(Run("alice", "LOCK", "/dav/t", "Timeout: Second-7200\r\n" + TokenHeader("If", lock), "write",
                "me", true, &lock),
            200);
  EXPECT_EQ(lock->timeout, 3600);
  Advance(3000);
  // A refresh restarts the timeout.
  EXPECT_EQ(Run("alice", "LOCK", "/dav/t", TokenHeader("If", lock), "write", "", false), 200);
  Advance(3000);
  EXPECT_EQ(Run("bob", "LOCK", "/dav/t", ""), 423);
  Advance(601);
  // Past its timeout the lock is gone: a crashed client blocks nobody for ever.
  EXPECT_EQ(Run("bob", "LOCK", "/dav/t", "", "write", "bob", true, &lock), 200);
  EXPECT_STREQ(lock->owner.GetTextOrEmpty(), "bob");

  // "Infinite" is the longest time-out granted, a week; a refresh may come back to it.
  ASSERT_EQ(Run("alice", "LOCK", "/dav/i", "Timeout: Infinite, Second-4100000000\r\n", "write",
                "me", true, &lock),
            200);
  EXPECT_EQ(lock->timeout, kDAVLockDefaultTimeout);
  EXPECT_EQ(Run("alice", "LOCK", "/dav/i", "Timeout: Second-60\r\n" + TokenHeader("If", lock), "write",
                "me", true, &lock),
            200);
  EXPECT_EQ(lock->timeout, 60);
  EXPECT_EQ(Run("alice", "LOCK", "/dav/i", "Timeout: Infinite\r\n" + TokenHeader("If", lock), "write",
                "me", true, &lock),
            200);
  EXPECT_EQ(lock->timeout, kDAVLockDefaultTimeout);
  Advance(kDAVLockDefaultTimeout);
  EXPECT_EQ(Run("bob", "LOCK", "/dav/i", ""), 423);
  Advance(1);
  EXPECT_EQ(Run("bob", "LOCK", "/dav/i", ""), 200);
}

// The owner text is kept for the lock's life and written into every listing: past
// kDAVMaxLockOwnerBytes a LOCK is refused, a refresh too.
TEST_F(DAVLockTest, AnOwnerLongerThanALockKeepsIsRefused) {
  const std::string longest(kDAVMaxLockOwnerBytes, 'o');
  EXPECT_EQ(Run("alice", "LOCK", "/dav/big", "", "write", longest + "o"), 400);
  EXPECT_EQ(Run("alice", "LOCK", "/dav/big", "", "write", "<D:href>" + longest + "o</D:href>"), 400);
  EXPECT_TRUE(collection.locks.IsEmpty());
  CDAVLockable* lock = nullptr;
  ASSERT_EQ(Run("alice", "LOCK", "/dav/big", "", "write", "  " + longest + "\n", true, &lock), 200);
  EXPECT_EQ(lock->owner.GetLength(), kDAVMaxLockOwnerBytes);
  EXPECT_EQ(Run("alice", "LOCK", "/dav/big", TokenHeader("If", lock), "write", "x" + longest), 400);
  EXPECT_EQ(std::string(lock->owner.GetTextOrEmpty()), longest);
}

TEST_F(DAVLockTest, ActiveLockIsAlwaysAnExclusiveWriteLock) {
  CDAVLockable* lock = nullptr;
  ASSERT_EQ(Run("alice", "LOCK", "/dav/r", "Timeout: Second-3600\r\nDepth: 0\r\n", "read",
                "<D:href>mailto:alice@example.org</D:href>", true, &lock),
            200);
  CStr out;
  lock->WriteActiveLock()->Write(out, 1);
  EXPECT_STREQ(out.GetTextOrEmpty(),
               ("<a:activelock><a:locktype><a:write/>\n</a:locktype>\n<a:lockscope>"
                "<a:exclusive/>\n</a:lockscope>\n<owner xmlns=\"DAV:\">mailto:alice@example.org"
                "</owner>\n<a:locktoken><a:href>" +
                std::string(lock->token.GetTextOrEmpty()) +
                "</a:href>\n</a:locktoken>\n<a:depth>0</a:depth>\n<a:timeout>Second-3600"
                "</a:timeout>\n</a:activelock>\n")
                   .c_str());
  lock->timeout = kDAVInfiniteTimeout;
  out.Empty();
  lock->WriteActiveLock()->Write(out, 1);
  EXPECT_NE(std::string(out.GetTextOrEmpty()).find("<a:timeout>Infinite, Second-4100000000<"),
            std::string::npos);
}

TEST_F(DAVLockTest, LockListLookups) {
  CDAVLockable* first = collection.AddLock("dav/p/");
  first->locked = 1;
  EXPECT_STREQ(first->path.GetTextOrEmpty(), "/dav/p");
  EXPECT_EQ(collection.FindLockByPath("/dav/p"), first);
  EXPECT_EQ(collection.FindLockByPath("/dav/P"), nullptr);  // file paths keep their case
  EXPECT_EQ(collection.FindLockByPath(""), nullptr);
  EXPECT_EQ(collection.FindLockByToken(first->token.GetTextOrEmpty()), first);
  EXPECT_EQ(collection.FindLockByToken(""), nullptr);
  EXPECT_NE(collection.RemoveLock(first), nullptr);
  EXPECT_EQ(collection.FindLockByPath("/dav/p"), nullptr);
  EXPECT_TRUE(collection.IsCollectionRoot(CStr("/DAV/")));
  EXPECT_FALSE(collection.IsCollectionRoot(CStr("/dav/x")));
}

}  // namespace
