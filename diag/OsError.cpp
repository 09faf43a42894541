#include "diag/OsError.h"

#include <cerrno>
#include <system_error>
#include <utility>

namespace diag {

namespace {

// Windows ends its messages with a full stop and CR LF; a message here is a clause that others
// go on from.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  return text;
}

}  // namespace

OsError OsError::fromErrno(int code) {
  return OsError(Kind::Errno, code, trimmed(std::generic_category().message(code)));
}

OsError OsError::fromWin32(std::uint32_t code, std::string message) {
  return OsError(Kind::Win32, code, trimmed(std::move(message)));
}

std::string OsError::describe() const {
  const std::string number = (m_kind == Kind::Errno ? "errno " : "Win32 error ") + std::to_string(m_code);
  if (m_message.empty()) return number;
  return m_message + " (" + number + ")";
}

bool OsError::accessDenied() const noexcept {
  if (m_kind == Kind::Win32) return m_code == kWin32AccessDenied;
  return m_code == EACCES || m_code == EPERM;
}

}  // namespace diag
