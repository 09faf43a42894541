#pragma once

// A USB HID interface served from user space over FunctionFS: the device side of an emulated
// device. The function's descriptors are written to ep0 once; then every control request to the
// interface arrives as an ep0 event and is answered here, the report descriptor and each
// SET_REPORT's data stage through a Handler.
//
// FunctionFS rather than the kernel's own HID gadget function: that one keeps only the latest
// SET_REPORT and loses reports sent back to back, while here the host's HIDIOCSFEATURE completes
// only after the data stage has been read, so nothing is lost and nothing is merged.

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "Sysfs.h"
#include "hid/linux/UniqueFd.h"

namespace systemtest {

using hid::UniqueFd;

class FfsHidFunction {
 public:
  class Handler {
   public:
    virtual ~Handler() = default;
    // The report descriptor as the device states it now.
    virtual std::span<const std::uint8_t> reportDescriptor() const = 0;
    // A SET_REPORT whose data stage has been taken; the host's request is complete.
    virtual void setReport(std::uint16_t wValue, std::uint16_t wIndex, std::span<const std::uint8_t> data) = 0;
    // The gadget has been bound to a device controller.
    virtual void bound() = 0;
  };

  // Opens `ep0` and writes the descriptors of one HID interface whose HID descriptor announces a
  // report descriptor of `reportDescriptorLength` bytes. Every report descriptor the handler
  // gives must be that long: the host reads the length from the configuration descriptor,
  // which FunctionFS takes only once. `name` starts each line the function prints.
  Result open(const std::filesystem::path& ep0, std::uint16_t reportDescriptorLength, std::string name);

  // Answers ep0 until `stop` is set; an error that ends the function is returned.
  Result serve(Handler& handler, const volatile std::sig_atomic_t& stop);

  unsigned setReports() const { return m_setReports; }
  unsigned overtaken() const { return m_overtaken; }
  unsigned stalled() const { return m_stalled; }

 private:
  void setup(Handler& handler, std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
             std::uint16_t index, std::uint16_t length);
  void answer(std::span<const std::uint8_t> data, std::uint16_t length);
  void stall(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t length);
  void readDataStage(Handler& handler, std::uint16_t value, std::uint16_t index, std::uint16_t length);
  void note(const char* what) const;
  void complain(const char* what) const;

  UniqueFd m_ep0;
  std::string m_name;
  std::uint16_t m_reportDescriptorLength = 0;
  unsigned m_setReports = 0;
  unsigned m_overtaken = 0;
  unsigned m_stalled = 0;
};

}  // namespace systemtest
