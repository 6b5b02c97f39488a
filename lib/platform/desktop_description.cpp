/*
 * Turns JSON into a DesktopDescription, checking every key and value and throwing DesktopError at
 * the first fault, with the source name and key path in the message. Text input is first checked
 * for NUL bytes. It is then parsed with RepeatedKeyCheck, which watches the parser's events for a
 * repeated key. A fresh Reader then validates the parsed document and numbers the windows in
 * reading order. The file entry reads the content first, and the embedded default desktop goes
 * through the same text path. to_json writes a description back in the form the reader accepts.
 */
#include "platform/desktop_description.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <set>
#include <sstream>

#include "platform/file_content.hpp"

namespace platform {
namespace {

namespace key {
constexpr const char* current_space = "current_space";
constexpr const char* spaces = "spaces";
constexpr const char* applications = "applications";
constexpr const char* name = "name";
constexpr const char* bundle_id = "bundle_id";
constexpr const char* path = "path";
constexpr const char* localized_name = "localized_name";
constexpr const char* running = "running";
constexpr const char* pid = "pid";
constexpr const char* windows = "windows";
constexpr const char* title = "title";
constexpr const char* space = "space";
constexpr const char* url = "url";
constexpr const char* desktop_element = "desktop_element";
constexpr const char* url_handlers = "url_handlers";
constexpr const char* default_handlers = "default_handlers";
constexpr const char* refused_schemes = "refused_schemes";
}  // namespace key

// default_json goes through read_description_text like any other text, so it must pass every
// check; a fault in it would throw from default_description.
constexpr std::string_view default_source = "default desktop";
constexpr std::string_view default_json = R"({
  "current_space": 1,
  "spaces": [1, 2],
  "applications": [
    { "name": "Finder", "bundle_id": "com.apple.finder",
      "path": "/System/Library/CoreServices/Finder.app", "running": true, "pid": 301,
      "windows": [ { "title": "", "space": 1, "desktop_element": true } ] },
    { "name": "Safari", "bundle_id": "com.apple.Safari", "path": "/Applications/Safari.app",
      "running": true, "pid": 501,
      "windows": [ { "title": "Apple", "space": 2, "url": "https://www.apple.com/" } ] }
  ],
  "url_handlers": { "http": ["com.apple.Safari"], "https": ["com.apple.Safari"] },
  "default_handlers": { "http": "com.apple.Safari", "https": "com.apple.Safari" }
})";

// At the root there is no parent, so member_path("", "spaces") is "spaces", while
// member_path("applications[0]", "pid") is "applications[0].pid".
std::string member_path(const std::string& parent, std::string_view name) {
  return parent.empty() ? std::string(name) : parent + "." + std::string(name);
}

// element_path("spaces", 2) gives "spaces[2]"; with an empty parent (a root array) it gives "[2]".
std::string element_path(const std::string& parent, std::size_t index) {
  return parent + "[" + std::to_string(index) + "]";
}

// Used in messages only: {1, 2} becomes "[1, 2]".
std::string list_text(const std::vector<int>& numbers) {
  std::string text = "[";
  for (std::size_t i = 0; i < numbers.size(); ++i) text += (i ? ", " : "") + std::to_string(numbers[i]);
  return text + "]";
}

// Validates one description, throwing at the first fault with its key path.
class Reader {
 public:
  explicit Reader(std::string_view source) : source_(source) {}

