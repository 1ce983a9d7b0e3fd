// CSendBuffer: reset between messages.
#include "shared/net/multiplexer/send_buffer.h"

void CSendBuffer::Reset() {
  source.reset();
  Empty();
  sentOffset = 0;
  closeAfterSend = 0;
}
