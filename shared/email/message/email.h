// CEmail: one e-mail message as the system keeps it: the top MIME entity of the message
// together with its SMTP envelope (sender, recipients, HELO name, client IP, receive
// time), its identifier in the stores and the named properties that components leave
// on it. It is also the CStoredObject that a queue file or store record holds.
//
// Interface:
//   identity     GetId, GetIdOrNull, SetId, GetSize;
//   envelope     SetSender, GetSenderAddress, GetSenderDomain, SetHeloAndTime, GetHelo,
//                GetReceiveDate, SetClientIp, GetClientIp, AddRecipient,
//                GetRecipientCount, GetRecipient, FindRecipient, RemoveRecipientAt,
//                RemoveRecipient, ClearRecipients, SetPendingTargets, TakePendingTargets
//                (in memory only);
//   headers      GetFrom, SetFrom, GetMessageId, SetMessageId, GetReturnPath,
//                SetReturnPath, GetReplyTo, SetReplyTo, GetToCount/Address,
//                GetCcCount/Address, AddToText, AddCcText, GetSubject, SetSubject,
//                GetDate, SetDate: cached on first read; set values are edited and
//                kept in the envelope (the record's own time, stamped by CreateInStore,
//                is kept there too but stands in only for a message without a Date);
//   properties   SetProperty, GetProperty, GetPropertyCount, GetPropertyAt,
//                GetSystemType;
//   record       (email_record.cpp) the CStoredObject side: WriteTo writes the whole
//                record (header, raw message, envelope), LoadFrom / StoreReadRecordHeader
//                read one whose first 16 bytes the object factory took; WriteMeta /
//                ReadMeta are the envelope elements, overridden by CQueuedEmail for its
//                delivery state; (email_store_write.cpp) CreateInStore,
//                AttachWrittenStream and WriteStoreFile make a record and write its
//                envelope again;
//   summary      (email_summary_xml.cpp) WriteSummaryXml;
//   bounces      (email_classifiers.cpp, email_bounced_recipient.cpp) IsBounce,
//                IsDelayNotice, IsAutoReplySubject, IsVerificationRequest,
//                GetBouncedRecipient;
//   spam filter  (email_filter_tokens.cpp) CollectFilterTokens, CollectFilterTokensAllParts;
//
// Ownership: the e-mail owns its texts, addresses and properties, and through its
// CStoredObject base the record stream that its MIME tree reads from.
//
// Security: the envelope is written with every value XML-escaped, so neither the
// message's bytes (a multipart preamble) nor the SMTP client's HELO name can close an
// element and add recipients or properties to the record.
#ifndef SHARED_EMAIL_MESSAGE_EMAIL_H
#define SHARED_EMAIL_MESSAGE_EMAIL_H

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/base/lists/name_value_list.h"
#include "shared/base/strings/str.h"
#include "shared/email/addresses/email_address.h"
#include "shared/email/addresses/email_address_list.h"
#include "shared/email/mime/mime_part.h"
#include "shared/storage/objects/stored_object.h"

class CLocalDomains;
class CObjectQueue;
class CTokenTable;
class CWordLookup;
class CXMLNode;
struct CStoreCommit;

// Direction bits.
inline constexpr int32_t kEmailInbound = 1;
inline constexpr int32_t kEmailOutbound = 2;
inline constexpr int32_t kEmailRelayed = 4;
inline constexpr int32_t kEmailInternal = 8;

// Subjects that answer or pass on another message (prefixes in several languages).
int32_t IsReplySubject(const char* text);
int32_t IsForwardSubject(const char* text);
// Where a quoted earlier message begins in a body text: the separator phrase ("Original
// Message" and its translations) with the dashes, blanks and line breaks right before it;
// null for an empty text or when there is none.
const char* FindOriginalMessageMarker(const CStr& text);

// Replaces in an identifier every character that may not stand in a store's file name
// or that the stores reserve ("@", ":", "/", "." and the like), and every control byte,
// by "_".
void ReplaceIdCharacters(CStr& id);

