// Test helpers for tests that drive programs through the shell (tmux
// sessions standing in for a user at a terminal).
#ifndef PLATFORM_TESTING_SHELL_H_
#define PLATFORM_TESTING_SHELL_H_

#include <cstdio>
#include <string>

namespace platform {

// Runs `command` with /bin/sh and returns what it wrote to its standard
// output; empty when it could not be started.
inline std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Whether tmux is installed.
inline bool HaveTmux() {
  return Shell("command -v tmux").find("tmux") != std::string::npos;
}

}  // namespace platform

#endif  // PLATFORM_TESTING_SHELL_H_
