// DKIM signing and verification in messages/s, the DKIM engine beside libopendkim
// in-process. Signing: messages of 1 KB and 100 KB, rsa-sha256 relaxed/relaxed with one
// RSA-2048 key on both sides (the engine's signatures are checked by libopendkim before
// the run). Verification: over the same real messages (the test_email messages of
// libpython3.11-testsuite that carry From and Subject headers, made CRLF), each signed
// once by libopendkim with one RSA-2048 key (rsa-sha256, relaxed/relaxed). Both sides
// take the key record from memory through their lookup callbacks, so no DNS is timed;
// both must verify every message.
//
// Each benchmark runs in a process of its own (isolated_bench_main.h).
#include <benchmark/benchmark.h>
#include <dirent.h>
// dkim.h is a C header that spells bool the C99 way.
#define _Bool bool
#include <opendkim/dkim.h>
#undef _Bool
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/isolated_bench_main.h"
#include "mailserver/security/dkimsign/dkim_engine.h"
#include "shared/base/files/whole_files.h"
#include "shared/base/strings/str.h"

namespace {

// Each benchmark starts from TheCorpus, which makes one RSA key, publishes its record in keyRecord
// and keeps the test messages that libopendkim can both sign and verify. The verifying pair runs
// over these signed messages; the signing pair takes just the key from the corpus and signs a
// generated message of a given size. Every verification reads keyRecord through a lookup callback,
// so TheCorpus has to be called before anything is verified. The corpus is built before the timed
// loops, once per process.
constexpr char kCorpusFolder[] = "/usr/lib/python3.11/test/test_email/data";

// The key record both sides are given (set before the corpus is signed).
std::string keyRecord;

struct Corpus {
  std::string privateKeyPem;
  std::string keyRecord;
  // Complete messages with CRLF line ends and the DKIM-Signature header already on top.
  std::vector<std::string> messages;
};

std::string ReadFile(const std::string& path) {
  // The text is copied by its length, so zero bytes inside a message survive. A null result
  // becomes an empty string, which TheCorpus then drops for having no From header.
  std::unique_ptr<CStr> text = ReadFileToStr(path.c_str(), nullptr, nullptr, "rb");
  return text ? std::string(text->GetTextOrEmpty(), static_cast<size_t>(text->GetLength())) : std::string();
}

// Puts a CR before each LF that lacks one and leaves existing pairs alone: "a\nb\r\n" becomes
// "a\r\nb\r\n". The test for i == 0 keeps text[i - 1] from reading before the start.
std::string ToCRLF(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
    out.push_back(text[i]);
  }
  return out;
}

// Looks only at the headers, up to the blank line, or at the whole text if there is none. The CRLF
// put in front lets the first header match like the others, and it stops "Resent-From:" from
// passing as "From:". The comparison is case-sensitive.
bool HasHeader(const std::string& message, const char* name) {
  const size_t end = message.find("\r\n\r\n");
  const std::string head = "\r\n" + message.substr(0, end);
  return head.find(std::string("\r\n") + name + ":") != std::string::npos;
}

void MakeKey(Corpus& corpus) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  // The data pointer refers to memory owned by the BIO, so the text must be copied before
  // BIO_free.
  corpus.privateKeyPem.assign(data, static_cast<size_t>(length));
  BIO_free(bio);
  unsigned char* der = nullptr;
  // With der null, i2d_PUBKEY allocates the buffer itself, which is why OPENSSL_free releases it
  // below.
  const int derLength = i2d_PUBKEY(key, &der);
  // Base64 takes 4 characters for every 3 bytes begun, and EVP_EncodeBlock adds a terminating
  // zero. A 2048-bit key gives 294 bytes, so 393 are reserved and the resize cuts the string to
  // 392.
  std::string base64(static_cast<size_t>(4 * ((derLength + 2) / 3) + 1), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), der, derLength);
  base64.resize(static_cast<size_t>(written));
  OPENSSL_free(der);
  EVP_PKEY_free(key);
  corpus.keyRecord = "v=DKIM1; k=rsa; p=" + base64;
}

// Returns the message with its new signature header on top, or an empty string if any step fails.
// Headers and body go in as one chunk, the empty chunk ends the input, and dkim_eom computes the
// signature.
std::string SignWithOpendkim(DKIM_LIB* library, const Corpus& corpus, const std::string& message) {
  DKIM_STAT status = DKIM_STAT_OK;
  DKIM* dkim = dkim_sign(library, reinterpret_cast<const unsigned char*>("bench"), nullptr,
                         const_cast<unsigned char*>(
                             reinterpret_cast<const unsigned char*>(corpus.privateKeyPem.c_str())),
                         reinterpret_cast<const unsigned char*>("sel"),
                         reinterpret_cast<const unsigned char*>("example.test"), DKIM_CANON_RELAXED,
                         DKIM_CANON_RELAXED, DKIM_SIGN_RSASHA256, -1, &status);
  if (dkim == nullptr) return "";
  // dkim_chunk wants a writable buffer, and message is const.
  std::string copy = message;
  dkim_chunk(dkim, reinterpret_cast<u_char*>(copy.data()), copy.size());
  dkim_chunk(dkim, nullptr, 0);
  std::string result;
  u_char* header = nullptr;
  size_t headerLength = 0;
  if (dkim_eom(dkim, nullptr) == DKIM_STAT_OK &&
      dkim_getsighdr_d(dkim, strlen("DKIM-Signature: "), &header, &headerLength) == DKIM_STAT_OK) {
    result = "DKIM-Signature: " + std::string(reinterpret_cast<char*>(header), headerLength) + "\r\n" + message;
  }
  dkim_free(dkim);
  return result;
}

