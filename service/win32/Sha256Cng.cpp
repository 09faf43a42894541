// The SHA-256 of an image, by Windows' own cryptography (CNG).
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <climits>

#include "service/ImageDigest.h"

namespace service {

namespace {

// Closes what CNG handed out, whatever happens in between.
struct Algorithm {
  BCRYPT_ALG_HANDLE handle = nullptr;
  ~Algorithm() {
    if (handle) BCryptCloseAlgorithmProvider(handle, 0);
  }
};
struct Hash {
  BCRYPT_HASH_HANDLE handle = nullptr;
  ~Hash() {
    if (handle) BCryptDestroyHash(handle);
  }
};

bool succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

std::optional<Sha256> sha256Of(std::span<const std::uint8_t> bytes) {
  Algorithm algorithm;
  if (!succeeded(BCryptOpenAlgorithmProvider(&algorithm.handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
    return std::nullopt;
  Hash hash;
  if (!succeeded(BCryptCreateHash(algorithm.handle, &hash.handle, nullptr, 0, nullptr, 0, 0))) return std::nullopt;
  // The data goes in pieces that its 32-bit length can state.
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t piece = std::min<std::size_t>(bytes.size() - at, ULONG_MAX);
    if (!succeeded(BCryptHashData(hash.handle, const_cast<PUCHAR>(bytes.data() + at), static_cast<ULONG>(piece), 0)))
      return std::nullopt;
    at += piece;
  }
  Sha256 digest{};
  if (!succeeded(BCryptFinishHash(hash.handle, digest.data(), static_cast<ULONG>(digest.size()), 0)))
    return std::nullopt;
  return digest;
}

}  // namespace service
