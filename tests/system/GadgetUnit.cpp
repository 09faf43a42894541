/*
 * Converts the device program's options to and from its command line, builds and splits the lines
 * of reports.log, and writes and reads the status file. toArguments and parseArguments mirror each
 * other except for the offer image: toArguments names it by path (offerImageFile), and
 * parseArguments reads the bytes back from that file, so the file must exist before parsing. A
 * report log line holds the data as unbroken lowercase hex, optionally followed by kRefusedMark
 * and a reason; payloadOf, refusalOf and withoutRefusal split a line at those marks. formatStatus
 * writes key=value lines, which parseStatus reads in any order.
 */
#include "GadgetUnit.h"

#include <charconv>
#include <cstdio>
#include <sstream>

#include "Sysfs.h"

namespace systemtest {
namespace {

using Role = sim::FirmwareModel::Role;

// Lowercase only, so every hex string written here is lowercase; hexDigit still reads both cases.
constexpr char kHex[] = "0123456789abcdef";

// Two characters per byte, high nibble first: {0x1D, 0x02} gives "1d02".
std::string hexBytes(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 0x0F]);
  }
  return text;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Odd length or any non-hex character gives nullopt; empty text gives an empty vector, not
// nullopt.
std::optional<std::vector<std::uint8_t>> parseHexBytes(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hexDigit(text[i]);
    const int low = hexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

template <class T>
std::optional<T> parseNumber(std::string_view text, int base = 10) {
  T value{};
  // Any trailing character, empty text or overflow gives nullopt: "12ab" in base 10 stops at 'a'.
  // Base 16 takes no "0x" prefix, and unsigned types take no minus sign.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::string hex16(std::uint16_t value) {
  char text[8];
  // Always four zero-padded digits for a 16-bit value, e.g. 0x0104 gives "0104", so the 8-byte
  // buffer is enough.
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value));
  return text;
}

// Between a report log line's data and the reason of a refusal; the data's hex has no space.
constexpr std::string_view kRefusedMark = " refused: ";

std::string_view withoutEnd(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Any role other than Application prints as bootloader.
const char* roleName(Role role) { return role == Role::Application ? "application" : "bootloader"; }

std::optional<Role> parseRole(std::string_view text) {
  if (text == "application") return Role::Application;
  if (text == "bootloader") return Role::Bootloader;
  return std::nullopt;
}

}  // namespace

std::filesystem::path offerImageFile(const std::filesystem::path& stateDir) { return stateDir / "offer.bin"; }

std::vector<std::string> toArguments(const DeviceProgramOptions& o) {
  std::vector<std::string> args = {
      "--ep0=" + o.ep0.string(),
      "--gadget=" + o.gadgetDir.string(),
      "--udc=" + o.udc,
      "--state=" + o.stateDir.string(),
      "--ready-fd=" + std::to_string(o.readyFd),
      "--vid=" + hex16(o.identity.vendorId),
      "--pid=" + hex16(o.identity.productId),
      "--bcd=" + hex16(o.identity.bcdDevice),
      "--product=" + o.identity.product,
      "--serial=" + o.identity.serial,
      "--signature=" + hexBytes(o.signature),
  };
  // The offer arguments appear only with an offer; the image file is not written here, only named.
  if (o.offer) {
    args.push_back("--offer-version=" + std::to_string(o.offer->version));
    args.push_back("--offer-mode=" + std::to_string(o.offer->transferMode));
    // "vvvv:pppp", nine characters, the form parseArguments checks.
    args.push_back("--offer-boot=" + hex16(o.offer->bootVendorId) + ":" + hex16(o.offer->bootProductId));
    args.push_back("--offer-image=" + offerImageFile(o.stateDir).string());
  }
  return args;
}