// Declared ahead because OpendkimVerifies registers it before its definition.
DKIM_CBSTAT OpendkimMemoryLookup(DKIM*, DKIM_SIGINFO*, u_char* buffer, size_t length);

// Whether libopendkim verifies a message it signed (it refuses a few of the corpus's
// messages: those stay out of both measurements).
bool OpendkimVerifies(DKIM_LIB* library, std::string message) {
  // The callback is set on the library handle and replaces the DNS query for the key; it must be
  // in place before dkim_eom checks the signature.
  dkim_set_key_lookup(library, OpendkimMemoryLookup);
  DKIM_STAT status = DKIM_STAT_OK;
  DKIM* dkim = dkim_verify(library, reinterpret_cast<const unsigned char*>("bench"), nullptr, &status);
  if (dkim == nullptr) return false;
  dkim_chunk(dkim, reinterpret_cast<u_char*>(message.data()), message.size());
  dkim_chunk(dkim, nullptr, 0);
  status = dkim_eom(dkim, nullptr);
  dkim_free(dkim);
  return status == DKIM_STAT_OK;
}

const Corpus& TheCorpus() {
  static const Corpus corpus = [] {
    Corpus made;
    MakeKey(made);
    // Must come before the loop below, where OpendkimVerifies already reads the record through the
    // callback.
    keyRecord = made.keyRecord;
    DKIM_LIB* library = dkim_init(nullptr, nullptr);
    std::vector<std::string> names;
    if (DIR* dir = opendir(kCorpusFolder)) {
      while (dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, "msg_", 4) == 0) names.emplace_back(entry->d_name);
      }
      closedir(dir);
    }
    for (const std::string& name : names) {
      std::string message = ToCRLF(ReadFile(std::string(kCorpusFolder) + "/" + name));
      // An mbox separator starts with "From " and has no colon, so it is not a header and would
      // spoil the header block. For "From a\r\nTo:" the CRLF is at 6, and 8 characters are
      // removed.
      if (message.rfind("From ", 0) == 0) message.erase(0, message.find("\r\n") + 2);  // mbox line
      if (!HasHeader(message, "From") || !HasHeader(message, "Subject")) continue;
      const std::string signedMessage = SignWithOpendkim(library, made, message);
      if (!signedMessage.empty() && OpendkimVerifies(library, signedMessage)) {
        made.messages.push_back(signedMessage);
      }
    }
    dkim_close(library);
    return made;
  }();
  return corpus;
}

// Answers for one name only, built from the selector and domain used in signing. Any other name,
// such as one asked for by the policy check, gets 2 and leaves the buffer untouched.
int MemoryLookup(const char* name, char* buffer, int32_t size) {
  if (std::strcmp(name, "sel._domainkey.example.test") != 0) return 2;
  // The record is 410 characters long, 18 before the base64 and 392 of it, so a buffer under 411
  // bytes would get a cut key.
  std::snprintf(buffer, static_cast<size_t>(size), "%s", keyRecord.c_str());
  return 0;
}

// Unlike MemoryLookup it ignores which key is asked for, since every signature here is made with
// the same one.
DKIM_CBSTAT OpendkimMemoryLookup(DKIM*, DKIM_SIGINFO*, u_char* buffer, size_t length) {
  std::snprintf(reinterpret_cast<char*>(buffer), length, "%s", keyRecord.c_str());
  return DKIM_CBSTAT_CONTINUE;
}

