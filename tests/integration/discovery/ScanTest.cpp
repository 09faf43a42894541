// The scan against scripted devices and a real HTTP firmware service on 127.0.0.1.
#include <gtest/gtest.h>

#include <httplib.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>

#include "DiagCapture.h"
#include "TestService.h"
#include "discovery/Scan.h"
#include "fakes/CountingFetch.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeHidSystem.h"
#include "service/curl/CurlFetch.h"
#include "ui/qt/CListBox.h"

namespace discovery {
namespace {

// The scan goes through a CountingFetch wrapped around the real libcurl fetch, so the tests can
// tell the URLs the scan tried from the requests the service actually received.
class ScanTest : public testing::Test {
 protected:
  void SetUp() override {
    service.route(testsupport::TestService::kFirmwarePath, [this](const httplib::Request& req, httplib::Response& res) {
      // A serial with no scripted reply gets an empty 200 body. The scan shows that device as "no
      // online firmware", as C-unknown does.
      const auto it = replies.find(req.get_param_value("sn"));
      res.set_content(it == replies.end() ? std::string() : it->second, "text/plain");
    });
  }

  // A listable device of the family with the given serial.
  fakes::FakeDeviceSetup device(const std::string& serial, std::uint16_t version = 0x0104) {
    fakes::FakeDeviceSetup setup;
    // The serial is part of the path, so every device a test plugs has a distinct path.
    // device(serial).path recomputes the same path later for comparisons.
    setup.path = "/dev/hidraw-" + serial + "#VID_1DD2&PID_1234#0003:1DD2:1234.0001";
    // Version 0x0104 is listed as v1.04 and is sent in the query as ver=104.
    setup.attributes = {0x1DD2, 0x1234, version};
    setup.product = u"Demo Unit";
    // Each char becomes one UTF-16 unit, which maps the ASCII serials used here as they are.
    setup.serial = std::u16string(serial.begin(), serial.end());
    setup.featureReportByteLength = 65;
    return setup;
  }

  // The return value counts the devices that have an update: 1 for one "105" reply against v1.04,
  // 32 when all 32 listed devices have one.
  int scan() { return ScanDevices({hid, counting, clock, baseUrl(), limits}, hid::GetHidGuid(), table, list); }
  // This is virtual so that UnreachableServiceScanTest can point the scan at a port nothing
  // answers on.
  virtual std::string baseUrl() const { return service.baseUrl(); }

  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (int i = 0; i < list.GetCount(); ++i) out.push_back(list.GetText(i));
    return out;
  }
  // This counts requests that reached the service. counting.urls counts every URL the scan handed
  // to the fetch, refused ones included.
  std::size_t statusQueries() const { return service.requests().size(); }

