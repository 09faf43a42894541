#pragma once

// The test side of an emulated device: a configfs gadget on one of dummy_hcd's device
// controllers, whose one function is the HID interface that the device program
// (quorvel_gadget_device) serves over FunctionFS with the family's firmware model. Plugging it in
// binds the gadget, so that the kernel enumerates it through usbhid like a plugged-in device;
// unplugging unbinds it. The device re-enumerates by itself when its firmware restarts.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "GadgetUnit.h"
#include "Sysfs.h"
#include "sim/FirmwareModel.h"

namespace systemtest {

// Generous bounds for what the kernel does within a second or two under TCG on a busy machine;
// no test measures how long anything takes.
inline constexpr std::chrono::seconds kEnumerationTimeout{30};
inline constexpr std::chrono::seconds kDeviceTimeout{10};

// The device program, started on a function's ep0. It signals through a pipe once its
// descriptors are written, which the gadget needs before it can be bound; SIGTERM ends it.
class DeviceProcess {
 public:
  DeviceProcess() = default;
  DeviceProcess(const DeviceProcess&) = delete;
  DeviceProcess& operator=(const DeviceProcess&) = delete;
  ~DeviceProcess() { stop(); }

  // `options.readyFd` is set here.
  Result start(const std::filesystem::path& program, DeviceProgramOptions options);
  void stop();

 private:
  pid_t m_pid = -1;
};

class Gadget {
 public:
  // A gadget that will enumerate as `identity` runs; nothing is set up yet.
  Gadget(sim::Identity identity, std::optional<sim::Release> offer, sim::Signature signature);
  Gadget(const Gadget&) = delete;
  Gadget& operator=(const Gadget&) = delete;
  ~Gadget();

  // Takes a free device controller, builds the gadget and starts the device program on it.
  Result create(const std::filesystem::path& deviceProgram);
  // Binds the gadget and waits until the host has given it a hidraw node.
  Result plug();
  // Binds the gadget without waiting: several gadgets enumerate at once, then awaitNode.
  Result bind();
  Result awaitNode() const;
  // Unbinds it and waits until the host has let it go.
  Result unplug();

  // Its hidraw node now; nullopt while it has none.
  std::optional<HidrawNode> node() const;
  // Waits until it has a node whose hid device carries `vendorId` and `productId` (after a
  // restart of its own) and returns it.
  std::optional<HidrawNode> awaitNodeWithIds(std::uint16_t vendorId, std::uint16_t productId) const;

  // What the device program says of itself; nullopt when its status cannot be read.
  std::optional<DeviceStatus> status() const;
  // Every line of its report log.
  std::vector<std::string> reportLines() const;
  // The lines of the reports it refused, each with the reason.
  std::vector<std::string> refusedReportLines() const;
  // The image bytes of its n-th transfer that ended (from 1).
  std::vector<std::uint8_t> receivedImage(std::uint32_t n) const;

  const sim::Identity& identity() const { return m_identity; }
  const std::string& udc() const { return m_udc; }
  // "Pedal Box A1001", for messages.
  std::string name() const { return m_identity.product + " " + m_identity.serial; }

 private:
  void remove();

  sim::Identity m_identity;
  std::optional<sim::Release> m_offer;
  sim::Signature m_signature;
  std::string m_udc;
  std::filesystem::path m_root;       // configfs
  std::filesystem::path m_ffsMount;
  std::filesystem::path m_stateDir;
  std::string m_functionName;
  std::vector<std::filesystem::path> m_made;
  bool m_holdsController = false;
  bool m_mounted = false;
  bool m_bound = false;
  DeviceProcess m_device;
};

}  // namespace systemtest
