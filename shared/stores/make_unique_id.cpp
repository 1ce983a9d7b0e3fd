// MakeUniqueId: the e-mail's short code (see make_unique_id.h).
#include "shared/stores/make_unique_id.h"

#include <cstdint>
#include <cstring>

#include "shared/base/checksum/crc.h"
#include "shared/base/strings/str.h"
#include "shared/email/message/email.h"

// Joins the checksum of the id and the date without padding or separator: 0x1a2b and 100 give
// "1a2b64", a code to compare whole, not to split.
void MakeUniqueId(CEmail* email, CStr& out) {
  out.Empty();
  if (email == nullptr) return;
  const char* id = email->GetId();
  const uint32_t crc = Crc16(static_cast<int32_t>(std::strlen(id)), id);
  const auto date = static_cast<uint32_t>(email->GetDate(false));
  out.Format("%x%x", static_cast<unsigned>(crc), static_cast<unsigned>(date));
}
