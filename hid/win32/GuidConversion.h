/*
 * Converts between the platform's GUID and the program's Guid in both directions by copying data1
 * to data3 and the data4 bytes across, with no byte reordering.
 */
#pragma once

#include <windows.h>

#include <algorithm>

#include "hid/HidSystem.h"

namespace hid {

// Between the platform's GUID and ours, field by field.
inline GUID toWindowsGuid(const Guid& guid) {
  GUID out{};
  out.Data1 = guid.data1;
  out.Data2 = guid.data2;
  out.Data3 = guid.data3;
  std::copy(guid.data4.begin(), guid.data4.end(), out.Data4);
  return out;
}

inline Guid fromWindowsGuid(const GUID& guid) {
  Guid out;
  out.data1 = guid.Data1;
  out.data2 = guid.Data2;
  out.data3 = guid.Data3;
  std::copy(std::begin(guid.Data4), std::end(guid.Data4), out.data4.begin());
  return out;
}

}  // namespace hid
