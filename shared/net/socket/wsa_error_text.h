// WSAErrorText: the text of a Winsock error code as a new heap copy, for callers that
// keep or hand on the text (connection error reports, log lines).
//
// Interface:
//   WSAErrorText(code)  a malloc'ed copy (the caller frees it) of the code's text: "None"
//                       for 0, "Unknown" for a code without a text; null only when
//                       memory runs out.
#ifndef SHARED_NET_SOCKET_WSA_ERROR_TEXT_H
#define SHARED_NET_SOCKET_WSA_ERROR_TEXT_H

char* WSAErrorText(int code);

#endif  // SHARED_NET_SOCKET_WSA_ERROR_TEXT_H
