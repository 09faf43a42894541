/*
 * Scans the comma-separated fields of a service reply, one piece per call. Each call moves the
 * shared position only when its piece fits. Callers chain scanUnsigned and scanComma for each
 * number, then scanField for the text.
 */
#include "service/ReplyScan.h"

#include <algorithm>

namespace service {

namespace {

bool isDigit(char ch) { return ch >= '0' && ch <= '9'; }

constexpr std::uint32_t kSaturated = 0xFFFFFFFFu;

}  // namespace

bool isScanSpace(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

std::optional<std::uint32_t> scanUnsigned(std::string_view text, std::size_t& pos) {
  std::size_t p = pos;
  while (p < text.size() && isScanSpace(text[p])) ++p;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
    negative = text[p] == '-';
    ++p;
  }
  if (p >= text.size() || !isDigit(text[p])) return std::nullopt;
  std::uint64_t magnitude = 0;
  bool overflow = false;
  for (; p < text.size() && isDigit(text[p]); ++p) {
    // Past 4294967295 the sum stops growing, so the 64-bit value cannot wrap; further digits are
    // still consumed. "99999999999" gives 4294967295.
    if (overflow) continue;  // the digits are still consumed
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(text[p] - '0');
    overflow = magnitude > kSaturated;
  }
  pos = p;
  if (overflow) return kSaturated;
  const auto value = static_cast<std::uint32_t>(magnitude);
  // 0u - value wraps modulo 2^32: "-1" gives 4294967295 and "-0" gives 0.
  return negative ? static_cast<std::uint32_t>(0u - value) : value;
}

bool scanComma(std::string_view text, std::size_t& pos) {
  if (pos >= text.size() || text[pos] != ',') return false;
  ++pos;
  return true;
}

std::optional<std::string_view> scanField(std::string_view text, std::size_t& pos, std::size_t maxLength) {
  const std::size_t comma = std::min(text.find(',', pos), text.size());
  // The inner min keeps a position past the comma or the end from wrapping; it gives length 0,
  // hence nullopt.
  const std::size_t length = std::min(comma - std::min(pos, comma), maxLength);
  if (length == 0) return std::nullopt;
  const std::string_view field = text.substr(pos, length);
  pos += length;
  return field;
}

}  // namespace service