  // Spaces are read before current_space and the applications, because both are checked against
  // that list; when spaces is absent, the default {1} stays, so front() below always has an
  // element.
  DesktopDescription read(const nlohmann::json& json) {
    expect_object(json, "");
    allow_only(json, "",
               {key::current_space, key::spaces, key::applications, key::url_handlers, key::default_handlers,
                key::refused_schemes});
    DesktopDescription description;
    if (json.contains(key::spaces)) description.spaces = read_spaces(json[key::spaces]);
    // The first space is the default; a current_space key overrides it.
    description.current_space = description.spaces.front();
    if (json.contains(key::current_space))
      description.current_space = read_space(json[key::current_space], key::current_space, description.spaces);
    if (json.contains(key::applications))
      description.applications = read_applications(json[key::applications], description.spaces);
    // Each identifier must be a non-empty string; identifiers are not checked against the
    // applications.
    if (json.contains(key::url_handlers))
      description.url_handlers = read_schemes<std::vector<std::string>>(
          json[key::url_handlers], key::url_handlers, [this](const nlohmann::json& value, const std::string& path) {
            if (!value.is_array()) fail(path, "expected an array of bundle identifiers");
            std::vector<std::string> ids;
            for (std::size_t i = 0; i < value.size(); ++i) ids.push_back(text(value[i], element_path(path, i), true));
            return ids;
          });
    if (json.contains(key::default_handlers))
      description.default_handlers = read_schemes<std::string>(
          json[key::default_handlers], key::default_handlers,
          [this](const nlohmann::json& value, const std::string& path) { return text(value, path, true); });
    // A zero status is refused because zero is ls_no_error, so a refusal with it could not be told
    // apart from success.
    if (json.contains(key::refused_schemes))
      description.refused_schemes = read_schemes<int>(json[key::refused_schemes], key::refused_schemes,
                                                      [this](const nlohmann::json& value, const std::string& path) {
                                                        const int status = integer(value, path);
                                                        if (status == 0) fail(path, "expected a non-zero status");
                                                        return status;
                                                      });
    return description;
  }

  // For example, "default desktop: spaces[1]: duplicate space 2"; at the root the path and its ":
  // " are left out. [[noreturn]] lets callers such as integer end without a return.
  [[noreturn]] void fail(const std::string& path, std::string_view what) const {
    throw DesktopError(source_ + ": " + (path.empty() ? "" : path + ": ") + std::string(what));
  }

 private:
  void expect_object(const nlohmann::json& value, const std::string& path) const {
    if (!value.is_object()) fail(path, "expected an object");
  }

  // Fails on the first member whose key is not in the list, naming that key in the path.
  void allow_only(const nlohmann::json& object, const std::string& path,
                  std::initializer_list<std::string_view> keys) const {
    for (const auto& item : object.items())
      if (std::find(keys.begin(), keys.end(), item.key()) == keys.end())
        fail(member_path(path, item.key()), "unknown key");
  }

