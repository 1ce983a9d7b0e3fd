// Test helper: the attacking site of the browser tests of hostile mail, as Python for
// RunSeleniumSteps (selenium_chromium.h) to put in front of a test's steps.
//
// Interface: start_attacking_site(port) -> (server, reached): a web server on
// 127.0.0.1 at that port, serving from a thread of its own, that notes the path of every
// request it gets (GET or POST) in the list `reached` and answers each with a tiny
// picture; server.shutdown() stops it. A test shows that nothing reached the site by
// requesting a path of its own last and waiting until it arrived.
#ifndef MAILSERVER_APPLICATION_TESTING_ATTACKING_SITE_H
#define MAILSERVER_APPLICATION_TESTING_ATTACKING_SITE_H

inline constexpr char kAttackingSiteSteps[] = R"PY(
import threading
from http.server import BaseHTTPRequestHandler, HTTPServer

def start_attacking_site(port):
    reached = []
    class Attacker(BaseHTTPRequestHandler):
        def handle_one(self):
            reached.append(self.path)
            self.send_response(200)
            self.send_header("Content-Type", "image/gif")
            self.end_headers()
            self.wfile.write(b"GIF89a")
        do_GET = do_POST = handle_one
        def log_message(self, *arguments):
            pass
    server = HTTPServer(("127.0.0.1", port), Attacker)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, reached
)PY";

#endif  // MAILSERVER_APPLICATION_TESTING_ATTACKING_SITE_H
