// CConfigurable: something that is set up from the settings file and then started, the
// root of every component and of the application itself.
//
// Interface:
//   Configure(configuration, schemaRoot, section) -> nonzero on success; every class
//     implements it. The schema root is the `configdescriptor` element of the settings
//     schema (null when none was read); section is the settings section a caller wants
//     read, or null for the object's own.
//   Start()  after a successful configuration; does nothing by default.
//
// The configuration is only read during Configure; it is replaced as a whole on a
// reconfiguration, so nobody keeps a pointer to it past the call.
#ifndef SHARED_APP_COMPONENTS_CONFIGURABLE_H
#define SHARED_APP_COMPONENTS_CONFIGURABLE_H

#include <cstdint>

class CConfig;
class CXMLNode;

class CConfigurable {
 public:
  CConfigurable() = default;
  virtual ~CConfigurable() = default;
  CConfigurable(const CConfigurable&) = delete;
  CConfigurable& operator=(const CConfigurable&) = delete;

  virtual int32_t Configure(CConfig& configuration, CXMLNode* schemaRoot,
                            const char* section) = 0;
  virtual void Start() {}
};

#endif  // SHARED_APP_COMPONENTS_CONFIGURABLE_H
