// The S/MIME facade's set-up: the certificate folders and the store loaded from them.
#include "mailserver/security/secure_mime.h"

#include "shared/base/files/directories.h"

CSecureMime::CSecureMime() : certStore(std::make_unique<CSecureCertStore>()) {
  inFolder.AssignCString(kSecureCertsInFolder);
  trustedFolder.AssignCString(kSecureCertsTrustedFolder);
  for (const char* folder : {kSecureCertsInFolder, kSecureCertsTrustedFolder, kSecureCertsKeyFolder}) {
    CreateDirectoryPath(folder, kPrivateFolderMode);
  }
  certStore->Load(inFolder.GetTextOrEmpty(), trustedFolder.GetTextOrEmpty(), false, loadErrors);
}

CSecureMime::~CSecureMime() = default;
