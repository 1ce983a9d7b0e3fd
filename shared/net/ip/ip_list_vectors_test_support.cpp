// The generated address-list vectors (see testdata/ip_list_vectors.h).
#include "shared/net/ip/testdata/ip_list_vectors.h"

namespace {

#include "shared/net/ip/testdata/ip_list_vectors.inc"

}  // namespace

std::span<const SetVector> IPSetVectors() { return kSetVectors; }
std::span<const AccessVector> IPAccessVectors() { return kAccessVectors; }
