// The entry point: checks the command line, starts the system in its start-up order, delivers the
// URLs (given, or read from standard input) one at a time, then quits the application.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "app/module_order.hpp"
#include "platform/application.hpp"
#include "platform/platform.hpp"
#include "platform/task_environment.hpp"
#include "runtime/class.hpp"
#include "runtime/startup.hpp"
#include "tessarine/core/logging.hpp"

namespace {

constexpr const char* reading_hint = ": reading URLs from standard input, one a line (end with Ctrl-D)";
constexpr const char* input_not_read = "standard input cannot be read: ";
constexpr const char* null_device = "/dev/null";

// A standard stream the caller closed gets the null device opened the wrong way round, so that
// using it fails (EBADF) as a closed one would, and no file opened later takes its number and
// receives the report or is read as input.
void occupy_closed_standard_streams() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) ::open(null_device, fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
}

int run(hitherlane::CommandLine command_line) {
  platform::init_platform();
  rt::run_initialisers(hitherlane::module_order());

  platform::TaskEnvironment environment({.desktop = std::move(command_line.desktop), .main_bundle = {}});
  environment.desktop().set_journal_file(command_line.journal);
  const auto application = platform::App::shared();
  application->set_delegate(rt::class_named("AppDelegate").new_instance());
  // Launching first: the Get-URL handler is installed and setup has run before any URL arrives.
  application->run_until_idle();

  hitherlane::UrlDelivery delivery(environment.desktop(), std::cout, std::cerr);
  if (!command_line.urls.empty()) {
    for (std::size_t i = 0; i < command_line.urls.size() && !delivery.ended(); ++i) {
      const auto& url = command_line.urls[i];
      if (const auto reason = hitherlane::refusal(url))
        delivery.refuse("URL argument " + std::to_string(i + 1), *reason);
      else
        delivery.deliver(url);
    }
  } else {
    if (isatty(STDIN_FILENO)) std::cerr << hitherlane::program_name << reading_hint << std::endl;
    const auto unread = hitherlane::read_urls(
        STDIN_FILENO,
        [&](const std::string& url) {
          delivery.deliver(url);
          return !delivery.ended();
        },
        [&](std::size_t line, const std::string& reason) { delivery.refuse("line " + std::to_string(line), reason); });
    if (unread) delivery.fail(input_not_read + *unread);
  }
  application->terminate(rt::Value());
  // The log lines still queued are written before the run's report.
  tessarine::Log().flush();
  return delivery.finish();
}

}  // namespace

int main(int argc, char* argv[]) {
  occupy_closed_standard_streams();
  // A closed pipe is a write error to report (exit status 1), not a signal that ends the process.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    hitherlane::CommandLine command_line;
    try {
      command_line = hitherlane::parse_command_line(args);
    } catch (const hitherlane::CommandLineError& error) {
      std::cerr << hitherlane::program_name << ": " << error.what() << std::endl;
      return hitherlane::exit_bad_input;
    }
    if (command_line.help) {
      std::cout << hitherlane::usage();
      return 0;
    }
    return run(std::move(command_line));
  } catch (const std::exception& error) {
    tessarine::Log().flush();
    std::cerr << hitherlane::program_name << ": " << error.what() << std::endl;
    return hitherlane::exit_failure;
  }
}
