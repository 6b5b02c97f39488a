/*
 * Wraps a URL's text together with its Boost.URL parse. The text is kept verbatim and used for
 * equality, while scheme, host, path and file checks read the parse, which is empty for unparsable
 * text. Two factories feed it: one from a string, which rejects unparsable input, and one from a
 * filesystem path, which writes a file URL by hand. init_url exposes both factories and the
 * accessors as NSURL.
 */
#include "platform/url.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <optional>

#include "runtime/class.hpp"

namespace platform {
namespace {

constexpr const char* file_scheme = "file";

}  // namespace

std::shared_ptr<Url> Url::from_string(std::string_view text) {
  auto url = rt::make<Url>(std::string(text));
  // Unparsable text gives nullptr, which reaches callers as nil.
  return url->parsed_ ? url : nullptr;
}

std::shared_ptr<Url> Url::from_path(const std::filesystem::path& path, std::optional<bool> directory) {
  // Relative paths are resolved against the working directory, and "." and ".." are removed.
  std::string absolute = std::filesystem::absolute(path).lexically_normal().string();
  if (!directory) {
    std::error_code ignored;
    // When the caller does not say, the disk decides. A path that is missing or unreadable counts
    // as not a directory.
    directory = std::filesystem::is_directory(absolute, ignored);
  }
  // absolute is never empty here, so back() is safe to call.
  if (*directory && absolute.back() != '/') absolute += '/';
  // Written out rather than set on a boost::urls::url, which makes the root "file:///./".
  return rt::make<Url>(std::string(file_scheme) + "://" + boost::urls::encode(absolute, boost::urls::pchars + '/'));
}

Url::Url(std::string text) : text_(std::move(text)) {
  // On a parse failure parsed_ stays empty, and every accessor answers its empty result.
  if (const auto parsed = boost::urls::parse_uri_reference(text_)) parsed_ = *parsed;
}

bool Url::is_file_url() const { return parsed_ && parsed_->scheme() == file_scheme; }

std::string Url::path() const {
  const auto& url = parsed_;
  if (!url) return {};
  // Boost answers the path already percent-decoded.
  std::string path = url->path();
  // Drops one trailing "/" but keeps the root, so "/tmp/" gives "/tmp" while "/" stays "/".
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool Url::has_path() const {
  const auto& url = parsed_;
  // A scheme without an authority or an absolute path, such as "mailto:x", has no path, and "path"
  // then answers nil.
  return url && (!url->has_scheme() || url->has_authority() || url->is_path_absolute());
}

std::optional<std::string> Url::scheme() const {
  const auto& url = parsed_;
  if (!url || !url->has_scheme()) return std::nullopt;
  return std::string(url->scheme());
}

std::optional<std::string> Url::host() const {
  const auto& url = parsed_;
  if (!url || url->host_address().empty()) return std::nullopt;
  return url->host_address();
}

bool Url::equals(const rt::Object& other) const {
  const auto* url = dynamic_cast<const Url*>(&other);
  return url && url->text_ == text_;
}

void init_url() {
  rt::Class& cls = rt::define_class<Url>("NSURL");
  cls.def_class("URLWithString:", [](rt::Object&, std::string text) { return Url::from_string(text); });
  // One lambda serves both selectors. directory is optional, so from_path checks the disk when it
  // is not given.
  auto from_path = [](rt::Object&, std::string path, std::optional<bool> directory) {
    return Url::from_path(path, directory);
  };
  cls.def_class("fileURLWithPath:", from_path);
  cls.def_class("fileURLWithPath:isDirectory:", from_path);
  cls.def("absoluteString", &Url::absolute_string);
  cls.def("path", [](Url& url) { return url.has_path() ? std::optional(url.path()) : std::nullopt; });
  cls.def("scheme", &Url::scheme);
  cls.def("host", &Url::host);
  cls.def("isFileURL", &Url::is_file_url);
}

}  // namespace platform