  // The JSON library keeps non-negative parsed integers as unsigned, so both forms are checked;
  // floats, strings and booleans fail. Example: 4294967296 exceeds high; -1 with low 1 fails.
  int integer(const nlohmann::json& value, const std::string& path, int low = std::numeric_limits<int>::min(),
              int high = std::numeric_limits<int>::max()) const {
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::uint64_t(high) &&
        std::int64_t(value.get<std::uint64_t>()) >= low)
      return int(value.get<std::uint64_t>());
    // Unsigned values are excluded here so that a huge unsigned number is never read as a wrapped
    // int64.
    if (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() >= low &&
        value.get<std::int64_t>() <= high)
      return int(value.get<std::int64_t>());
    fail(path, "expected an integer from " + std::to_string(low) + " to " + std::to_string(high));
  }

  // non_empty separates identifiers, which must not be "", from titles and URLs, which may be.
  std::string text(const nlohmann::json& value, const std::string& path, bool non_empty) const {
    if (!value.is_string() || (non_empty && value.get_ref<const std::string&>().empty()))
      fail(path, non_empty ? "expected a non-empty string" : "expected a string");
    return value.get<std::string>();
  }

  bool boolean(const nlohmann::json& value, const std::string& path) const {
    if (!value.is_boolean()) fail(path, "expected true or false");
    return value.get<bool>();
  }

  // A missing key and a wrong value give the same message at the same member path.
  std::string required_text(const nlohmann::json& object, const std::string& path, const char* name) const {
    const auto where = member_path(path, name);
    if (!object.contains(name)) fail(where, "expected a non-empty string");
    return text(object[name], where, true);
  }

  std::vector<int> read_spaces(const nlohmann::json& value) const {
    if (!value.is_array() || value.empty()) fail(key::spaces, "expected a non-empty array of integers");
    std::vector<int> spaces;
    for (std::size_t i = 0; i < value.size(); ++i) {
      const auto where = element_path(key::spaces, i);
      const int space = integer(value[i], where);
      // The second occurrence fails, at its own index: [1, 2, 1] fails at spaces[2].
      if (std::find(spaces.begin(), spaces.end(), space) != spaces.end())
        fail(where, "duplicate space " + std::to_string(space));
      spaces.push_back(space);
    }
    return spaces;
  }

  int read_space(const nlohmann::json& value, const std::string& path, const std::vector<int>& spaces) const {
    const int space = integer(value, path);
    if (std::find(spaces.begin(), spaces.end(), space) == spaces.end())
      fail(path, "expected one of the spaces " + list_text(spaces));
    return space;
  }

  // Pids must be distinct, and pids from the highest plus one up to max_pid must cover every
  // application that is not running. Example: highest 99998 with 2 not running leaves 99999 -
  // 99998 = 1 < 2, so it fails.
  std::vector<Application> read_applications(const nlohmann::json& value, const std::vector<int>& spaces) {
    if (!value.is_array()) fail(key::applications, "expected an array");
    std::vector<Application> applications;
    std::set<int> pids;
    std::string highest_path;
    for (std::size_t i = 0; i < value.size(); ++i) {
      const auto where = element_path(key::applications, i);
      applications.push_back(read_application(value[i], where, spaces));
      const auto pid = applications.back().pid;
      // Applications that are not running have no pid and skip the pid checks.
      if (!pid) continue;
      if (!pids.insert(*pid).second) fail(member_path(where, key::pid), "duplicate pid " + std::to_string(*pid));
      // The set's last element is the highest pid so far; when the new pid equals it, the message
      // will point at this application.
      if (*pid == *pids.rbegin()) highest_path = member_path(where, key::pid);
    }
    // The desktop launches an application with a pid above every other.
    const auto not_running = std::size_t(
        std::count_if(applications.begin(), applications.end(), [](const Application& a) { return !a.running; }));
    // With no pids at all, the launch room is not checked.
    if (!pids.empty() && std::size_t(max_pid - *pids.rbegin()) < not_running)
      fail(highest_path, "pid " + std::to_string(*pids.rbegin()) + " leaves no pid up to " + std::to_string(max_pid) +
                             " for launching the " + std::to_string(not_running) + " applications not running");
    return applications;
  }

  // running is read before pid because the pid rules depend on it; an absent running means false.
  Application read_application(const nlohmann::json& value, const std::string& path, const std::vector<int>& spaces) {
    expect_object(value, path);
    allow_only(value, path,
               {key::name, key::bundle_id, key::path, key::localized_name, key::running, key::pid, key::windows});
    Application application;
    application.name = required_text(value, path, key::name);
    application.bundle_id = required_text(value, path, key::bundle_id);
    application.path = required_text(value, path, key::path);
    if (value.contains(key::localized_name))
      application.localized_name = text(value[key::localized_name], member_path(path, key::localized_name), true);
    if (value.contains(key::running))
      application.running = boolean(value[key::running], member_path(path, key::running));

    const auto pid_path = member_path(path, key::pid);
    if (value.contains(key::pid)) {
      // A pid on an application that is not running is rejected even when it is in range.
      if (!application.running) fail(pid_path, "not allowed for an application that is not running");
      application.pid = integer(value[key::pid], pid_path, 1, max_pid);
    } else if (application.running) {
      fail(pid_path, "expected an integer from 1 to " + std::to_string(max_pid) + " for a running application");
    }

    if (value.contains(key::windows)) {
      const auto windows_path = member_path(path, key::windows);
      const auto& windows = value[key::windows];
      if (!windows.is_array()) fail(windows_path, "expected an array");
      // An empty windows array is accepted for an application that is not running; only listed
      // windows are refused.
      if (!windows.empty() && !application.running)
        fail(windows_path, "expected no windows for an application that is not running");
      for (std::size_t i = 0; i < windows.size(); ++i)
        application.windows.push_back(read_window(windows[i], element_path(windows_path, i), spaces));
    }
    return application;
  }

  // window_count_ runs across all applications in description order and starts at 1 for each
  // Reader. In the default desktop, Finder's window is 1 and Safari's is 2. An absent title stays
  // empty (nullopt), which differs from "".
  Window read_window(const nlohmann::json& value, const std::string& path, const std::vector<int>& spaces) {
    expect_object(value, path);
    allow_only(value, path, {key::title, key::space, key::url, key::desktop_element});
    Window window;
    if (value.contains(key::title)) window.title = text(value[key::title], member_path(path, key::title), false);
    const auto space_path = member_path(path, key::space);
    // A missing space reports the allowed spaces, like a wrong one.
    if (!value.contains(key::space)) fail(space_path, "expected one of the spaces " + list_text(spaces));
    window.space = read_space(value[key::space], space_path, spaces);
    if (value.contains(key::url)) window.url = text(value[key::url], member_path(path, key::url), false);
    if (value.contains(key::desktop_element))
      window.desktop_element = boolean(value[key::desktop_element], member_path(path, key::desktop_element));
    window.number = ++window_count_;
    return window;
  }

  // Keys are lower-cased with normalised_scheme, so "HTTP" and "http" collide and the later one
  // fails. An empty key fails at the parent path, since member_path would leave a bare trailing
  // dot.
  template <typename T, typename ReadOne>
  std::map<std::string, T> read_schemes(const nlohmann::json& value, const char* path, ReadOne read_one) const {
    expect_object(value, path);
    std::map<std::string, T> result;
    for (const auto& item : value.items()) {
      const auto where = member_path(path, item.key());
      if (item.key().empty()) fail(path, "expected non-empty schemes");
      // read_one runs before the insert, so a duplicate scheme with an invalid value reports the
      // value's fault.
      if (!result.emplace(normalised_scheme(item.key()), read_one(item.value(), where)).second)
        fail(where, "duplicate scheme (schemes do not distinguish case)");
    }
    return result;
  }

  std::string source_;
  int window_count_ = 0;
};

