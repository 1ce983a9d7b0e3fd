// The entity an S/MIME signature covers, as a table: a 7-bit message's content stays byte
// for byte, leaves that are not 7-bit safe are encoded (text as quoted-printable, the rest
// as base64) also inside multiparts and attached messages, and the encoded bodies decode
// to what they were.
#include "mailserver/security/smime/signed_entity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "shared/base/strings/quoted_printable.h"
#include "shared/base/strings/str.h"

namespace {

// Neither field begins with "Content-", so neither may appear in an expected entity. The blank
// line is left out, which lets the "no body" case use the head alone.
const std::string kHead = "From: a@example.test\r\nSubject: s\r\n";

TEST(SignedEntityTest, OnlyWhatIsNotSevenBitSafeIsEncoded) {
  // Pure ASCII, so only its length can cause the encoding.
  const std::string longLine(5000, 'x');
  // Expected entities are written out in full and compared byte for byte. For 998 characters the
  // last one stands at offset 997, below the limit, and the line stays; one more would be encoded.
  // The bytes 01 80 02 become AYAC, with the final CR LF kept outside the base64.
  const struct {
    const char* name;
    std::string message;
    std::string entity;
  } cases[] = {
      {"plain", kHead + "\r\nHello\r\n", "Content-Type: text/plain\r\n\r\nHello\r\n"},
      {"empty", kHead + "\r\n", "Content-Type: text/plain\r\n\r\n"},
      {"no body", kHead, "Content-Type: text/plain\r\n\r\n"},
      {"bare line feeds", "From: a@example.test\nContent-Type: text/plain\n\nA\nB\n",
       "Content-Type: text/plain\r\n\r\nA\r\nB\r\n"},
      {"a line of 998 stays", kHead + "\r\n" + std::string(998, 'y') + "\r\n",
       "Content-Type: text/plain\r\n\r\n" + std::string(998, 'y') + "\r\n"},
      {"content fields kept, others not",
       kHead + "Content-Type: text/plain;\r\n charset=us-ascii\r\nContent-Language: en\r\nX-Other: 1\r\n\r\nHi\r\n",
       "Content-Type: text/plain;\r\n charset=us-ascii\r\nContent-Language: en\r\n\r\nHi\r\n"},
      {"already base64",
       kHead + "Content-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC\r\n",
       "Content-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC\r\n"},
      {"eight-bit text", kHead + "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\nK\xc3\xb6ln\r\n",
       "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nK=C3=B6ln\r\n"},
      {"binary attachment", kHead + "Content-Type: application/octet-stream\r\n\r\n\x01\x80\x02\r\n",
       "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\nAYAC\r\n"},
      {"multipart, one leaf encoded",
       kHead + "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\nPre\r\n--b\r\n\r\nplain\r\n--b\r\n"
               "Content-Type: text/html\r\n\r\n\xe9t\xe9\r\n--b--\r\nEpilogue\r\n",
       "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\nPre\r\n--b\r\n\r\nplain\r\n--b\r\n"
       "Content-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n=E9t=E9\r\n--b--\r\n"
       "Epilogue\r\n"},
      {"attached message",
       kHead + "Content-Type: message/rfc822\r\n\r\nSubject: inner\r\nContent-Type: text/plain\r\n\r\n\xe9\r\n",
       "Content-Type: message/rfc822\r\n\r\nSubject: inner\r\nContent-Type: text/plain\r\n"
       "Content-Transfer-Encoding: quoted-printable\r\n\r\n=E9\r\n"},
      {"multipart without its close delimiter",
       kHead + "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\n\xe9",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
       "=E9"},
  };
  for (const auto& c : cases) {
    // Names the case in a failure message; EXPECT lets the remaining cases run.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SignedEntityOf(c.message), c.entity);
  }
  // A 5,000-byte line: no line of the entity passes 76 characters, and it decodes back.
  const std::string entity = SignedEntityOf(kHead + "\r\n" + longLine + "\r\nend\r\n");
  const std::string header = "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
  // An assertion that stops the test, because the body is cut out below by the length of this
  // header.
  ASSERT_EQ(entity.rfind(header, 0), 0u) << entity.substr(0, 200);
  size_t longest = 0;
  // The end is set inside the condition, and each length leaves out the CR LF. Text behind the
  // last CR LF would go unmeasured, but this entity ends with one, since Encoded puts the final
  // line end back.
  for (size_t at = 0, end; (end = entity.find("\r\n", at)) != std::string::npos; at = end + 2) {
    longest = std::max(longest, end - at);
  }
  // Quoted-printable allows 76 characters on a line, not counting the CR LF; the header lines
  // measured along with the body are shorter.
  EXPECT_LE(longest, 76u);
  CStr decoded;
  const std::string body = entity.substr(header.size());
  g_quotedPrintable.Decode(static_cast<int32_t>(body.size()), body.data(), decoded);
  // Decoding has to drop the soft line breaks that split the 5,000 characters and keep the two
  // real line ends.
  EXPECT_EQ(std::string(decoded.GetTextOrEmpty(), static_cast<size_t>(decoded.GetLength())), longLine + "\r\nend\r\n");
}

}  // namespace