// Each argument must be --key=value; only the first '=' splits, so a value may contain '='. A
// repeated key keeps its last value, and the first bad argument ends parsing with `error` naming
// it.
std::optional<DeviceProgramOptions> parseArguments(std::span<char* const> args, std::string& error) {
  DeviceProgramOptions o;
  sim::Release offer;
  bool hasOffer = false;
  const auto bad = [&](std::string_view arg) {
    error = "bad argument: " + std::string(arg);
    return std::nullopt;
  };
  for (const char* raw : args) {
    const std::string_view arg = raw;
    const std::size_t equals = arg.find('=');
    if (!arg.starts_with("--") || equals == std::string_view::npos) return bad(arg);
    const std::string_view key = arg.substr(2, equals - 2);
    const std::string_view value = arg.substr(equals + 1);
    const auto id = [&](std::uint16_t& out) {
      // Exactly four hex digits, as hex16 writes them: "1dd2" passes, "1d2" fails.
      const auto parsed = value.size() == 4 ? parseNumber<std::uint16_t>(value, 16) : std::nullopt;
      if (parsed) out = *parsed;
      return parsed.has_value();
    };
    bool good = true;
    if (key == "ep0") o.ep0 = value;
    else if (key == "gadget") o.gadgetDir = value;
    else if (key == "udc") o.udc = value;
    else if (key == "state") o.stateDir = value;
    else if (key == "ready-fd") good = (o.readyFd = parseNumber<int>(value).value_or(-1)) >= 0;
    else if (key == "vid") good = id(o.identity.vendorId);
    else if (key == "pid") good = id(o.identity.productId);
    else if (key == "bcd") good = id(o.identity.bcdDevice);
    else if (key == "product") o.identity.product = value;
    else if (key == "serial") o.identity.serial = value;
    else if (key == "signature") {
      const auto bytes = parseHexBytes(value);
      // The hex must hold exactly as many bytes as o.signature has.
      good = bytes && bytes->size() == o.signature.size();
      if (good) std::copy(bytes->begin(), bytes->end(), o.signature.begin());
    } else if (key == "offer-version") {
      hasOffer = true;
      // Only offer-version marks an offer as present, so the other offer-* keys alone give no
      // offer; version 0 is refused.
      good = (offer.version = parseNumber<std::uint32_t>(value).value_or(0)) != 0;
    } else if (key == "offer-mode") {
      const auto mode = parseNumber<std::uint32_t>(value);
      good = mode.has_value();
      offer.transferMode = mode.value_or(0);
    } else if (key == "offer-boot") {
      // For "1dd2:1001", value[4] is the colon and substr(5) is "1001".
      good = value.size() == 9 && value[4] == ':';
      if (good) {
        const auto vendor = parseNumber<std::uint16_t>(value.substr(0, 4), 16);
        const auto product = parseNumber<std::uint16_t>(value.substr(5), 16);
        good = vendor && product;
        offer.bootVendorId = vendor.value_or(0);
        offer.bootProductId = product.value_or(0);
      }
    } else if (key == "offer-image") {
      // The image is read during parsing; a missing or unreadable file fails this argument.
      const std::optional<std::string> bytes = readFile(std::string(value));
      good = bytes.has_value();
      if (bytes) offer.image.assign(bytes->begin(), bytes->end());
    } else {
      good = false;
    }
    if (!good) return bad(arg);
  }
  // The other options may be absent and keep their defaults.
  if (o.ep0.empty() || o.gadgetDir.empty() || o.udc.empty() || o.stateDir.empty()) {
    error = "--ep0, --gadget, --udc and --state are needed";
    return std::nullopt;
  }
  if (hasOffer) o.offer = std::move(offer);
  return o;
}

std::string reportLogLine(Role role, std::uint16_t wValue, std::uint16_t wIndex, std::span<const std::uint8_t> data,
                          std::string_view refusal) {
  char head[96];
  // Example: Application, wValue 0x0300, wIndex 0, data {0x01, 0xab} gives "application SET_REPORT
  // wValue=0x0300 wIndex=0x0000 length=2 data=01ab".
  std::snprintf(head, sizeof head, "%s SET_REPORT wValue=0x%04x wIndex=0x%04x length=%zu data=", roleName(role),
                static_cast<unsigned>(wValue), static_cast<unsigned>(wIndex), data.size());
  std::string line = head + hexBytes(data);
  if (!refusal.empty()) line += std::string(kRefusedMark) + std::string(refusal);
  return line + "\n";
}

std::vector<std::uint8_t> payloadOf(std::string_view line) {
  const std::size_t start = line.find("data=");
  if (start == std::string_view::npos) return {};
  std::string_view hex = withoutEnd(line.substr(start + 5));
  // The hex ends at the first space, where kRefusedMark begins, or at the line end. Malformed hex
  // gives an empty payload.
  hex = hex.substr(0, hex.find(' '));
  return parseHexBytes(hex).value_or(std::vector<std::uint8_t>{});
}

