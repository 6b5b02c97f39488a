// The entry point: checks the command line, starts the system in its start-up order, delivers the
// URLs (given, or read from standard input) one at a time, then quits the application.
#include <spdlog/spdlog.h>
#include <unistd.h>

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

namespace {

constexpr const char* reading_hint = ": reading URLs from standard input, one a line (end with Ctrl-D)";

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
    for (std::size_t i = 0; i < command_line.urls.size(); ++i) {
      const auto& url = command_line.urls[i];
      if (const auto reason = hitherlane::refusal(url))
        delivery.refuse("URL argument " + std::to_string(i + 1), *reason);
      else
        delivery.deliver(url);
    }
  } else {
    if (isatty(STDIN_FILENO)) std::cerr << hitherlane::program_name << reading_hint << std::endl;
    hitherlane::read_urls(
        std::cin, [&](const std::string& url) { delivery.deliver(url); },
        [&](std::size_t line, const std::string& reason) { delivery.refuse("line " + std::to_string(line), reason); });
  }
  application->terminate(rt::Value());
  // Writes out the log lines still queued before the process ends.
  spdlog::shutdown();
  return delivery.finish();
}

}  // namespace

int main(int argc, char* argv[]) {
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
    spdlog::shutdown();
    std::cerr << hitherlane::program_name << ": " << error.what() << std::endl;
    return hitherlane::exit_failure;
  }
}
