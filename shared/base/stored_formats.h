// Stored-format constants of the foundation library: values that files on disk and peers
// depend on and that this code base chose once. Never edit a value that has shipped.
#ifndef SHARED_BASE_STORED_FORMATS_H
#define SHARED_BASE_STORED_FORMATS_H

#include <cstdint>

// The built-in preset dictionary of kind-3 compressed strings (7043 bytes).
#include "shared/base/stored_formats_compression_dictionary.h"

// Words that a random text (CStr::SetRandomText: passwords, names shown to users) must not
// contain, searched ignoring case: offensive words, some spelled with digits for letters,
// and names of political and religious figures and terms. No word is one letter repeated,
// so a text can always avoid them.
inline constexpr int32_t kRandomTextRejectCount = 56;
inline constexpr const char* kRandomTextRejectWords[kRandomTextRejectCount] = {
    "fuck",  "fuk",    "fck",    "shit",  "sh1t",   "cunt",   "cock",  "dick",
    "d1ck",  "piss",   "p1ss",   "twat",  "slut",   "whore",  "hure",  "bitch",
    "b1tch", "bastard", "wank",  "fag",   "nigg",   "kike",   "spic",  "chink",
    "rape",  "anal",   "anus",   "arse",  "a55",    "ass",    "tit",   "t1t",
    "porn",  "sex",    "5ex",    "cum",   "jizz",   "fitte",  "kuk",   "fotze",
    "fick",  "scheis", "pimp",   "hitler", "nazi",  "stalin", "isis",  "jihad",
    "allah", "jesus",  "christ", "satan", "pope",   "god",    "jew",   "islam",
};

// The key byte of the XOR cipher (kind 3) that data files in the encrypted container are
// obscured with.
inline constexpr unsigned char kXorCipherKeyByte = 0xB4;

// The text that the pass-phrase cipher (kind 4) encrypts in front of the data and
// compares after decryption: 85 ASCII characters.
inline constexpr char kPassPhraseCheckHeader[] =
    "Brindlowtarlen pass-phrase check text: whoever reads this back used the right phrase.";
static_assert(sizeof kPassPhraseCheckHeader - 1 == 85);

// The installation's RSA key pair of the pair cipher (kind 2), in the program's data
// folder: the DER bytes (PKCS#8 private key, SubjectPublicKeyInfo public key) as
// upper-case hexadecimal, one text each.
inline constexpr const char* kCipherPrivateKeyFileName = "cipher_private_key.hex";
inline constexpr const char* kCipherPublicKeyFileName = "cipher_public_key.hex";

#endif  // SHARED_BASE_STORED_FORMATS_H