std::string refusalOf(std::string_view line) {
  const std::size_t mark = line.find(kRefusedMark);
  if (mark == std::string_view::npos) return {};
  // The reason without the line ending.
  return std::string(withoutEnd(line.substr(mark + kRefusedMark.size())));
}

std::string withoutRefusal(std::string_view line) {
  const std::size_t mark = line.find(kRefusedMark);
  if (mark == std::string_view::npos) return std::string(line);
  // The newline is put back, so the result equals reportLogLine's output for the same report with
  // no refusal. A line without the mark comes back unchanged.
  return std::string(line.substr(0, mark)) + "\n";
}

std::string formatStatus(const DeviceStatus& s) {
  std::ostringstream out;
  out << "role=" << roleName(s.role) << "\n"
      << "vid=" << hex16(s.identity.vendorId) << "\n"
      << "pid=" << hex16(s.identity.productId) << "\n"
      << "bcd=" << hex16(s.identity.bcdDevice) << "\n"
      << "product=" << s.identity.product << "\n"
      << "serial=" << s.identity.serial << "\n"
      << "binds=" << s.binds << "\n"
      << "reports=" << s.reports << "\n"
      << "refused=" << s.refused << "\n"
      << "transfers-ended=" << s.transfersEnded << "\n"
      << "transfers-accepted=" << s.transfersAccepted << "\n";
  // One line per transfer, in order, with fields reports,firstNs,lastNs,medianGapNs.
  for (const TransferTiming& t : s.transfers)
    out << "transfer=" << t.reports << "," << t.firstNs << "," << t.lastNs << "," << t.medianGapNs << "\n";
  return out.str();
}

// Unknown keys are skipped, but a line without '=' fails the whole parse, including a blank line
// in the middle. Empty text fails because it has no role.
std::optional<DeviceStatus> parseStatus(std::string_view text) {
  DeviceStatus s;
  bool sawRole = false;
  while (!text.empty()) {
    // The last line may lack a newline; npos is clamped to the text's size.
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    const auto id = [&](std::uint16_t& out) {
      // Any digit count whose value fits in 16 bits, unlike the arguments' fixed four digits.
      const auto parsed = parseNumber<std::uint16_t>(value, 16);
      out = parsed.value_or(0);
      return parsed.has_value();
    };
    const auto count = [&](std::uint32_t& out) {
      const auto parsed = parseNumber<std::uint32_t>(value);
      out = parsed.value_or(0);
      return parsed.has_value();
    };
    bool good = true;
    if (key == "role") {
      const auto role = parseRole(value);
      // Only a valid role counts as seen; an unknown role fails the whole parse.
      good = sawRole = role.has_value();
      s.role = role.value_or(Role::Application);
    } else if (key == "vid") good = id(s.identity.vendorId);
    else if (key == "pid") good = id(s.identity.productId);
    else if (key == "bcd") good = id(s.identity.bcdDevice);
    else if (key == "product") s.identity.product = value;
    else if (key == "serial") s.identity.serial = value;
    else if (key == "binds") good = count(s.binds);
    else if (key == "reports") good = count(s.reports);
    else if (key == "refused") good = count(s.refused);
    else if (key == "transfers-ended") good = count(s.transfersEnded);
    else if (key == "transfers-accepted") good = count(s.transfersAccepted);
    else if (key == "transfer") {
      TransferTiming t;
      std::string_view rest = value;
      std::int64_t fields[4] = {};
      for (std::int64_t& field : fields) {
        // A missing field is parsed from empty text and fails; text after the fourth field is
        // ignored.
        const std::size_t comma = std::min(rest.find(','), rest.size());
        const auto parsed = parseNumber<std::int64_t>(rest.substr(0, comma));
        good = good && parsed.has_value();
        field = parsed.value_or(0);
        rest.remove_prefix(std::min(comma + 1, rest.size()));
      }
      t.reports = static_cast<std::uint32_t>(fields[0]);
      t.firstNs = fields[1];
      t.lastNs = fields[2];
      t.medianGapNs = fields[3];
      s.transfers.push_back(t);
    }
    if (!good) return std::nullopt;
  }
  // Without a role line, the other keys alone are not a status.
  if (!sawRole) return std::nullopt;
  return s;
}

}  // namespace systemtest
