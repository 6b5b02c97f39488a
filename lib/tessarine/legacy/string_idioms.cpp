/*
 * Implements the StringIdioms mix-in: tests for words and URLs, space-only or full escaping, and
 * turning typed text into a loadable or a search URL. The three RE2 patterns are function-local
 * statics, compiled on first use and shared afterward. to_url_string and to_search_url_string both
 * build on escaped, and match_url compares texts after stripping the slashes that end lines.
 * init_string_idioms wraps each function in a method that reads its receiver as text, then
 * includes the module into the text value class.
 */
#include "tessarine/legacy/string_idioms.hpp"

#include <re2/re2.h>

#include <boost/algorithm/string/replace.hpp>
#include <optional>

#include "platform/string_extensions.hpp"
#include "runtime/class.hpp"

namespace tessarine {
namespace {

// The system's patterns "[ \.\/]", "\/+$" and "^(http|https|file)://" in RE2, whose matching time
// is linear and which never recurses, so no text is too long for them. In multi-line mode RE2 ends
// lines at "\n" only; the patterns also take "\r" for a line's end, as the system's do.
const RE2& word_breaking() {
  static const RE2 pattern(R"([ ./])");
  return pattern;
}
const RE2& trailing_slashes() {
  // The captured group keeps a line's "\r", so the replacement below drops only the slashes:
  // "a.com//" becomes "a.com", and "a/\rb/" becomes "a\rb".
  static const RE2 pattern(R"((?m)/+(\r|$))");
  return pattern;
}
constexpr std::string_view trailing_slashes_replacement = R"(\1)";
const RE2& loadable_scheme() {
  static const RE2 pattern(R"((?m)(?:^|\r)(?:http|https|file)://)");
  return pattern;
}

constexpr std::string_view file_url_prefix = "file://";
constexpr std::string_view web_url_prefix = "http://";
constexpr std::string_view search_path = "/search?q=";
constexpr std::string_view escaped_space = "%20";
constexpr std::string_view search_space = "+";

std::string without_trailing_slashes(std::string_view text) {
  std::string result(text);
  RE2::GlobalReplace(&result, trailing_slashes(), trailing_slashes_replacement);
  return result;
}

}  // namespace

// One match anywhere is enough to fail: "a.b" and "a b" are not single words, "abc" is.
bool single_word(std::string_view text) { return !RE2::PartialMatch(text, word_breaking()); }

bool match_url(std::string_view text, std::string_view other) {
  return without_trailing_slashes(text) == without_trailing_slashes(other);
}

std::string escaped(std::string_view text, EscapeMode mode) {
  // Only the full mode goes to the platform; the simple mode touches spaces alone, so "a b%"
  // becomes "a%20b%".
  if (mode == EscapeMode::all) return platform::adding_percent_escapes(text);
  std::string result(text);
  boost::algorithm::replace_all(result, " ", escaped_space);
  return result;
}

EscapeMode escape_mode(const rt::Value& mode) {
  const rt::Symbol* symbol = mode.if_symbol();
  // Any value other than the symbol simple, including one that is not a symbol at all, selects the
  // full mode.
  return symbol && *symbol == rt::Symbol("simple") ? EscapeMode::simple : EscapeMode::all;
}

std::string to_url_string(const std::string& text) {
  if (text.starts_with('/')) return std::string(file_url_prefix) + escaped(text, EscapeMode::simple);
  if (RE2::PartialMatch(text, loadable_scheme())) return text;
  const std::size_t question = text.find('?');
  const std::string_view host = std::string_view(text).substr(0, question);
  const std::string_view query =
      question == std::string::npos ? std::string_view() : std::string_view(text).substr(question + 1);
  return std::string(web_url_prefix).append(host).append("?").append(escaped(query, EscapeMode::all));
}

std::string to_search_url_string(std::string_view text) {
  std::string url = std::string(web_url_prefix).append(search_host).append(search_path).append(escaped(text));
  boost::algorithm::replace_all(url, escaped_space, search_space);
  return url;
}

void init_string_idioms() {
  rt::Module& idioms = rt::define_module("StringIdioms");
  idioms.def("single_word?", [](const rt::Value& self) { return single_word(self.as_text()); });
  idioms.def("match_url?",
             [](const rt::Value& self, const std::string& other) { return match_url(self.as_text(), other); });
  idioms.def("to_url_string", [](const rt::Value& self) { return to_url_string(self.as_text()); });
  idioms.def("to_search_url_string", [](const rt::Value& self) { return to_search_url_string(self.as_text()); });
  // The mode argument is optional; a missing one is replaced by a default-constructed value before
  // escape_mode reads it.
  idioms.def("escaped", [](const rt::Value& self, std::optional<rt::Value> mode) {
    return escaped(self.as_text(), escape_mode(mode.value_or(rt::Value())));
  });
  rt::value_class(rt::Kind::text).include(idioms);
}

}  // namespace tessarine