// Pair classes of a sender and a recipient domain: 1 inbound, 2 outbound, 3 relay,
// 4 internal; 1 without a domain set.
int32_t ClassifyAddressPair(const CLocalDomains* domains, const char* senderDomain,
                            const char* recipientDomain);
// "low" -1, "high" 1 (whole text, any case), else 0.
int32_t ParseImportance(const char* text);
// Begins with "Company-Confidential" 3, "private" 2, "personal" 1 (any case), else 0.
int32_t ParseSensitivity(const char* text);

class CEmail : public CMimePart, public CStoredObject {
 public:
  CEmail();
  ~CEmail() override;

  bool IsEmail() const override { return true; }
  void SetModified(int flag) override { CStoredObject::SetModified(flag); }

  // --- Identity ----------------------------------------------------------------------
  const char* GetId() override { return id.GetTextOrEmpty(); }
  const char* GetIdOrNull() const { return id.GetLength() > 0 ? id.GetTextOrEmpty() : nullptr; }
  void SetId(const char* text);
  // Bytes of the raw message; 0 without one.
  int32_t GetMessageSize() const;
  // The same count as the length of the raw source window, as the parsing code names it.
  int64_t GetRawLength() const { return GetMessageSize(); }
  // Up to length bytes of the message's payload from the offset (below 0: to the end),
  // content edits applied: the top entity's ReadContent. Null for an empty range.
  std::unique_ptr<CStr> GetPayloadRange(int32_t offset, int32_t length) { return ReadContent(offset, length); }

  // --- Envelope ----------------------------------------------------------------------
  void SetSender(const char* text);
  // Null when the message has no envelope sender.
  const char* GetSenderAddress(bool unwrap = false);
  const char* GetSenderDomain();
  CEmailAddress* GetSender() const { return sender.get(); }
  // The time 0 stands for now.
  void SetHeloAndTime(const char* text, int64_t time);
  const char* GetHelo() const { return helo.GetLength() > 0 ? helo.GetTextOrEmpty() : nullptr; }
  int64_t GetReceiveDate() const { return receiveDate; }
  void SetClientIp(const char* text);
  const char* GetClientIp() const { return clientIp.GetLength() > 0 ? clientIp.GetTextOrEmpty() : nullptr; }
  // Ignores null, "" and an address already present (without regard to case).
  bool AddRecipient(const char* text);
  int32_t GetRecipientCount() const { return static_cast<int32_t>(recipients.size()); }
  const char* GetRecipient(int32_t index) const;
  int32_t FindRecipient(const char* text) const;
  void RemoveRecipientAt(int32_t index);
  void RemoveRecipient(const char* text) { RemoveRecipientAt(FindRecipient(text)); }
  void ClearRecipients() { recipients.clear(); }
  // The recipient addresses that a push or secure delivery still has to serve; null when
  // none were set. Taking the list leaves the e-mail without one; setting frees the old.
  void SetPendingTargets(std::unique_ptr<CSZList> list) { pendingTargets = std::move(list); }
  std::unique_ptr<CSZList> TakePendingTargets() { return std::move(pendingTargets); }

  int32_t GetEmailType() const { return emailType; }
  int32_t GetDirection() const { return direction; }
  void SetDirection(int32_t bits) { direction = bits; }

  // --- Named properties ---------------------------------------------------------------
  // Names compare without regard to case; a name keeps the place it was first set in.
  void SetProperty(const char* name, const char* value);
  const char* GetProperty(const char* name) const;
  int32_t GetPropertyCount() const { return properties.GetCount(); }
  CNameValuePair* GetPropertyAt(int32_t index) const { return properties.GetAt(index); }
  // "systype" as a number: 1 "sendalert" .. 9 "archive"; 0 for anything else.
  int32_t GetSystemType() const;