  testsupport::TestService service;
  std::map<std::string, std::string> replies;  // by serial
  service::CurlFetch fetch;
  // This member holds a reference to fetch, so it must stay declared after fetch, which is built
  // first.
  fakes::CountingFetch counting{fetch};
  service::FetchLimits limits = service::kQueryLimits;
  fakes::FakeHidSystem hid;
  fakes::FakeClock clock;
  // The table and the list persist across scans within a test; the rescan test depends on slots
  // surviving.
  DeviceTable table;
  ui::CListBox list;
};

TEST_F(ScanTest, SendsTheStatusQueryWithTheDeviceTextsEncoded) {
  fakes::FakeDeviceSetup setup = device("000123");
  setup.attributes = {0x16C0, 0x05B4, 0x0104};
  hid.plug(setup);
  fakes::FakeDeviceSetup odd = device("a&b #1");
  odd.product = u"Pad+";
  hid.plug(odd);
  scan();
  // The ids are sent as lower-case hex, and the version 0x0104 as 104. In the texts, "&" becomes
  // %26, " " %20, "#" %23 and "+" %2B, so they cannot split or end the query.
  EXPECT_EQ(service.requests(),
            (std::vector<std::string>{
                "/scripts/firmware.php?vid=16c0&pid=05b4&sn=000123&ver=104&name=Demo%20Unit&req=1",
                "/scripts/firmware.php?vid=1dd2&pid=1234&sn=a%26b%20%231&ver=104&name=Pad%2B&req=1",
            }));
}

// B is plugged first and takes slot 0, A takes slot 1, and C takes slot 2. The list sorts by text,
// A then B then C, and each entry's item data holds its slot. Only B, which has an update, is
// selected and counted.
TEST_F(ScanTest, ListsSelectsAndCountsByTheReplies) {
  hid.plug(device("B-updatable"));
  hid.plug(device("A-current", 0x0105));
  hid.plug(device("C-unknown"));
  replies = {{"B-updatable", "105"}, {"A-current", "105,0,"}};

  EXPECT_EQ(scan(), 1);
  ASSERT_EQ(texts(), (std::vector<std::string>{"Demo Unit, A-current, v1.05", "Demo Unit, B-updatable, v1.04, update to v1.05",
                                               "Demo Unit, C-unknown, v1.04, no online firmware"}));
  // Slots follow the enumeration order; entries the sorted order.
  EXPECT_EQ(list.GetItemData(0), 1U);
  EXPECT_EQ(list.GetItemData(1), 0U);
  EXPECT_EQ(list.GetItemData(2), 2U);
  EXPECT_EQ(list.GetSel(0), 0);
  EXPECT_GT(list.GetSel(1), 0);
  EXPECT_EQ(list.GetSel(2), 0);
  EXPECT_TRUE(table[0].selectable);
  EXPECT_FALSE(table[2].selectable);
  EXPECT_EQ(table[0].devicePath, device("B-updatable").path);
  EXPECT_EQ(table[0].vendorId, 0x1DD2U);
  EXPECT_EQ(table[0].productId, 0x1234U);
  EXPECT_EQ(table[0].featureReportLength, 65U);
  EXPECT_EQ(hid.openHandles(), 0) << "every device is closed after its visit";
}

// Each device fails one step of the visit. Only no-caps is listed and queried. The foreign vendor
// is dropped before its product string is asked for. The 16c0:27d8 device is dropped even though
// 16c0:05b4 is listed in the first test. The device without strings is asked for its product 100
// times.
TEST_F(ScanTest, LeavesOutDevicesItCannotUseWithoutAskingTheService) {
  fakes::FakeDeviceSetup cannotOpen = device("open-fails");
  cannotOpen.openError = diag::OsError::fromErrno(EACCES);
  fakes::FakeDeviceSetup noAttributes = device("attributes-fail");
  noAttributes.attributesFail = true;
  fakes::FakeDeviceSetup foreign = device("foreign");
  foreign.attributes.vendorId = 0x046D;
  fakes::FakeDeviceSetup neighbour = device("neighbour");
  neighbour.attributes = {0x16C0, 0x27D8, 0x0104};
  fakes::FakeDeviceSetup noStrings = device("no-strings");
  noStrings.product.reset();
  noStrings.serial.reset();
  fakes::FakeDeviceSetup noCaps = device("no-caps");
  noCaps.featureReportByteLength.reset();
  for (const auto& setup : {cannotOpen, noAttributes, foreign, neighbour, noStrings, noCaps}) hid.plug(setup);

  EXPECT_EQ(scan(), 0);
  EXPECT_EQ(texts(), (std::vector<std::string>{"Demo Unit, no-caps, v1.04, no online firmware"}));
  EXPECT_EQ(statusQueries(), 1U);
  EXPECT_EQ(table[0].featureReportLength, 0U) << "no capabilities: no report can be sized";
  EXPECT_EQ(hid.log(foreign.path).productCalls, 0);
  EXPECT_EQ(hid.log(noStrings.path).productCalls, 100);
}

// With 98 failures, the product string arrives on the 99th attempt. Each failure costs one sleep
// on the fake clock, 98 in all, so no real time passes. The serial then shows empty.
TEST_F(ScanTest, ProductObtainedOnlyAtTheLastAttemptsShowsAnEmptySerial) {
  fakes::FakeDeviceSetup late = device("000123");
  late.productFailures = 98;
  hid.plug(late);
  scan();
  EXPECT_EQ(texts(), (std::vector<std::string>{"Demo Unit, , v1.04, no online firmware"}));
  EXPECT_EQ(clock.sleeps(), 98) << "the sleeps go through the clock";
}

TEST_F(ScanTest, AcceptsRepliesOfOneTo998BytesCutAtAZeroByte) {
  struct Case {
    const char* name;
    std::string reply;
    const char* status;
  };
  const Case cases[] = {
      {"998 bytes", "105" + std::string(995, ' '), ", update to v1.05"},
      {"999 bytes", "105" + std::string(996, ' '), ", no online firmware"},
      {"1000 bytes", "105" + std::string(997, ' '), ", no online firmware"},
      {"much longer", "105" + std::string(100000, ' '), ", no online firmware"},
      {"zero byte first", std::string("\0" "105", 4), ", no online firmware"},
      {"zero byte after the number", std::string("106\0,1,Beta", 11), ", update to v1.06"},
  };
  hid.plug(device("000123"));
  // The same device is scanned again for every case; each scan rebuilds the list, which must hold
  // exactly one entry.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    replies["000123"] = c.reply;
    scan();
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetText(0), std::string("Demo Unit, 000123, v1.04") + c.status);
  }
}

TEST_F(ScanTest, ListsAtMost32DevicesAndOpensNothingAfterThe32nd) {
  // Of S100 to S139, only the first 32 in enumeration order are opened, the last being S131. None
  // of S132 to S139 is opened or queried.
  for (int i = 0; i < 40; ++i) hid.plug(device("S" + std::to_string(100 + i)));
  for (int i = 0; i < 40; ++i) replies["S" + std::to_string(100 + i)] = "105";
  EXPECT_EQ(scan(), 32);
  EXPECT_EQ(list.GetCount(), 32);
  EXPECT_EQ(statusQueries(), 32U);
  EXPECT_EQ(hid.openOrder().size(), 32U);
  EXPECT_EQ(hid.openOrder().back(), device("S131").path);
}

