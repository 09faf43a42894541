// The HID class's device-change registration on Windows: how WM_DEVICECHANGE records become the
// seam's events, and the wakeup that tells the window's message loop about them.
#include <gtest/gtest.h>

#include <windows.h>

#include <dbt.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "diag/OsError.h"
#include "hid/Wakeup.h"
#include "hid/win32/WinDeviceNotification.h"
#include "hid/win32/WinHidSystem.h"

namespace hid {
namespace {

// The fd holds a handle value; a zero timeout polls without blocking.
bool signalled(int fd) { return WaitForSingleObject(LongToHandle(fd), 0) == WAIT_OBJECT_0; }

// A device-interface record as the system sends it, with `declaredSize` in its header.
std::vector<std::byte> interfaceRecord(const std::wstring& name, std::size_t declaredSize = 0) {
  // The header up to dbcc_name plus the name's wide characters and their terminating null.
  const std::size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (name.size() + 1) * sizeof(wchar_t);
  std::vector<std::byte> bytes(size);
  DEV_BROADCAST_DEVICEINTERFACE_W header{};
  // A nonzero declaredSize makes the header claim a size other than the buffer's, while the whole
  // name stays in memory.
  header.dbcc_size = static_cast<DWORD>(declaredSize != 0 ? declaredSize : size);
  header.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  // Only the part before dbcc_name is copied from `header`, so its placeholder name character does
  // not overwrite the real name.
  std::memcpy(bytes.data(), &header, offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name));
  std::memcpy(bytes.data() + offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name), name.c_str(),
              (name.size() + 1) * sizeof(wchar_t));
  return bytes;
}

const wchar_t kPath[] = L"\\\\?\\hid#vid_1dd2&pid_0010#7&1a2b3c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

TEST(translateDeviceChange, ReadsTheRecordWithinItsDeclaredSize) {
  // Must match kPath character for character, since the translated name is compared as a narrow
  // string.
  const std::string narrow = "\\\\?\\hid#vid_1dd2&pid_0010#7&1a2b3c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  struct Case {
    const char* name;
    std::size_t declaredSize;  // 0: the record's own size
    std::string expectedName;
  };
  const std::size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
  // With room for eight characters and no terminator inside the declared size, only those eight
  // are read; with room for none, the name is empty.
  const Case cases[] = {
      {"whole record", 0, narrow},
      {"cut after eight characters, no terminator inside", nameOffset + 8 * sizeof(wchar_t), narrow.substr(0, 8)},
      {"no room for a name", nameOffset, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::byte> record = interfaceRecord(kPath, c.declaredSize);
    // The record pointer travels as the LPARAM, as WM_DEVICECHANGE delivers it.
    const auto event = translateDeviceChange(DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(record.data()));
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->eventType, kDbtDeviceArrival);
    EXPECT_EQ(event->record.deviceType, kDbtDevtypDeviceInterface);
    EXPECT_EQ(event->record.name, c.expectedName);
  }
}

TEST(translateDeviceChange, OtherRecordsAndNoRecord) {
  // A record that is not a device interface keeps its device type but yields no name.
  DEV_BROADCAST_HDR volume{};
  volume.dbch_size = sizeof volume;
  volume.dbch_devicetype = DBT_DEVTYP_VOLUME;
  const auto other = translateDeviceChange(DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&volume));
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->eventType, kDbtDeviceRemoveComplete);
  EXPECT_EQ(other->record.deviceType, static_cast<std::uint32_t>(DBT_DEVTYP_VOLUME));
  EXPECT_EQ(other->record.name, "");

  // An event type that comes with no record still gives an event.
  const auto none = translateDeviceChange(DBT_DEVNODES_CHANGED, 0);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->eventType, kDbtDevNodesChanged);

  DEV_BROADCAST_HDR truncated{};
  // A declared size smaller than the header itself yields no event.
  truncated.dbch_size = sizeof truncated - 1;
  EXPECT_FALSE(translateDeviceChange(DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&truncated)).has_value());
}