  // --- Header values ----------------------------------------------------------------
  // The first "From:" line parsed on first use; null without one.
  CEmailAddress* GetFrom();
  const char* GetFromAddressText();
  // Parses the text into the From address and marks it edited, so that the envelope
  // keeps it.
  void SetFrom(const char* text);
  // The raw display name of the From address, or null.
  const char* GetFromDisplayName();
  // The Message-ID without angle brackets: the program's own value, else the first
  // "Message-ID:" line's; null without one.
  const char* GetMessageId();
  // A value that differs from the current one replaces it and the header's own line,
  // and is kept in the envelope; true when it changed.
  bool SetMessageId(const char* text);
  bool IsMessageIdSet() const { return messageIdSet; }
  // The Return-Path address without angle brackets (the set value, else the header's).
  const char* GetReturnPath();
  void SetReturnPath(const char* text);
  // Address text of the Reply-To address, parsed from the first "Reply-To:" line.
  const char* GetReplyTo();
  void SetReplyTo(const char* text);
  // The To and Cc lists are parsed from their first header line on first use; a message
  // without the line reads as empty and is looked at again on the next call.
  int32_t GetToCount();
  CEmailAddress* GetToAddress(int32_t index);
  int32_t GetCcCount();
  CEmailAddress* GetCcAddress(int32_t index);
  // Appends an address to the header's list (a new list when the message has none) and
  // marks the list edited, so that the envelope holds the whole list.
  void AddToText(const char* text);
  void AddCcText(const char* text);

  // --- Recipient and address edits (email_recipients.cpp, email_header_edits.cpp) ------
  // When the message has an envelope sender but no From address, the old sender becomes
  // the From (and the Reply-To when there is none either); then SetSender.
  void ReplaceSender(const char* text);
  // Takes the malloc'ed text (and clears the pointer); frees it when an entry equal
  // without regard to case exists or it is empty. Leaves the modified flag to callers.
  bool AddRecipientTakeOwnership(char** text);
  // Moves every text of the list in by the same rule and marks the e-mail modified.
  void AddRecipientsFromList(std::unique_ptr<CSZList> list);
  // The recipients as a list the caller owns (null without any); none remain.
  std::unique_ptr<CSZList> TakeRecipientList();
  // Replaces the recipients by the list's texts (duplicates without regard to case and
  // empty entries dropped).
  void SetRecipientList(std::unique_ptr<CSZList> list);
  // Sorts by the text after the first "@" (bytes); entries without "@" come first, and
  // equal domains keep their order.
  void SortRecipientsByDomain();
  // The first that exists of Reply-To, From, Return-Path and envelope sender.
  const char* GetReplyAddress();

  // To and Cc as one sequence, To first.
  int32_t GetToCcCount();
  CEmailAddress* GetToCcAddress(int32_t index);
  const char* GetToCcAddressText(int32_t index);
  // Index of the first entry whose address equals the text's without regard to case.
  int32_t IndexOfTo(const char* text);
  int32_t IndexOfCc(const char* text);
  // Every change below works on the parsed header list (so the header's own addresses
  // stay) and marks that list edited, so the change reaches the envelope and output.
  // Copy: only the address, no display name.
  void AddToCopy(CEmailAddress& address);
  void AddCcCopy(CEmailAddress& address);
  void AddToTakeOwnership(std::unique_ptr<CEmailAddress> address);
  void AddCcTakeOwnership(std::unique_ptr<CEmailAddress> address);
  // Appends to To (and the address text to the recipients when asked); marks modified.
  void AddRecipientAddress(std::unique_ptr<CEmailAddress> address, bool alsoRecipient);
  // Appends a copy to Cc (and the address text to the recipients when asked).
  void AddCcRecipientText(CEmailAddress& address, bool alsoRecipient);
  // Deletes the first entry equal without regard to case; the text also leaves the
  // envelope recipients and the list is marked edited even when nothing matched. False
  // for an empty text, a message without that list, or no match.
  bool RemoveTo(const char* text);
  bool RemoveCc(const char* text);
  // Detaches entry i (the caller owns it); its text leaves the recipients.
  std::unique_ptr<CEmailAddress> TakeToAt(int32_t index);
  std::unique_ptr<CEmailAddress> TakeCcAt(int32_t index);
  // Out of To and Cc; out of the recipients in any case.
  void RemoveAddressEverywhere(const char* text);
  // Deletes every To and Cc address; how many.
  int32_t ClearToAndCc();
  // Replaces the list (null: an empty one). With a list, clearRecipients first empties the
  // recipients and addRecipients adds every address text to them.
  void SetToList(std::unique_ptr<CEmailAddressList> list, bool addRecipients, bool clearRecipients);
  void SetCcList(std::unique_ptr<CEmailAddressList> list, bool addRecipients, bool clearRecipients);
  // Adds every address text of the collection to the recipients (emptied first with
  // clear); the To list stays as it is but is marked edited.
  void AddRecipientsFromAddresses(std::unique_ptr<CEmailAddressList> addresses, bool clear);
  // Appends to the list (created when null) the pieces of every header line that begins
  // with the name: the value split at blanks, TAB, CR, LF and "," outside quotes. True
  // when the list holds any.
  bool CollectHeaderAddresses(int32_t nameLength, const char* name, std::unique_ptr<CSZList>& list);
  // Cached: the "Delivered-To:" addresses; the "Envelope-To:" then "X-Envelope-To:" ones.
  CSZList* GetDeliveredToList();
  CSZList* GetEnvelopeToList();
  // Unless the text is among the Delivered-To addresses (exact): the message's first
  // "Delivered-To:" line gives way to an added "Delivered-To:" with the text.
  void AddDeliveredTo(const char* text);

