// URLs (NSURL), as far as the platform's own calls need them: a URL is its absolute text, read
// with Boost.URL (RFC 3986). File URLs are made from paths with the path percent-encoded, and
// a directory's URL ends in "/", as the platform makes them. Immutable once made.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url_view.hpp>

#include "runtime/object.hpp"

namespace platform {

class Url : public rt::Object {
 public:
  // nullptr when the text is no URL reference (URLWithString: answers nil).
  static std::shared_ptr<Url> from_string(std::string_view text);
  // fileURLWithPath:isDirectory:; a relative path is taken from the current folder. Without
  // `directory` (fileURLWithPath:), a path ending in "/" or naming an existing folder is one.
  static std::shared_ptr<Url> from_path(const std::filesystem::path& path, std::optional<bool> directory = {});

  explicit Url(std::string text);  // the text must be a URL reference; use from_string
  Url(const Url&) = delete;        // the parsed form points into the text

  const std::string& absolute_string() const { return text_; }
  bool is_file_url() const;
  // The percent-decoded path, without the trailing "/" of a directory (the root stays "/").
  std::string path() const;
  // False where NSURL answers no path: a URL with a scheme but neither an authority nor a path
  // from the root, such as "mailto:a@b.org".
  bool has_path() const;
  // Nothing when the URL has none (a relative reference has no scheme; an empty host is none).
  std::optional<std::string> scheme() const;
  bool has_scheme() const { return parsed_ && parsed_->has_scheme(); }
  std::optional<std::string> host() const;

  std::string description() const override { return text_; }
  bool equals(const rt::Object& other) const override;
  std::size_t hash() const override { return std::hash<std::string>()(text_); }

 private:
  std::string text_;
  // Parsed once, since every question reads it; empty when the text is no URL reference.
  std::optional<boost::urls::url_view> parsed_;
};

// Registers NSURL (URLWithString:, fileURLWithPath:, fileURLWithPath:isDirectory:, absoluteString,
// path (nil where has_path is false), scheme, host, isFileURL).
void init_url();

}  // namespace platform
