// CSignatureProcess: the e-mail process that appends a text to the text and HTML parts
// of outgoing e-mails: a default text, a text per sender domain, or a text per sender
// built from the user's own signature fields. One class makes two components: the
// "legitimizer" (signatures and disclaimers, insert word "Signature") and the "market"
// (marketing inserts, insert word "Insert"); each reads its settings under its own key.
//
// Interface:
//   CSignatureProcess(keyName, displayName, insertWord);
//   SetUserDatabase(database): per-sender texts come from its users (borrowed);
//   SetProductNames(name, url, company): the values of the product tags;
//   Configure: rebuilds the default text and the domain table, empties the per-sender
//     cache (per-sender texts are built again on first use);
//   Process(store, email) -> the e-mail, always: an outbound e-mail that is neither
//     signed nor encrypted gets the text in each text part that does not hold it yet;
//   AddToParts(email, parent, entity, domain, addedFiles): the walk over the parts;
//   ExpandTags / ExpandUserTags: the product and user tags of a text;
//   GetSenderSignature(base, sender) -> the per-sender text, or null.
//
// A text is found again in a part (a reply quoting it, a second pass) by its match key,
// read in overlapping windows of the decoded part, ignoring the key punctuation, so it is
// added once.
//
// Security: the parts come from the message and are only searched and appended to; the
// texts come from the administrator and the user's own fields. An added text is encoded
// as its part is (base64, quoted-printable with lines of at most 76 characters) and
// converted from the settings' code page to the part's charset.
#ifndef MAILSERVER_APP_PROCESSES_SIGNATURE_PROCESS_H
#define MAILSERVER_APP_PROCESSES_SIGNATURE_PROCESS_H

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "mailserver/app/email_process.h"
#include "mailserver/app/processes/signature_text.h"
#include "shared/base/strings/str.h"

class CMimeEntity;
class CUser;
class CUserDatabase;

inline constexpr char kLegitimizerKeyName[] = "legitimizer";
inline constexpr char kLegitimizerDisplayName[] = "Legitimizer";
inline constexpr char kLegitimizerInsertWord[] = "Signature";
inline constexpr char kMarketKeyName[] = "market";
inline constexpr char kMarketDisplayName[] = "Market";
inline constexpr char kMarketInsertWord[] = "Insert";
// Parts are searched in windows of this many decoded bytes.
inline constexpr int32_t kSignatureSearchWindow = 131072;

class CSignatureProcess : public CEmailProcess {
 public:
  CSignatureProcess(const char* keyName, const char* displayName, const char* insertWord);
  ~CSignatureProcess() override;

  CEmail* Process(CEmailStore* store, CEmail* email) override;
  int32_t Configure(CConfig& configuration, CXMLNode* schemaRoot, const char* section) override;
  int64_t ReportMemory(CStr& items) override;

  void SetUserDatabase(CUserDatabase* database) { userDatabase = database; }
  void SetProductNames(const char* name, const char* url, const char* companyName);

  void AddToParts(CEmail& email, CMimeEntity& parent, CMimeEntity& entity, const char* domain, bool& addedFiles);
  static void ExpandTags(const char* productName, const char* productUrl, const char* company, const char* domain,
                         CStr& text, bool html);
  static void ExpandUserTags(CUser& user, CStr& text, bool html);
  const CSignatureText* GetSenderSignature(const CSignatureText& base, const char* sender);

 private:
  std::unique_ptr<CSignatureText> GetUserSignature(const CSignatureText& base, CUser& user, const char* sender);
  const CSignatureText* ChooseText(CEmail& email, const char* domain);
  // Whether the part's decoded text holds the key, ignoring the key punctuation.
  bool PartHoldsText(CMimeEntity& part, const CStr& key);
  void AddText(CEmail& email, CMimeEntity& parent, CMimeEntity& part, const CSignatureText& text,
               bool& addedFiles);
  CStr SettingName(const char* name) const;

  CStr keyName;
  CStr insertWord;
  CStr insertWordLower;
  CStr productName;
  CStr productUrl;
  CStr company;
  CSignatureText defaultText;
  // Domain name (lower case) -> its text; only active domains with a text.
  std::unordered_map<std::string, std::unique_ptr<CSignatureText>> domainTexts;
  int32_t customSignatures = 0;
  // Sender address (lower case) -> the user's text, filled on first use.
  std::unordered_map<std::string, std::unique_ptr<CSignatureText>> senderTexts;
  CUserDatabase* userDatabase = nullptr;  // borrowed; null: no per-sender texts
  // The longest HTML text among the default and domain texts: how far windows overlap.
  int32_t searchOverlap = 0;
};

#endif  // MAILSERVER_APP_PROCESSES_SIGNATURE_PROCESS_H