  // --- Subject, importance, sensitivity (email_header_values.cpp) ------------------------
  // Stores the subject (edited) without touching the decoded cache.
  void SetSubjectValue(const char* text);
  // Puts the prefix before the subject and the decoded subject unless they begin with it.
  void AddSubjectPrefix(const char* prefix);
  // -1 low, 0 normal, 1 high from "Importance:", "X-MSMail-Priority:" or "X-Priority:".
  int32_t GetImportance();
  // Index 0 normal, 1 high, 2 low; false when the message already reads so.
  bool SetImportance(int32_t index);
  // 0 none, 1 personal, 2 private, 3 company confidential.
  int32_t GetSensitivity();
  void SetSensitivity(int32_t index);

  // --- Direction and Received lines (email_direction.cpp, email_received.cpp) -----------
  // The direction bits from the From domain and the recipients' domains; the stored bits
  // unless force or none are stored. Null domains: the stored bits.
  int32_t ClassifyDirection(const CLocalDomains* domains, bool force);
  // ORs the bit of a pair class (1..4, see ClassifyAddressPair) into the direction.
  void AddDirectionType(int32_t pairClass);
  int32_t CountReceivedHeaders();
  // Removes the "Received:" lines matching the wildcard pattern (all for null or "");
  // how many.
  int32_t RemoveReceivedHeaders(const char* pattern);
  // The first public IPv4 address of a Received line's "from" part, cached; null when
  // there is none.
  const char* GetOriginatingIp();
  // The address after "for " in the Received lines that matches the pattern (the last
  // line's match wins); the earlier result when nothing matches or for no pattern.
  const char* GetReceivedForAddress(const char* pattern);
  // The subject value: the set one, else the first "Subject:" line's; null without one.
  const char* GetSubject();
  void SetSubject(const char* text);
  // The message date in seconds since 1970; -1 when the message has none. With
  // useReceived, a "Date:" line that does not parse falls back to the earliest date of
  // the Received lines.
  int64_t GetDate(bool useReceived);
  // A date that differs is kept and written into the envelope, and replaces the
  // message's Date line in output.
  void SetDate(int64_t time);
  // The Subject with its encoded words decoded; "" without a Subject line.
  const char* GetDecodedSubject();

  // --- Machine-made mail (email_classifiers.cpp) ---------------------------------------
  // Level 0 recognises only delivery-status reports; 1 adds the usual subjects; 2 adds
  // subjects that name the matter less surely.
  int32_t IsBounce(int32_t level);
  int32_t IsDelayNotice();
  int32_t IsAutoReplySubject();
  // The subject of a challenge-response system's request to confirm the sender.
  int32_t IsVerificationRequest();
  int32_t IsReply();
  int32_t IsForward();

