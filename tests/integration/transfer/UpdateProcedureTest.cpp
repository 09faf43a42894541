// The update procedure against scripted devices, a virtual clock, a scripted pump and a real
// HTTP firmware service on 127.0.0.1. A 60-second wait costs no real time here.
#include <gtest/gtest.h>

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <map>

#include "Sha256Hex.h"
#include "TestService.h"
#include "TlsService.h"
#include "hid/DevicePath.h"
#include "fakes/CountingFetch.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeControls.h"
#include "fakes/FakeHidSystem.h"
#include "service/curl/CurlFetch.h"
#include "transfer/UpdateProcedure.h"

namespace transfer {
namespace {

// Sent after report ID 0 in the bootloader-entry report, as the four bytes 00 A1 B2 C3 checked
// below.
constexpr BootloaderSignature kSignature = {0xA1, 0xB2, 0xC3};
// The boot IDs that offer() writes into each reply, in decimal: 0x1DD2 appears as 7634.
constexpr std::uint16_t kBootVendor = 0x1DD2;
constexpr std::uint16_t kBootProduct = 0x0001;

// A fake device path made of the name, then the ID pattern (VID_1DD2&PID_0001 for the boot IDs, as
// a test below reads back), then the kernel name.
std::string pathOf(const char* name, std::uint16_t vendor, std::uint16_t product) {
  return std::string("/dev/") + name + "#" + hid::idPattern(vendor, product) + "#" +
         hid::formatKernelName({0x0003, vendor, product, 1});
}

// Byte i is (i * 7 + 1) mod 256, so byte 0 is 1 and byte 40 is 281 mod 256 = 25; the bootloader
// test reads that byte back from the second report.
std::string image(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 1);
  return bytes;
}

class UpdateProcedureTest : public testing::Test {
 protected:
  // The firmware route answers from the `firmware` map, keyed by the pid parameter; an unknown
  // product gets an empty body. onReport records the bar position at each report, so positions are
  // those set before the report went out.
  void SetUp() override {
    service.route(testsupport::TestService::kFirmwarePath, [this](const httplib::Request& req, httplib::Response& res) {
      const auto it = firmware.find(req.get_param_value("pid"));
      res.set_content(it == firmware.end() ? std::string() : it->second, "text/plain");
    });
    hid.onReport = [this](const std::string& path) { reportPositions[path].push_back(progress.pos); };
  }

  // A listed device in `slot`, its entry added to the list and selected.
  std::string addDevice(int slot, std::uint16_t product, bool selected = true, std::uint32_t featureLength = 65) {
    const std::string name = "hidraw" + std::to_string(slot);
    const std::string path = pathOf(name.c_str(), 0x1DD2, product);
    fakes::FakeDeviceSetup setup;
    setup.path = path;
    setup.attributes = {0x1DD2, product, 0x0104};
    setup.featureReportByteLength = static_cast<std::uint16_t>(featureLength);
    hid.plug(setup);
    state.deviceTable[static_cast<std::size_t>(slot)] = {path, 0x1DD2, product, featureLength, true};
    list.entries.push_back({name, static_cast<std::uint32_t>(slot), selected});
    return path;
  }

  // The firmware query for `product` answers with `mode`, the boot IDs and an image of `size`;
  // `tail` follows the URL.
  void offer(std::uint16_t product, std::uint32_t mode, std::size_t size, const std::string& tail = {}) {
    // Each product gets its own image at /images/<pid>.bin and a reply pointing there; a later
    // offer for the same product replaces the reply.
    service.serveText(imagePath(product), image(size));
    firmware[pidOf(product)] = reply(mode, size, service.url(imagePath(product))) + tail;
  }

  // Four lowercase hex digits, the form the query's pid parameter takes: 0x100 gives 0100 and
  // 0x1234 gives 1234.
  static std::string pidOf(std::uint16_t product) {
    char pid[8];
    std::snprintf(pid, sizeof pid, "%04x", product);
    return pid;
  }
  static std::string imagePath(std::uint16_t product) { return "/images/" + pidOf(product) + ".bin"; }
  // The fields are mode, bootVendor, bootProduct, size and url, in decimal: reply(1, 40, u) is
  // "1,7634,1,40," followed by u.
  static std::string reply(std::uint32_t mode, std::size_t size, const std::string& url) {
    return std::to_string(mode) + "," + std::to_string(kBootVendor) + "," + std::to_string(kBootProduct) + "," +
           std::to_string(size) + "," + url;
  }

  // At pump call `n`, a device arrives as the device-change handler would see it.
  // nullopt: its capabilities cannot be read.
  void arriveAtPump(int n, const std::string& path, std::optional<std::uint16_t> featureLength = 65) {
    // Keyed by pump call; a second arrival at the same call replaces the first.
    arrivals[n] = {path, featureLength};
  }

