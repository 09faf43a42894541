// The SHA-256 of an image, by OpenSSL's libcrypto.
#include <openssl/evp.h>

#include "service/ImageDigest.h"

namespace service {

std::optional<Sha256> sha256Of(std::span<const std::uint8_t> bytes) {
  Sha256 digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size())
    return std::nullopt;
  return digest;
}

}  // namespace service