// The options of the mail server's verifier of received mail, with the lookups in memory.
void BM_DkimEngineVerify(benchmark::State& state) {
  const Corpus& corpus = TheCorpus();
  // The empty braces zero the options that are not set below.
  DkimVerifyOptions options{};
  options.selectorLookup = MemoryLookup;
  options.policyLookup = MemoryLookup;
  options.checkPolicy = 1;
  int64_t messages = 0;
  for (auto _ : state) {
    for (const std::string& message : corpus.messages) {
      DkimContext context{};
      DkimEngineVerifyInit(&context, &options);
      DkimEngineVerifyProcess(&context, message.data(), static_cast<int32_t>(message.size()));
      const int result = DkimEngineVerifyResults(&context);
      // The result is read before the context is freed, and the context is freed before the result
      // is tested, so the early return leaves nothing behind.
      DkimEngineVerifyFree(&context);
      if (result != DKIM_RESULT_OK) {
        state.SkipWithError("a message did not verify");
        return;
      }
      messages++;
    }
  }
  state.counters["msg/s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
  // The number of messages in one pass, while msg/s counts them over all passes. It shows whether
  // both verifiers ran over equally many.
  state.counters["messages"] = static_cast<double>(corpus.messages.size());
}

void BM_LibopendkimVerify(benchmark::State& state) {
  const Corpus& corpus = TheCorpus();
  // The library handle is set up once and shared by all passes, so only the work per message is
  // timed.
  DKIM_LIB* library = dkim_init(nullptr, nullptr);
  dkim_set_key_lookup(library, OpendkimMemoryLookup);
  std::vector<std::string> copies = corpus.messages;  // dkim_chunk takes a writable buffer
  int64_t messages = 0;
  for (auto _ : state) {
    for (std::string& message : copies) {
      DKIM_STAT status = DKIM_STAT_OK;
      DKIM* dkim = dkim_verify(library, reinterpret_cast<const unsigned char*>("bench"), nullptr, &status);
      dkim_chunk(dkim, reinterpret_cast<u_char*>(message.data()), message.size());
      dkim_chunk(dkim, nullptr, 0);
      status = dkim_eom(dkim, nullptr);
      dkim_free(dkim);
      if (status != DKIM_STAT_OK) {
        state.SkipWithError("a message did not verify");
        dkim_close(library);
        return;
      }
      messages++;
    }
  }
  dkim_close(library);
  state.counters["msg/s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
  state.counters["messages"] = static_cast<double>(corpus.messages.size());
}

// A message of about `size` bytes: the usual headers and lines of 72 characters.
std::string SizedMessage(int64_t size) {
  std::string message =
      "From: Alice Example <alice@example.test>\r\nTo: bob@example.test\r\n"
      "Subject: quarterly figures\r\nDate: Sun, 13 Dec 2026 10:00:00 +0000\r\n"
      "Message-ID: <bench@example.test>\r\nMIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
  // The double space, the tab and the trailing spaces give relaxed canonicalization something to
  // do: it shrinks runs of blanks to one space and drops those at line ends. Lines are added
  // whole, so the message may pass the wanted size by less than one line.
  const std::string line = "The figures  of the quarter\tare attached; the totals follow below.  \r\n";
  while (static_cast<int64_t>(message.size()) < size) message += line;
  return message;
}

std::string SignWithEngine(const Corpus& corpus, const std::string& message) {
  DkimSignOptions options{};
  options.canonicalization = 0x00030003;
  options.hashAlgorithm = 2;
  options.signatureStyle = 2;
  // The same selector and domain as in SignWithOpendkim, so both sides sign under one identity.
  std::snprintf(options.selector, sizeof options.selector, "sel");
  std::snprintf(options.domain, sizeof options.domain, "example.test");
  DkimContext context{};
  DkimEngineSignInit(&context, &options);
  DkimEngineSignProcess(&context, message.data(), static_cast<int32_t>(message.size()));
  const char* header = nullptr;
  std::string result;
  if (DkimEngineSignGetSignature(&context, corpus.privateKeyPem.c_str(), &header) == 0) {
    // The engine's header text already carries its name, so just the line end is added. It is
    // copied before the context that produced it is freed.
    result = std::string(header) + "\r\n" + message;
  }
  DkimEngineSignFree(&context);
  return result;
}

void BM_DkimEngineSign(benchmark::State& state) {
  const Corpus& corpus = TheCorpus();
  const std::string message = SizedMessage(state.range(0));
  DKIM_LIB* library = dkim_init(nullptr, nullptr);
  // Checked once, outside the timed loop, so a fast but wrong signature cannot produce a figure.
  const bool verifies = OpendkimVerifies(library, SignWithEngine(corpus, message));
  dkim_close(library);
  if (!verifies) {
    state.SkipWithError("libopendkim does not verify the engine's signature");
    return;
  }
  int64_t messages = 0;
  for (auto _ : state) {
    // The private key is handed over as PEM text for every message, as it is in the libopendkim
    // loop.
    if (SignWithEngine(corpus, message).empty()) {
      state.SkipWithError("signing failed");
      return;
    }
    messages++;
  }
  state.counters["msg/s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
}

void BM_LibopendkimSign(benchmark::State& state) {
  const Corpus& corpus = TheCorpus();
  const std::string message = SizedMessage(state.range(0));
  DKIM_LIB* library = dkim_init(nullptr, nullptr);
  int64_t messages = 0;
  for (auto _ : state) {
    if (SignWithOpendkim(library, corpus, message).empty()) {
      state.SkipWithError("signing failed");
      // Leaves by break rather than return, so the library handle is still closed below.
      break;
    }
    messages++;
  }
  dkim_close(library);
  state.counters["msg/s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
}

}  // namespace

// The arguments reach SizedMessage through state.range(0). An iteration here signs one message,
// while an iteration of the verifying pair covers the whole corpus, hence the larger time unit
// there.
BENCHMARK(BM_DkimEngineSign)->Arg(1024)->Arg(102400)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibopendkimSign)->Arg(1024)->Arg(102400)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DkimEngineVerify)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibopendkimVerify)->Unit(benchmark::kMillisecond);

QZV_ISOLATED_BENCHMARK_MAIN();
