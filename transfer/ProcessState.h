#pragma once

#include "discovery/Arrival.h"
#include "discovery/DeviceTable.h"
#include "discovery/ProcessFlags.h"
#include "hid/HidSystem.h"
#include "transfer/ReportBuffer.h"

namespace transfer {

// The process-wide state of a program run, touched only on the GUI thread, made of parts that
// each keep their own rule. One instance per run; each test makes a fresh one.
struct ProcessState {
  discovery::ProcessFlags flags;      // abortRequested, rescanEnabled
  discovery::AwaitedArrival arrival;  // arrivalPattern, arrivalSeen, arrivedPath
  discovery::DeviceTable deviceTable;
  ReportBuffer reportBuffer;
  hid::HidClassGuid hidClassGuid;  // fetched once when the window initialises
};

}  // namespace transfer
