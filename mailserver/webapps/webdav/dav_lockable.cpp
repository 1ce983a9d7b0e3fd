// A WebDAV lock record: its token, expiry and activelock element (see dav_lockable.h).
#include "mailserver/webapps/webdav/dav_lockable.h"

#include <cstdlib>

#include "shared/base/ciphers/md5_hex.h"
#include "shared/storage/xml/xml_node.h"
#include "shared/stores/folders/data_acl.h"

namespace {

constexpr char kPrefix[] = "a:";
constexpr int32_t kRawText = 1;

CXMLNode* AddChild(CXMLNode& parent, const char* name, const char* text = nullptr) {
  auto child = std::make_unique<CXMLNode>(name, kRawText, 0);
  child->prefix.AssignCString(kPrefix);
  if (text != nullptr) child->SetText(text);
  CXMLNode* added = child.get();
  parent.AppendChild(std::move(child));
  return added;
}

}  // namespace

void NormaliseDAVPath(CStr& path) {
  if (path.GetLength() == 0 || path.GetData()[0] != '/') path.PrependBytes(1, "/");
  while (path.GetLength() > 1 && path.LastChar() == '/') path.KeepMid(0, path.GetLength() - 1);
}

CDAVLockable::CDAVLockable() : holders(CDataACL::InMemory()) {}

CDAVLockable::~CDAVLockable() = default;

std::unique_ptr<CDAVLockable> CDAVLockable::CreateLock(const char* lockName,
                                                       const char* lockPath, TimeValue now) {
  auto lock = std::make_unique<CDAVLockable>();
  lock->name.AssignCString(lockName);
  lock->path.AssignCString(lockPath);
  NormaliseDAVPath(lock->path);
  lock->refreshed = now;
  lock->token.AssignCString(kDAVLockTokenScheme);
  CStr seed(lock->path);
  CStr time;
  time.AppendInt64(now);
  seed.AppendCStr(time);
  char* digest = nullptr;
  if (Md5Hex(seed.GetLength(), seed.GetData(), &digest) == 0 && digest != nullptr) {
    CStr tail(digest);
    tail.AppendChar(':');
    tail.AppendCStr(time);
    tail.ToBase64(false);
    tail.Trim();
    lock->token.AppendCStr(tail);
  }
  std::free(digest);
  return lock;
}

bool CDAVLockable::IsExpired(TimeValue now) const {
  return timeout >= 0 && now - refreshed > timeout;
}

std::unique_ptr<CXMLNode> CDAVLockable::WriteActiveLock() const {
  auto active = std::make_unique<CXMLNode>("activelock", kRawText, 0);
  active->prefix.AssignCString(kPrefix);
  AddChild(*AddChild(*active, "locktype"), "write");
  AddChild(*AddChild(*active, "lockscope"), "exclusive");
  auto ownerElement = std::make_unique<CXMLNode>("owner", kRawText, 0);
  ownerElement->AddAttribute("xmlns", "DAV:");
  ownerElement->SetText(owner.GetTextOrEmpty());
  active->AppendChild(std::move(ownerElement));
  AddChild(*AddChild(*active, "locktoken"), "href", token.GetTextOrEmpty());
  AddChild(*active, "depth", "0");
  CStr timeoutText;
  if (timeout < 0) {
    timeoutText.AssignCString(kDAVInfiniteTimeoutText);
  } else {
    timeoutText.AssignCString("Second-");
    timeoutText.AppendInt(timeout);
  }
  AddChild(*active, "timeout", timeoutText.GetTextOrEmpty());
  return active;
}
