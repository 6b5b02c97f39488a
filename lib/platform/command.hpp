#pragma once
// Shell commands as child processes: "/bin/sh -c TEXT", spawned and waited for on the calling
// thread. Standard error is always inherited; standard output is inherited or captured.
//
// Every command has a time limit (command_time_limit): past it the child and everything it started
// (its own process group) are killed, and the result has no status but says so. The child starts
// with SIGPIPE at its default action, whatever this process does with it.
//
// The child inherits this process's environment plus the command's own variables, with the folder
// holding the osascript stand-in first on PATH, so that scripts reach the stand-in. That folder is
// $HITHERLANE_OSASCRIPT_DIR when set, else the running executable's folder when it holds
// `osascript` (installed programs sit together), else the folder the build puts programs in.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace platform {

inline constexpr const char* osascript_dir_variable = "HITHERLANE_OSASCRIPT_DIR";
inline constexpr const char* default_shell = "/bin/sh";
// Milliseconds, from 1 to one hour; any other value leaves the default. For tests whose stand-ins
// hang, so that they need not wait the default out.
inline constexpr const char* command_time_limit_variable = "HITHERLANE_COMMAND_TIME_LIMIT_MS";
// Longer than any real osascript run, launching the browser included.
inline constexpr std::chrono::milliseconds default_command_time_limit{10000};

enum class Output { inherit, capture };

// Variables added to the inherited environment, replacing those of the same name.
using Environment = std::map<std::string, std::string>;

struct CommandResult {
  // The exit status, or 128 + the signal number when a signal ended the child (as shells report
  // it); empty when the command could not be run at all or its status could not be had.
  std::optional<int> status;
  std::string output;      // standard output, when captured
  std::string failure;     // why there is no status
  bool timed_out = false;  // the time limit ended it; failure says "it did not end within 10 s"

  bool ran() const { return status.has_value(); }
};

// $HITHERLANE_COMMAND_TIME_LIMIT_MS when it is valid, else default_command_time_limit.
std::chrono::milliseconds command_time_limit();

CommandResult run_command(const std::string& text, Output output = Output::inherit, const Environment& environment = {},
                          const std::string& shell = default_shell);

std::filesystem::path osascript_directory();

}  // namespace platform
