// Every operation the runtime has registered (the platform's and the kit's), sent with nothing and
// with the wrong kinds of arguments, must answer or raise: none may end the process. Each sweep
// runs in a child process (this program run again for one stretch of the list), so that an
// operation that kills its process is found and named, and the sweep goes on after it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kit_test_support.hpp"

extern char** environ;

namespace {

using rt::Value;

// Operations that end or hold the process by design, and are therefore not sent: "Class#op" for
// an instance operation, "Class.op" for a class-level one.
const std::set<std::string> ends_or_holds_the_process_by_design = {
    "NSApplication#run",  // runs the main loop until the application stops
};

constexpr const char* sweep_range_variable = "OPERATION_SWEEP_RANGE";  // "first:end" of the list
constexpr const char* sweep_progress_variable = "OPERATION_SWEEP_PROGRESS";
// Set for the sweep's own check: the children then define an operation that kills its process.
constexpr const char* planted_variable = "OPERATION_SWEEP_PLANTED";
constexpr const char* planted_operation = "SweepPlantedCrash#crash";
constexpr const char* done_line = "done";
constexpr int workers = 4;
// An operation that neither answers nor raises within this time holds the child.
constexpr auto patience = std::chrono::seconds(10);

// One operation to send: a receiver made afresh for each sending, and the selector.
struct Target {
  rt::Class* cls;
  bool class_level;
  rt::Symbol selector;
  std::string name() const { return cls->name() + (class_level ? "." : "#") + selector.name(); }
};

// The receiver of a value class is a value of its kind; of any other class, a new instance.
std::optional<Value> receiver_for(const Target& target) {
  if (target.class_level) return Value(target.cls->self());
  static const std::array<Value, 9> values = {Value(),
                                              Value(true),
                                              Value(7),
                                              Value("text"),
                                              Value(rt::Symbol("sym")),
                                              Value(rt::list()),
                                              Value(rt::dict()),
                                              Value(rt::callable([](rt::Args) { return Value(); })),
                                              Value(rt::Rect{{0, 0}, {1, 1}})};
  for (const Value& v : values)
    if (&rt::value_class(v.kind()) == target.cls) return v;
  try {
    return Value(target.cls->new_instance());
  } catch (const std::exception&) {
    return std::nullopt;  // a class whose objects need arguments: its operations are met through others
  }
}

// Every method once (by where it is defined and its selector), with the first class (in order of
// definition) that answers it.
std::vector<Target> all_targets() {
  std::vector<Target> out;
  std::set<std::pair<const rt::Module*, std::string>> seen;
  const std::vector<rt::Class*> classes = rt::all_classes();
  for (const bool class_level : {false, true}) {
    for (rt::Class* cls : classes) {
      const rt::Module& table = class_level ? static_cast<rt::Module&>(cls->metaclass()) : *cls;
      for (const rt::Symbol selector : table.instance_methods(false, true)) {
        const rt::Method* method = table.find_method(selector);
        if (!method || !seen.emplace(method->owner, selector.name()).second) continue;
        Target target{cls, class_level, selector};
        if (!ends_or_holds_the_process_by_design.contains(target.name())) out.push_back(target);
      }
    }
  }
  return out;
}

// The argument lists a sending tries: none, one to three nils, as many nils as the selector has
// colons, and that many (at least one) of each wrong kind.
std::vector<std::vector<Value>> argument_lists(rt::Symbol selector) {
  const std::string& name = selector.name();
  const auto colons = static_cast<std::size_t>(std::count(name.begin(), name.end(), ':'));
  std::vector<std::vector<Value>> lists;
  for (std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(2), std::size_t(3), colons})
    lists.emplace_back(n, Value());
  const std::array<Value, 8> kinds = {Value(42),
                                      Value(-1),
                                      Value("sweep"),
                                      Value(rt::Symbol("sweep")),
                                      Value(rt::list({Value(), Value(1)})),
                                      Value(rt::dict({{Value("k"), Value()}})),
                                      Value(rt::root_class().new_instance()),
                                      Value(rt::Rect{{-5, -5}, {1e6, 1e6}})};
  for (const Value& kind : kinds) lists.emplace_back(std::max<std::size_t>(colons, 1), kind);
  return lists;
}

void append_line(int fd, const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
}

