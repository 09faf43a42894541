#include "FfsHidFunction.h"

#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace systemtest {
namespace {

// FunctionFS takes its blobs in little-endian byte order.
class LittleEndianWriter {
 public:
  void u8(std::uint8_t value) { m_bytes.push_back(value); }
  void u16(std::uint16_t value) {
    u8(static_cast<std::uint8_t>(value & 0xFF));
    u8(static_cast<std::uint8_t>(value >> 8));
  }
  void u32(std::uint32_t value) {
    u16(static_cast<std::uint16_t>(value & 0xFFFF));
    u16(static_cast<std::uint16_t>(value >> 16));
  }
  void patchU32(std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) m_bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  std::vector<std::uint8_t>& bytes() { return m_bytes; }

 private:
  std::vector<std::uint8_t> m_bytes;
};

constexpr std::uint8_t kHidDescriptorType = 0x21;
constexpr std::uint8_t kReportDescriptorType = 0x22;

// HID class requests (bRequest of a class request to the interface).
constexpr std::uint8_t kGetReport = 0x01;
constexpr std::uint8_t kGetIdle = 0x02;
constexpr std::uint8_t kGetProtocol = 0x03;
constexpr std::uint8_t kSetReport = 0x09;
constexpr std::uint8_t kSetIdle = 0x0A;
constexpr std::uint8_t kSetProtocol = 0x0B;

constexpr std::uint8_t kClassToInterfaceOut = USB_DIR_OUT | USB_TYPE_CLASS | USB_RECIP_INTERFACE;      // 0x21
constexpr std::uint8_t kClassToInterfaceIn = USB_DIR_IN | USB_TYPE_CLASS | USB_RECIP_INTERFACE;        // 0xA1
constexpr std::uint8_t kStandardToInterfaceIn = USB_DIR_IN | USB_TYPE_STANDARD | USB_RECIP_INTERFACE;  // 0x81

// The HID class descriptor that follows the interface descriptor.
void writeHidDescriptor(LittleEndianWriter& out, std::uint16_t reportDescriptorLength) {
  out.u8(9);
  out.u8(kHidDescriptorType);
  out.u16(0x0111);  // bcdHID 1.11
  out.u8(0);        // no country
  out.u8(1);        // one class descriptor:
  out.u8(kReportDescriptorType);
  out.u16(reportDescriptorLength);
}

// One speed's descriptors: the HID interface with its interrupt IN endpoint. HID requires the
// endpoint even though the device never sends an input report.
void writeInterfaceDescriptors(LittleEndianWriter& out, std::uint16_t reportDescriptorLength, std::uint8_t interval) {
  out.u8(USB_DT_INTERFACE_SIZE);
  out.u8(USB_DT_INTERFACE);
  out.u8(0);  // bInterfaceNumber: FunctionFS renumbers it
  out.u8(0);  // bAlternateSetting
  out.u8(1);  // bNumEndpoints
  out.u8(USB_CLASS_HID);
  out.u8(0);  // no boot subclass
  out.u8(0);  // no boot protocol
  out.u8(0);  // no interface string
  writeHidDescriptor(out, reportDescriptorLength);
  out.u8(USB_DT_ENDPOINT_SIZE);
  out.u8(USB_DT_ENDPOINT);
  out.u8(1 | USB_DIR_IN);
  out.u8(USB_ENDPOINT_XFER_INT);
  out.u16(64);  // wMaxPacketSize
  out.u8(interval);
}

constexpr std::uint32_t kDescriptorsPerSpeed = 3;

std::vector<std::uint8_t> functionDescriptors(std::uint16_t reportDescriptorLength) {
  LittleEndianWriter out;
  out.u32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
  out.u32(0);  // total length, patched below
  out.u32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
  out.u32(kDescriptorsPerSpeed);
  out.u32(kDescriptorsPerSpeed);
  writeInterfaceDescriptors(out, reportDescriptorLength, 1);  // full speed: 1 ms
  writeInterfaceDescriptors(out, reportDescriptorLength, 4);  // high speed: 2^(4-1) x 125 us = 1 ms
  out.patchU32(4, static_cast<std::uint32_t>(out.bytes().size()));
  return std::move(out.bytes());
}

// No strings of its own: product and serial are the gadget's.
std::vector<std::uint8_t> functionStrings() {
  LittleEndianWriter out;
  out.u32(FUNCTIONFS_STRINGS_MAGIC);
  out.u32(16);
  out.u32(0);  // str_count
  out.u32(0);  // lang_count
  return std::move(out.bytes());
}

bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
  return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

}  // namespace

void FfsHidFunction::note(const char* what) const {
  std::printf("%s: %s\n", m_name.c_str(), what);
  std::fflush(stdout);
}

void FfsHidFunction::complain(const char* what) const {
  std::fprintf(stderr, "%s: %s: %s\n", m_name.c_str(), what, std::strerror(errno));
}

Result FfsHidFunction::open(const std::filesystem::path& ep0, std::uint16_t reportDescriptorLength, std::string name) {
  m_name = std::move(name);
  m_ep0.reset(::open(ep0.c_str(), O_RDWR | O_CLOEXEC));
  if (!m_ep0.valid()) return Result::failure(errnoText("open " + ep0.string()));
  m_reportDescriptorLength = reportDescriptorLength;
  if (!writeAll(m_ep0.get(), functionDescriptors(reportDescriptorLength)) ||
      !writeAll(m_ep0.get(), functionStrings()))
    return Result::failure(errnoText("write the descriptors to " + ep0.string()));
  return {};
}

