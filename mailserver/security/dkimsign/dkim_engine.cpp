// The DKIM engine's signing and verifying entry points, its version and its status names.
#include "mailserver/security/dkimsign/dkim_engine.h"

#include <cstring>
#include <new>

#include "mailserver/security/dkimsign/dkim_sign_engine.h"
#include "mailserver/security/dkimsign/dkim_verify_engine.h"

namespace {

// Indexed by minus the code minus one; codes without a name are null.
constexpr const char* kStatusNames[53] = {
    "DKIM_FAIL", "DKIM_BAD_SYNTAX", "DKIM_SIGNATURE_BAD", "DKIM_SIGNATURE_BAD_BUT_TESTING",
    "DKIM_SIGNATURE_EXPIRED", "DKIM_SELECTOR_INVALID", "DKIM_SELECTOR_GRANULARITY_MISMATCH",
    "DKIM_SELECTOR_KEY_REVOKED", "DKIM_SELECTOR_DOMAIN_NAME_TOO_LONG",
    "DKIM_SELECTOR_DNS_TEMP_FAILURE", "DKIM_SELECTOR_DNS_PERM_FAILURE",
    "DKIM_SELECTOR_PUBLIC_KEY_INVALID", "DKIM_NO_SIGNATURES", "DKIM_NO_VALID_SIGNATURES",
    "DKIM_BODY_HASH_MISMATCH", "DKIM_SELECTOR_ALGORITHM_MISMATCH", "DKIM_STAT_INCOMPAT",
    "DKIM_UNSIGNED_FROM", nullptr, "DKIM_OUT_OF_MEMORY", "DKIM_INVALID_CONTEXT",
    "DKIM_NO_SENDER", "DKIM_BAD_PRIVATE_KEY", "DKIM_BUFFER_TOO_SMALL"};

// Answers the engine only for a context that carries the tag and the verifier mark. The mark must
// be checked before the cast, because the void pointer itself does not tell which engine class it
// holds. A freed context gives null too, since Free clears the pointer.
CDkimVerifyEngine* Verifier(DkimContext* context) {
  if (context == nullptr || context->kind != kDkimContextTag || context->signer != 0) return nullptr;
  return static_cast<CDkimVerifyEngine*>(context->engine);
}

// Counterpart of Verifier for signing contexts, marked by signer 1. A verifying context passed to
// a signing call thus ends as DKIM_INVALID_CONTEXT.
CDkimSignEngine* Signer(DkimContext* context) {
  if (context == nullptr || context->kind != kDkimContextTag || context->signer != 1) return nullptr;
  return static_cast<CDkimSignEngine*>(context->engine);
}

}  // namespace

int DkimEngineSignInit(DkimContext* context, const DkimSignOptions* options) {
  if (context == nullptr || options == nullptr) return DKIM_INVALID_CONTEXT;
  CDkimSignEngine* engine = new (std::nothrow) CDkimSignEngine();
  if (engine == nullptr) return DKIM_OUT_OF_MEMORY;
  // Init copies names into strings and may run out of memory. The entry points are C-style, so the
  // exception becomes a status code here.
  try {
    engine->Init(*options);
  } catch (const std::bad_alloc&) {
    delete engine;
    return DKIM_OUT_OF_MEMORY;
  }
  // The context is bound only after Init has succeeded; on failure it keeps its former contents.
  // Binding overwrites the engine pointer without deleting it, so a context must be freed before
  // it is initialised again.
  context->kind = kDkimContextTag;
  context->signer = 1;
  context->engine = engine;
  return 0;
}

int DkimEngineSignProcess(DkimContext* context, const char* text, int32_t length) {
  CDkimSignEngine* engine = Signer(context);
  if (engine == nullptr) return DKIM_INVALID_CONTEXT;
  try {
    return engine->Process(text, length);
  } catch (const std::bad_alloc&) {
    return DKIM_OUT_OF_MEMORY;
  }
}

// The text handed out belongs to the engine, so it must be used or copied before
// DkimEngineSignFree.
int DkimEngineSignGetSignature(DkimContext* context, const char* privateKey, const char** text) {
  CDkimSignEngine* engine = Signer(context);
  if (engine == nullptr) return DKIM_INVALID_CONTEXT;
  try {
    return engine->GetSignature(privateKey, text);
  } catch (const std::bad_alloc&) {
    return DKIM_OUT_OF_MEMORY;
  }
}

