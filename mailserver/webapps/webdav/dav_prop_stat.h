// The records of a WebDAV multistatus answer: CDAVPropStat, one group of properties of a
// resource that share an HTTP status, and CDAVResponse, one resource with its groups.
//
// Interface:
//   CDAVPropStat(prefix)  an element "propstat" whose property elements carry the prefix
//       ("a:" when none is given), status 200; SetStatus / GetStatus, SetDescription /
//       GetDescription (the responsedescription written for a status other than 200);
//       the property writers, each appending one element as the last child and answering
//       it: AddTextProperty (name, text or null), AddNestedProperty (name holding an empty
//       childName), AppendPropertyNode (a node made elsewhere), AddBoolProperty,
//       AddIntProperty, AddLongProperty (decimal text; without an explicit prefix they
//       get the data type attribute "b:dt" of "boolean" or "int"), AddDateProperty (an
//       HTTP-date in GMT, empty for a time of 0 or less; "b:dt" "dateTime.rfc1123"),
//       AddTextPropertySetText;
//   CDAVResponse          href (the resource's URL, still unescaped for XML) and the owned
//       propstats; AddPropStat(status) appends a new one;
//   CDAVResponseList      the owned responses of one request, in answer order.
//
// Texts are kept as UTF-8 (the nodes' raw-text mode), so that the writer escapes each
// character once, whatever bytes a file name holds.
//
// RFCs: 4918 sections 13 and 14 (multistatus, propstat), 9110 section 5.6.7 (dates).
#ifndef MAILSERVER_WEBAPPS_WEBDAV_DAV_PROP_STAT_H
#define MAILSERVER_WEBAPPS_WEBDAV_DAV_PROP_STAT_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/strings/str.h"
#include "shared/base/time/time_value.h"
#include "shared/storage/xml/xml_node.h"

// The prefix of every property element, declared for "DAV:" on each multistatus root.
inline constexpr char kDAVPropertyPrefix[] = "a:";
// The data-type namespace of the "b:dt" attributes, and its prefix.
inline constexpr char kDAVDataTypePrefix[] = "b";
inline constexpr char kDAVDataTypeNamespace[] = "urn:uuid:c2f41010-65b3-11d1-a29f-00aa00c14882/";

class CDAVPropStat : public CXMLNode {
 public:
  explicit CDAVPropStat(const char* prefix = nullptr);
  ~CDAVPropStat() override = default;

  void SetStatus(int32_t newStatus) { status = newStatus; }
  int32_t GetStatus() const { return status; }
  void SetDescription(const char* text) { description.AssignCString(text); }
  const CStr& GetDescription() const { return description; }

  CXMLNode* AddTextProperty(const char* name, const char* text, const char* prefix = nullptr);
  CXMLNode* AddNestedProperty(const char* name, const char* childName,
                              const char* prefix = nullptr);
  CXMLNode* AppendPropertyNode(std::unique_ptr<CXMLNode> node, const char* prefix = nullptr);
  CXMLNode* AddBoolProperty(const char* name, int32_t value, const char* prefix = nullptr);
  CXMLNode* AddIntProperty(const char* name, int32_t value, const char* prefix = nullptr);
  CXMLNode* AddLongProperty(const char* name, int64_t value, const char* prefix = nullptr);
  CXMLNode* AddDateProperty(const char* name, TimeValue time, const char* prefix = nullptr);
  CXMLNode* AddTextPropertySetText(const char* name, const char* text,
                                   const char* prefix = nullptr);

 private:
  // A new element named name with the given prefix (the propstat's when null), appended.
  CXMLNode* AddElement(const char* name, const char* prefix);
  // The typed forms: the text, and the data type when no prefix was given.
  CXMLNode* AddTyped(const char* name, const char* text, const char* type, const char* prefix);

  CStr description;
  int32_t status = 200;
};

class CDAVResponse {
 public:
  explicit CDAVResponse(const char* url) : href(url) {}

  CDAVPropStat* AddPropStat(int32_t status, const char* prefix = nullptr);

  CStr href;
  std::vector<std::unique_ptr<CDAVPropStat>> propStats;
};

using CDAVResponseList = std::vector<std::unique_ptr<CDAVResponse>>;

#endif  // MAILSERVER_WEBAPPS_WEBDAV_DAV_PROP_STAT_H
