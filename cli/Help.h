#pragma once

#include <string>

namespace cli {

// The program's help: the commands, each command's options, the exit statuses. help2man makes
// the manual page from it at build time, so it is written in the form help2man reads.
const char* programHelp();
// One command's help; null for a name that is not a command.
const char* commandHelp(const std::string& command);
// "quorvel-cli 1.2.0.0" and the maker's notice.
std::string versionText();

}  // namespace cli
