#pragma once

namespace discovery {

// The two flags the window's handlers share, touched only on the GUI thread.
struct ProcessFlags {
  // Set by the close request and never cleared: a running update returns at its next check.
  bool abortRequested = false;
  // Device changes cause a rescan. Off while the update procedure runs, so that neither the
  // list nor the device table changes under it.
  bool rescanEnabled = false;
};

}  // namespace discovery
