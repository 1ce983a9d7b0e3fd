// The process-wide source of byte tables for unknown encodings (see xml_byte_tables.h).
#include "shared/storage/xml/xml_byte_tables.h"

#include <atomic>

namespace {

std::atomic<CXmlByteTableSource*> registeredSource{nullptr};

}  // namespace

void SetXmlByteTableSource(CXmlByteTableSource* source) { registeredSource.store(source); }

CXmlByteTableSource* GetXmlByteTableSource() { return registeredSource.load(); }
