// CXMLBuffer: a CStr that an XML writer appends to with the CStr XML appenders (str.h,
// "XML tags and attributes"); the output buffer of the directory lists and of the other
// writers that build XML piece by piece rather than as a document tree.
//
// Interface: everything of CStr; the destructor is virtual so that a buffer can be owned
// and deleted through either type.
#ifndef SHARED_STORAGE_XML_WRITING_XML_BUFFER_H
#define SHARED_STORAGE_XML_WRITING_XML_BUFFER_H

#include "shared/base/strings/str.h"

class CXMLBuffer : public CStr {
 public:
  CXMLBuffer() = default;
  ~CXMLBuffer() override = default;
};

#endif  // SHARED_STORAGE_XML_WRITING_XML_BUFFER_H
