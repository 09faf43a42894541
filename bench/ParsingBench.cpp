// Parsers of outside input: the service's replies and a device's report descriptor.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "hid/ReportDescriptor.h"
#include "service/FirmwareQuery.h"
#include "service/StatusQuery.h"

namespace {

// A status reply of 296 characters: two short comma-separated fields, then a 290-character tail.
// This measures the parser over a long last field.
void BM_ParseStatusReply(benchmark::State& state) {
  const std::string reply = "105,1," + std::string(290, 'L');
  for (auto _ : state) benchmark::DoNotOptimize(service::parseStatusReply(reply));
}
BENCHMARK(BM_ParseStatusReply);

// A descriptor line of comma-separated fields that ends in CRLF. Its URL is lengthened by 400
// characters.
void BM_ParseFirmwareDescriptor(benchmark::State& state) {
  const std::string reply = "1,7634,4097,65536,http://firmware.example/images/" + std::string(400, 'u') + ".bin\r\n";
  for (auto _ : state) benchmark::DoNotOptimize(service::ParseFirmwareDescriptor(reply));
}
BENCHMARK(BM_ParseFirmwareDescriptor);

// A vendor-page descriptor with `reports` numbered feature reports of 48 bytes each.
std::vector<std::uint8_t> descriptorWithFeatureReports(int reports) {
  std::vector<std::uint8_t> d = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08};
  // The report id is cast to one byte, so counts above 255 would wrap. That is why the largest
  // argument is 255.
  for (int id = 1; id <= reports; ++id) {
    const std::uint8_t item[] = {0x85, static_cast<std::uint8_t>(id), 0x95, 0x30, 0x09, 0x01, 0xB1, 0x02};
    d.insert(d.end(), std::begin(item), std::end(item));
  }
  d.push_back(0xC0);
  return d;
}

// Each report adds 8 bytes to the descriptor, which is 15 bytes plus 8 per report. 32 reports give
// 271 bytes, so the byte rate compares descriptors of different sizes.
void BM_FeatureReportByteLength(benchmark::State& state) {
  const std::vector<std::uint8_t> descriptor = descriptorWithFeatureReports(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(hid::featureReportByteLength(descriptor));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(descriptor.size()));
}
// 255 is the largest report id that fits in one byte.
BENCHMARK(BM_FeatureReportByteLength)->Arg(1)->Arg(32)->Arg(255);

}  // namespace
