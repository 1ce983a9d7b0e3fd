// Test helper: Python's email package as the oracle of the body-text search and the
// attachment walk. For each message file it prints "FILE <path>", then
//   BODY <type> <charset> <sha256>   the part get_body(("plain", "html")) chooses and its
//                                    decoded bytes ("BODY -" when there is none);
//   ATT <type> <name hex> <sha256>   per attachment, in walk order: a part counts when
//       its disposition is "attachment" or its Content-Type has a name parameter
//       (signatures never); multipart/mixed, alternative and related are entered,
//       message/rfc822 is not, an appledouble pair gives its second part; the top is
//       walked when it is any multipart but multipart/report. The sha256 of a
//       forwarded message is "-".
// Run with RunPerFileOracle (python_mime_oracle.h).
#ifndef SHARED_EMAIL_TESTING_PYTHON_BODY_ORACLE_H
#define SHARED_EMAIL_TESTING_PYTHON_BODY_ORACLE_H

inline constexpr char kBodyOracleScript[] = R"PY(
import email, email.policy, hashlib, sys

ENTERED = ("multipart/mixed", "multipart/alternative", "multipart/related")
SIGNATURES = ("application/x-pkcs7-signature", "application/pkcs7-signature", "application/pgp-signature")

def sha(data):
    return hashlib.sha256(data or b"").hexdigest()

def counts(part):
    if part.get_content_type() in SIGNATURES:
        return False
    disposition = (part.get("Content-Disposition") or "").strip().lower()
    return disposition.startswith("attachment") or (part.get("Content-Type") is not None and
                                                    part.get_param("name") is not None)

def line(part, out):
    name = part.get_filename() or ""
    digest = "-" if part.get_content_type() == "message/rfc822" else sha(part.get_payload(decode=True))
    out.append("ATT %s %s %s" % (part.get_content_type(), name.encode("latin-1", "replace").hex() or "-", digest))

def descend(container, out):
    for part in container.get_payload():
        if counts(part):
            line(part, out)
        elif part.get_content_type() == "multipart/appledouble":
            parts = part.get_payload()
            if isinstance(parts, list) and len(parts) > 1 and counts(parts[1]):
                line(parts[1], out)
        elif part.get_content_type() in ENTERED and part.is_multipart():
            descend(part, out)

for path in sys.argv[1:]:
    with open(path, "rb") as file:
        raw = file.read()
    print("FILE " + path)
    message = email.message_from_bytes(raw, policy=email.policy.default)
    try:
        body = message.get_body(("plain", "html"))
    except Exception:
        body = None
    if body is None:
        print("BODY -")
    else:
        print("BODY %s %s %s" % (body.get_content_type(), body.get_content_charset() or "-",
                                 sha(body.get_payload(decode=True))))
    old = email.message_from_bytes(raw, policy=email.policy.compat32)
    out = []
    if counts(old):
        line(old, out)
    elif (old.get_content_maintype() == "multipart" and old.get_content_type() != "multipart/report"
          and old.is_multipart()):
        descend(old, out)
    for entry in out:
        print(entry)
)PY";

#endif  // SHARED_EMAIL_TESTING_PYTHON_BODY_ORACLE_H
