/*
 * Reads the optional sha256 field that follows the URL in the firmware reply, and checks an image
 * against it. The parser marks the field Malformed as soon as the name matches, and raises it to
 * Present only after all 64 digits and what ends them pass. imageMatches hashes only a Present
 * digest.
 */
#include "service/ImageDigest.h"

#include <cctype>
#include <charconv>

#include "service/ReplyScan.h"

namespace service {

namespace {

constexpr std::string_view kFieldName = "sha256=";
constexpr std::size_t kHexDigits = 2 * std::tuple_size_v<Sha256>;

bool isHexDigit(char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; }

}  // namespace

ImageDigest parseImageDigest(std::string_view text) {
  ImageDigest digest;
  if (!text.starts_with(kFieldName)) return digest;
  digest.field = ImageDigest::Field::Malformed;
  const std::string_view value = text.substr(kFieldName.size());
  // Too few characters after the name, as in "sha256=abc", leave the field Malformed.
  if (value.size() < kHexDigits) return digest;
  for (std::size_t i = 0; i < kHexDigits; ++i) {
    if (!isHexDigit(value[i])) return digest;
  }
  // A 65th digit, or anything else glued to the 64th, makes a value of another length.
  if (value.size() > kHexDigits && value[kHexDigits] != ',' && !isScanSpace(value[kHexDigits])) return digest;

  Sha256 bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char* const pair = value.data() + 2 * i;
    // Each byte comes from one pair of digits, "a0" giving 160; a parse that stops short of the
    // pair leaves the field Malformed.
    if (std::from_chars(pair, pair + 2, bytes[i], 16).ptr != pair + 2) return digest;
  }
  digest.sha256 = bytes;
  digest.field = ImageDigest::Field::Present;
  return digest;
}

bool imageMatches(std::span<const std::uint8_t> image, const ImageDigest& digest) {
  if (digest.field != ImageDigest::Field::Present) return true;
  const std::optional<Sha256> actual = sha256Of(image);
  return actual && *actual == digest.sha256;
}

}  // namespace service
