// CSocket: the single receives and sends that every transfer of the system is made of.
#include "shared/net/socket/socket.h"

int32_t CSocket::ReceiveRaw(char* buffer, int32_t size, int* error) {
  *error = 0;
  if (tlsSession) return tlsSession->Receive(handle, buffer, size, error);
  int32_t received = NetReceive(handle, buffer, size);
  if (received < 0) *error = SocketLastError();
  return received;
}

int32_t CSocket::SendRaw(const char* data, int32_t length, int* error) {
  *error = 0;
  if (tlsSession) return tlsSession->Send(handle, data, length, error);
  if (length == 0) return 0;
  int32_t sent = NetSend(handle, data, length);
  if (sent < 0) *error = SocketLastError();
  return sent;
}

int CSocket::Receive(CStr& out) {
  if (!HasHandle() || (!scratch && !RenewScratch())) {
    SetSocketLastError(HasHandle() ? WSAENOBUFS : WSAENOTSOCK);
    return kNetFailure;
  }
  int error = 0;
  int32_t received = ReceiveRaw(scratch.get(), kSocketReceiveChunk, &error);
  if (received > 0) {
    scratch.get()[received] = 0;
    const int32_t before = out.GetLength();
    // A string that cannot grow would drop the bytes; the stream would then continue
    // with a hole in it, so the loss is reported instead.
    if (out.AppendBytes(received, scratch.get()) != before + received) {
      SetSocketLastError(WSAENOBUFS);
      return kNetOutOfMemory;
    }
    return kNetOk;
  }
  if (received == 0) return tlsSession ? kNetOk : kNetPeerClosed;
  if (error == WSAEWOULDBLOCK) return kNetWouldBlock;
  // The TLS layer's own verdicts reach the multiplexer, which closes a closed session
  // quietly.
  if (tlsSession && (received == kNetTLSFailure || received == kNetTLSClosed)) {
    return received;
  }
  return kNetFailure;
}

int CSocket::Send(const char* data, int32_t length, int32_t* sent) {
  return SendPiece(data, length, kSocketSendChunk, sent);
}

int CSocket::SendPiece(const char* data, int32_t length, int32_t limit, int32_t* sent,
                       bool moreFollows) {
  *sent = 0;
  if (!HasHandle() || length < 0 || (data == nullptr && length > 0)) {
    SetSocketLastError(HasHandle() ? WSAEINVAL : WSAENOTSOCK);
    return kNetFailure;
  }
  if (limit < 1 || limit > kSocketLargeSendPiece) limit = kSocketLargeSendPiece;
  // The TLS layer seals at most one record per call; larger pieces gain nothing there.
  if (tlsSession && limit > kSocketSendChunk) limit = kSocketSendChunk;
  const int32_t piece = length < limit ? length : limit;
  int error = 0;
  int32_t result;
  if (moreFollows && !tlsSession && piece > 0) {
    result = NetSend(handle, data, piece, true);
    if (result < 0) error = SocketLastError();
  } else {
    result = SendRaw(data, piece, &error);
  }
  if (result >= 0) {
    *sent = result;
    return kNetOk;
  }
  if (error == WSAEWOULDBLOCK) return kNetWouldBlock;
  return kNetFailure;
}

int CSocket::SendFilePiece(int fileDescriptor, int64_t offset, int32_t length, int32_t* sent) {
  *sent = 0;
  if (!HasHandle() || length < 0) {
    SetSocketLastError(HasHandle() ? WSAEINVAL : WSAENOTSOCK);
    return kNetFailure;
  }
  if (tlsSession) {
    SetSocketLastError(WSAEOPNOTSUPP);
    return kNetFailure;
  }
  if (length == 0) return kNetOk;
  const int32_t result = NetSendFile(handle, fileDescriptor, offset, length);
  if (result >= 0) {
    *sent = result;
    return kNetOk;
  }
  return SocketLastError() == WSAEWOULDBLOCK ? kNetWouldBlock : kNetFailure;
}