  void run() {
    // Installed on each run, so the callback sees the arrivals and abortAtPump of that run.
    pump.onPump = [this](int call) {
      if (const auto it = arrivals.find(call); it != arrivals.end()) {
        fakes::FakeDeviceSetup setup;
        setup.path = it->second.first;
        setup.featureReportByteLength = it->second.second;
        hid.plug(setup);
        const hid::DeviceChangeRecord record{hid::kDbtDevtypDeviceInterface, setup.path};
        // Rescanning is off while the procedure runs: the device-change handler only records.
        state.arrival.record(&record);
      }
      // The abort is raised from inside a pump call, at the call number the test chose.
      if (call == abortAtPump) state.flags.abortRequested = true;
    };
    // The rescan callback counts its calls in `rescans` and, through the comma operator, returns
    // rescanCount.
    runUpdateProcedure({{hid, fetch, clock, baseUrl}, pump, signature, service::kDownloadLimits, requireDigest},
                       {list, progress, button}, state,
                       [this] { return ++rescans, rescanCount; }, observer);
  }

  // The feature reports the fake logged for `path`, the failed ones included.
  const std::vector<std::vector<std::uint8_t>>& reports(const std::string& path) { return hid.log(path).reports; }
  bool ranReenumerationWait() const { return progress.range == std::pair<int, int>{0, 6000} && clock.sleeps() > 0; }

