// The certificate-request self test of the command line ("-requestcert"): makes a new
// key pair and a certificate request signed with it for the name "This certificate
// user", and prints its progress. The request is not written anywhere and the key is
// discarded; the test shows that key generation and signing work on this host.
//
// Interface: RunCertificateRequestSelfTest(out) -> 0 when every step succeeded, -1 after
// "Last Error %ld" with OpenSSL's error code.
#ifndef SHARED_NET_CERTS_CERTIFICATE_REQUEST_SELF_TEST_H
#define SHARED_NET_CERTS_CERTIFICATE_REQUEST_SELF_TEST_H

#include <cstdint>
#include <cstdio>

inline constexpr char kCertificateRequestTestName[] = "This certificate user";

int32_t RunCertificateRequestSelfTest(FILE* out);

#endif  // SHARED_NET_CERTS_CERTIFICATE_REQUEST_SELF_TEST_H
