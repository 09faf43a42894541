#pragma once

// The measurements behind the benchmark table. Each runs in a child process of its own (so
// that peak memory, start-up and CPU time are those of one run) and prints its figures as
// "key=value" lines on stdout for the driver.

#include <string>
#include <vector>

namespace floors {

// `args` are the child's arguments after "child"; returns the process's exit status.
int runChild(const std::vector<std::string>& args);

}  // namespace floors
