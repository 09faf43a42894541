// quorvel-cli list: the window's first scan, printed.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

#include "cli/Commands.h"
#include "cli/ListedFacts.h"
#include "cli/Session.h"
#include "service/FirmwareQuery.h"

namespace cli {

namespace {

QString latin1(const std::string& text) { return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())); }

QString hex4(std::uint16_t id) { return QString::asprintf("%04x", static_cast<unsigned>(id)); }

// The SHA-256 that the service names for the image an update of `device` would flash, as
// lower-case hex; null when the entry offers no update (no firmware query is sent for it) or the
// reply names no usable digest. Only the JSON form asks: the plain list sends the window's
// requests and nothing more.
QJsonValue imageSha256(const discovery::ListedDevice& device, const CliEnvironment& environment) {
  if (!offersUpdate(device)) return QJsonValue(QJsonValue::Null);
  const service::FirmwareDescriptor descriptor =
      service::QueryFirmwareDescriptor(environment.fetch, environment.serviceBaseUrl, device.attributes.vendorId,
                                       device.attributes.productId)
          .descriptor;
  if (descriptor.imageDigest.field != service::ImageDigest::Field::Present) return QJsonValue(QJsonValue::Null);
  const auto& digest = descriptor.imageDigest.sha256;
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(digest.data()), static_cast<qsizetype>(digest.size())).toHex());
}

// One entry as the README documents it. The fields come from the scan, which asks the service
// the status query alone, but for the image's digest, which only the firmware query tells.
QJsonObject entryObject(const std::string& text, bool preselected, const discovery::ListedDevice& device,
                        const CliEnvironment& environment) {
  QJsonObject entry;
  entry[QStringLiteral("text")] = latin1(text);
  entry[QStringLiteral("path")] = latin1(device.devicePath);
  entry[QStringLiteral("vendor_id")] = hex4(device.attributes.vendorId);
  entry[QStringLiteral("product_id")] = hex4(device.attributes.productId);
  entry[QStringLiteral("product")] = latin1(device.strings.product);
  entry[QStringLiteral("serial")] = latin1(device.strings.serial);
  entry[QStringLiteral("installed_version")] = latin1(discovery::versionNumberText(device.attributes.versionNumber));
  // The service states no version (0) for a device it has no firmware for. A number the window
  // takes as negative (never an update) is shown as the service sent it.
  const std::uint32_t latest = device.reply.latestVersion;
  entry[QStringLiteral("latest_version")] =
      latest == 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(latin1(discovery::hundredthsText(latest)));
  entry[QStringLiteral("status")] = QString::fromLatin1(statusName(device));
  entry[QStringLiteral("selectable")] = device.listing.selectable;
  entry[QStringLiteral("preselected")] = preselected;
  entry[QStringLiteral("image_sha256")] = imageSha256(device, environment);
  return entry;
}

}  // namespace

int runList(const ListOptions& options, const CliEnvironment& environment) {
  ConsolePump pump;  // list never pumps: a scan handles no events
  Session session(environment, pump);
  session.controller().ScanDevices();
  const ui::SortedListBox& list = session.list();

  if (options.json) {
    QJsonArray entries;
    for (int i = 0; i < list.GetCount(); ++i) {
      if (const discovery::ListedDevice* device = session.listedAt(i))
        entries.append(entryObject(list.GetText(i), list.GetSel(i) > 0, *device, environment));
    }
    std::fputs(QJsonDocument(entries).toJson(QJsonDocument::Indented).constData(), environment.console.out);
    return kExitOk;
  }

  for (int i = 0; i < list.GetCount(); ++i)
    std::fprintf(environment.console.out, "%s%s\n", list.GetSel(i) > 0 ? "[x] " : "[ ] ", list.GetText(i).c_str());
  if (list.GetCount() == 0) std::fputs("No device of the family is attached.\n", environment.console.err);
  return kExitOk;
}

}  // namespace cli
