// libFuzzer target: the decoders of outside text: quoted-printable (both decoders),
// base64, MIME encoded words, HTML entities, XML unescaping and URL decoding.
//
// Input: the bytes to decode (up to 64 KB).
// Checks beyond "no crash and no sanitizer report" (a failed check aborts):
//   - every in-place decoder answers a length no longer than its input and leaves a
//     zero behind a shorter result;
//   - what base64 and quoted-printable encode decodes back to the input (for
//     quoted-printable: an input without line ends, which it rewrites as CR LF).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "shared/base/strings/base64.h"
#include "shared/base/strings/html_entities.h"
#include "shared/base/strings/quoted_printable.h"
#include "shared/base/strings/str.h"
#include "shared/base/strings/url_encode.h"

namespace {

// Runs an in-place decoder on a heap copy of exactly the input (no spare byte beyond the
// terminating zero, so that an overrun shows).
template <class Decoder>
void InPlace(const std::string& input, Decoder decode) {
  char* copy = static_cast<char*>(std::malloc(input.size() + 1));
  std::memcpy(copy, input.data(), input.size());
  copy[input.size()] = 0;
  const int32_t length = decode(static_cast<int32_t>(input.size()), copy);
  Check(length >= 0 && static_cast<size_t>(length) <= input.size(),
        "a decoder does not grow its text");
  if (static_cast<size_t>(length) < input.size()) Check(copy[length] == 0, "a zero ends it");
  std::free(copy);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);

  InPlace(input, [](int32_t count, char* buffer) {
    return QuotedPrintableDecode(count, buffer, false);
  });
  InPlace(input, [](int32_t count, char* buffer) {
    return QuotedPrintableDecode(count, buffer, true);
  });
  InPlace(input, [](int32_t count, char* buffer) {
    return HtmlDecodeLatinEntities(count, buffer, kHtmlLatin1Table);
  });
  InPlace(input, [](int32_t count, char* buffer) {
    return HtmlDecodeLatinEntities(count, buffer, kHtmlFoldingTable);
  });
  InPlace(input, [](int32_t count, char* buffer) { return UrlDecodeBytes(count, buffer, true); });

  CStr decoded;
  g_quotedPrintable.Decode(static_cast<int32_t>(size), input.data(), decoded);
  CStr encoded;
  g_quotedPrintable.Encode(static_cast<int32_t>(size), input.data(), encoded);
  CStr roundTrip;
  g_quotedPrintable.Decode(encoded.GetLength(), encoded.GetTextOrEmpty(), roundTrip);
  // Line ends are written as CR LF whatever they were, so only texts without them come
  // back byte for byte.
  if (input.find_first_of("\r\n") == std::string::npos) {
    Check(roundTrip.GetLength() == static_cast<int32_t>(size) &&
              std::memcmp(roundTrip.GetTextOrEmpty(), input.data(), size) == 0,
          "quoted-printable decodes what it encoded");
  }

  char* base64 = nullptr;
  Base64DecodeAlloc(input.c_str(), &base64);
  std::free(base64);
  char* lines = nullptr;
  const int32_t encodedLength =
      Base64EncodeLines(input.data(), static_cast<int32_t>(size), &lines, true);
  if (lines != nullptr) {
    char* back = nullptr;
    const int32_t backLength = Base64DecodeAlloc(lines, &back);
    Check(encodedLength >= 0 && backLength == static_cast<int32_t>(size) &&
              (size == 0 || std::memcmp(back, input.data(), size) == 0),
          "base64 decodes what it encoded");
    std::free(back);
    std::free(lines);
  }

  CStr words(input.c_str());
  CStr charset;
  words.DecodeMimeWords(&charset);
  CStr xml;
  xml.AppendXMLDecoded(static_cast<int32_t>(size), input.data());
  CStr unquoted(input.c_str());
  unquoted.UnquoteUnescape();
  return 0;
}
