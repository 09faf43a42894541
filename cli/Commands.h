#pragma once

#include <string>
#include <vector>

#include "cli/CommandLine.h"

namespace cli {

// The commands, once their command line has been read.

struct ListOptions {
  bool json = false;
};
int runList(const ListOptions& options, const CliEnvironment& environment);

struct UpdateOptions {
  std::vector<std::string> serials;  // empty: every pre-selected device
};
int runUpdate(const UpdateOptions& options, const CliEnvironment& environment);

struct DiagnoseOptions {
  bool printUdevRule = false;
};
int runDiagnose(const DiagnoseOptions& options, const CliEnvironment& environment);

}  // namespace cli
