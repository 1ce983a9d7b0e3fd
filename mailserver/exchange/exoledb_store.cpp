// The Exchange mailbox access point and its error texts (see exoledb_store.h).
#include "mailserver/exchange/exoledb_store.h"

#include <cstring>

#include "mailserver/exchange/exoledb_mailbox.h"
#include "mailserver/exchange/exoledb_maildir_provider.h"
#include "shared/email/addresses/email_address.h"
#include "shared/users/adsi_client.h"

namespace {

// Opens a mailbox from an address and turns error codes into texts. OpenMailbox splits the
// address, hands out a mailbox bound to this store and describes a failed opening through
// ExOleDBErrorText; SetError keeps the last code and text in the store until the next error or
// opening. BuildExOleDBQuery stands apart and only assembles query text.
constexpr uint32_t kStoreNotMounted = 0x8007053D;
constexpr uint32_t kOrderByFailed = 0x8055002B;

}  // namespace

int32_t ExOleDBErrorText(uint32_t code, CStr* text) {
  CStr message;
  text->Format("Error 0x%x", code);
  if (code == kExOleDBProviderMissing) {
    text->Append(": Provider cannot be found, check Exchange 2k or higher is installed on the local machine");
  } else if (code == kOrderByFailed) {
    text->Append(": Processing ORDER BY clause in the SQL statement");
  } else {
    text->AppendChar(':');
    text->Append(ADSIErrorMessage(code, message));
    // Adds a hint to the system's text instead of replacing it, unlike the two codes above.
    if (code == kStoreNotMounted) {
      text->Append(
          ", often this means the Exchange store is not mounted, or the service not running - "
          "sometimes caused  by low diskspace on the Exchange installed drive");
    }
  }
  return -1;
}

std::string BuildExOleDBQuery(const char* queryTemplate, const std::string& url, const char* head,
                              const char* tail) {
  if (queryTemplate == nullptr || *queryTemplate == '\0') return head + url + tail;
  std::string query;
  for (const char* at = queryTemplate; *at != '\0'; ++at) {
    // Only the pair %s is replaced; a lone % is copied. Looking at at[1] stays within the string
    // even on the last character, where it is the terminator: "100%" comes out unchanged.
    if (at[0] == '%' && at[1] == 's') {
      query += url;
      ++at;
    } else {
      query += *at;
    }
  }
  return query;
}

int32_t CExOleDBStore::OpenMailbox(const char* first, const char* second, const char* address,
                                   std::unique_ptr<CExOleDBMailbox>* mailbox, CStr* errorText) {
  lastErrorText.Empty();
  lastError = 0;
  CEmailAddress parsed(address != nullptr ? address : "", nullptr);
  // The domain first: reading the local part cuts the address at its '@'.
  const char* domainText = parsed.GetDomain();
  const CStr domain(domainText != nullptr ? domainText : "");
  const char* localText = parsed.GetLocalPart();
  const CStr local(localText != nullptr ? localText : "");
  // Returns before *mailbox is touched, so a mailbox the caller already holds survives a bad
  // address.
  if (!domain.IsNotEmpty() || !local.IsNotEmpty()) {
    if (errorText != nullptr) errorText->AssignCString("No mailbox specified");
    return kExOleDBNoMailbox;
  }
  *mailbox = std::make_unique<CExOleDBMailbox>(this);
  const uint32_t code = (*mailbox)->Open(domain.GetTextOrEmpty(), local.GetTextOrEmpty());
  if (code != 0) {
    CStr text;
    ExOleDBErrorText(code, &text);
    if (errorText != nullptr) errorText->Assign(text);
    return kExOleDBFailed;
  }
  // Reached only after a successful opening; a failed one leaves the texts of the previous opening
  // in place.
  firstText.AssignCString(first != nullptr ? first : "");
  secondText.AssignCString(second != nullptr ? second : "");
  return 0;
}

void CExOleDBStore::SetError(const char* message, uint32_t code) {
  lastError = code;
  if (code == 0) {
    lastErrorText.AssignCString(message);
    return;
  }
  CStr text;
  lastErrorText.Format("%s: %s (0x%x)", message, ADSIErrorMessage(code, text), code);
}
