/*
 * Backs the Browsers module: a constant table from name to definition, the default handler of web
 * addresses, the installed handlers built into definitions, and the opening of URL text through
 * the workspace. browser_url reads a text as it stands, then again with the bytes a browser would
 * percent-encode encoded, and records a reason when the text is refused. browsers_open_url and
 * open_browser_url pass the resulting URL to the workspace. Failures become log lines on the
 * module object, except in set_default_browser, which raises. init_osx_browsers binds five of
 * these functions as the module's methods.
 */
#include "tessarine/misc/osx/osx_browsers.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/launch_services.hpp"
#include "platform/string_extensions.hpp"
#include "platform/utf8.hpp"
#include "platform/workspace_opening.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "tessarine/core/logging.hpp"
#include "tessarine/core/main_thread.hpp"
#include "tessarine/sysint/url.hpp"

namespace tessarine {
namespace {

constexpr const char* module_name = "Browsers";
constexpr const char* web_scheme = "http";
// All three are set together by set_default_browser, whose codes array takes its size from this.
constexpr std::array<const char*, 3> default_browser_schemes = {"http", "https", "file"};
constexpr std::string_view bundle_extension = ".app";

constexpr const char* default_browser_set = "set default browser to ";
constexpr const char* refused_codes = "return codes ";
constexpr const char* code_separator = ", ";
constexpr const char* refused_browser = " setting default browser to ";
constexpr const char* missing_bundle = "bundle_path for ";
constexpr const char* missing_bundle_end = " is nil; skipping.";
constexpr const char* definition_made = "create a browser definition for ";
constexpr const char* browser_failed = "for browser '";
constexpr const char* not_opened = "not opened: ";
constexpr const char* not_a_url = " is not a URL: ";
constexpr const char* empty_text = "it is empty";
constexpr const char* no_scheme = "it has no scheme (only an absolute URL names a page)";
constexpr const char* control_character = "it holds a control character (byte ";
constexpr const char* not_well_formed = "it is not well formed";
constexpr const char* character_at = "the character at byte ";
constexpr const char* may_not_stand = " may not stand in one";

// What a browser percent-encodes in an address it is given, where the URL parser refuses it.
constexpr std::string_view encoded_by_browsers = " \"<>\\^`{|}";
// Every character that may stand in a URL, "%" of its escapes included.
constexpr std::string_view url_characters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!$&'()*+,;=%";

const rt::Symbol bundle_id_key("bundle_id");
const rt::Symbol description_key("description");
const rt::Symbol icon_key("icon");

// The receiver of the module's log lines and reports.
rt::Value browsers_module() { return rt::define_module(module_name).self_value(); }

// The file name of the bundle without one trailing ".app".
std::string bundle_description(const std::string& path) {
  std::string name = platform::last_path_component(path);
  // Only one trailing ".app" is removed, so "X.app.app" gives "X.app".
  if (name.ends_with(bundle_extension)) name.resize(name.size() - bundle_extension.size());
  return name;
}

// A handler whose bundle path cannot be found is warned about and left out; otherwise the
// definition is stored under its bundle id.
void add_browser_definition(rt::Dict& browsers, const std::string& bundle_id) {
  const rt::Value self = browsers_module();
  const auto path = platform::absolute_path_for_app_bundle_with_identifier(bundle_id);
  if (!path) {
    pe_warn(self, missing_bundle + bundle_id + missing_bundle_end);
    return;
  }
  const std::string description = bundle_description(*path);
  const rt::DictRef definition = rt::dict(
      {{bundle_id_key, bundle_id}, {description_key, description}, {icon_key, platform::icon_for_file(*path)}});
  pe_debug(self, definition_made + description);
  browsers.set(bundle_id, definition);
}

}  // namespace

rt::DictRef browsers_by_name() {
  // Built once, on the first call, and shared by every later call.
  static const rt::DictRef table = rt::dict({
      {rt::Symbol("Brindlepath"), rt::dict({{bundle_id_key, "com.quillfen.Brindlepath"}, {description_key, ""}})},
      {rt::Symbol("Safari"), rt::dict({{bundle_id_key, "com.apple.Safari"}})},
      {rt::Symbol("Chrome"), rt::dict({{bundle_id_key, "com.google.Chrome"}})},
      {rt::Symbol("Firefox"), rt::dict({{bundle_id_key, "org.mozilla.firefox"}})},
      {rt::Symbol("Opera"), rt::dict({{bundle_id_key, "com.operasoftware.Opera"}})},
      {rt::Symbol("lumenfold"), rt::dict({{bundle_id_key, "com.quillfen.Lumenfold"}})},
      {rt::Symbol("tarnwick"), rt::dict({{bundle_id_key, "com.quillfen.Tarnwick"}})},
  });
  return table;
}

std::optional<std::string> default_browser() { return platform::LSCopyDefaultHandlerForURLScheme(web_scheme); }

void set_default_browser(const std::string& bundle_id) {
  // All three schemes are tried before any code is checked, so a refusal for one does not stop the
  // others.
  std::array<int, default_browser_schemes.size()> codes{};
  for (std::size_t i = 0; i < codes.size(); ++i)
    codes[i] = platform::LSSetDefaultHandlerForURLScheme(default_browser_schemes[i], bundle_id);
  if (std::all_of(codes.begin(), codes.end(), [](int code) { return code == platform::ls_no_error; })) {
    pe_warn(browsers_module(), default_browser_set + bundle_id);
    return;
  }
  std::string error = refused_codes;
  // Lists every code, successes included: codes 0, 7, 0 give "return codes 0, 7, 0 setting default
  // browser to " followed by the id.
  for (std::size_t i = 0; i < codes.size(); ++i) error.append(i ? code_separator : "").append(std::to_string(codes[i]));
  throw rt::RuntimeError(error + refused_browser + bundle_id);
}

rt::DictRef installed_browsers() {
  const rt::DictRef browsers = rt::dict();
  // No handler at all is the same as an empty list.
  for (const std::string& bundle_id :
       platform::LSCopyAllHandlersForURLScheme(web_scheme).value_or(std::vector<std::string>())) {
    // A failure for one handler is reported, and the loop goes on to the next.
    try {
      add_browser_definition(*browsers, bundle_id);
    } catch (const std::exception& e) {
      pe_report(browsers_module(), exception_value(e), browser_failed + bundle_id);
    }
  }
  return browsers;
}

namespace {

std::string browser_encoded(std::string_view text) {
  std::string encoded;
  for (const char c : text) {
    // ASCII bytes outside the browser-encoded set pass through unchanged; every other byte becomes
    // %XX in uppercase hex, so a space gives "%20" and byte 0xC3 gives "%C3".
    if (static_cast<unsigned char>(c) < 0x80 && encoded_by_browsers.find(c) == std::string_view::npos) {
      encoded += c;
      continue;
    }
    constexpr const char* digits = "0123456789ABCDEF";
    const auto byte = static_cast<unsigned char>(c);
    encoded += {'%', digits[byte >> 4], digits[byte & 0xF]};
  }
  return encoded;
}

// Why the URL parser refuses a text even once it is browser-encoded.
std::string unparsable_reason(std::string_view text) {
  // Names the first byte (1-based) that falls outside the URL characters; when every byte is
  // allowed, the text is only said to be not well formed.
  const auto refused = text.find_first_not_of(url_characters);
  return refused == std::string_view::npos ? not_well_formed
                                           : character_at + std::to_string(refused + 1) + may_not_stand;
}

}  // namespace

bool browsers_open_url(const std::string& url, const std::string& bundle_id) {
  std::vector<std::shared_ptr<platform::Url>> urls;
  auto made = to_url(url);
  // The new-window road hands such a text to the browser, which encodes it; this road does the same.
  if (!made) made = to_url(browser_encoded(url));
  // When both readings fail the list stays empty, so the workspace is handed nothing to open.
  if (made)
    urls.push_back(std::move(made));
  else
    warn_not_opened(url, unparsable_reason(url));
  return platform::open_urls(urls, bundle_id, platform::workspace_launch_default);
}

bool open_browser_url(const std::string& text, const BrowserUrl& made, const std::string& bundle_id) {
  // A text with a scheme starts with neither "~" nor "/", so to_url would have read it as URL text and
  // made this URL: the same lines are written as if it had.
  if (made.encoded) {
    // An encoded reading logs the raw text with no URL, then the encoded text with the URL it
    // made.
    log_made_url(text, nullptr);
    log_made_url(browser_encoded(text), made.url);
  } else {
    log_made_url(text, made.url);
  }
  return platform::open_urls({made.url}, bundle_id, platform::workspace_launch_default);
}

BrowserUrl browser_url(std::string_view text) {
  BrowserUrl made;
  // Checks run in order: empty, control characters, parse as it stands, parse encoded, then
  // scheme. Any refusal nulls the URL, so a caller can test url alone.
  if (text.empty()) {
    made.refusal = empty_text;
  } else if (const auto control = platform::control_character_at(text)) {
    // Checked first: the parser would refuse most of them, but with a less telling reason.
    made.refusal = control_character + std::to_string(*control + 1) + ")";
  } else {
    made.url = platform::Url::from_string(text);
    if (!made.url) {
      made.url = platform::Url::from_string(browser_encoded(text));
      made.encoded = true;
    }
    if (!made.url)
      made.refusal = unparsable_reason(text);
    else if (!made.url->has_scheme())
      made.refusal = no_scheme;
    if (!made.refusal.empty()) made.url = nullptr;
  }
  return made;
}

std::optional<std::string> browser_url_refusal(std::string_view text) {
  BrowserUrl made = browser_url(text);
  if (made.url) return std::nullopt;
  return std::move(made.refusal);
}

void warn_not_opened(std::string_view text, const std::string& reason) {
  pe_warn(browsers_module(), not_opened + platform::escaped_controls(text) + not_a_url + reason);
}

void init_osx_browsers() {
  rt::Module& browsers = rt::define_module(module_name);
  browsers.define_singleton_method("Browsers_by_name", rt::module_function(browsers_by_name));
  browsers.define_singleton_method("default_browser", rt::module_function(default_browser));
  browsers.define_singleton_method("set_default_browser:", rt::module_function(set_default_browser));
  browsers.define_singleton_method("installed_browsers", rt::module_function(installed_browsers));
  // open_url: is bound to browsers_open_url, which reads the text itself, not to open_browser_url.
  browsers.define_singleton_method("open_url:", rt::module_function(browsers_open_url));
}

}  // namespace tessarine
