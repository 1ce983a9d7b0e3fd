// Stored-format constants of the foundation library: values that files on disk and peers
// depend on and that this code base chose once. Never edit a value that has shipped.
#ifndef SHARED_BASE_STORED_FORMATS_H
#define SHARED_BASE_STORED_FORMATS_H

#include <cstdint>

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

#endif  // SHARED_BASE_STORED_FORMATS_H