TEST(WinDeviceNotification, QueuesWhatItsWindowReceivesAndRaisesItsSignal) {
  const std::unique_ptr<WinDeviceNotification> registration = createDeviceNotification(GetHidGuid());
  ASSERT_NE(registration, nullptr);
  EXPECT_FALSE(signalled(registration->fd()));

  std::vector<std::byte> record = interfaceRecord(kPath);
  // The system's notifications are sent to the window; so is this one.
  EXPECT_EQ(SendMessageW(registration->window(), WM_DEVICECHANGE, DBT_DEVICEARRIVAL,
                         reinterpret_cast<LPARAM>(record.data())),
            TRUE);
  // A second message with no record is queued too, and the window answers TRUE.
  EXPECT_EQ(SendMessageW(registration->window(), WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE, 0), TRUE);
  EXPECT_TRUE(signalled(registration->fd()));

  // receive hands back the queued events in arrival order and clears the signal; a second call
  // finds the queue empty.
  const std::vector<DeviceChangeEvent> events = registration->receive();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].eventType, kDbtDeviceArrival);
  EXPECT_NE(events[0].record.name.find("vid_1dd2&pid_0010"), std::string::npos);
  EXPECT_EQ(events[1].eventType, static_cast<std::uint32_t>(DBT_DEVICEQUERYREMOVE));
  EXPECT_FALSE(signalled(registration->fd()));
  EXPECT_TRUE(registration->receive().empty());
}

TEST(GetHidGuid, IsTheHidInterfaceClass) {
  // {4D1E55B2-F16F-11CF-88CB-001111000030}, the HID device interface class.
  const Guid guid = GetHidGuid().guid;
  EXPECT_EQ(guid.data1, 0x4D1E55B2u);
  EXPECT_EQ(guid.data2, 0xF16Fu);
  EXPECT_EQ(guid.data3, 0x11CFu);
  const std::array<std::uint8_t, 8> data4 = {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30};
  EXPECT_EQ(guid.data4, data4);
}

TEST(WinHidSystem, RefusesPathsThatNameNothingAndSaysWhyInTheSystemsWords) {
  WinHidSystem system;
  const struct {
    std::string path;
    // The missing-device row checks only that some nonzero code was kept.
    std::uint32_t code;  // 0: whatever CreateFileA says of a device that is not there
  } cases[] = {
      {std::string(), ERROR_INVALID_NAME},
      {std::string("\\\\?\\hid#vid\0_1dd2", 15), ERROR_INVALID_NAME},  // would open something else
      {std::string("\\\\?\\hid#vid_1dd2&pid_0010#none"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const OpenResult opened = system.open(c.path);
    ASSERT_FALSE(opened);
    const diag::OsError& error = opened.error();
    EXPECT_EQ(error.kind(), diag::OsError::Kind::Win32);
    if (c.code != 0) {
      EXPECT_EQ(error.code(), c.code);
    } else {
      EXPECT_NE(error.code(), 0);
    }
    // The system's message was taken where the open failed, and is said with its number.
    EXPECT_FALSE(error.message().empty());
    // describe is the system's message followed by " (Win32 error N)".
    EXPECT_EQ(error.describe(), error.message() + " (Win32 error " + std::to_string(error.code()) + ")");
  }
}

// The signal of the simulation's and the fakes' registrations on Windows.
TEST(Wakeup, RaisedUntilClearedAndOnceItsTimeHasCome) {
  Wakeup wakeup;
  EXPECT_FALSE(signalled(wakeup.fd()));
  wakeup.raise();
  EXPECT_TRUE(signalled(wakeup.fd()));
  // A one-hour timer, set while the signal is already raised.
  wakeup.raiseAfter(std::chrono::hours(1));
  EXPECT_TRUE(signalled(wakeup.fd())) << "a time set while raised keeps it raised";
  wakeup.clear();
  EXPECT_FALSE(signalled(wakeup.fd())) << "a time still to come stays set, unsignalled";

  wakeup.raiseAfter(std::chrono::milliseconds(1));
  // Blocks until the 1 ms timer raises the signal.
  EXPECT_EQ(WaitForSingleObject(LongToHandle(wakeup.fd()), INFINITE), WAIT_OBJECT_0);
  wakeup.clear();
  EXPECT_FALSE(signalled(wakeup.fd())) << "a time that has passed is forgotten";

  wakeup.raiseAfter(std::chrono::milliseconds(1));
  wakeup.raiseAfter(std::nullopt);
  // 20 ms is well past the cancelled 1 ms time, so a timer still set would have raised the signal
  // by now.
  Sleep(20);
  EXPECT_FALSE(signalled(wakeup.fd())) << "no time: the earlier one is cancelled";
}

}  // namespace
}  // namespace hid
