/*
 * Reads the corrupt-image variable, finds the catalog model whose IDs it names, and replaces that
 * model's served image with a copy whose middle byte is inverted; empty images are skipped, so the
 * middle index always exists.
 */
#include "demo/Faults.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace demo {

bool applyFaultFromEnvironment(const sim::Rig& rig, sim::FirmwareService& service) {
  const char* value = std::getenv(kCorruptImageVariable);
  if (value == nullptr || *value == '\0') return true;
  unsigned vendorId = 0;
  unsigned productId = 0;
  char end = 0;
  // Only exactly two fields count: "1DD2:0020" gives 2, while "1DD2:00201" also fills end and
  // gives 3, so it is rejected.
  const bool parsed = std::sscanf(value, "%4x:%4x%c", &vendorId, &productId, &end) == 2;
  for (const sim::CatalogEntry& entry : rig.catalog()) {
    if (!parsed || entry.vendorId != vendorId || entry.productId != productId || entry.release.image.empty()) continue;
    std::vector<std::uint8_t> image = entry.release.image;
    image[image.size() / 2] ^= 0xFF;
    service.serveImage(entry.vendorId, entry.productId, std::move(image));
    return true;
  }
  std::fprintf(stderr, "%s=%s names no model with an image (VVVV:PPPP in hex)\n", kCorruptImageVariable,
               value);
  return false;
}

}  // namespace demo
