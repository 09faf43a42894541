#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace service {

// A SHA-256 digest: its 32 bytes.
using Sha256 = std::array<std::uint8_t, 32>;

// The optional field that a service puts after the image URL of the firmware query's reply,
// past the comma from which older programs ignore the reply: "sha256=" and the image's SHA-256
// as 64 hex digits of either case, ended by the end of the reply, a comma or white space.
struct ImageDigest {
  enum class Field : std::uint8_t {
    Absent,     // nothing after the URL, or another field first
    Present,    // `sha256` holds the digest
    Malformed,  // "sha256=" followed by anything else: used as Absent, never guessed at
  };
  Field field = Field::Absent;
  Sha256 sha256{};  // all zero unless Present

  friend bool operator==(const ImageDigest&, const ImageDigest&) = default;
};

// Whether an image may be written without a digest: a vendor's build setting
// (QUORVEL_REQUIRE_DIGEST), carried into the update's environment.
enum class DigestRule : std::uint8_t {
  IfOffered,  // checked against the reply's digest when the reply offers one; taken as it is otherwise
  Required,   // only an image whose reply offers a digest (Present) is fetched, checked and written
};

// Reads the field from the start of `text`: the reply from just after the comma that ends the
// URL field. The field name is matched exactly ("SHA256=" is another field).
ImageDigest parseImageDigest(std::string_view text);

// The SHA-256 of `bytes`, computed by libcrypto; null only when libcrypto fails.
std::optional<Sha256> sha256Of(std::span<const std::uint8_t> bytes);

// Whether `image` may be written: when the reply offered no usable digest (Absent or Malformed),
// always; when it did, only if the image's SHA-256 is that digest.
bool imageMatches(std::span<const std::uint8_t> image, const ImageDigest& digest);

}  // namespace service
