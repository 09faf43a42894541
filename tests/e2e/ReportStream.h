#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/FirmwareModel.h"

namespace e2e {

using Bytes = std::vector<std::uint8_t>;

// The bytes the devices receive, stated apart from the program: one buffer that every report is
// laid out in and sent from, so that a report carries what earlier reports left beyond its own
// layout; the last chunk padded with 0xFF.
class ReportStream {
 public:
  Bytes entry(const sim::Signature& signature, std::size_t length) {
    m_buffer[0] = 0x00;
    std::copy(signature.begin(), signature.end(), m_buffer.begin() + 1);
    return take(length);
  }
  Bytes raw(const Bytes& image, std::size_t k, std::size_t length) {
    m_buffer[0] = 0x00;
    chunk(image, k, 1);
    return take(length);
  }
  Bytes framed(std::uint8_t command, std::size_t length, const Bytes* image = nullptr, std::size_t k = 0) {
    m_buffer[0] = 0x00;
    m_buffer[1] = command;
    m_buffer[2] = m_buffer[3] = 0x00;
    if (image) chunk(*image, k, 9);
    return take(length);
  }

 private:
  void chunk(const Bytes& image, std::size_t k, std::size_t offset) {
    for (std::size_t j = 0; j < 40; ++j) {
      const std::size_t at = 40 * k + j;
      m_buffer[offset + j] = at < image.size() ? image[at] : 0xFF;
    }
  }
  Bytes take(std::size_t length) const { return Bytes(m_buffer.begin(), m_buffer.begin() + length); }

  std::array<std::uint8_t, 128> m_buffer{};
};

inline std::size_t chunks(const Bytes& image) { return (image.size() + 39) / 40; }

inline std::vector<Bytes> bytesOf(const std::vector<sim::FirmwareModel::ReceivedReport>& reports,
                                  sim::FirmwareModel::Role role) {
  std::vector<Bytes> result;
  for (const auto& report : reports) {
    if (report.role == role) result.push_back(report.bytes);
  }
  return result;
}

}  // namespace e2e
