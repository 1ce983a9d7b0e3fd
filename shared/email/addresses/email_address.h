// CEmailAddress: one e-mail address as the system holds it: the bare addr-spec (the
// string itself) and an optional display name, kept as written and decoded to a
// character set; with the lenient parser of written addresses, the validation rules,
// header formatting and the BATV/SRS unwrapping of local parts.
//
// Interface: construction from text (parsed), from bytes (stored as given) or by copy;
// SetText, SetTextTakeOwnership, Set, Clear, DetachText; GetAddress, GetLocalPart,
// GetDomain, GetDomainName, GetTopLevelDomain, GetDisplayName, GetRawDisplayName;
// AppendDisplayName, FormatFull, FormatAddressOnly, FormatHeaderValue; IsValid. Free
// functions: IsValidAddressText, IsValidAddressStr, IsValidDomainPart, UnwrapBatvSrs,
// QuoteAddressPhrase, UnquoteAddressPhrase, FindCharBackwards, AddressTestHook.
//
// A quoted string that opens the text is a display name ("John Doe" <jd@example.org>),
// unless an '@' stands right behind it and no '<' follows: then it is a quoted local part
// ("john doe"@example.org, RFC 5321 4.1.2), and the address keeps it with its quotes.
//
// Local part and domain come from the one buffer without copies: GetLocalPart writes a
// terminator over the '@' and GetDomainName one over the last '.', GetAddress writes both
// back. Every operation that reads the whole address goes through GetAddress, so a cut
// address is restored before use. The offsets are single bytes: an '@' or a last '.' at
// offset 0 or beyond 254 is not recorded, and such an address has no domain.
//
// Security: the text comes from SMTP commands, headers and message bodies. Parsing never
// fails and never reads past the text's terminator; unusable text gives an address
// without '@' that IsValid rejects. Validation refuses CR, LF and TAB anywhere, so a
// valid address can be written into a header or a command line as it is.
//
// RFCs: 5322 (address syntax, read leniently), 2047 (encoded display names); BATV and
// SRS local parts (draft-levine-smtp-batv, the Sender Rewriting Scheme).
#ifndef SHARED_EMAIL_ADDRESSES_EMAIL_ADDRESS_H
#define SHARED_EMAIL_ADDRESSES_EMAIL_ADDRESS_H

#include <cstdint>
#include <memory>

#include "shared/base/strings/str.h"
#include "shared/base/strings/xstr.h"
#include "shared/email/headers/charset_str.h"

class CEmailAddress : public CStr {
 public:
  CEmailAddress() = default;
  // Parses the text; the target is the MIME charset of the decoded name (null means
  // ISO-8859-1).
  CEmailAddress(const char* text, const char* targetCharset);
  // Parses the heap text, then frees it and clears the caller's pointer.
  CEmailAddress(char** text, const char* targetCharset);
  // Stores the bytes unchanged; a name sets both names as given (nothing decoded).
  CEmailAddress(int32_t addressLength, const char* address, int32_t nameLength,
                const char* name);
  CEmailAddress(const CEmailAddress& other);
  CEmailAddress& operator=(const CEmailAddress& other) = delete;
  ~CEmailAddress() override;

  void Assign(const CEmailAddress& other);
  void Parse(const char* text, const char* targetCharset);
  void SetText(const char* text, const char* targetCharset) { Parse(text, targetCharset); }
  void SetTextTakeOwnership(char** text, const char* targetCharset);
  // A non-empty name replaces the raw name; a non-empty address replaces the text. The
  // decoded name is left alone.
  void Set(const char* address, const char* name);
  void Clear();
  // Restores the text and hands its heap buffer to the caller (who frees it); the address
  // is empty afterwards.
  char* DetachText();

  // The whole address (null when it never held text); with unwrap, from the start of the
  // unwrapped local part.
  const char* GetAddress(bool unwrap = false);
  const char* GetLocalPart(bool unwrap = false);
  const char* GetDomain();
  const char* GetDomainName();
  const char* GetTopLevelDomain();
  const char* GetDisplayName() const;
  const char* GetRawDisplayName() const { return rawName ? rawName->GetData() : nullptr; }
  int32_t GetAtOffset() const { return atOffset; }
  int32_t GetDotOffset() const { return dotOffset; }

  void AppendDisplayName(CStr& out) const;
  // "name" <address>, the name part only when there is one; "<>" for a cleared address.
  void FormatFull(CXStr& out, bool decoded);
  void FormatAddressOnly(CXStr& out);
  // A new malloc'ed header form: the quoted raw name and " <address>", or "<address>".
  char* FormatHeaderValue();

  bool IsValid(bool allowNullSender);

 private:
  void UpdateOffsets();
  void RestoreCuts();

  uint8_t atOffset = 0;
  uint8_t dotOffset = 0;
  std::unique_ptr<CStr> rawName;
  std::unique_ptr<CCharsetStr> decodedName;
};

bool IsValidAddressText(const char* text, bool allowNullSender);
bool IsValidAddressStr(const CStr& text, bool allowNullSender);
bool IsValidDomainPart(const char* domain);
// A pointer into the same text past a "prvs=" (BATV) or "SRS0=" prefix and its fields.
const char* UnwrapBatvSrs(const char* localPart);
// Appends the phrase in quotes, with ( ) < > @ , ; : \ . [ ] and the quote escaped.
void QuoteAddressPhrase(const char* phrase, CStr& out);
// Unquotes and unescapes in place (see email_address.cpp).
void UnquoteAddressPhrase(CStr& phrase);
// The nearest byte of set at or before start and not before begin, else null.
const char* FindCharBackwards(const char* begin, const char* start, const char* set);
// Self-test entry point of the test modes; there is nothing to run.
void AddressTestHook();

#endif  // SHARED_EMAIL_ADDRESSES_EMAIL_ADDRESS_H
