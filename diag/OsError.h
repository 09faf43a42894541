#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace diag {

// An error the operating system reported for one of its calls: an errno value, or a Windows
// system error code (GetLastError). It carries the platform's own words for it when the platform
// layer captured them where the error happened, so that every layer and front end says it the
// same way without asking the platform again.
class OsError {
 public:
  enum class Kind : std::uint8_t { Errno, Win32 };

  // ERROR_ACCESS_DENIED of the Windows system error codes.
  static constexpr std::uint32_t kWin32AccessDenied = 5;

  OsError() = default;  // errno 0: no error

  // An errno value, in the C library's words (its generic category).
  static OsError fromErrno(int code);
  // A Windows system error code and the message the system has for it (empty when it has
  // none); a trailing full stop and line end are dropped.
  static OsError fromWin32(std::uint32_t code, std::string message);

  Kind kind() const noexcept { return m_kind; }
  // The errno value, or the Windows code read as unsigned 32 bits.
  std::int64_t code() const noexcept { return m_code; }
  const std::string& message() const noexcept { return m_message; }

  // The platform's words, then the number, for a person and for a search:
  // "Permission denied (errno 13)", "Access is denied (Win32 error 5)"; the number alone when
  // there are no words.
  std::string describe() const;

  // The user may not open what was asked: EACCES or EPERM, ERROR_ACCESS_DENIED. The fix is a
  // right granted to the user (on Linux, the udev rule), not another attempt.
  bool accessDenied() const noexcept;

  friend bool operator==(const OsError&, const OsError&) = default;

 private:
  OsError(Kind kind, std::int64_t code, std::string message)
      : m_kind(kind), m_code(code), m_message(std::move(message)) {}

  Kind m_kind = Kind::Errno;
  std::int64_t m_code = 0;
  std::string m_message;
};

}  // namespace diag
