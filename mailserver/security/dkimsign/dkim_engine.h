// The DKIM engine's C-style interface (RFC 6376, with the older pre-version-1 signature
// style and the ADSP author policy of RFC 5617): the caller's context record, the option
// records, the status codes and the signing and verifying entry points.
//
// Interface:
//   DkimEngineSignInit(context, options), DkimEngineSignProcess(context, text, length),
//   DkimEngineSignGetSignature(context, privateKeyPem, &text) (the engine keeps the text),
//   DkimEngineSignGetSignatureCopy(context, privateKeyPem, buffer, size),
//   DkimEngineSignGetCanonicalData(context, &text), DkimEngineSignFree(context).
//   Calling order: Init, Process over the whole message (headers, blank line, body) in
//   chunks of any size, GetSignature, then Free, which is needed after failures too.
//   DkimEngineVerifyInit(context, options), DkimEngineVerifyProcess(context, text,
//   length), DkimEngineVerifyResults(context), DkimEngineVerifyGetDetails(context,
//   &count, &details, policyBuffer), DkimEngineVerifyGetAuthorDomain(context),
//   DkimEngineVerifyFree(context); DkimEngineVersion(), DkimEngineErrorString(code).
//   Calling order: Init, Process over the whole message in chunks of any size (the caller
//   may stop once it answers DKIM_RESULT_BODY_DONE), Results (again after a short wait
//   while it answers DKIM_SELECTOR_DNS_TEMP_FAILURE or DKIM_ADSP_TEMP_FAILURE), then the
//   details, then Free, which is needed after failures too.
//
// Every entry point first checks that the context is bound to an engine of its family
// and otherwise answers DKIM_INVALID_CONTEXT without touching anything.
//
// Key and policy records come through the caller's DkimTxtLookupCallback, which answers
// 0 (text in the buffer), 1 (not there yet: the engine asks again later), 3 (name too
// long) or anything else (permanent failure). The engine passes a 1,024-byte buffer.
#ifndef MAILSERVER_SECURITY_DKIMSIGN_DKIM_ENGINE_H
#define MAILSERVER_SECURITY_DKIMSIGN_DKIM_ENGINE_H

#include <cstdint>

inline constexpr uint32_t kDkimContextTag = 0x4D494B44;  // "DKIM" in memory order
inline constexpr int32_t kDkimLookupBufferSize = 1024;
inline constexpr const char kDkimEngineVersion[] = "1.0.21";

// Owned (zero-filled) by the caller; bound to an engine by an Init entry point.
struct DkimContext {
  uint32_t kind;
  int32_t signer;
  void* engine;
};

using DkimHeaderCallback = int (*)(const char* header);
using DkimTxtLookupCallback = int (*)(const char* name, char* buffer, int32_t size);

// Canonical forms: header form in the high 16 bits, body form in the low 16 bits.
inline constexpr int32_t kDkimCanonSimple = 1;
inline constexpr int32_t kDkimCanonNoWsp = 2;
inline constexpr int32_t kDkimCanonRelaxed = 3;

struct DkimSignOptions {
  int32_t canonicalization;
  int32_t includeBodyLength;
  int32_t includeTimeStamp;
  int32_t includeQueryMethod;
  char selector[80];
  char domain[256];
  char identity[256];
  uint32_t expireTime;
  DkimHeaderCallback headerCallback;
  char requiredHeaders[256];
  int32_t hashAlgorithm;  // 1 SHA-1, 2 SHA-256, 3 both
  int32_t includeCopiedHeaders;
  int32_t signatureStyle;  // 1 old style, 2 version 1, 3 both
};

struct DkimVerifyOptions {
  DkimTxtLookupCallback selectorLookup;
  DkimTxtLookupCallback policyLookup;
  int32_t honorBodyLength;
  int32_t checkPolicy;
  int32_t subjectOptional;
  int32_t saveCanonicalizedData;
  int32_t allowUnsignedFromHeaders;
};

