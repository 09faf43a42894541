// The local firmware service publishes, in every firmware query's reply, the SHA-256 of the image
// it serves, so that a program that checks digests can be tested against it.
#include <gtest/gtest.h>

#include <httplib.h>

#include <cstdio>
#include <string>

#include "Sha256Hex.h"
#include "sim/FirmwareService.h"
#include "sim/Rig.h"

namespace sim {
namespace {

TEST(FirmwareService, PublishesTheDigestOfEveryImage) {
  const Rig rig = demoRig();
  FirmwareService service(rig.catalog());
  // "http://127.0.0.1:PORT/scripts/firmware.php": the client takes the scheme, host and port.
  const std::string baseUrl = service.baseUrl();
  const std::size_t pathStart = baseUrl.find('/', baseUrl.find("://") + 3);
  httplib::Client client(baseUrl.substr(0, pathStart));
  int images = 0;
  for (const CatalogEntry& entry : rig.catalog()) {
    if (entry.release.image.empty()) continue;
    ++images;
    char query[40];
    std::snprintf(query, sizeof query, "?vid=%04x&pid=%04x&req=2", static_cast<unsigned>(entry.vendorId),
                  static_cast<unsigned>(entry.productId));
    SCOPED_TRACE(query);
    const httplib::Result reply = client.Get(baseUrl.substr(pathStart) + query);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    // The program reads at most 999 bytes of a reply: the digest must come within them.
    EXPECT_LE(reply->body.size(), 999U) << reply->body;
    const std::string bytes(entry.release.image.begin(), entry.release.image.end());
    EXPECT_TRUE(reply->body.ends_with(service.imageUrl(entry.vendorId, entry.productId) + ",sha256=" +
                                      testsupport::sha256Hex(bytes)))
        << reply->body;
  }
  EXPECT_EQ(images, 3);
}

}  // namespace
}  // namespace sim
