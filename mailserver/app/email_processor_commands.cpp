// The e-mail processor's admin verbs and the outbound recipients they read and change
// (see email_processor_component.h): GETDOMAININDEX hands out the local domain index
// file, GETOUTBOUNDRECIPIENTS lists the remote addresses local users have written to,
// SETOUTBOUNDRECIPIENTS adds ("+address") and removes ("-address") them.
#include <cstring>

#include "mailserver/app/email_processor_component.h"
#include "shared/app/components/service_result_codes.h"
#include "shared/base/ciphers/encrypted_file.h"
#include "shared/base/ciphers/xor_cipher.h"
#include "shared/base/files/file_queries.h"
#include "shared/base/strings/ascii_case.h"
#include "shared/base/strings/xstr.h"
#include "shared/users/user_database.h"
#include "shared/web/admin/if_modified_since.h"
#include "shared/web/http/http_request.h"

namespace {

// Serves three admin verbs and maps their outcomes to service result codes. The two reading verbs
// append to the reply only on success. The changing verb gathers signed addresses from the query
// and the body into two lists, then applies both to the user database in one go. Outbound
// recipients live there as routes marked by a flag, while the domain index is a file in the data
// folder.
constexpr char kOutboundRecipientSeparator[] = ":1;";

// Comparing one character more than the name's length takes in its terminator, so a longer action
// does not match: for the 14 letters of GETDOMAININDEX, 15 are compared.
bool IsAction(const char* action, const char* name) {
  return AsciiStrEqualNoCaseN(action, name, static_cast<int32_t>(std::strlen(name)) + 1);
}

// Files an item "+address" under added and "-address" under removed; others are ignored.
void CollectChange(const char* item, int32_t length, CSZList& added, CSZList& removed) {
  // A sign alone carries no address.
  if (item == nullptr || length < 2) return;
  CStr address;
  // The length is passed along because a body line does not end in a null: "+a@x" has length 4 and
  // gives the 3 bytes "a@x".
  address.AppendBytes(length - 1, item + 1);
  if (item[0] == '+') added.Add(address.GetTextOrEmpty());
  if (item[0] == '-') removed.Add(address.GetTextOrEmpty());
}

}  // namespace

int32_t CEmailProcessorComponent::HandleCommand(const char* action, int32_t authenticated,
                                                CHTTPRequest* request, CStr& reply) {
  (void)authenticated;
  if (action == nullptr) return kServiceResultMethodNotFound;
  if (IsAction(action, "GETDOMAININDEX")) return GetDomainIndex(request, reply);
  if (IsAction(action, "GETOUTBOUNDRECIPIENTS")) {
    // Null means no user database or a failed listing; an empty list still counts as success.
    std::unique_ptr<CStr> list = GetOutboundRecipients();
    if (list == nullptr) return kServiceResultFileNotFound;
    reply.AppendCStr(*list);
    return kServiceResultSuccess;
  }
  if (IsAction(action, "SETOUTBOUNDRECIPIENTS")) return SetOutboundRecipients(request);
  return kServiceResultMethodNotFound;
}

// A missing file is "not found" whatever copy the client holds, so that a client never
// keeps a domain index that is gone.
int32_t CEmailProcessorComponent::GetDomainIndex(CHTTPRequest* request, CStr& reply) {
  CXStr path(dataFolder.GetTextOrEmpty());
  path.Append(kDomainIndexFile);
  if (!IsRegularFile(path.GetTextOrEmpty())) return kServiceResultFileNotFound;
  const TimeValue since = request != nullptr ? GetIfModifiedSince(*request) : -1;
  // -1 stands for no condition. With a file modified at 1000, a client date of 1000 answers "not
  // modified", while 999 gets the whole file.
  if (since != -1 && since >= GetFileModifiedTime(path.GetTextOrEmpty())) {
    return kServiceResultNotModified;
  }
  std::unique_ptr<CStr> text =
      CEncryptedFile(path.GetTextOrEmpty(), std::make_unique<CXorCipher>()).Read();
  // Also covers a file that disappears between the check above and this read.
  if (text == nullptr) return kServiceResultFileNotFound;
  reply.AppendCStr(*text);
  return kServiceResultSuccess;
}

int32_t CEmailProcessorComponent::SetOutboundRecipients(CHTTPRequest* request) {
  if (request == nullptr) return kServiceResultSuccess;
  CSZList added;
  CSZList removed;
  // The first query variable is the action.
  for (int32_t index = 1; index < request->GetQueryVarCount(); index++) {
    const char* item = request->GetQueryVarAt(index);
    CollectChange(item, item != nullptr ? static_cast<int32_t>(std::strlen(item)) : 0, added,
                  removed);
  }
  int32_t length = 0;
  const char* body = request->GetBody(&length);
  // Splits the body at line feeds, with or without a carriage return before them. For
  // "+a@x\r\n-b@y" (10 bytes) the first line feed is at 5, so the next start is 6 and the line
  // shrinks from 5 to 4. The second line has no line feed, and its next start of 11 ends the loop.
  // The next start is computed before the carriage return is dropped, as it must count that byte.
  for (int32_t start = 0; start < length;) {
    const char* end = static_cast<const char*>(std::memchr(body + start, '\n', length - start));
    int32_t lineLength = end != nullptr ? static_cast<int32_t>(end - body) - start : length - start;
    const int32_t next = start + lineLength + 1;
    if (lineLength > 0 && body[start + lineLength - 1] == '\r') lineLength--;
    CollectChange(body + start, lineLength, added, removed);
    start = next;
  }
  UpdateOutboundRecipients(added, removed);
  return kServiceResultSuccess;
}

std::unique_ptr<CStr> CEmailProcessorComponent::GetOutboundRecipients() {
  if (userDatabase == nullptr) return nullptr;
  CSZList recipients;
  if (userDatabase->ListRoutes(nullptr, &recipients) != 0) return nullptr;
  auto text = std::make_unique<CStr>();
  recipients.Join(*text, kOutboundRecipientSeparator, false, false);
  return text;
}

// Additions run before removals, so an address in both lists ends with its outbound flag cleared.
// A removal names only that flag and passes "*" where an addition passes null.
void CEmailProcessorComponent::UpdateOutboundRecipients(const CSZList& added,
                                                        const CSZList& removed) {
  if (userDatabase == nullptr) return;
  for (int32_t index = 0; index < added.GetCount(); index++) {
    userDatabase->UpdateRoute(true, nullptr, added.GetAt(index), 1, kOutboundRouteFlags);
  }
  for (int32_t index = 0; index < removed.GetCount(); index++) {
    userDatabase->ClearRouteFlags("*", removed.GetAt(index), kRouteOutboundRecipient);
  }
}