// Builds the signature through DkimEngineSignGetSignature and copies it with its terminator. The
// engine keeps the finished text, so a caller told DKIM_BUFFER_TOO_SMALL can come back with a
// larger buffer and gets the same signature without a second signing.
int DkimEngineSignGetSignatureCopy(DkimContext* context, const char* privateKey, char* buffer,
                                   int32_t size) {
  if (Signer(context) == nullptr) return DKIM_INVALID_CONTEXT;
  if (privateKey == nullptr) return DKIM_BAD_PRIVATE_KEY;
  if (buffer == nullptr) return DKIM_BUFFER_TOO_SMALL;
  const char* text = nullptr;
  const int status = DkimEngineSignGetSignature(context, privateKey, &text);
  if (status != 0) return status;
  const size_t length = strlen(text);
  // The size must exceed the text length plus the terminator: a text of 300 characters is accepted
  // from 302 bytes on. The first test keeps a negative size from turning into a huge unsigned one.
  if (size <= 0 || static_cast<size_t>(size) <= length + 1) return DKIM_BUFFER_TOO_SMALL;
  memcpy(buffer, text, length + 1);
  return 0;
}

int DkimEngineSignGetCanonicalData(DkimContext* context, const char** text) {
  CDkimSignEngine* engine = Signer(context);
  if (engine == nullptr) return DKIM_INVALID_CONTEXT;
  // Points into the engine's own string, which grows with further processing and while signatures
  // are built, so the pointer should be fetched again after such a call.
  if (text != nullptr) *text = engine->CanonicalData().c_str();
  return 0;
}

int DkimEngineSignFree(DkimContext* context) {
  CDkimSignEngine* engine = Signer(context);
  if (engine == nullptr) return DKIM_INVALID_CONTEXT;
  delete engine;
  // The tag and the signer mark stay, but the null pointer makes later calls, a second Free
  // included, answer DKIM_INVALID_CONTEXT.
  context->engine = nullptr;
  return 0;
}

int DkimEngineVerifyInit(DkimContext* context, const DkimVerifyOptions* options) {
  if (context == nullptr || options == nullptr) return DKIM_INVALID_CONTEXT;
  CDkimVerifyEngine* engine = new (std::nothrow) CDkimVerifyEngine();
  if (engine == nullptr) return DKIM_OUT_OF_MEMORY;
  engine->Init(*options);
  context->kind = kDkimContextTag;
  context->signer = 0;
  context->engine = engine;
  return 0;
}

int DkimEngineVerifyProcess(DkimContext* context, const char* text, int32_t length) {
  CDkimVerifyEngine* engine = Verifier(context);
  if (engine == nullptr) return DKIM_INVALID_CONTEXT;
  try {
    return engine->Process(text, length);
  } catch (const std::bad_alloc&) {
    return DKIM_OUT_OF_MEMORY;
  }
}

int DkimEngineVerifyResults(DkimContext* context) {
  CDkimVerifyEngine* engine = Verifier(context);
  if (engine == nullptr) return DKIM_INVALID_CONTEXT;
  try {
    return engine->GetResults();
  } catch (const std::bad_alloc&) {
    return DKIM_OUT_OF_MEMORY;
  }
}

// The return value tells only whether the details could be collected; the outcome of each
// signature is in the status field of its detail.
int DkimEngineVerifyGetDetails(DkimContext* context, int32_t* count, DkimSignatureDetail** details,
                               char* policyBuffer) {
  CDkimVerifyEngine* engine = Verifier(context);
  if (engine == nullptr) return DKIM_INVALID_CONTEXT;
  try {
    engine->GetDetails(count, details, policyBuffer);
  } catch (const std::bad_alloc&) {
    return DKIM_OUT_OF_MEMORY;
  }
  return 0;
}

const char* DkimEngineVerifyGetAuthorDomain(DkimContext* context) {
  CDkimVerifyEngine* engine = Verifier(context);
  return engine == nullptr ? nullptr : engine->AuthorDomain().c_str();
}

int DkimEngineVerifyFree(DkimContext* context) {
  CDkimVerifyEngine* engine = Verifier(context);
  if (engine == nullptr) return DKIM_INVALID_CONTEXT;
  delete engine;
  context->engine = nullptr;
  return 0;
}

const char* DkimEngineVersion() { return kDkimEngineVersion; }

// The name's index is minus the code minus one: -3 gives index 2, DKIM_SIGNATURE_BAD. Code -19 and
// those from -25 to -53 meet null entries, so a caller that prints the name must allow for null.
// Zero and the positive results give "Unknown".
const char* DkimEngineErrorString(int code) {
  if (code >= 0 || code < -53) return "Unknown";
  const int index = -code - 1;
  return index < static_cast<int>(sizeof(kStatusNames) / sizeof(kStatusNames[0])) ? kStatusNames[index]
                                                                                   : nullptr;
}
