// CBinStoreInstance: one stored occurrence of a binary store content (an attachment
// detached from one mail): its name, content type, source path, times, flags and the
// caller's XML fragment, kept as one "inst" element of the content's ".meta" file.
//
// Interface:
//   Set(status, name, ctype, path, xml)  a new instance, added now, flags 0;
//   ReadXML(element)                      from an "inst" element of a parsed ".meta";
//   WriteXML(out)                         the element: "<inst" name ctype path add mod
//                                         acc crt flg ">" CR LF, the fragment,
//                                         "</inst>" CR LF.
//
// Times are 64-bit in memory and decimal text in the file. Attribute values are escaped
// (every byte from 0x7F as a character reference), so names of any 8-bit text keep the
// file well-formed; the fragment is written as it is held, and Set makes sure it is
// well-formed XML (a fragment that is not is kept as escaped text in a "text" element).
#ifndef SHARED_STORAGE_BINSTORE_BIN_STORE_INSTANCE_H
#define SHARED_STORAGE_BINSTORE_BIN_STORE_INSTANCE_H

#include <cstdint>

#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"
#include "shared/base/time/time_value.h"
#include "shared/platform/file_system.h"

class CXMLNode;

// Instance flags.
inline constexpr int32_t kBinStoreInstanceDeleted = 4;

class CBinStoreInstance {
 public:
  CBinStoreInstance() = default;
  virtual ~CBinStoreInstance() = default;
  CBinStoreInstance(const CBinStoreInstance&) = delete;
  CBinStoreInstance& operator=(const CBinStoreInstance&) = delete;

  void Set(const FileStatus& sourceStatus, const char* itemName, const char* contentType,
           const char* sourcePath, const char* fragment);
  void ReadXML(CXMLNode* element);
  void WriteXML(CStr& out) const;

  FileStatus status;  // of it: accessTime, modifiedTime, creationTime
  TimeValue add = 0;
  CXStr name;
  CXStr path;
  CStr ctype;
  CStr xml;
  int32_t flg = 0;
  CXMLNode* node = nullptr;  // the element's first child in the parsed file; not owned
};

// A decimal attribute of a ".meta" or state file as a 64-bit number; 0 when it is missing.
int64_t ReadNumberAttribute(const CXMLNode* element, const char* name);

// The fragment as it may enter a ".meta" file: unchanged when it is well-formed XML
// (elements and text, UTF-8), else its text escaped inside a "text" element.
void MakeFragmentWellFormed(const char* fragment, CStr& out);

#endif  // SHARED_STORAGE_BINSTORE_BIN_STORE_INSTANCE_H