  // --- Failed recipient of a bounce (email_bounced_recipient.cpp) -----------------------
  // The recipient a bounce reports as failed, from an "Original-Recipient:" or
  // "X-BeenThere:" header line, the recipient fields of its delivery-status parts, the
  // To line of a returned message, or the report's plain text. 0 found (the text's rules
  // may leave the target empty), -4 not found.
  int32_t GetBouncedRecipient(CStr& target);
  // The address after a "To:" line or after one of the phrases with which reports
  // introduce a failed address, cut at the first separator and trimmed of brackets. 0
  // (also when that leaves nothing), -4 for an empty text or when nothing is found.
  static int32_t FindBouncedRecipientInText(const CStr& text, CStr& target);
  // Finds the phrase in the text without regard to case; *cursor is set behind it and
  // moved over the bytes of skipSet (may be null). False when the phrase is not there.
  static bool FindTextAfter(const char* text, int32_t phraseLength, const char* phrase,
                            const char** cursor, const char* skipSet);

  // --- Spam-filter tokens (email_filter_tokens.cpp) ------------------------------------
  // The header-derived tokens: with a header table, the content type, the transfer
  // encoding, the From display name and domain (".com" left out) and the local hour of
  // the date ("hourx" and 'a' + hour); in the text table, the raw and decoded subject,
  // the subject with digits read as letters, and the start and end words of the subject
  // as "qzss_" and "qzse_" tokens. Either set may be null. 0.
  int32_t CollectFilterTokens(CTokenTable* textTable, CTokenTable* headerTable, const CWordLookup* stopSet,
                              const CWordLookup* exclusionSet);
  // CollectFilterTokens, then the text of every text/plain and text/html part (the
  // message itself when it is one) into the text table; fixedLength is handed to the
  // tokenizer (CTokenTable::kNoFixedLength for none). 0.
  int32_t CollectFilterTokensAllParts(CTokenTable* textTable, CTokenTable* headerTable,
                                      const CWordLookup* stopSet, const CWordLookup* exclusionSet,
                                      int32_t fixedLength);

  // --- Recipient routes (the "rcptroutes" property) ----------------------------------
  // Entries "recipient:server:port:option" naming where one recipient's mail goes.
  // Appends an entry unless one for the recipient exists and keepExisting is set (an
  // existing one is replaced otherwise); saves the list either way; true when appended.
  bool AddRecipientRoute(const char* recipient, const char* server, int64_t port,
                         int64_t option, bool keepExisting);
  // The last entry whose recipient part begins the recipient (without regard to case);
  // port 25 and option 0 when the entry leaves them out. True when it names a server.
  bool FindRecipientRoute(const char* recipient, CStr& server, int64_t& port, int64_t& option);

  // --- Stored object -----------------------------------------------------------------
  int64_t GetSize() override { return GetMessageSize(); }
  int32_t WriteTo(CByteStream& stream, int32_t limit) override;
  void AttachFile(std::unique_ptr<CFileStream>& stream) override;
  void ReleaseFile() override;
  bool HasOpenFile() override { return IsStreamOpen(); }
  int32_t LoadFrom(std::unique_ptr<CFileStream>& stream) override;
  // Reads a record whose raw message and envelope follow the 16 bytes already consumed;
  // the e-mail keeps the stream and reads the message through it. False when the length
  // field is no number or reaches past the stream, or when an envelope follows the
  // message but holds no element at all (the raw message stays attached).
  bool StoreReadRecordHeader(std::unique_ptr<CByteStream> stream);
  bool LoadRecord(std::unique_ptr<CByteStream> stream) { return StoreReadRecordHeader(std::move(stream)); }
  // Makes the e-mail read its raw message from the record stream (taken) without
  // reading the envelope; false when the length field cannot be read.
  bool StoreLoad(std::unique_ptr<CByteStream> stream);
  // The e-mail has a record or message stream and the stream is open.
  bool IsStreamOpen() const { return messageStream != nullptr && messageStream->IsOpen(); }

