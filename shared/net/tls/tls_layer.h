// The TLS layer's place in the network start-up: the process's provider and the maker
// of the sessions sockets ask for.
//
// Interface:
//   StartTLSLayer()     creates and loads the provider when there is none and installs
//                       the session factory; 0, or -3 when TLS is unavailable (not an
//                       error of the start-up: sockets that ask for TLS then fail);
//   StopTLSLayer()      removes the factory and deletes the provider;
//   SetTLSSessionVariant(variant)  how the sessions made from now on close (the archive
//                       index service chooses its own variant at start-up);
//   NewTLSSession(isClient)  the factory: a CTLSSession of the chosen variant.
//
// Concurrency: start and stop run on the main thread while no worker runs; the factory
// may be called from any thread.
#ifndef SHARED_NET_TLS_TLS_LAYER_H
#define SHARED_NET_TLS_TLS_LAYER_H

#include <cstdint>
#include <memory>

#include "shared/net/socket/socket_tls_session.h"
#include "shared/net/tls/tls_session.h"

int32_t StartTLSLayer();
void StopTLSLayer();
void SetTLSSessionVariant(TLSSessionVariant variant);
std::unique_ptr<CSocketTLSSession> NewTLSSession(int isClient);

#endif  // SHARED_NET_TLS_TLS_LAYER_H