// Follows the reader through the document, so that a key repeated in one object (of which the JSON
// reader would keep one value without a word) fails the description with its key path.
class RepeatedKeyCheck {
 public:
  explicit RepeatedKeyCheck(const Reader& reader) : reader_(reader) {}

  // The callback always returns true, so nothing parsed is dropped; it only watches. frames_
  // mirrors the open objects and arrays, and a key event fails on the second occurrence of a name
  // in the same object.
  bool operator()(int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    switch (event) {
      case Event::object_start: open(true); break;
      case Event::array_start: open(false); break;
      case Event::key: {
        Frame& frame = frames_.back();
        frame.key = parsed.get<std::string>();
        if (!frame.keys.insert(frame.key).second) reader_.fail(path(), "repeated key");
        break;
      }
      // The finished container is popped first, then counted as one element of the enclosing
      // array, if any.
      case Event::object_end:
      case Event::array_end:
        frames_.pop_back();
        element_done();
        break;
      case Event::value: element_done(); break;
    }
    return true;
  }

 private:
  struct Frame {
    bool object;
    std::set<std::string> keys;  // of an object
    std::string key;             // of an object: the member being read
    std::size_t index = 0;       // of an array: the element being read
  };

  // A container opened inside an array counts as that array's element only when it ends, so its
  // index stays right for paths inside it.
  void open(bool object) { frames_.push_back({object, {}, {}, 0}); }