  // --- Store record: creating and rewriting (email_store_write.cpp) --------------------
  // Starts a new record: identifier "%x%x" of the time (0: now) and a random number, a
  // new Message-ID of the domain, the date set to the time, and a record of kind
  // "EMAIL   " named after the identifier in the store (a memory record without a store
  // or when the store cannot create one). The producer then appends the raw message to
  // GetRecordStream() and calls AttachWrittenStream; a message that brings its own
  // Message-ID (received mail) keeps it. 0, or -2 when the record cannot be started.
  int32_t CreateInStore(CObjectQueue* store, const char* domain, int64_t time);
  // The record stream of CreateInStore, for the producer's bytes; null without one.
  CByteStream* GetRecordStream() const { return recordStream.get(); }
  // Hands the record stream of CreateInStore to another e-mail that will read the
  // message written into it (a message built here, whose parts must not stay edits).
  std::unique_ptr<CByteStream> TakeRecordStream() { return std::move(recordStream); }
  // After a producer wrote the 26-byte header and the raw message into a record stream
  // (taken; null takes the one CreateInStore made): fills the length field and makes the
  // message the e-mail's raw source. 0, -2 when the length cannot be written, -3 without
  // a stream.
  int32_t AttachWrittenStream(std::unique_ptr<CByteStream> stream);
  // Writes the current envelope behind the raw message of the e-mail's own record and
  // keeps the message readable. A record still being written is completed (published
  // under its name); a record file of a queue is written anew beside it and takes its
  // place in one step; a memory record is rewritten in place. 0, or -2 when nothing
  // could be written (the old record is then untouched). syncFolder false leaves the
  // completed record's folder unsynced (CObjectFileWriter::SetFolderSync): for a caller
  // that moves the record on at once and syncs the folder it lands in.
  int32_t WriteStoreFile(bool syncFolder = true);
  // Ends a record still being written as WriteStoreFile does, but leaves its completion
  // (data sync, rename, folder sync) to the caller: commit receives the written file and
  // its names (RunStoreCommit, CStoreWriterPool), whose final name the caller may change.
  // The e-mail reads on from the file. 0, or -2 when the e-mail has no record being
  // written or the envelope could not be written (nothing is left behind then).
  int32_t SealRecord(CStoreCommit* commit);
  // Writes the content of a message/rfc822 part (content edits applied, line breaks
  // before its first line left out) as a new record of that identifier in the store,
  // and hands over the e-mail that reads it; the record becomes a file of the store
  // once its envelope is written (WriteStoreFile) or the store adds the e-mail. 0; -4
  // without store or identifier; -21 when the part is no message/rfc822; -7 when the
  // store cannot create the record; -3 when the part has no content.
  static int32_t ExportRecord(CMimePart& part, CObjectQueue* store, const char* id,
                              std::unique_ptr<CEmail>& newEmail);
  // A copy of the message as it would be sent (edits applied) in a new record of the
  // store, under the identifier followed by the time and a random number; the copy gets
  // the message's date, with keepSender the envelope sender and with keepRecipients the
  // envelope recipients, and nothing else of the envelope. Null when the store is
  // missing or cannot create the record, or the output cannot be written.
  std::unique_ptr<CEmail> CloneToStore(CObjectQueue* store, bool keepSender, bool keepRecipients);

  // --- Summary (email_summary_xml.cpp) ---------------------------------------------------
  // Appends one "eml" element describing the message (identifier, time, size, client IP,
  // recipients, From, envelope sender, subject and the findings stored as properties),
  // every value escaped; text (optional) receives the plain values, each followed by ",",
  // for full-text indexing. Always 1.
  int32_t WriteSummaryXml(CStr& xml, CStr* text);

  // Makes the e-mail read its raw message from the stream (taken): a whole message
  // from position 0, e.g. a built one in memory.
  void AttachMessage(std::unique_ptr<CByteStream> stream);

  // Makes the e-mail from a plain RFC 822 message (an ".eml" file): the stream (taken)
  // becomes the raw message and the envelope is rebuilt from the header (identifier,
  // sender, recipients); the e-mail is marked untrusted. time and size only vary the
  // identifier. True when a message was attached. (email_import.cpp)
  bool ImportRawMessage(int64_t time, int64_t size, std::unique_ptr<CByteStream> stream);
  // ImportRawMessage of an opened file (taken), with the file's modification time and
  // size varying the identifier (both 0 without a stream). 1 when a message was attached.
  int32_t ImportFromFile(std::unique_ptr<CByteStream> stream);

