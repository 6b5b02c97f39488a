/*
 * Implements the platform's string operations as plain functions of the text: percent escaping
 * through Boost.URL with a fixed set of legal URL characters, percent decoding by hand, and path
 * handling with tilde expansion. Only tilde expansion reads outside state: the HOME variable and
 * the account database, through a helper for the home folder. replacing_percent_escapes builds on
 * percent_decoded in its lenient mode and then rejects results that are not UTF-8.
 */
#include "platform/string_extensions.hpp"

#include <pwd.h>
#include <unistd.h>

#include <boost/url/encode.hpp>
#include <boost/url/grammar/alnum_chars.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/utf8.hpp"

namespace platform {
namespace {

// Letters and digits plus the listed punctuation are left as they are; encode writes every byte
// outside this table as a "%" escape.
constexpr boost::urls::grammar::lut_chars url_legal_chars =
    boost::urls::grammar::lut_chars(boost::urls::grammar::alnum_chars) + "-_.!~*'();/?:@&=+$,";

// The home folder of a user (the current one for the empty name) from the account database.
std::optional<std::string> account_home(const std::string& user) {
  // getpwuid_r and getpwnam_r store the record's strings in this buffer, so pw_dir points into it
  // and is copied out before the buffer goes away.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  const int failed = user.empty() ? getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)
                                  : getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
  // A nonzero result, an unknown user (found stays null) and a record without a home folder all
  // give nothing.
  if (failed || !found || !found->pw_dir) return std::nullopt;
  return std::string(found->pw_dir);
}

}  // namespace

std::string adding_percent_escapes(std::string_view text) { return boost::urls::encode(text, url_legal_chars); }

// For "~/docs" with HOME "/h", slash is 1, so the user name is empty, home is "/h", and the result
// is "/h/docs".
std::string expanding_tilde_in_path(std::string_view path) {
  if (!path.starts_with('~')) return std::string(path);
  const std::size_t slash = path.find('/');
  // For "~bob/x" slash is 4, so the name is the 3 characters "bob". For "~" alone it is the whole
  // rest, which is empty.
  const std::string user(path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1));
  std::optional<std::string> home;
  // HOME is consulted only for the current user, and an empty HOME counts as unset.
  if (const char* variable = std::getenv("HOME"); user.empty() && variable && *variable) home = variable;
  if (!home) home = account_home(user);
  if (!home) return std::string(path);
  return slash == std::string_view::npos ? *home : *home + std::string(path.substr(slash));
}

std::string last_path_component(std::string_view path) {
  // For "a/b//", end is 2 (the "b"), the last "/" before it is at 1, so the result is "b". A text
  // made only of "/"s has no end.
  const std::size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return path.empty() ? std::string() : std::string("/");
  const std::size_t slash = path.find_last_of('/', end);
  const std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
  return std::string(path.substr(begin, end + 1 - begin));
}

std::string appending_path_component(std::string_view path, std::string_view component) {
  // Here the component comes back unchanged, leading "/"s included.
  if (path.empty()) return std::string(component);
  const std::size_t path_end = path.find_last_not_of('/');
  const std::size_t component_begin = component.find_first_not_of('/');
  // A path made only of "/"s contributes nothing, so "/" plus "b" gives "/b". A component that is
  // empty or only "/"s leaves the result ending in "/".
  std::string joined(path_end == std::string_view::npos ? std::string_view() : path.substr(0, path_end + 1));
  joined += '/';
  if (component_begin != std::string_view::npos) joined += component.substr(component_begin);
  return joined;
}

std::optional<std::string> percent_decoded(std::string_view text, bool strict) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text. So "%2F" becomes "/", while "%2" at the end, or "%zz",
    // is not an escape.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else if (text[i] == '%' && strict) {
      return std::nullopt;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

std::optional<std::string> replacing_percent_escapes(std::string_view text) {
  // The lenient mode never answers nothing, so the dereference below always has a value.
  auto decoded = percent_decoded(text, false);
  if (invalid_utf8_at(*decoded)) return std::nullopt;
  return decoded;
}

}  // namespace platform