  // Only arrays count elements; in an object the next key event replaces the member name.
  void element_done() {
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().index;
  }

  // The key path of what is being read, in the form the reader's messages use.
  std::string path() const {
    std::string path;
    // For {"applications":[{"pid":1,"pid":2}]} the frames give "applications[0].pid". An object
    // frame before its first key adds nothing.
    for (const Frame& frame : frames_) {
      if (frame.object && !frame.key.empty())
        path = member_path(path, frame.key);
      else if (!frame.object)
        path = element_path(path, frame.index);
    }
    return path;
  }

  const Reader& reader_;
  std::vector<Frame> frames_;
};

}  // namespace

// Only ASCII letters are lowered, whatever the locale; other bytes pass unchanged. "HTTPS" becomes
// "https".
std::string normalised_scheme(std::string_view scheme) {
  std::string lower(scheme);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
  return lower;
}

DesktopDescription read_description(const nlohmann::json& json, std::string_view source) {
  return Reader(source).read(json);
}

DesktopDescription read_description_text(std::string_view text, std::string_view source) {
  // This reader only reports faults; validation happens in the fresh Reader that read_description
  // makes.
  const Reader reader(source);
  // The JSON reader takes a NUL for the end of the text and would not see what follows it.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos)
    reader.fail("", "not valid JSON: a NUL byte at byte " + std::to_string(nul + 1));
  // Parse faults, including text after the document, become DesktopError with the source and "not
  // valid JSON".
  nlohmann::json json;
  try {
    // A repeated key throws DesktopError out of the parser. It is not a JSON library exception, so
    // it passes the catch below unchanged.
    json = nlohmann::json::parse(text, RepeatedKeyCheck(reader));
  } catch (const nlohmann::json::exception& error) {  // also a number too large for any type
    reader.fail("", std::string("not valid JSON: ") + error.what());
  }
  return read_description(json, source);
}

// The file path names the source in every message; the read failure's reason comes from
// read_file_content.
DesktopDescription read_description_file(const std::filesystem::path& file) {
  const FileRead read = read_file_content(file, max_description_size);
  if (read.failure != ReadFailure::none) Reader(file.string()).fail("", "cannot be read: " + read.reason);
  return read_description_text(read.content, file.string());
}

// Parsed again on each call, so each caller gets its own copy, numbered from window 1.
DesktopDescription default_description() { return read_description_text(default_json, default_source); }

// Optional fields are written only when set, and window numbers are not written, so reading the
// output back numbers the windows again in order. running and the three scheme maps are always
// written, even when false or empty, which reading accepts.
nlohmann::json to_json(const DesktopDescription& description) {
  nlohmann::json applications = nlohmann::json::array();
  for (const auto& application : description.applications) {
    nlohmann::json windows = nlohmann::json::array();
    for (const auto& window : application.windows) {
      nlohmann::json item{{key::space, window.space}};
      if (window.title) item[key::title] = *window.title;
      if (window.url) item[key::url] = *window.url;
      // desktop_element is written only when true, since false is the reading default.
      if (window.desktop_element) item[key::desktop_element] = true;
      windows.push_back(std::move(item));
    }
    nlohmann::json item{{key::name, application.name},
                        {key::bundle_id, application.bundle_id},
                        {key::path, application.path},
                        {key::running, application.running},
                        {key::windows, std::move(windows)}};
    if (application.localized_name) item[key::localized_name] = *application.localized_name;
    if (application.pid) item[key::pid] = *application.pid;
    applications.push_back(std::move(item));
  }
  return {{key::current_space, description.current_space},       {key::spaces, description.spaces},
          {key::applications, std::move(applications)},          {key::url_handlers, description.url_handlers},
          {key::default_handlers, description.default_handlers}, {key::refused_schemes, description.refused_schemes}};
}

}  // namespace platform
