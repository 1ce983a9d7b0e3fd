// A WebDAV lock record: its token, expiry and activelock element (see dav_lockable.h).
#include "mailserver/webapps/webdav/dav_lockable.h"

#include <cstdint>
#include <cstdio>

#include "shared/platform/os_random.h"
#include "shared/storage/xml/xml_node.h"
#include "shared/stores/folders/data_acl.h"

namespace {

// Makes lock records, judges their expiry and renders them as XML. CreateLock fills a record with
// a normalised path and a token, CopyForAnswer duplicates its values, and WriteActiveLock builds
// an element tree from them through AddChild. Expiry is worked out from refreshed and timeout at
// the moment IsExpired is asked, so no timer touches a record.
constexpr char kPrefix[] = "a:";
constexpr int32_t kRawText = 1;

// The raw pointer is taken before the move, since child is null afterwards. The parent owns the
// node, so the pointer is good only while the parent keeps it; returning it lets calls nest, as
// "write" inside "locktype".
CXMLNode* AddChild(CXMLNode& parent, const char* name, const char* text = nullptr) {
  auto child = std::make_unique<CXMLNode>(name, kRawText, 0);
  child->prefix.AssignCString(kPrefix);
  if (text != nullptr) child->SetText(text);
  CXMLNode* added = child.get();
  parent.AppendChild(std::move(child));
  return added;
}

// A random UUID (RFC 4122 section 4.4: version 4, variant 10) in its text form; false
// when the system's random source cannot be read.
bool AppendRandomUUID(CStr& out) {
  uint8_t bytes[16];
  if (!FillRandomBytes(bytes, sizeof bytes)) return false;
  // Only the top bits are forced, the rest stay random: 0xAB in byte 6 becomes 0x4B, and 0xFF in
  // byte 8 becomes 0xBF.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  // 32 hex digits, 4 hyphens and the terminating null.
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  out.Append(text);
  return true;
}

}  // namespace

// The leading slash is added first, so an empty path becomes "/" and the length check then keeps
// it; "a//" becomes "/a".
void NormaliseDAVPath(CStr& path) {
  if (path.GetLength() == 0 || path.GetData()[0] != '/') path.PrependBytes(1, "/");
  while (path.GetLength() > 1 && path.LastChar() == '/') path.KeepMid(0, path.GetLength() - 1);
}

CDAVLockable::CDAVLockable() : holders(CDataACL::InMemory()) {}

// Defaulted here and not in the header, because destroying holders needs the complete CDataACL.
CDAVLockable::~CDAVLockable() = default;

std::unique_ptr<CDAVLockable> CDAVLockable::CreateLock(const char* lockName,
                                                       const char* lockPath, TimeValue now) {
  auto lock = std::make_unique<CDAVLockable>();
  lock->name.AssignCString(lockName);
  lock->path.AssignCString(lockPath);
  NormaliseDAVPath(lock->path);
  lock->refreshed = now;
  // The scheme must be assigned before the UUID is appended, as assigning replaces the text.
  lock->token.AssignCString(kDAVLockTokenScheme);
  AppendRandomUUID(lock->token);
  return lock;
}

std::unique_ptr<CDAVLockable> CDAVLockable::CopyForAnswer() const {
  auto copy = std::make_unique<CDAVLockable>();
  copy->locked = locked;
  copy->owner.Assign(owner);
  copy->path.Assign(path);
  copy->token.Assign(token);
  copy->timeout = timeout;
  copy->depth = depth;
  copy->name.Assign(name);
  copy->refreshed = refreshed;
  return copy;
}

// The limit itself still counts as live: refreshed at 1000 with 604800 seconds, a lock is valid at
// 605800 and expired at 605801.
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
  AddChild(*active, "depth", depth == kDAVInfiniteDepth ? "infinity" : "0");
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
