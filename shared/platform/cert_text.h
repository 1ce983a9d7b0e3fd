// The texts of certificates between the system's ANSI code page (Windows-1252) and the
// UTF-8 that X.509 names, PKCS#12 friendly names and the store's PEM files carry.
//
// Interface:
//   CertTextFromUtf8(bytes, count)  the ANSI form of UTF-8 text; characters the code page
//                                   lacks become '?', malformed UTF-8 gives "";
//   CertTextToUtf8(text)            the UTF-8 form of an ANSI text.
//
// Security: the ANSI form of a name is what the system compares and lists; it never
// gains a character the certificate did not hold (no best-fit folding, see code_page.h).
#ifndef SHARED_PLATFORM_CERT_TEXT_H
#define SHARED_PLATFORM_CERT_TEXT_H

#include <cstddef>
#include <string>

std::string CertTextFromUtf8(const char* bytes, size_t count);
std::string CertTextToUtf8(const std::string& text);

#endif  // SHARED_PLATFORM_CERT_TEXT_H