  testsupport::TestService service;
  // Initialised from `service`, which is declared first and so already constructed; the https test
  // overwrites it before each run().
  std::string baseUrl = service.baseUrl();
  bool requireDigest = false;  // the build's QUORVEL_REQUIRE_DIGEST
  // An https service, started by the tests that use it; the fetch trusts its certificate. It
  // outlives the fetch, whose kept-alive connections would otherwise hold its shutdown.
  testsupport::SelfSignedCertificate certificate;
  testsupport::TlsService tls{certificate};
  service::CurlFetch curl{service::CurlFetch::Options{certificate.certFile()}};
  // Counts every URL fetched and each stream still open, over the real libcurl fetch.
  fakes::CountingFetch fetch{curl};
  fakes::FakeHidSystem hid;
  fakes::FakeClock clock;
  fakes::ScriptedPump pump;
  fakes::FakeListBox list;
  fakes::FakeProgressBar progress;
  fakes::FakeButton button;
  // Shared with the procedure: the device table that addDevice fills, the arrival record the pump
  // writes, and the abort and rescan flags.
  ProcessState state;
  // nullopt makes a mode-1 entry end for want of a bootloader signature.
  std::optional<BootloaderSignature> signature = kSignature;
  std::map<std::string, std::string> firmware;     // firmware query replies by product ID
  std::map<std::string, std::string> tlsFirmware;  // the same, of the https service
  // Pump call number to the arriving path and its feature length; nullopt means the capabilities
  // cannot be read.
  std::map<int, std::pair<std::string, std::optional<std::uint16_t>>> arrivals;
  // Per path, the bar position seen at each report, in order.
  std::map<std::string, std::vector<int>> reportPositions;
  // The pump call at which the abort flag is set; it stays 0 in every test that does not abort.
  int abortAtPump = 0;
  int rescans = 0;
  int rescanCount = 0;
  // Passed to the procedure as it is; only the observer test points it at a recorder.
  UpdateObserver* observer = nullptr;
};

struct ProgressCase {
  const char* name;
  std::uint32_t mode;
  std::size_t size;
  int arrivalTick;  // bootloader mode: the pump in which the bootloader's arrival is noticed
  // The bar position at each report to the device being flashed, which in mode 1 is the
  // bootloader.
  std::vector<int> positions;
};

class ProgressTest : public UpdateProcedureTest, public testing::WithParamInterface<ProgressCase> {};

TEST_P(ProgressTest, PositionBeforeEachReport) {
  const ProgressCase& c = GetParam();
  const std::string listed = addDevice(0, 0x1234);
  offer(0x1234, c.mode, c.size);
  const std::string boot = pathOf("hidraw9", kBootVendor, kBootProduct);
  if (c.mode == 1) arriveAtPump(c.arrivalTick, boot);
  run();
  // The direct numbers match bytes sent after each report times 10000 over the image size. For 41
  // bytes in two 40-byte chunks, 40*10000/41 = 9756 and 80*10000/41 = 19512; the second passes
  // 10000 because the padded chunk counts whole.
  EXPECT_EQ(reportPositions[c.mode == 1 ? boot : listed], c.positions);
  if (c.mode == 1) {
    // In mode 1 the clock sleeps once per tick of the bootloader wait, then 6000 times for the
    // final wait.
    EXPECT_EQ(clock.sleeps() - 6000, c.arrivalTick) << "bootloader ticks, then the full final wait";
  }
}

// framed80 has a begin report at 0 and an end report at 10000 around its two data reports.
INSTANTIATE_TEST_SUITE_P(
    Modes, ProgressTest,
    testing::Values(ProgressCase{"direct40", 0, 40, 0, {10000}}, ProgressCase{"direct41", 0, 41, 0, {9756, 19512}},
                    ProgressCase{"direct80", 0, 80, 0, {5000, 10000}},
                    ProgressCase{"framed80", 2, 80, 0, {0, 5000, 10000, 10000}},
                    ProgressCase{"bootloaderTick1", 1, 100, 1, {2400, 4800, 7199}},
                    ProgressCase{"bootloaderTick5999", 1, 40, 5999, {6000}}),
    [](const testing::TestParamInfo<ProgressCase>& param) { return std::string(param.param.name); });

TEST_F(UpdateProcedureTest, PositionsOfALargeImageNeedMoreThan32Bits) {
  const std::string listed = addDevice(0, 0x1234);
  offer(0x1234, 0, 1000000);
  run();
  const std::vector<int>& positions = reportPositions[listed];
  // 1000000 bytes make 25000 reports of 40 bytes. Before the report at index 12000, 12001*40 =
  // 480040 bytes count as sent, and 480040*10000 = 4800400000 passes 2^32, yet the position must
  // come out as 4800.
  ASSERT_EQ(positions.size(), 25000U);
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_EQ(positions[12000], 4800);
  EXPECT_EQ(positions.back(), 10000);
}

TEST_F(UpdateProcedureTest, BootloaderArrivalNoticedAtTick6000GivesUp) {
  const std::string listed = addDevice(0, 0x1234);
  offer(0x1234, 1, 40);
  const std::string boot = pathOf("hidraw9", kBootVendor, kBootProduct);
  // Tick 5999 still works, but an arrival noticed at tick 6000 comes too late. The entry gives up
  // after 6000 sleeps, and the arrival record keeps the boot IDs' pattern.
  arriveAtPump(6000, boot);
  run();
  EXPECT_EQ(reports(listed).size(), 1U) << "the bootloader-entry report alone";
  EXPECT_TRUE(reports(boot).empty());
  EXPECT_EQ(clock.sleeps(), 6000) << "no final wait after giving up";
  EXPECT_EQ(list.GetSel(0), 0);
  EXPECT_EQ(state.arrival.pattern(), "VID_1DD2&PID_0001");
}

TEST_F(UpdateProcedureTest, TheBootloaderGetsTheImageAtItsOwnLength) {
  // A feature length of 4 fits exactly report ID 0 and the three signature bytes. The bootloader's
  // own length of 41 is used for its reports, so 41 image bytes need two, and the second starts
  // with image byte 40.
  const std::string listed = addDevice(0, 0x1234, true, 4);
  offer(0x1234, 1, 41);
  const std::string boot = pathOf("hidraw9", kBootVendor, kBootProduct);
  arriveAtPump(3, boot, 41);
  run();
  ASSERT_EQ(reports(listed).size(), 1U);
  EXPECT_EQ(reports(listed)[0], (std::vector<std::uint8_t>{0x00, 0xA1, 0xB2, 0xC3}));
  ASSERT_EQ(reports(boot).size(), 2U);
  EXPECT_EQ(reports(boot)[1].size(), 41U);
  EXPECT_EQ(reports(boot)[1][1], static_cast<std::uint8_t>(image(41)[40]));
  EXPECT_EQ(reports(boot)[1][2], 0xFF) << "beyond the image: erased flash";
  EXPECT_EQ(hid.openHandles(), 0);
}

TEST_F(UpdateProcedureTest, WaitReappearFollowsTheLastFinishedTransfer) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> modes;  // 1: a bootloader that never comes
    bool waits;
  };
  // A direct transfer asks for the final wait and a framed one clears the request. A mode-1 entry
  // whose bootloader never comes leaves it as it was, though it costs 6000 ticks itself.
  const Case cases[] = {
      {"direct then framed", {0, 2}, false},
      {"framed then direct", {2, 0}, true},
      {"direct then a give-up", {0, 1}, true},
      {"framed then a give-up", {2, 1}, false},
      {"a give-up alone", {1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    list.entries.clear();
    // Each case on devices of its own.
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < c.modes.size(); ++i) {
      // Products differ across cases, 16 apart per case, so no reply, image or device carries over
      // from an earlier case.
      const auto product = static_cast<std::uint16_t>(0x100 + i + 16 * (&c - cases));
      paths.push_back(addDevice(static_cast<int>(i), product));
      offer(product, c.modes[i], 40);
    }
    const int sleepsBefore = clock.sleeps();
    run();
    // Each mode-1 entry spends the full 6000-tick bootloader wait, subtracted here to leave the
    // final wait alone.
    const auto bootloaderTicks = static_cast<int>(std::count(c.modes.begin(), c.modes.end(), 1U)) * 6000;
    EXPECT_EQ(clock.sleeps() - sleepsBefore - bootloaderTicks, c.waits ? 6000 : 0);
    for (int i = 0; i < list.GetCount(); ++i) EXPECT_EQ(list.GetSel(i), 0) << "every entry ends deselected";
  }
}