  // The envelope elements between "<qzvml>" and the trailer.
  virtual void WriteMeta(CStr& out);
  virtual void ReadMeta(CXMLNode* root);

  // --- Output: the message as it leaves the system (email_output.cpp) ------------------
  // The next piece of the message, edits applied: after a rewind (RewindOutput) the
  // rebuilt header block, then the pieces of the body and parts; null at the end. A
  // Message-ID made for a message that has none is kept as the e-mail's own.
  std::unique_ptr<CStr> GetNextOutputChunk();
  // The same pieces appended to target: the bytes appended, 0 at the end or for a null
  // target. Changes nothing but the output position (a made Message-ID is only written).
  int32_t WriteHeaders(CStr* target);
  // "Received: " and the e-mail's own Received text, when it has one.
  void AppendReceivedHeader(CStr& out) const;
  // "Name: value" and CR LF; nothing for a null value. Line breaks inside the value stay
  // folds of the one field.
  static void AppendHeaderLine(CStr& out, const char* value, const char* name);
  // "display name" <address>, each half only when it is non-empty.
  static void AppendAddressValue(CStr& out, CEmailAddress* address);
  // The address values, one folded line each ("," CR LF TAB between them).
  static void AppendAddressListValue(CStr& out, CEmailAddressList* list);
  // Sets this server's Received text from the envelope: HELO name, client IP, the host
  // name (may be null) and a detail text, and the receive date. Nothing without a client IP.
  void BuildReceivedHeader(const char* hostName, const char* detail);
  const char* GetReceivedText() const { return receivedText.GetTextOrEmpty(); }
  void SetMessageIdFromId() { SetMessageId(GetId()); }
  // A message without a Message-ID gets the digest of its From, first To, subject, date
  // and size, so that the same message always gets the same one.
  void EnsureMessageId();
  // The whole output written as the file (replaced); false for no path or a failed write.
  bool SaveAsEmlFile(const char* path);
  // Adds the whole output of the other e-mail as a message/rfc822 part; 0.
  int32_t AttachEmailAsPart(CEmail* other);
  // Content class, transfer-encoding class and body text of a message built here; 0.
  int32_t SetSimpleBody(int32_t contentKind, int32_t encodingKind, const char* text);
  // "Subject: ", "From: " (envelope sender) and "To: " (envelope recipients) lines and
  // an empty line; the envelope as "X-Sender:" and "X-RcptTo:" lines. BATV/SRS senders
  // unwrapped.
  CStr BuildSummaryText();
  CStr BuildEnvelopeLines();
  // The envelope recipients joined with ", ".
  void AppendRecipients(CStr& out) const;

 protected:
  // Appends the text escaped for an element or attribute value.
  static void AppendEscapedValue(CStr& out, const char* text);
  static void AppendTextElement(CStr& out, const char* name, const char* text);
  static void AppendNumberElement(CStr& out, const char* name, int64_t value);

 private:
  void WriteEnvelope(CStr& out);
  void AppendSubjectElement(CStr& out);
  void MakeIdIfMissing();
  void LoadRecipientRoutes();
  // The first header line of that name, its value without "<" and ">"; "" without one.
  CStr BracketedHeaderValue(const char* name);
  CEmailAddressList* ParseAddressHeader(std::unique_ptr<CEmailAddressList>& list, const char* name);
  static void ReadAddressList(CXMLNode* root, const char* name,
                              std::unique_ptr<CEmailAddressList>& list, bool& edited);
  // Whether an envelope holds the message's parsed structure (read back in place of a new parse).
  static bool HasSavedStructure(CXMLNode* root);
  static void AppendAddressElement(CStr& out, const char* name, CEmailAddress* address);
  void SaveRecipientRoutes();

