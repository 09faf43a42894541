// A whole scan: scripted devices, one status query each to a real HTTP service on 127.0.0.1.
// Shows what each query costs once the connection is reused.
#include <benchmark/benchmark.h>

#include <httplib.h>

#include "TestService.h"
#include "discovery/Scan.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeControls.h"
#include "fakes/FakeHidSystem.h"
#include "service/curl/CurlFetch.h"

namespace {

// Scans range(0) scripted devices, each answered by one status query over loopback.
void BM_ScanOverLoopback(benchmark::State& state) {
  testsupport::TestService service;
  // Every firmware query gets the same short reply.
  service.serveText(testsupport::TestService::kFirmwarePath, "105,0,");
  // One fetcher serves all iterations, so after the first query the connection can be reused.
  service::CurlFetch fetch;
  fakes::FakeHidSystem hid;
  fakes::FakeClock clock;
  for (int i = 0; i < state.range(0); ++i) {
    fakes::FakeDeviceSetup setup;
    // The index makes each device path distinct, so each device is a separate entry.
    setup.path = "/dev/hidraw" + std::to_string(i) + "#VID_1DD2&PID_1234#0003:1DD2:1234.0001";
    setup.attributes = {0x1DD2, 0x1234, 0x0104};
    setup.product = u"Demo Unit";
    setup.serial = u"000123";
    hid.plug(setup);
  }
  discovery::DeviceTable table;
  fakes::FakeListBox list;
  for (auto _ : state) {
    // The same table and list are passed to every scan.
    benchmark::DoNotOptimize(discovery::ScanDevices({hid, fetch, clock, service.baseUrl()}, hid::GetHidGuid(), table, list));
  }
  // Queries per second: iterations times devices, divided by the run's wall time because
  // UseRealTime is set. 100 iterations of 8 devices in 2 s give 400 queries/s.
  state.counters["queries/s"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScanOverLoopback)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
