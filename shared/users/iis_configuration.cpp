// CADSIClient's IIS operations: the web UI's virtual directory below a web site's root and
// the IIS SMTP service's smart host and bindings, on the objects below "IIS://LocalHost/"
// that the platform's IIS object store (shared/platform/iis_object_store.h) keeps. Without
// that store's file there is no IIS: binds fail and the operations answer -4.
//
// Results: 0 done; -1 the object could not be retrieved, created or stored (the detail
// says which, ending with " (0x%x)" and the COM result); -2 the client is not loaded;
// -3 "ServerBindings" not readable; -4 the object could not be bound. A change that the
// store could not write is reported (-1 with its result) rather than answered as done.
//
// TestIISVirtualDir: the "-testiis" round trip on web site 1.
//
// Security: the virtual directory's name is one path element (the store refuses any
// other); the folder path is stored as given, as IIS stores it.
#include <cinttypes>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shared/base/lists/sz_list.h"
#include "shared/base/strings/str.h"
#include "shared/platform/iis_object_store.h"
#include "shared/users/adsi_client.h"

namespace {

constexpr char kVirtualDirClass[] = "IIsWebVirtualDir";
constexpr char kIPSecurity[] = "IPSecurity";
constexpr char kServerBindings[] = "ServerBindings";
constexpr char kSmartHost[] = "smarthost";
constexpr char kSmartHostType[] = "smarthosttype";

// The access flags' properties, in the order they are put; AccessScript and AccessExecute
// both follow 0x04.
struct AccessProperty {
  const char* name;
  int32_t bit;
};
constexpr AccessProperty kAccessProperties[] = {
    {"AccessRead", 0x01},        {"AccessWrite", 0x02},       {"AccessScript", 0x04},
    {"AccessExecute", 0x04},     {"EnableDirBrowsing", 0x10}, {"EnableDefaultDoc", 0x08},
};

std::string SiteRootPath(int32_t site) {
  return std::string(kIISPathPrefix) + "W3SVC/" + std::to_string(site) + "/Root";
}

std::string SmtpInstancePath(int32_t instance) {
  return std::string(kIISPathPrefix) + "SmtpSvc/" + std::to_string(instance);
}

void AppendResult(CStr& detail, uint32_t result) {
  CStr code;
  code.Format(" (0x%x)", result);
  detail.Append(code.GetTextOrEmpty());
}

// A binding is address ":" port ":" host; the host part is added when missing.
std::string CompleteBinding(const char* binding) {
  std::string text = binding;
  int32_t colons = 0;
  bool bracketed = false;
  for (char c : text) {
    if (c == '[') bracketed = true;
    if (c == ']') bracketed = false;
    if (c == ':' && !bracketed) ++colons;
  }
  if (colons < 2) text.push_back(':');
  return text;
}

// The SMTP instance's smart host and its type, each when set.
void ReadSmartHost(const IISObject& smtp, int32_t& smartHostType, CStr& smartHost) {
  IISValue value;
  if (smtp.Get(kSmartHostType, &value) == kIISOk && value.kind == IISValueKind::kInteger) {
    smartHostType = static_cast<int16_t>(value.number);
  }
  if (smtp.Get(kSmartHost, &value) == kIISOk && value.kind == IISValueKind::kText) {
    smartHost.AssignCString(value.text.c_str());
  }
}

// Binds web site site's root; on failure the detail says so with the bind's result. On
// success the detail begins the virtual directory's text.
bool BindSiteRoot(int32_t site, const char* name, CStr& detail, std::unique_ptr<IISObject>* root) {
  const uint32_t result = IISBindObject(SiteRootPath(site).c_str(), root);
  if (result != kIISOk) {
    detail.AssignCString("Object bind fail");
    AppendResult(detail, result);
    return false;
  }
  detail.Format("Virtual directory '%s' ", name != nullptr ? name : "");
  return true;
}

int32_t BindSmtpInstance(bool loaded, int32_t instance, std::unique_ptr<IISObject>* smtp) {
  if (!loaded) return kADSIRequiredDataMissing;
  return IISBindObject(SmtpInstancePath(instance).c_str(), smtp) == kIISOk
             ? kADSISuccess
             : kADSIObjectBindFailure;
}

// Appends the instance's "ServerBindings" to list; false when they cannot be read.
bool ReadBindings(const IISObject& smtp, CSZList& list) {
  IISValue value;
  if (smtp.Get(kServerBindings, &value) != kIISOk) return false;
  if (value.kind == IISValueKind::kText) value.texts.push_back(value.text);
  for (const std::string& entry : value.texts) list.Add(entry.c_str());
  return true;
}

}  // namespace

