// Test helper: the attacking site of the browser tests of hostile mail, as Python for
// RunSeleniumSteps (selenium_chromium.h) to put in front of a test's steps.
//
// Interface: kAttackingSiteSteps: start_attacking_site(port) -> (server, reached): a web server on
// 127.0.0.1 at that port, serving from a thread of its own, that notes the path of every
// request it gets (GET or POST) in the list `reached` and answers each with a tiny
// picture; server.shutdown() stops it. A test shows that nothing reached the site by
// requesting a path of its own last and waiting until it arrived.
// kPageDialogSteps: the dialogs a hostile page opens, noted in `dialogs`:
// unhindered(call) makes the driver's call, again after each dialog that made it fail
// (closing it); settle() waits until the page and its frames loaded and two frames were
// drawn (autofocus has moved by then), then notes and closes a dialog still open.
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

inline constexpr char kPageDialogSteps[] = R"PY(
from selenium.common.exceptions import NoAlertPresentException, UnexpectedAlertPresentException
dialogs = []
def unhindered(call):
    for attempt in range(10):
        try:
            return call()
        except UnexpectedAlertPresentException as error:
            dialogs.append(error.alert_text or "?")
    raise RuntimeError("the page keeps opening dialogs: %r" % dialogs[-3:])

def settle():
    unhindered(lambda: WebDriverWait(driver, 60).until(lambda d: d.execute_script("return document.readyState") == "complete"))
    unhindered(lambda: driver.execute_async_script(
        "var done = arguments[arguments.length - 1];"
        "requestAnimationFrame(function () { requestAnimationFrame(function () { setTimeout(done, 0); }); });"))
    try:
        alert = driver.switch_to.alert
        dialogs.append(alert.text)
        alert.dismiss()
    except NoAlertPresentException:
        pass
)PY";

#endif  // MAILSERVER_APPLICATION_TESTING_ATTACKING_SITE_H