// One per DKIM-Signature header, in header order; owned by the engine.
struct DkimSignatureDetail {
  const char* header;
  const char* domain;
  const char* identityDomain;
  const char* canonicalizedData;
  int32_t status;
};

inline constexpr int DKIM_RESULT_OK_EXTRA_BODY = 4;
inline constexpr int DKIM_RESULT_NEUTRAL = 3;
inline constexpr int DKIM_RESULT_PARTIAL = 2;
inline constexpr int DKIM_RESULT_BODY_DONE = 1;
inline constexpr int DKIM_RESULT_OK = 0;
inline constexpr int DKIM_FAIL = -1;
inline constexpr int DKIM_BAD_SYNTAX = -2;
inline constexpr int DKIM_SIGNATURE_BAD = -3;
inline constexpr int DKIM_SIGNATURE_BAD_BUT_TESTING = -4;
inline constexpr int DKIM_SIGNATURE_EXPIRED = -5;
inline constexpr int DKIM_SELECTOR_INVALID = -6;
inline constexpr int DKIM_SELECTOR_GRANULARITY_MISMATCH = -7;
inline constexpr int DKIM_SELECTOR_KEY_REVOKED = -8;
inline constexpr int DKIM_SELECTOR_DOMAIN_NAME_TOO_LONG = -9;
inline constexpr int DKIM_SELECTOR_DNS_TEMP_FAILURE = -10;
inline constexpr int DKIM_SELECTOR_DNS_PERM_FAILURE = -11;
inline constexpr int DKIM_SELECTOR_PUBLIC_KEY_INVALID = -12;
inline constexpr int DKIM_NO_SIGNATURES = -13;
inline constexpr int DKIM_NO_VALID_SIGNATURES = -14;
inline constexpr int DKIM_BODY_HASH_MISMATCH = -15;
inline constexpr int DKIM_SELECTOR_ALGORITHM_MISMATCH = -16;
inline constexpr int DKIM_STAT_INCOMPAT = -17;
inline constexpr int DKIM_UNSIGNED_FROM = -18;
inline constexpr int DKIM_OUT_OF_MEMORY = -20;
inline constexpr int DKIM_INVALID_CONTEXT = -21;
inline constexpr int DKIM_NO_SENDER = -22;
inline constexpr int DKIM_BAD_PRIVATE_KEY = -23;
inline constexpr int DKIM_BUFFER_TOO_SMALL = -24;
inline constexpr int DKIM_BODY_HASH_MISMATCH_TESTING = -25;
inline constexpr int DKIM_ADSP_NAME_TOO_LONG = -50;
inline constexpr int DKIM_ADSP_TEMP_FAILURE = -51;
inline constexpr int DKIM_ADSP_PERM_FAILURE = -52;
inline constexpr int DKIM_ADSP_BAD_RECORD = -53;

int DkimEngineSignInit(DkimContext* context, const DkimSignOptions* options);
int DkimEngineSignProcess(DkimContext* context, const char* text, int32_t length);
int DkimEngineSignGetSignature(DkimContext* context, const char* privateKey, const char** text);
int DkimEngineSignGetSignatureCopy(DkimContext* context, const char* privateKey, char* buffer,
                                   int32_t size);
int DkimEngineSignGetCanonicalData(DkimContext* context, const char** text);
int DkimEngineSignFree(DkimContext* context);

int DkimEngineVerifyInit(DkimContext* context, const DkimVerifyOptions* options);
int DkimEngineVerifyProcess(DkimContext* context, const char* text, int32_t length);
int DkimEngineVerifyResults(DkimContext* context);
int DkimEngineVerifyGetDetails(DkimContext* context, int32_t* count, DkimSignatureDetail** details,
                               char* policyBuffer);
const char* DkimEngineVerifyGetAuthorDomain(DkimContext* context);
int DkimEngineVerifyFree(DkimContext* context);

const char* DkimEngineVersion();
// The code's name; null for a code from -1 to -53 without one; "Unknown" otherwise.
const char* DkimEngineErrorString(int code);

#endif  // MAILSERVER_SECURITY_DKIMSIGN_DKIM_ENGINE_H
