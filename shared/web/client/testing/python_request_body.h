// Test helper: a Python function for peers built on http.server that reads a request's
// whole body, with a Content-Length or in chunked transfer coding (which
// BaseHTTPRequestHandler leaves to its handler). Put it in front of a peer's script text;
// the script imports nothing more for it.
//
// Interface: kPythonReadRequestBody, defining read_request_body(handler) -> bytes.
#ifndef SHARED_WEB_CLIENT_TESTING_PYTHON_REQUEST_BODY_H
#define SHARED_WEB_CLIENT_TESTING_PYTHON_REQUEST_BODY_H

inline constexpr const char* kPythonReadRequestBody = R"PY(
def read_request_body(handler):
    body = b""
    if "chunked" in handler.headers.get("Transfer-Encoding", ""):
        while True:
            size = int(handler.rfile.readline().split(b";")[0], 16)
            if size == 0:
                while handler.rfile.readline() not in (b"\r\n", b"\n", b""):
                    pass
                break
            body += handler.rfile.read(size)
            handler.rfile.readline()
    else:
        body = handler.rfile.read(int(handler.headers.get("Content-Length", "0")))
    return body
)PY";

#endif  // SHARED_WEB_CLIENT_TESTING_PYTHON_REQUEST_BODY_H