TEST_F(UpdateProcedureTest, TheFinalWaitEndsSoonAfterTheFirstArrival) {
  struct Case {
    int arrivalStep;
    int steps;
    int lastPosition;
  };
  // Arrival at wait step 1 gives 52 sleeps and at step 10 gives 61: the final wait ends a fixed 51
  // sleeps after the arrival, not at 6000.
  for (const Case c : {Case{1, 52, 6002}, Case{10, 61, 6011}}) {
    SCOPED_TRACE(c.arrivalStep);
    const int sleepsBefore = clock.sleeps();
    list.entries.clear();
    const auto product = static_cast<std::uint16_t>(0x200 + c.arrivalStep);
    addDevice(0, product);
    offer(product, 0, 40);
    // One pump after the single chunk, then one per step of the wait.
    arrivals.clear();
    // Pump numbering restarts per case, so 1 + arrivalStep counts from this run's first pump.
    pump.calls = 0;
    arriveAtPump(1 + c.arrivalStep, pathOf("back", 0x1DD2, product));
    run();
    EXPECT_EQ(clock.sleeps() - sleepsBefore, c.steps);
    // The second-to-last position is the wait's last step; the last is the 0 that the end sets.
    EXPECT_EQ(progress.positions[progress.positions.size() - 2], c.lastPosition);
    EXPECT_EQ(progress.pos, 0) << "the end sets position 0";
  }
}

TEST_F(UpdateProcedureTest, NothingSelectedRunsOnlyTheEnd) {
  addDevice(0, 0x1234, false);
  offer(0x1234, 0, 40);
  // With no entry selected nothing is fetched, the rescan callback runs once, the button is
  // disabled then enabled again, and the clock never sleeps.
  rescanCount = 2;
  run();
  EXPECT_TRUE(fetch.urls.empty());
  EXPECT_EQ(rescans, 1);
  EXPECT_TRUE(button.enabled);
  EXPECT_EQ(button.history, (std::vector<bool>{false, true}));
  EXPECT_TRUE(list.enabled);
  EXPECT_TRUE(state.flags.rescanEnabled);
  EXPECT_EQ(progress.pos, 0);
  EXPECT_EQ(clock.sleeps(), 0);
}

