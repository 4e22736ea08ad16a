// Runs a program to completion and collects what it printed.
#pragma once

#include <string>
#include <vector>

namespace quorvane::testing {

struct ChildResult {
  // The exit status, or 128 + the signal number when a signal ended it
  // (POSIX); the process's exit code (Windows).
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Standard output and error are read as text: on Windows a line ends in
// "\n" as the program wrote it, not in the C runtime's "\r\n".
ChildResult run_child(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace quorvane::testing