  CStr id;
  std::unique_ptr<CEmailAddress> from;
  bool fromEdited = false;
  CStr messageId;
  bool messageIdRead = false;
  bool messageIdSet = false;
  CStr returnPath;
  bool returnPathRead = false;
  bool returnPathEdited = false;
  std::unique_ptr<CEmailAddress> replyTo;
  bool replyToEdited = false;
  std::unique_ptr<CEmailAddressList> toList;
  bool toEdited = false;
  std::unique_ptr<CEmailAddressList> ccList;
  bool ccEdited = false;
  CStr subject;
  bool subjectEdited = false;
  int64_t date = 0;
  bool dateEdited = false;
  // The date is the record's creation time (CreateInStore), not an edit: output writes
  // it only for a message that has no Date line of its own, whose author's date it never
  // replaces (signatures cover that line). Kept in the envelope with the date.
  bool dateStamped = false;
  CStr decodedSubject;
  bool subjectDecoded = false;
  CStr helo;
  CStr clientIp;
  std::unique_ptr<CEmailAddress> sender;
  std::vector<CStr> recipients;
  CNameValueList properties;
  std::vector<CStr> routes;
  bool routesLoaded = false;
  int64_t receiveDate = 0;
  int32_t emailType = 0;
  int32_t direction = 0;
  // The stream the MIME tree reads the raw message from (the record file or a memory
  // stream); the entity itself never owns it.
  std::unique_ptr<CByteStream> messageStream;

  // --- Store record state (email_store_write.cpp) --------------------------------------
  // Makes the stream (standing anywhere) the record whose raw message of the given
  // length follows the 26-byte header.
  void AttachRecord(std::unique_ptr<CByteStream> stream, int64_t length);
  // The envelope written anew behind the raw message of a record file at its path.
  int32_t RewriteRecordFile(const char* path);
  // A record made by CreateInStore until AttachWrittenStream takes it.
  std::unique_ptr<CByteStream> recordStream;
  // The message stream is a record (header, message, envelope), not a bare message.
  bool streamIsRecord = false;

  // --- Recipient, address-edit and Received-line state ---------------------------------
  // The list parsed from its header line, or a new one; marks it edited.
  CEmailAddressList* EditList(std::unique_ptr<CEmailAddressList>& list, bool& edited, const char* name);
  bool RemoveFromList(std::unique_ptr<CEmailAddressList>& list, bool& edited, const char* name,
                      const char* text);
  std::unique_ptr<CEmailAddress> TakeFromList(std::unique_ptr<CEmailAddressList>& list, bool& edited,
                                              const char* name, int32_t index);
  void ReplaceList(std::unique_ptr<CEmailAddressList>& slot, bool& edited,
                   std::unique_ptr<CEmailAddressList> list, bool addRecipients, bool clearRecipients);
  // The first header line that begins with the name, or -1.
  int32_t FindHeaderLineIndex(const char* name);
  CStr originatingIp;
  CStr receivedFor;
  std::unique_ptr<CSZList> deliveredTo;
  std::unique_ptr<CSZList> envelopeTo;
  std::unique_ptr<CSZList> pendingTargets;

  // --- Output (email_output.cpp) ---------------------------------------------------------
  void WriteHeaderBlock(CStr& out);
  // The next piece of the output appended: the header block first, then the entity's.
  bool AppendNextOutputChunk(CStr& out);
  void WriteMessageIdLine(CStr& out, int32_t fieldCount);
  // The header block from its first line that is no field up to the body (null when
  // every line is a field); fieldCount receives the number of fields before that line.
  std::unique_ptr<CStr> ReadStrayHeaderText(int32_t& fieldCount);
  // From, or the envelope sender when From has no address text; null when neither has.
  CEmailAddress* OutputFromAddress();
  int32_t AppendEditedField(CStr& out, int32_t field);
  // The text of this server's Received line after "Received: ", without its line end.
  CStr receivedText;
  // Set while GetNextOutputChunk runs: a made Message-ID becomes the e-mail's own.
  bool keepMadeMessageId = false;
};

#endif  // SHARED_EMAIL_MESSAGE_EMAIL_H
