#pragma once

#include <openssl/evp.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace testsupport {

// The SHA-256 of `bytes` in lower-case hex, computed apart from the program: what a vendor's
// service publishes for an image. Empty if libcrypto fails.
inline std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(digest[i]));
    hex += pair;
  }
  return hex;
}

}  // namespace testsupport
