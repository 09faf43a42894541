// An operating system's error as every layer and front end says it: the platform's words, then
// the kind and number; and which errors mean that the user lacks the right.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "diag/OsError.h"

namespace {

using diag::OsError;

TEST(OsError, IsSaidOnceTheSameWayForEachKind) {
  const struct {
    const char* name;
    OsError error;
    std::string described;
    bool accessDenied;
  } cases[] = {
      {"EACCES", OsError::fromErrno(EACCES), "Permission denied (errno 13)", true},
      {"EPERM", OsError::fromErrno(EPERM), "Operation not permitted (errno 1)", true},
      {"ENOENT", OsError::fromErrno(ENOENT), "No such file or directory (errno 2)", false},
      // Windows' own message ends with a full stop and a line end: the clause goes on after it.
      {"access denied", OsError::fromWin32(5, "Access is denied.\r\n"), "Access is denied (Win32 error 5)", true},
      {"a device not connected", OsError::fromWin32(1167, "The device is not connected.\r\n"),
       "The device is not connected (Win32 error 1167)", false},
      // A code the system has no words for (WinHTTP's, asked of the wrong table) keeps its number.
      {"no message", OsError::fromWin32(12029, ""), "Win32 error 12029", false},
      {"errno 13 is not Win32 error 13", OsError::fromWin32(13, "The data is invalid."), "The data is invalid (Win32 error 13)",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.describe(), c.described);
    EXPECT_EQ(c.error.accessDenied(), c.accessDenied);
  }
  EXPECT_NE(OsError::fromErrno(5), OsError::fromWin32(5, "Access is denied.")) << "the kind tells the codes apart";
}

}  // namespace
