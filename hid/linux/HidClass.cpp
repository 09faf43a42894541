/*
 * Names the hidraw subsystem as the Linux HID device class.
 */
#include "hid/HidSystem.h"

namespace hid {

HidClassGuid GetHidGuid() { return HidClassGuid{"hidraw"}; }

}  // namespace hid