TEST_F(UpdateProcedureTest, EntriesThatSendNothing) {
  struct Case {
    const char* name;
    std::string reply;  // empty: use offer() with `mode`
    std::uint32_t mode;
    bool withSignature;
    bool downloads;
  };
  // A reply with size 0, or an empty body, ends the entry after the query alone. Modes 3 and -1,
  // and mode 1 without a signature, download the image and still send nothing.
  const Case cases[] = {
      {"no image offered", "0,0,0,0,http://127.0.0.1:1/x", 0, true, false},
      {"empty reply", "-", 0, true, false},
      {"unknown mode 3", "", 3, true, true},
      {"mode -1", "", 0xFFFFFFFFU, true, true},
      {"bootloader without a signature", "", 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto product = static_cast<std::uint16_t>(0x300 + (&c - cases));
    list.entries.clear();
    const std::string path = addDevice(0, product);
    signature = c.withSignature ? std::optional(kSignature) : std::nullopt;
    if (c.reply.empty()) {
      offer(product, c.mode, 40);
    } else {
      // "-" stands for an empty reply, since an empty `reply` selects offer().
      firmware[pidOf(product)] = c.reply == "-" ? "" : c.reply;
    }
    fetch.urls.clear();
    const int sleepsBefore = clock.sleeps();
    run();
    // The query counts as one URL and the image download as the second.
    EXPECT_EQ(fetch.urls.size(), c.downloads ? 2U : 1U);
    EXPECT_TRUE(reports(path).empty());
    EXPECT_EQ(list.GetSel(0), 0);
    EXPECT_EQ(clock.sleeps(), sleepsBefore) << "no wait follows";
    // Every download stream has been released by the end of the run.
    EXPECT_EQ(fetch.liveStreams, 0);
  }
}

TEST_F(UpdateProcedureTest, AnImageIsWrittenOnlyWhenItIsTheOneTheDigestNames) {
  const std::string digest = testsupport::sha256Hex(image(80));
  std::string capitals = digest;
  for (char& ch : capitals) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string wrong = digest;
  // Flipping the last digit between 0 and 1 gives a digest that differs from the image's in
  // exactly that digit.
  wrong[63] = wrong[63] == '0' ? '1' : '0';
  struct Case {
    const char* name;
    bool required;     // the build requires a digest
    std::string tail;  // after the URL
    bool downloaded;
    bool written;
  };
  // Without the requirement a malformed digest counts as none. With it, the digest must be well
  // formed and be the first field after the URL, or the image is not even downloaded. Capital hex
  // digits match as well.
  const Case cases[] = {
      {"no digest: as before", false, "", true, true},
      {"the image's digest", false, ",sha256=" + digest, true, true},
      {"in capitals, another field after it", false, ",sha256=" + capitals + ",signed=no", true, true},
      {"one digit off", false, ",sha256=" + wrong, true, false},
      {"malformed, 63 digits: as without a digest", false, ",sha256=" + digest.substr(1), true, true},
      {"required, no digest: not even downloaded", true, "", false, false},
      {"required, malformed: not even downloaded", true, ",sha256=" + digest.substr(1), false, false},
      {"required, another field where the digest would be", true, ",signed=no,sha256=" + digest, false, false},
      {"required, the image's digest", true, ",sha256=" + digest, true, true},
      {"required, one digit off", true, ",sha256=" + wrong, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    requireDigest = c.required;
    const auto product = static_cast<std::uint16_t>(0x700 + (&c - cases));
    list.entries.clear();
    const std::string path = addDevice(0, product);
    offer(product, 0, 80, c.tail);
    fetch.urls.clear();
    const int sleepsBefore = clock.sleeps();
    run();
    // When written, the 80 bytes go out as two direct reports, and a direct transfer that wrote is
    // followed by the 6000-tick final wait.
    EXPECT_EQ(reports(path).size(), c.written ? 2U : 0U);
    EXPECT_EQ(fetch.urls.size(), c.downloaded ? 2U : 1U);
    EXPECT_EQ(fetch.liveStreams, 0);
    EXPECT_EQ(list.GetSel(0), 0) << "the entry's tail";
    EXPECT_EQ(progress.pos, 0);
    EXPECT_EQ(clock.sleeps() - sleepsBefore, c.written ? 6000 : 0);
  }
}

TEST_F(UpdateProcedureTest, AnImageThatIsNotTheOnePublishedLeavesWaitReappearAsItWas) {
  // The direct transfer finishes; the framed one after it, whose image is not the one its digest
  // names, sends nothing and so does not clear the final wait that the direct one asked for.
  const std::string direct = addDevice(0, 0x1234);
  const std::string framed = addDevice(1, 0x1235);
  offer(0x1234, 0, 40);
  offer(0x1235, 2, 40, ",sha256=" + std::string(64, '0'));
  run();
  EXPECT_EQ(reports(direct).size(), 1U);
  EXPECT_TRUE(reports(framed).empty());
  EXPECT_EQ(clock.sleeps(), 6000);
}

// The service's base URL sets the schemes of everything opened for it: with an https service,
// an http image or any redirect to http is a failed open, and nothing goes out in clear.
TEST_F(UpdateProcedureTest, AnHttpsServiceIsNeverFollowedIntoClearText) {
  enum class Query { Http, Https, HttpsToHttp };
  enum class Image { Http, Https, HttpsToHttp };
  struct Case {
    const char* name;
    Query query;
    Image image;
    bool written;
  };
  // The last two cases show the rule depends only on the service's scheme: an http service may
  // follow an https image into http.
  const Case cases[] = {
      {"https service, https image", Query::Https, Image::Https, true},
      {"https service naming an http image", Query::Https, Image::Http, false},
      {"https service whose image redirects to http", Query::Https, Image::HttpsToHttp, false},
      {"https service whose query redirects to http", Query::HttpsToHttp, Image::Http, false},
      {"http service, http image: as before", Query::Http, Image::Http, true},
      {"http service, https image redirecting to http: as before", Query::Http, Image::HttpsToHttp, true},
  };
  // All routes are registered before tls.start(), the per-case ones in the loop below included.
  tls.route(testsupport::TestService::kFirmwarePath, [&](const httplib::Request& req, httplib::Response& res) {
    const auto it = tlsFirmware.find(req.get_param_value("pid"));
    res.set_content(it == tlsFirmware.end() ? std::string() : it->second, "text/plain");
  });
  tls.route("/moved/firmware.php", [&](const httplib::Request& req, httplib::Response& res) {
    // Redirects the query to the plain service, keeping the query string from its '?'.
    res.set_redirect(service.baseUrl() + req.target.substr(req.target.find('?')));
  });
  for (const Case& c : cases) {
    const auto product = static_cast<std::uint16_t>(0x800 + (&c - cases));
    const std::string path = imagePath(product);
    service.serveText(path, image(40));
    tls.serveText(path, image(40));
    // `path` is captured by value because the loop's string is gone before the route is called.
    tls.route("/to-http" + path, [&, path](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(service.url(path));
    });
    const std::string url = c.image == Image::Http    ? service.url(path)
                            : c.image == Image::Https ? tls.url(path)
                                                      : tls.url("/to-http" + path);
    (c.query == Query::Https ? tlsFirmware : firmware)[pidOf(product)] = reply(0, 40, url);
  }
  ASSERT_TRUE(tls.start());

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto product = static_cast<std::uint16_t>(0x800 + (&c - cases));
    list.entries.clear();
    const std::string device = addDevice(0, product);
    baseUrl = c.query == Query::Http    ? service.baseUrl()
              : c.query == Query::Https ? tls.url(testsupport::TestService::kFirmwarePath)
                                        : tls.url("/moved/firmware.php");
    // Cleared per case, so the check below sees only this run's plain requests.
    service.clearRequests();
    const int sleepsBefore = clock.sleeps();
    run();
    EXPECT_EQ(reports(device).size(), c.written ? 1U : 0U);
    if (c.query != Query::Http) {
      EXPECT_TRUE(service.requests().empty()) << "nothing asked of the https service went out in clear";
    }
    EXPECT_EQ(fetch.liveStreams, 0);
    EXPECT_EQ(list.GetSel(0), 0) << "the entry's tail";
    EXPECT_EQ(clock.sleeps() - sleepsBefore, c.written ? 6000 : 0);
  }
}

TEST_F(UpdateProcedureTest, ADeviceThatCannotBeOpenedGetsNothingAndCausesNoWait) {
  // In mode 1 an open failure stops the entry before the entry report, so no bootloader wait
  // follows either.
  for (const std::uint32_t mode : {0U, 1U, 2U}) {
    SCOPED_TRACE(mode);
    list.entries.clear();
    const auto product = static_cast<std::uint16_t>(0x400 + mode);
    const std::string path = addDevice(0, product);
    hid.setup(path).openError = diag::OsError::fromErrno(EACCES);
    offer(product, mode, 80);
    const int sleepsBefore = clock.sleeps();
    run();
    EXPECT_TRUE(reports(path).empty());
    EXPECT_EQ(clock.sleeps(), sleepsBefore);
  }
}

TEST_F(UpdateProcedureTest, TheFirstFailedReportEndsTheTransferToThatDevice) {
  struct Case {
    std::uint32_t mode;
    int failAt;
    std::size_t sent;  // reports handed to the device, the failed one included
  };
  // Framed: begin, 3 data reports, end.
  for (const Case c : {Case{0, 2, 2}, Case{2, 1, 1}, Case{2, 3, 3}, Case{2, 5, 5}}) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " failing at " << c.failAt);
    list.entries.clear();
    const auto product = static_cast<std::uint16_t>(0x500 + c.mode * 16 + static_cast<unsigned>(c.failAt));
    const std::string path = addDevice(0, product);
    hid.setup(path).failSetFeatureAt = c.failAt;
    offer(product, c.mode, 120);
    const int sleepsBefore = clock.sleeps();
    run();
    // Sending stops at the failed report, and no final wait follows since the transfer did not
    // finish.
    EXPECT_EQ(reports(path).size(), c.sent);
    EXPECT_EQ(clock.sleeps(), sleepsBefore) << "waitReappear keeps its value";
    EXPECT_EQ(list.GetSel(0), 0);
  }
}

