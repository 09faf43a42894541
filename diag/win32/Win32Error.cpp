#include "diag/win32/Win32Error.h"

#include <windows.h>

#include <string>

namespace diag {

namespace {

// The message of `code` from `module`'s table, or the system's when `module` is null; empty when
// there is none.
std::string messageOf(DWORD code, HMODULE module) {
  const DWORD source = module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
  char* text = nullptr;
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | source, module, code,
                     MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string message;
  if (length != 0 && text != nullptr) message.assign(text, length);
  if (text != nullptr) LocalFree(text);
  return message;
}

}  // namespace

OsError win32Error(std::uint32_t code, const wchar_t* moduleName) {
  std::string message;
  if (moduleName != nullptr) {
    if (const HMODULE module = GetModuleHandleW(moduleName)) message = messageOf(code, module);
  }
  if (message.empty()) message = messageOf(code, nullptr);
  return OsError::fromWin32(code, std::move(message));
}

}  // namespace diag
