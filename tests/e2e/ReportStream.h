#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "SimRig.h"
#include "sim/FirmwareModel.h"
#include "sim/Rig.h"
#include "sim/SimulatedHidSystem.h"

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

// What an update of every pre-selected device of the demo's rig sends, in the walk's (the
// list's) order, from one report buffer: the Button Board's entry report and its bootloader's
// chunks at the bootloader's own length, the Demo Unit's framed transfer, the Pedal Box's direct
// one.
struct RigUpdateReports {
  std::vector<Bytes> entry;
  std::vector<Bytes> boot;
  std::vector<Bytes> framed;
  std::vector<Bytes> direct;
};

inline RigUpdateReports rigUpdateReports(const sim::Rig& rig) {
  const Bytes& bootImage = rig.units[kButtonBoard].offer->image;
  const Bytes& framedImage = rig.units[kDemoUnit].offer->image;
  const Bytes& directImage = rig.units[kPedalBox].offer->image;
  ReportStream stream;
  RigUpdateReports reports;
  reports.entry = {stream.entry(rig.signature, 65)};
  for (std::size_t k = 0; k < chunks(bootImage); ++k) reports.boot.push_back(stream.raw(bootImage, k, 41));
  reports.framed = {stream.framed(0x01, 65)};
  for (std::size_t k = 0; k < chunks(framedImage); ++k) reports.framed.push_back(stream.framed(0x02, 65, &framedImage, k));
  reports.framed.push_back(stream.framed(0x03, 65));
  for (std::size_t k = 0; k < chunks(directImage); ++k) reports.direct.push_back(stream.raw(directImage, k, 65));
  return reports;
}

// Whether each device of the rig received exactly its part of that update, and the others
// nothing: the window's and the command line's tests hold their front end to the same bytes.
inline void expectRigUpdateReceived(const sim::SimulatedHidSystem& hid, const sim::Rig& rig) {
  using Role = sim::FirmwareModel::Role;
  const RigUpdateReports expected = rigUpdateReports(rig);
  EXPECT_EQ(bytesOf(hid.model(kButtonBoard).received(), Role::Application), expected.entry);
  EXPECT_EQ(bytesOf(hid.model(kButtonBoard).received(), Role::Bootloader), expected.boot)
      << "through the bootloader's own length, 41";
  EXPECT_EQ(bytesOf(hid.model(kDemoUnit).received(), Role::Application), expected.framed);
  EXPECT_EQ(bytesOf(hid.model(kPedalBox).received(), Role::Application), expected.direct);
  for (const Unit untouched : {kEncoderHub, kLegacyPanel, kWrongRange, kOtherMaker}) {
    EXPECT_TRUE(hid.model(untouched).received().empty()) << untouched;
  }
}

}  // namespace e2e
