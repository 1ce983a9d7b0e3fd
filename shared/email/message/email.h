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
//                RemoveRecipient, ClearRecipients;
//   headers      GetFrom, SetFrom, GetMessageId, SetMessageId, GetReturnPath,
//                SetReturnPath, GetReplyTo, SetReplyTo, GetToCount/Address,
//                GetCcCount/Address, AddToText, AddCcText, GetSubject, SetSubject,
//                GetDate, SetDate: cached on first read; set values are edited and
//                kept in the envelope;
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

class CObjectQueue;
class CXMLNode;

// Direction bits.
inline constexpr int32_t kEmailInbound = 1;
inline constexpr int32_t kEmailOutbound = 2;
inline constexpr int32_t kEmailRelayed = 4;
inline constexpr int32_t kEmailInternal = 8;

// Subjects that answer or pass on another message (prefixes in several languages).
int32_t IsReplySubject(const char* text);
int32_t IsForwardSubject(const char* text);

// Replaces in an identifier every character that may not stand in a store's file name
// or that the stores reserve ("@", ":", "/", "." and the like) by "_".
void ReplaceIdCharacters(CStr& id);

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
  // The subject value: the set one, else the first "Subject:" line's; null without one.
  const char* GetSubject();
  void SetSubject(const char* text);
  // The message date in seconds since 1970; -1 when the message has none. With
  // useReceived, a "Date:" line that does not parse falls back to the earliest date of
  // the Received lines.
  int64_t GetDate(bool useReceived);
  // A date that differs is kept and written into the envelope.
  void SetDate(int64_t time);
  // The Subject with its encoded words decoded; "" without a Subject line.
  const char* GetDecodedSubject();

  // --- Machine-made mail (email_classifiers.cpp) ---------------------------------------
  // Level 0 recognises only delivery-status reports; 1 adds the usual subjects; 2 adds
  // subjects that name the matter less surely.
  int32_t IsBounce(int32_t level);
  int32_t IsDelayNotice();
  int32_t IsAutoReplySubject();
  int32_t IsReply();
  int32_t IsForward();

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
  // Starts a new record: identifier "%x%x" of the time (0: now) and a random number, the
  // date set to the time, and a record of kind "EMAIL   " named after the identifier in
  // the store (a memory record without a store or when the store cannot create one).
  // The producer then appends the raw message to GetRecordStream() and calls
  // AttachWrittenStream. The domain is kept for the Message-ID. 0, or -2 when the
  // record cannot be started.
  int32_t CreateInStore(CObjectQueue* store, const char* domain, int64_t time);
  // The record stream of CreateInStore, for the producer's bytes; null without one.
  CByteStream* GetRecordStream() const { return recordStream.get(); }
  // After a producer wrote the 26-byte header and the raw message into a record stream
  // (taken; null takes the one CreateInStore made): fills the length field and makes the
  // message the e-mail's raw source. 0, -2 when the length cannot be written, -3 without
  // a stream.
  int32_t AttachWrittenStream(std::unique_ptr<CByteStream> stream);
  // Writes the current envelope behind the raw message of the e-mail's own record and
  // keeps the message readable. A record still being written is completed (published
  // under its name); a record file of a queue is written anew beside it and takes its
  // place in one step; a memory record is rewritten in place. 0, or -2 when nothing
  // could be written (the old record is then untouched).
  int32_t WriteStoreFile();
  // Writes the content of a message/rfc822 part (content edits applied, line breaks
  // before its first line left out) as a new record of that identifier in the store,
  // and hands over the e-mail that reads it; the record becomes a file of the store
  // once its envelope is written (WriteStoreFile) or the store adds the e-mail. 0; -4
  // without store or identifier; -21 when the part is no message/rfc822; -7 when the
  // store cannot create the record; -3 when the part has no content.
  static int32_t ExportRecord(CMimePart& part, CObjectQueue* store, const char* id,
                              std::unique_ptr<CEmail>& newEmail);
  // The Message-ID domain given to CreateInStore; null without one.
  const char* GetCreatedDomain() const { return createdDomain.GetLength() > 0 ? createdDomain.GetTextOrEmpty() : nullptr; }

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

  // The envelope elements between "<qzvml>" and the trailer.
  virtual void WriteMeta(CStr& out);
  virtual void ReadMeta(CXMLNode* root);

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
  CStr createdDomain;
  // The message stream is a record (header, message, envelope), not a bare message.
  bool streamIsRecord = false;
};

#endif  // SHARED_EMAIL_MESSAGE_EMAIL_H