TEST_F(UpdateProcedureTest, AReportThatDoesNotFitTheDeviceIsNeverSent) {
  // A feature length of 40 cannot hold a report of this transfer, so none is sent.
  const std::string path = addDevice(0, 0x1234, true, 40);
  offer(0x1234, 0, 80);
  run();
  EXPECT_TRUE(reports(path).empty());
}

TEST_F(UpdateProcedureTest, AFailedBootloaderEntryReportStillWaitsForTheBootloader) {
  const std::string listed = addDevice(0, 0x1234);
  hid.setup(listed).failSetFeatureAt = 1;
  offer(0x1234, 1, 80);
  const std::string boot = pathOf("hidraw9", kBootVendor, kBootProduct);
  // The entry report's failure is logged, yet the bootloader arriving at pump 5 still gets both
  // chunks of the 80-byte image.
  arriveAtPump(5, boot);
  run();
  EXPECT_EQ(hid.log(listed).failedReports, 1);
  EXPECT_EQ(reports(boot).size(), 2U);
}

TEST_F(UpdateProcedureTest, ABootloaderWhoseCapabilitiesCannotBeReadGetsNothing) {
  addDevice(0, 0x1234);
  offer(0x1234, 1, 80);
  const std::string boot = pathOf("hidraw9", kBootVendor, kBootProduct);
  // The bootloader arrives at pump 5 but its capabilities cannot be read, so the entry gives up
  // there after 5 sleeps and every handle is closed.
  arriveAtPump(5, boot, std::nullopt);
  run();
  EXPECT_TRUE(reports(boot).empty());
  EXPECT_EQ(clock.sleeps(), 5) << "given up: no final wait";
  EXPECT_EQ(hid.openHandles(), 0);
}

