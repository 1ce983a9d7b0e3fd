// The process's answer to a write on a connection whose peer has gone: an error code for
// the writer, never a signal that ends the process.
//
// Interface:
//   IgnoreBrokenPipe()   SIGPIPE ignored from now on for the whole process; true when it
//                        is (also when it was already). Called once at network start-up.
//
// Security: without it, any client that resets its connection while the server hands it
// a file (sendfile has no MSG_NOSIGNAL) would end the server. Programs the system starts
// get the default disposition back (the child-process spawner resets every signal).
#ifndef SHARED_PLATFORM_BROKEN_PIPE_H
#define SHARED_PLATFORM_BROKEN_PIPE_H

bool IgnoreBrokenPipe();

#endif  // SHARED_PLATFORM_BROKEN_PIPE_H