int32_t CADSIClient::CreateIISVirtualDir(int32_t site, const char* name, const char* folderPath,
                                         CStr& detail, int32_t accessFlags) {
  if (!loaded) return kADSIRequiredDataMissing;
  std::unique_ptr<IISObject> root;
  if (!BindSiteRoot(site, name, detail, &root)) return kADSIObjectBindFailure;
  std::unique_ptr<IISObject> directory;
  uint32_t result = root->GetObject(kVirtualDirClass, name, &directory);
  if (result != kIISOk) result = root->Create(kVirtualDirClass, name, &directory);
  if (result != kIISOk) {
    detail.Append("could not be retrieved/created");
    AppendResult(detail, result);
    return kADSIError;
  }
  IISValue ipSecurity;
  const bool ipSecurityRead = directory->Get(kIPSecurity, &ipSecurity) == kIISOk;
  for (const AccessProperty& property : kAccessProperties) {
    directory->Put(property.name, IISValue::Boolean((accessFlags & property.bit) != 0));
  }
  directory->Put("ContentIndexed", IISValue::Boolean(false));
  directory->Put("Path", IISValue::Text(folderPath != nullptr ? folderPath : ""));
  result = directory->SetInfo();
  if (result != kIISOk) {
    detail.Append("could not be modified");
    AppendResult(detail, result);
    return kADSIError;
  }
  result = directory->InvokeBoolMethod("AppCreate", true);
  // Making the directory an application must leave its address restrictions as they were.
  if (ipSecurityRead) {
    result = directory->Put(kIPSecurity, ipSecurity);
    const uint32_t stored = directory->SetInfo();
    if (stored != kIISOk) {
      detail.Append("could not be modified");
      AppendResult(detail, stored);
      return kADSIError;
    }
  }
  AppendResult(detail, result);
  return kADSISuccess;
}

int32_t CADSIClient::DeleteIISVirtualDir(int32_t site, const char* name, const char*,
                                         CStr& detail, int32_t) {
  if (!loaded) return kADSIRequiredDataMissing;
  std::unique_ptr<IISObject> root;
  if (!BindSiteRoot(site, name, detail, &root)) return kADSIObjectBindFailure;
  const uint32_t result = root->Delete(kVirtualDirClass, name);
  AppendResult(detail, result);
  return result == kIISOk ? kADSISuccess : kADSIError;
}

int32_t CADSIClient::GetIISSmtpSmartHost(int32_t instance, int32_t& smartHostType,
                                         CStr& smartHost) {
  std::unique_ptr<IISObject> smtp;
  const int32_t bound = BindSmtpInstance(loaded, instance, &smtp);
  if (bound != kADSISuccess) return bound;
  ReadSmartHost(*smtp, smartHostType, smartHost);
  return kADSISuccess;
}

int32_t CADSIClient::SetIISSmtpSmartHost(int32_t instance, const char* smartHost,
                                         int32_t& oldType, CStr& oldSmartHost, CStr& detail) {
  std::unique_ptr<IISObject> smtp;
  const int32_t bound = BindSmtpInstance(loaded, instance, &smtp);
  if (bound != kADSISuccess) return bound;
  ReadSmartHost(*smtp, oldType, oldSmartHost);
  int32_t answer = kADSIRequiredDataMissing;
  if (smartHost != nullptr && *smartHost != 0) {
    if (smtp->Put(kSmartHost, IISValue::Text(smartHost)) != kIISOk) return answer;
    if (smtp->Put(kSmartHostType, IISValue::Integer(1)) == kIISOk) answer = kADSISuccess;
  } else {
    smtp->Put(kSmartHostType, IISValue::Integer(0));
    answer = kADSISuccess;
  }
  const uint32_t stored = smtp->SetInfo();
  if (stored != kIISOk) {
    detail.Format("SMTP service instance %ld could not be modified", static_cast<long>(instance));
    AppendResult(detail, stored);
    return kADSIError;
  }
  return answer;
}

int32_t CADSIClient::GetIISSmtpBindings(int32_t instance, CSZList& bindings) {
  std::unique_ptr<IISObject> smtp;
  const int32_t bound = BindSmtpInstance(loaded, instance, &smtp);
  if (bound != kADSISuccess) return bound;
  if (!ReadBindings(*smtp, bindings)) return kADSIAttributeNotFound;
  return kADSISuccess;
}

int32_t CADSIClient::SetIISSmtpBindings(int32_t instance, const char* binding,
                                        CSZList& oldBindings, CStr& detail) {
  std::unique_ptr<IISObject> smtp;
  const int32_t bound = BindSmtpInstance(loaded, instance, &smtp);
  if (bound != kADSISuccess) return bound;
  if (!ReadBindings(*smtp, oldBindings)) return kADSIAttributeNotFound;
  if (binding == nullptr || *binding == 0) {
    detail.AssignCString("No binding given");
    return kADSIError;
  }
  smtp->Put(kServerBindings, IISValue::TextList({CompleteBinding(binding)}));
  const uint32_t stored = smtp->SetInfo();
  if (stored != kIISOk) {
    detail.Format("SMTP service instance %ld bindings could not be modified",
                  static_cast<long>(instance));
    AppendResult(detail, stored);
    return kADSIError;
  }
  return kADSISuccess;
}

int32_t CADSIClient::TestIISRootAccess() {
  if (!loaded) return 0;
  std::unique_ptr<IISObject> root;
  return IISBindObject(SiteRootPath(1).c_str(), &root) == kIISOk ? 1 : 0;
}

int32_t TestIISVirtualDir() {
  // Read, script and execute, default document: what the web UI's directory gets.
  constexpr int32_t kTestAccessFlags = 0x01 | 0x04 | 0x08;
  constexpr char kTestFolder[] = "/tmp";
  CADSIClient client;
  client.Load();
  CStr detail;
  const int32_t created =
      client.CreateIISVirtualDir(1, kIISTestVirtualDir, kTestFolder, detail, kTestAccessFlags);
  if (created != kADSISuccess) return created;
  return client.DeleteIISVirtualDir(1, kIISTestVirtualDir, kTestFolder, detail, kTestAccessFlags);
}
