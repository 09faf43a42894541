// Any bytes as a reply of the firmware service: the status reply and the firmware descriptor are
// read within their limits (a label of at most 299 characters, a URL of at most 499, neither
// holding a comma), and the image digest field only where it belongs and exactly as written.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "service/FirmwareQuery.h"
#include "service/ImageDigest.h"
#include "service/ReplyScan.h"
#include "service/StatusQuery.h"

namespace {

using Field = service::ImageDigest::Field;

std::string lowered(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

std::string hexOf(const service::Sha256& bytes) {
  std::string hex;
  for (const std::uint8_t byte : bytes) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(byte));
    hex += pair;
  }
  return hex;
}

bool sameFiveFields(service::FirmwareDescriptor a, service::FirmwareDescriptor b) {
  a.imageDigest = b.imageDigest = {};
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);

  const service::StatusReply status = service::parseStatusReply(reply);
  if (status.label.size() > service::kMaxLabelLength) std::abort();
  if (status.label.find(',') != std::string::npos) std::abort();

  const service::FirmwareDescriptor descriptor = service::ParseFirmwareDescriptor(reply);
  if (descriptor.imageUrl.size() > service::kMaxImageUrlLength) std::abort();
  if (descriptor.imageUrl.find(',') != std::string::npos) std::abort();
  if (descriptor.imageSize != 0 && reply.find(',') == std::string::npos)
    std::abort();  // an image size needs the three fields before it

  // The digest field after the URL: read only after a URL and only from a field that names it;
  // its bytes are the 64 digits that follow the name, in either case; without it, all zero.
  const service::ImageDigest& digest = descriptor.imageDigest;
  if (digest.field != Field::Absent && (descriptor.imageUrl.empty() || reply.find("sha256=") == std::string::npos))
    std::abort();
  if (digest.field != Field::Present && digest.sha256 != service::Sha256{}) std::abort();
  if (digest.field == Field::Present && lowered(reply).find("sha256=" + hexOf(digest.sha256)) == std::string::npos)
    std::abort();
  // Whatever follows the URL's comma leaves the five fields alone.
  if (!descriptor.imageUrl.empty()) {
    const std::string extended = reply + ",sha256=" + std::string(64, '0');
    if (!sameFiveFields(service::ParseFirmwareDescriptor(extended), descriptor)) std::abort();
  }
  // The same bytes as the text after the URL's comma: the field is Absent exactly when the text
  // does not begin with its name, and a digest is ended by the end, a comma or white space.
  const service::ImageDigest alone = service::parseImageDigest(reply);
  if ((alone.field == Field::Absent) != !reply.starts_with("sha256=")) std::abort();
  if (alone.field == Field::Present && reply.size() > 71 && reply[71] != ',' && !service::isScanSpace(reply[71]))
    std::abort();

  return 0;
}
