#pragma once

#include <cstdint>

#include "diag/OsError.h"

namespace diag {

// A Windows system error code with the system's message for it, taken where the error happened
// (call it with GetLastError() before any other call can change it). `moduleName`, when given,
// names a loaded module whose own message table is searched first: WinHTTP's codes (12xxx)
// have their messages in winhttp.dll, not in the system's table.
OsError win32Error(std::uint32_t code, const wchar_t* moduleName = nullptr);

}  // namespace diag