TEST_F(ScanTest, ARescanWithFewerDevicesLeavesTheSurplusSlotsAlone) {
  hid.plug(device("first"));
  hid.plug(device("second"));
  scan();
  // After the unplug, "second" enumerates first and takes slot 0. Slot 1 is not written by the
  // second scan.
  hid.unplug(device("first").path);
  EXPECT_EQ(scan(), 0);
  EXPECT_EQ(list.GetCount(), 1);
  EXPECT_EQ(list.GetItemData(0), 0U);
  EXPECT_EQ(table[0].devicePath, device("second").path);
  EXPECT_EQ(table[1].devicePath, device("second").path) << "slot 1 keeps what the first scan wrote";
}

class UnreachableServiceScanTest : public ScanTest {
 protected:
  // Nothing answers on port 1, so every connection is refused at once, without waiting for a time
  // limit.
  std::string baseUrl() const override { return "http://127.0.0.1:1/scripts/firmware.php"; }
};

TEST_F(UnreachableServiceScanTest, ShowsNoOnlineFirmware) {
  hid.plug(device("000123"));
  EXPECT_EQ(scan(), 0);
  EXPECT_EQ(texts(), (std::vector<std::string>{"Demo Unit, 000123, v1.04, no online firmware"}));
}

// Eight devices, each with its own serial; the entries every one of them shows without a reply.
std::vector<std::string> plugEight(fakes::FakeHidSystem& hid, const std::function<fakes::FakeDeviceSetup(const std::string&)>& device) {
  std::vector<std::string> entries;
  for (int i = 0; i < 8; ++i) {
    const std::string serial = "S10" + std::to_string(i);
    hid.plug(device(serial));
    entries.push_back("Demo Unit, " + serial + ", v1.04, no online firmware");
  }
  return entries;
}

TEST_F(UnreachableServiceScanTest, AServiceThatRefusesAtOnceIsAskedAboutEveryDevice) {
  const std::vector<std::string> entries = plugEight(hid, [this](const std::string& s) { return device(s); });
  EXPECT_EQ(scan(), 0);
  EXPECT_EQ(texts(), entries);
  EXPECT_EQ(counting.urls.size(), 8U) << "a refusal costs no time: every device is asked about";
}

// A service that accepts connections and reads the requests, and never answers.
class SilentServiceScanTest : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    // With NeverAnswer, the service accepts the connection and reads the request, but sends
    // nothing back.
    service.injectFault(sim::HttpService::Fault::NeverAnswer);
    // Short limits keep the test short; what counts is how many requests wait for them.
    limits = {std::chrono::milliseconds(5000), std::chrono::milliseconds(400), std::chrono::milliseconds(0)};
  }
};

// The first query waits out the total limit. The scan then sends no further queries for the rest
// of that scan and lists the other seven devices as if each had timed out, so one request and one
// connection reach the service.
TEST_F(SilentServiceScanTest, AScanOfEightDevicesWaitsForOneTimeLimitNotEight) {
  const std::vector<std::string> entries = plugEight(hid, [this](const std::string& s) { return device(s); });
  const testsupport::DiagCapture diagnostics;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(scan(), 0);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::printf("A scan of 8 devices against a service that never answers, time limit %lld ms: %lld ms\n",
              static_cast<long long>(limits.totalTimeout.count()), static_cast<long long>(elapsed.count()));

  EXPECT_EQ(texts(), entries) << "every entry as after a time-out of its own";
  EXPECT_EQ(service.requests().size(), 1U);
  EXPECT_EQ(service.connectionCount(), 1U);
  EXPECT_EQ(counting.urls.size(), 1U) << "the other seven status queries are not sent";
  EXPECT_TRUE(diagnostics.has("the rest of this scan's status queries are not sent")) << diagnostics.text();
  EXPECT_EQ(hid.openHandles(), 0);
}

// Giving up lasts one scan only. The second scan queries all eight devices again, so the fetch has
// seen 1 URL plus 8.
TEST_F(SilentServiceScanTest, EveryScanAsksTheServiceAgain) {
  plugEight(hid, [this](const std::string& s) { return device(s); });
  scan();
  service.injectFault(sim::HttpService::Fault::None);
  replies["S100"] = "105";
  EXPECT_EQ(scan(), 1) << "the service answers again, and the next scan asks it about every device";
  EXPECT_EQ(counting.urls.size(), 1U + 8U);
  EXPECT_EQ(texts().front(), "Demo Unit, S100, v1.04, update to v1.05");
}

}  // namespace
}  // namespace discovery