Result FfsHidFunction::serve(Handler& handler, const volatile std::sig_atomic_t& stop) {
  std::array<usb_functionfs_event, 8> events{};
  while (stop == 0) {
    pollfd pending{m_ep0.get(), POLLIN, 0};
    const int ready = ::poll(&pending, 1, 500);
    if (ready < 0 && errno != EINTR) return Result::failure(errnoText("poll ep0"));
    if (ready <= 0) continue;
    const ssize_t got = ::read(m_ep0.get(), events.data(), sizeof events);
    if (got < 0) {
      // EIDRM: FunctionFS dropped a setup that was overtaken by a newer event; read again.
      if (errno == EINTR || errno == EAGAIN || errno == EIDRM) continue;
      return Result::failure(errnoText("read ep0"));
    }
    const auto count = static_cast<std::size_t>(got) / sizeof(usb_functionfs_event);
    for (std::size_t i = 0; i < count; ++i) {
      const usb_functionfs_event& event = events[i];
      switch (event.type) {
        case FUNCTIONFS_SETUP: {
          // The event is packed; copy the request out rather than bind a reference to it. Its
          // fields are little-endian, as is the VM.
          usb_ctrlrequest request;
          std::memcpy(&request, &event.u.setup, sizeof request);
          setup(handler, request.bRequestType, request.bRequest, request.wValue, request.wIndex, request.wLength);
          break;
        }
        case FUNCTIONFS_BIND:
          note("bind");
          handler.bound();
          break;
        case FUNCTIONFS_UNBIND: note("unbind"); break;
        case FUNCTIONFS_ENABLE: note("enable"); break;
        case FUNCTIONFS_DISABLE: note("disable"); break;
        case FUNCTIONFS_SUSPEND:
        case FUNCTIONFS_RESUME: break;
        default: std::printf("%s: event %u\n", m_name.c_str(), static_cast<unsigned>(event.type));
      }
    }
  }
  return {};
}

void FfsHidFunction::setup(Handler& handler, std::uint8_t type, std::uint8_t request, std::uint16_t value,
                           std::uint16_t index, std::uint16_t length) {
  if (type == kStandardToInterfaceIn && request == USB_REQ_GET_DESCRIPTOR && (value >> 8) == kReportDescriptorType)
    return answer(handler.reportDescriptor(), length);
  if (type == kStandardToInterfaceIn && request == USB_REQ_GET_DESCRIPTOR && (value >> 8) == kHidDescriptorType) {
    LittleEndianWriter hid;
    writeHidDescriptor(hid, m_reportDescriptorLength);
    return answer(hid.bytes(), length);
  }
  if (type == kClassToInterfaceOut && request == kSetReport) return readDataStage(handler, value, index, length);
  if (type == kClassToInterfaceOut && (request == kSetIdle || request == kSetProtocol) && length == 0) {
    // A read of nothing completes a request without a data stage.
    if (::read(m_ep0.get(), nullptr, 0) < 0) complain("acknowledge");
    return;
  }
  if (type == kClassToInterfaceIn && request == kGetReport) {
    // Nobody reads reports from the family's devices; answer zeros of the asked length.
    const std::vector<std::uint8_t> zeros(length);
    return answer(zeros, length);
  }
  if (type == kClassToInterfaceIn && request == kGetIdle) return answer(std::array<std::uint8_t, 1>{0}, length);
  if (type == kClassToInterfaceIn && request == kGetProtocol)
    return answer(std::array<std::uint8_t, 1>{1}, length);  // report protocol
  stall(type, request, value, length);
}

void FfsHidFunction::answer(std::span<const std::uint8_t> data, std::uint16_t length) {
  if (!writeAll(m_ep0.get(), data.first(std::min<std::size_t>(data.size(), length)))) complain("answer");
}

void FfsHidFunction::readDataStage(Handler& handler, std::uint16_t value, std::uint16_t index, std::uint16_t length) {
  std::vector<std::uint8_t> data(length);
  const ssize_t got = ::read(m_ep0.get(), data.data(), data.size());
  if (got < 0) {
    if (errno == EIDRM) ++m_overtaken;
    complain("SET_REPORT data stage");
    return;
  }
  data.resize(static_cast<std::size_t>(got));
  ++m_setReports;
  handler.setReport(value, index, data);
}

// The direction opposite to the request's stalls it.
void FfsHidFunction::stall(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t length) {
  ++m_stalled;
  std::printf("%s: stall bRequestType=0x%02x bRequest=0x%02x wValue=0x%04x wLength=%u\n", m_name.c_str(), type,
              request, value, length);
  std::fflush(stdout);
  // FunctionFS answers a stall with EL2HLT.
  const ssize_t result = (type & USB_DIR_IN) != 0 ? ::read(m_ep0.get(), nullptr, 0) : ::write(m_ep0.get(), nullptr, 0);
  if (result < 0 && errno != EL2HLT) complain("stall");
}

}  // namespace systemtest