// In a child: sends the operations [first, end) of the list, each line of progress written before
// the sending it names. With end 0, writes the length of the list.
void sweep_in_child(std::size_t first, std::size_t end, const std::string& progress) {
  const int fd = ::open(progress.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::vector<Target> targets = all_targets();
  if (end == 0) {
    append_line(fd, std::to_string(targets.size()));
    ::close(fd);
    return;
  }
  for (std::size_t i = first; i < std::min(end, targets.size()); ++i) {
    append_line(fd, std::to_string(i) + " " + targets[i].name());
    for (const auto& args : argument_lists(targets[i].selector)) {
      const std::optional<Value> receiver = receiver_for(targets[i]);
      if (!receiver) break;
      try {
        rt::send_args(*receiver, targets[i].selector, args);
      } catch (const std::exception&) {
        // Raising is what a wrongly called operation should do.
      }
    }
  }
  append_line(fd, done_line);
  ::close(fd);
}

std::string last_line(const std::string& file) {
  std::ifstream in(file);
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  return last;
}

// Runs this program for [first, end); answers when the child has ended, with its wait status, or
// kills it when it makes no progress for `patience`.
struct ChildEnd {
  int status = 0;
  bool held = false;
};
ChildEnd run_child(std::size_t first, std::size_t end, const std::string& progress, const std::filesystem::path& home) {
  std::vector<std::string> env_text = {
      std::string(sweep_range_variable) + "=" + std::to_string(first) + ":" + std::to_string(end),
      std::string(sweep_progress_variable) + "=" + progress, "HOME=" + home.string(),
      "XDG_CONFIG_HOME=" + (home / "config").string()};
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.starts_with("HOME=") || entry.starts_with("XDG_CONFIG_HOME=") || entry.starts_with("GTEST_")) continue;
    env_text.push_back(entry);
  }
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=OperationSweep.ChildSweep";
  char* argv[] = {program.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed) throw std::runtime_error("cannot run " + program);

  ChildEnd result;
  auto last_change = std::chrono::steady_clock::now();
  std::uintmax_t last_size = 0;
  while (true) {
    if (::waitpid(pid, &result.status, WNOHANG) == pid) return result;
    std::error_code ignored;
    const std::uintmax_t size = std::filesystem::file_size(progress, ignored);
    const auto now = std::chrono::steady_clock::now();
    if (size != last_size) {
      last_size = size;
      last_change = now;
    } else if (now - last_change > patience) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &result.status, 0);
      result.held = true;
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Sweeps [first, end) in as many children as it takes; answers what ended a child on the way.
std::vector<std::string> sweep_range(std::size_t first, std::size_t end, const std::filesystem::path& dir, int worker) {
  std::vector<std::string> failures;
  const std::filesystem::path home = dir / ("home-" + std::to_string(worker));
  std::filesystem::create_directories(home / "config");
  int run = 0;
  while (first < end) {
    const std::string progress = (dir / ("progress-" + std::to_string(worker) + "-" + std::to_string(run++))).string();
    const ChildEnd child = run_child(first, end, progress, home);
    const std::string last = last_line(progress);
    if (last == done_line && WIFEXITED(child.status)) break;
    const std::size_t space = last.find(' ');
    if (last.empty() || space == std::string::npos) {
      failures.push_back("a child ended before sweeping anything from " + std::to_string(first));
      break;
    }
    const std::string how = child.held ? "held the process"
                            : WIFSIGNALED(child.status)
                                ? "killed the process with signal " + std::to_string(WTERMSIG(child.status))
                                : "ended the process with status " + std::to_string(WEXITSTATUS(child.status));
    failures.push_back(last.substr(space + 1) + " " + how);
    first = std::stoul(last.substr(0, space)) + 1;
  }
  return failures;
}

// Sweeps the whole list in `workers` children at a time; answers what ended a child.
std::vector<std::string> sweep_everything() {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("operation-sweep-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string count_file = (dir / "count").string();
  const std::filesystem::path count_home = dir / "home-count";
  std::filesystem::create_directories(count_home / "config");
  const ChildEnd counted = run_child(0, 0, count_file, count_home);
  if (!WIFEXITED(counted.status) || WEXITSTATUS(counted.status) != 0) return {"the child that counts failed"};
  const std::size_t total = std::stoul(last_line(count_file));
  EXPECT_GT(total, 500u);  // the platform's and the kit's operations are all there

  std::vector<std::vector<std::string>> failures(workers);
  std::vector<std::thread> threads;
  const std::size_t share = (total + workers - 1) / workers;
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      const std::size_t first = std::size_t(w) * share;
      try {
        failures[std::size_t(w)] = sweep_range(first, std::min(total, first + share), dir, w);
      } catch (const std::exception& e) {
        failures[std::size_t(w)] = {e.what()};
      }
    });
  }
  for (auto& t : threads) t.join();
  std::filesystem::remove_all(dir);
  std::vector<std::string> all;
  for (const auto& f : failures) all.insert(all.end(), f.begin(), f.end());
  return all;
}

TEST(OperationSweep, ChildSweep) {
  const char* range = std::getenv(sweep_range_variable);
  const char* progress = std::getenv(sweep_progress_variable);
  if (!range || !progress) GTEST_SKIP() << "run by NoOperationEndsTheProcess in a child process";
  if (std::getenv(planted_variable) && !rt::find_class("SweepPlantedCrash")) {
    rt::define_class("SweepPlantedCrash").def("crash", [](rt::Object&) { std::raise(SIGSEGV); });
  }
  const std::string text = range;
  const std::size_t colon = text.find(':');
  // Files the operations write land in the child's own folder.
  std::filesystem::current_path(std::getenv("HOME"));
  sweep_in_child(std::stoul(text.substr(0, colon)), std::stoul(text.substr(colon + 1)), progress);
}

TEST(OperationSweep, NoOperationEndsTheProcess) {
  if (std::getenv(sweep_range_variable)) GTEST_SKIP() << "a child sweeps, it does not start sweeps";
  const std::vector<std::string> failures = sweep_everything();
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

TEST(OperationSweep, AnOperationThatKillsItsProcessIsNamedAndTheSweepGoesOn) {
  if (std::getenv(sweep_range_variable)) GTEST_SKIP() << "a child sweeps, it does not start sweeps";
  ::setenv(planted_variable, "1", 1);
  const std::vector<std::string> failures = sweep_everything();
  ::unsetenv(planted_variable);
#if defined(__SANITIZE_ADDRESS__)
  // A sanitizer takes the fault itself, reports it and ends the process with its own status.
  const std::string ending = "ended the process with status 1";
#elif defined(__SANITIZE_THREAD__)
  const std::string ending = "ended the process with status 66";
#else
  const std::string ending = "killed the process with signal " + std::to_string(SIGSEGV);
#endif
  EXPECT_EQ(failures, std::vector<std::string>{std::string(planted_operation) + " " + ending});
}

}  // namespace
