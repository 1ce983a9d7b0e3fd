// The IIS configuration stand-in: the objects that ADSI reaches under "IIS://LocalHost/"
// (web sites, their virtual directories, SMTP service instances) kept in one file, as
// IIS keeps them in its metabase. There is no IIS on Linux; the store lets the IIS
// operations run as written wherever an administrator (or a test) provides the file, and
// without the file there is no IIS: every bind answers kIISBadPathname.
//
// Interface:
//   IISBindObject(adsPath, &object) -> COM result: the object "IIS://LocalHost/<a>/<b>..."
//     (scheme and machine ignoring case; element names ignoring case, keeping their first
//     spelling), its properties read into the object's cache (ADSI's GetInfo);
//   IISObject: Path(), ClassName();
//     Get(name, &value)  from the cache (kIISPropertyNotFound when unset);
//     Put(name, value)   into the cache, written by SetInfo;
//     SetInfo()          writes the properties put since the last SetInfo (and creates
//                        an object that Create made), leaving the object's other
//                        properties as the file has them;
//     GetObject(class, name, &child), Create(class, name, &child) (written by the child's
//     SetInfo), Delete(class, name) (the child and everything below it);
//     InvokeBoolMethod(method, argument): "AppCreate" makes the object an application:
//     "AppRoot" becomes "/LM/" and the object's path (written at once); other methods
//     answer kIISUnknownName;
//   IISStoreSetPath(path)  where the file lives (null restores kIISStoreFile);
//   IISStorePresent()      whether the file exists: whether this machine has an IIS.
//
// Value kinds: boolean (VT_BOOL), integer, text, list of texts, and opaque bytes for
// values the stand-in only keeps (such as "IPSecurity", an object in IIS): a value read
// and put back is stored unchanged.
//
// The file: a version line "IIS1.0", then per object "O", its path below LocalHost and
// its class, followed by its properties, "P", the kind letter (B, I, S, L, X), the name
// and the value (B 0 or 1, I a decimal number, S and X the bytes, L one field per
// entry), fields separated by tabs and escaped as the registry store escapes them
// (store_file.h). Every write replaces the whole file (temporary file, rename) under an
// exclusive lock on "iis.lock" in its folder, so a crash never leaves a torn file and
// two writers never lose each other's changes. A file that cannot be parsed answers
// kIISInvalidData and is never overwritten.
//
// Security: object names are single path elements: empty names, ".", "..", and names
// with '/', '\\' or control bytes are refused (kIISBadPathname). Values are untrusted
// bytes: nothing is interpreted.
#ifndef SHARED_PLATFORM_IIS_OBJECT_STORE_H
#define SHARED_PLATFORM_IIS_OBJECT_STORE_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

inline constexpr const char* kIISStoreFile = "./data/iis/metabase.iis";
inline constexpr const char* kIISPathPrefix = "IIS://LocalHost/";

inline constexpr uint32_t kIISOk = 0;
inline constexpr uint32_t kIISBadPathname = 0x80005000;       // E_ADS_BAD_PATHNAME; no IIS
inline constexpr uint32_t kIISPropertyNotFound = 0x8000500D;  // E_ADS_PROPERTY_NOT_FOUND
inline constexpr uint32_t kIISPathNotFound = 0x80070003;      // no such object
inline constexpr uint32_t kIISAlreadyExists = 0x800700B7;     // ERROR_ALREADY_EXISTS
inline constexpr uint32_t kIISInvalidData = 0x8007000D;       // the file cannot be parsed
inline constexpr uint32_t kIISStoreFailure = 0x80004005;      // E_FAIL: not read or written
inline constexpr uint32_t kIISUnknownName = 0x80020006;       // DISP_E_UNKNOWNNAME

enum class IISValueKind : uint8_t { kBoolean, kInteger, kText, kTextList, kOpaque };

struct IISValue {
  IISValueKind kind = IISValueKind::kText;
  int64_t number = 0;  // kBoolean (0 or 1), kInteger
  std::string text;    // kText, kOpaque
  std::vector<std::string> texts;  // kTextList

  static IISValue Boolean(bool value);
  static IISValue Integer(int64_t value);
  static IISValue Text(std::string value);
  static IISValue TextList(std::vector<std::string> values);
  static IISValue Opaque(std::string bytes);
  bool operator==(const IISValue& other) const = default;
};

using IISProperties = std::vector<std::pair<std::string, IISValue>>;

class IISObject {
 public:
  IISObject(std::vector<std::string> path, std::string className, IISProperties properties,
            bool created);
  IISObject(const IISObject&) = delete;
  IISObject& operator=(const IISObject&) = delete;

  std::string Path() const;  // "W3SVC/1/Root"; empty for LocalHost itself
  const std::string& ClassName() const { return className; }

  uint32_t Get(const char* name, IISValue* value) const;
  uint32_t Put(const char* name, const IISValue& value);
  uint32_t SetInfo();

  uint32_t GetObject(const char* childClass, const char* name, std::unique_ptr<IISObject>* child);
  uint32_t Create(const char* childClass, const char* name, std::unique_ptr<IISObject>* child);
  uint32_t Delete(const char* childClass, const char* name);
  uint32_t InvokeBoolMethod(const char* method, bool argument);

 private:
  std::vector<std::string> path;
  std::string className;
  IISProperties cache;
  std::vector<std::string> changed;  // names put since the last SetInfo
  bool created;                      // made by Create and not yet written
};

uint32_t IISBindObject(const char* adsPath, std::unique_ptr<IISObject>* object);
void IISStoreSetPath(const char* path);
bool IISStorePresent();

#endif  // SHARED_PLATFORM_IIS_OBJECT_STORE_H