// What the command line learns of a run: every phase and outcome, as "phase@entry" and
// "outcome@entry" in the order they came.
class RecordingObserver final : public UpdateObserver {
 public:
  void phaseChanged(UpdatePhase phase, int entry) override {
    // Indexed by the phase's underlying value, so the names follow the order of UpdatePhase's
    // values.
    static const char* const kNames[] = {"query", "download", "bootloader wait", "flashing", "devices wait"};
    events.push_back(std::string(kNames[static_cast<int>(phase)]) + "@" + std::to_string(entry));
  }
  // Keeps the whole outcome and marks its place among the phase events.
  void entryEnded(int entry, const EntryOutcome& outcome) override {
    outcomes.push_back(outcome);
    events.push_back("end@" + std::to_string(entry));
  }
  std::vector<std::string> events;
  std::vector<EntryOutcome> outcomes;
};

TEST_F(UpdateProcedureTest, TheObserverHearsEachPhaseAndWhyAnEntryEnded) {
  enum Fault {
    kNone, kNoImage, kShortImage, kNoSignature, kOpenFails, kReportFails, kEntryReportFails, kNoBootloader,
    kBootloaderUnusable, kAbort
  };
  struct Case {
    const char* name;
    std::uint32_t mode;
    Fault fault;
    EntryResult result;
    std::vector<std::string> events;
    // The outcome's detail: its start ("" when it has none), and the OS error it carries (0: none).
    std::string detail = "";
    int osError = 0;
  };
  // devices wait@-1 is the final wait, reported for no entry, and appears only after a direct or
  // bootloader transfer.
  const Case cases[] = {
      {"direct", 0, kNone, EntryResult::Finished, {"query@0", "download@0", "flashing@0", "end@0", "devices wait@-1"}},
      {"framed", 2, kNone, EntryResult::Finished, {"query@0", "download@0", "flashing@0", "end@0"}},
      {"bootloader", 1, kNone, EntryResult::Finished,
       {"query@0", "download@0", "bootloader wait@0", "flashing@0", "end@0", "devices wait@-1"}},
      {"no image", 0, kNoImage, EntryResult::NoImage, {"query@0", "end@0"}},
      {"short image", 0, kShortImage, EntryResult::DownloadFailed, {"query@0", "download@0", "end@0"},
       "image incomplete: the server declared 79 bytes, below imageSize 80; image \"http://127.0.0.1:"},
      {"unknown mode", 3, kNone, EntryResult::UnknownMode, {"query@0", "download@0", "end@0"}, "mode 3"},
      {"no signature", 1, kNoSignature, EntryResult::NoBootloaderSignature, {"query@0", "download@0", "end@0"}},
      {"not opened", 2, kOpenFails, EntryResult::DeviceNotOpened, {"query@0", "download@0", "flashing@0", "end@0"},
       "Permission denied (errno 13)", EACCES},
      {"report fails", 0, kReportFails, EntryResult::ReportFailed, {"query@0", "download@0", "flashing@0", "end@0"},
       "data report 1 of 2 failed: Broken pipe (errno 32) (length 65)", EPIPE},
      {"entry report fails, no bootloader", 1, kEntryReportFails, EntryResult::BootloaderNeverCame,
       {"query@0", "download@0", "bootloader wait@0", "end@0"},
       "the bootloader-entry report failed: Broken pipe (errno 32) (length 65)", EPIPE},
      {"no bootloader", 1, kNoBootloader, EntryResult::BootloaderNeverCame,
       {"query@0", "download@0", "bootloader wait@0", "end@0"}},
      {"bootloader unusable", 1, kBootloaderUnusable, EntryResult::BootloaderUnusable,
       {"query@0", "download@0", "bootloader wait@0", "flashing@0", "end@0"}, "the bootloader at \"/dev/hidraw9#VID_"},
      {"aborted", 0, kAbort, EntryResult::Aborted, {"query@0", "download@0", "flashing@0", "end@0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto product = static_cast<std::uint16_t>(0x600 + (&c - cases));
    list.entries.clear();
    arrivals.clear();
    const std::string path = addDevice(0, product);
    offer(product, c.mode, 80);
    char pid[8];
    std::snprintf(pid, sizeof pid, "%04x", product);
    if (c.fault == kNoImage) firmware[pid] = "0,0,0,0,x";
    if (c.fault == kShortImage) service.serveText("/images/" + std::string(pid) + ".bin", image(79));
    signature = c.fault == kNoSignature ? std::nullopt : std::optional(kSignature);
    if (c.fault == kOpenFails) hid.setup(path).openError = diag::OsError::fromErrno(EACCES);
    const bool sendFails = c.fault == kReportFails || c.fault == kEntryReportFails;
    hid.setup(path).failSetFeatureAt = sendFails ? 1 : 0;
    if (sendFails) hid.setup(path).setFeatureError = diag::OsError::fromErrno(EPIPE);
    if (c.mode == 1 && c.fault != kNoBootloader && c.fault != kEntryReportFails) {
      // Each bootloader case gets its own boot product, product + 0x100, named in a rewritten
      // reply. It arrives three pumps after those already made, since pump.calls runs on across
      // cases.
      arriveAtPump(pump.calls + 3, pathOf("hidraw9", kBootVendor, static_cast<std::uint16_t>(product + 0x100)),
                   c.fault == kBootloaderUnusable ? std::nullopt : std::optional<std::uint16_t>(65));
      firmware[pid] = "1," + std::to_string(kBootVendor) + "," + std::to_string(product + 0x100) + ",80," +
                      service.url("/images/" + std::string(pid) + ".bin");
    }
    // Aborts at the very next pump call of this run.
    abortAtPump = c.fault == kAbort ? pump.calls + 1 : 0;
    RecordingObserver recorder;
    observer = &recorder;
    run();
    EXPECT_EQ(recorder.events, c.events);
    ASSERT_EQ(recorder.outcomes.size(), 1U);
    const EntryOutcome& outcome = recorder.outcomes[0];
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_TRUE(outcome.detail.starts_with(c.detail)) << outcome.detail;
    // Together with the prefix check, a case expecting no detail requires an empty one.
    EXPECT_EQ(outcome.detail.empty(), c.detail.empty()) << outcome.detail;
    EXPECT_EQ(outcome.osError, c.osError ? std::optional(diag::OsError::fromErrno(c.osError)) : std::nullopt);
  }
}

struct AbortCase {
  const char* name;
  std::uint32_t mode;  // of the first entry; the second is direct
  // The pump call at which the abort is raised.
  int abortAtPump;
  std::size_t firstReports;
  std::size_t bootReports;
  bool inWalk;  // false: in the final wait, after both entries
};

class AbortTest : public UpdateProcedureTest, public testing::WithParamInterface<AbortCase> {};

TEST_P(AbortTest, ReturnsAtOnceReleasingEverythingAndRestoringNothing) {
  const AbortCase& c = GetParam();
  const std::string first = addDevice(0, 0x1234);
  const std::string second = addDevice(1, 0x1235);
  offer(0x1234, c.mode, 200);  // five chunks
  offer(0x1235, 0, 40);
  const std::string boot = pathOf("hidraw9", kBootVendor, kBootProduct);
  if (c.mode == 1) arriveAtPump(10, boot);
  abortAtPump = c.abortAtPump;
  run();
  EXPECT_EQ(reports(first).size(), c.firstReports);
  EXPECT_EQ(reports(boot).size(), c.bootReports);
  // An abort inside the walk leaves the second, direct entry unsent.
  EXPECT_EQ(reports(second).size(), c.inWalk ? 0U : 1U);
  EXPECT_EQ(hid.openHandles(), 0) << "the device handle is closed";
  EXPECT_EQ(fetch.liveStreams, 0) << "the download stream is released";
  // Entries stay selected only when the abort came during the walk; by the final wait the walk has
  // deselected both.
  EXPECT_EQ(list.GetSel(0), c.inWalk ? 1 : 0) << "an entry being flashed stays selected";
  EXPECT_EQ(list.GetSel(1), c.inWalk ? 1 : 0);
  // Nothing of the end runs: no rescan, the controls stay disabled and the bar is left where it
  // was.
  EXPECT_EQ(rescans, 0);
  EXPECT_FALSE(state.flags.rescanEnabled);
  EXPECT_FALSE(button.enabled);
  EXPECT_FALSE(list.enabled);
  EXPECT_NE(progress.pos, 0) << "the bar keeps its position";
}

// In finalWait the framed first entry sends 7 reports (begin, five 40-byte data reports of the 200
// bytes, end) and the direct second sends its one before the abort.
INSTANTIATE_TEST_SUITE_P(
    Phases, AbortTest,
    testing::Values(AbortCase{"directTransfer", 0, 2, 2, 0, true}, AbortCase{"framedTransfer", 2, 3, 4, 0, true},
                    AbortCase{"bootloaderWait", 1, 4, 1, 0, true}, AbortCase{"bootloaderTransfer", 1, 12, 1, 2, true},
                    AbortCase{"finalWait", 2, 5 + 1 + 7, 7, 0, false}),
    [](const testing::TestParamInfo<AbortCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace transfer
