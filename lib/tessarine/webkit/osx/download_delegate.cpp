/*
 * Implements DownloadDelegate and its two path helpers. decide_destination joins the folder from
 * expanded_downloads_folder with the name from safe_download_name and hands the path to the
 * download, replacing any file there. The folder is read once, from the options given to the
 * constructor. The other delegate messages only log the download's request.
 */
#include "tessarine/webkit/osx/download_delegate.hpp"

#include <filesystem>

#include "platform/string_extensions.hpp"
#include "platform/webkit/web_download.hpp"
#include "runtime/class.hpp"
#include "tessarine/core/logging.hpp"

namespace tessarine {
namespace {

using rt::Value;

const rt::Symbol downloads_path_key("downloads_path");
constexpr std::size_t max_download_name_bytes = 255;  // the file systems' limit on a name
// An extension longer than this, dot included, is dropped when a name is cut.
constexpr std::size_t max_kept_extension_bytes = 16;
constexpr const char* fallback_download_name = "download";

// A name cut to the limit at a character's boundary, keeping a short extension.
std::string shortened(const std::string& name) {
  const auto dot = name.rfind('.');
  const std::string extension =
      dot != std::string::npos && name.size() - dot <= max_kept_extension_bytes ? name.substr(dot) : std::string();
  // For example, a 300-byte name ending in ".gz" keeps 252 bytes plus ".gz", 255 in all. The
  // caller only passes names over 255 bytes, so name[keep] exists.
  std::size_t keep = max_download_name_bytes - extension.size();
  // Not inside a UTF-8 sequence: back up over continuation bytes.
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return name.substr(0, keep) + extension;
}

std::string request_description(const Value& download) { return rt::send(download, "request").to_text(); }

class DownloadDelegate : public rt::Object {
 public:
  explicit DownloadDelegate(const Value& options) {
    // Options that are not a dictionary leave the folder nil, and then every download is
    // cancelled.
    if (const rt::DictRef* dict = options.if_dict()) downloads_path_ = (*dict)->get(downloads_path_key);
  }

  const Value& downloads_path() const { return downloads_path_; }

  void decide_destination(const Value& download, const std::string& suggested) {
    // Without a folder there is nowhere the download may go.
    if (downloads_path_.is_nil()) {
      pe_warn(self_value(), "no downloads_path set, cancelling download " + request_description(download));
      rt::send(download, "cancel");
      return;
    }
    const std::string path = platform::appending_path_component(expanded_downloads_folder(downloads_path_.to_text()),
                                                                safe_download_name(suggested));
    pe_log(self_value(), "download path for " + request_description(download) + ": " + path);
    rt::send(download, "setDestination:allowOverwrite:", path, true);
  }

 private:
  Value downloads_path_;
};

}  // namespace

std::string safe_download_name(const std::string& suggested) {
  const std::size_t slash = suggested.find_last_of("/\\");
  // Anything up to the last slash or backslash is dropped: "../../x.txt" and "..\x.txt" both give
  // "x.txt".
  const std::string_view last = std::string_view(suggested).substr(slash == std::string::npos ? 0 : slash + 1);
  std::string name;
  for (std::size_t i = 0; i < last.size(); ++i) {
    const auto byte = static_cast<unsigned char>(last[i]);
    // C0 controls, newline and tab among them, and DEL are dropped.
    if (byte < 0x20 || byte == 0x7f) continue;
    // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F in UTF-8.
    if (byte == 0xC2 && i + 1 < last.size() && static_cast<unsigned char>(last[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(last[i + 1]) >= 0x80) {
      ++i;
      continue;
    }
    name += last[i];
  }
  // A leading dot would make the file hidden, or replace a hidden one such as ".bashrc".
  name.erase(0, name.find_first_not_of(". "));
  if (name.size() > max_download_name_bytes) name = shortened(name);
  return name.empty() ? std::string(fallback_download_name) : name;
}

std::string expanded_downloads_folder(const std::string& folder) {
  std::filesystem::path path = platform::expanding_tilde_in_path(folder);
  if (path.is_relative()) path = std::filesystem::current_path() / path;
  // A lone "/" is kept, but any longer path loses its trailing slash. For example,
  // "~/x/../Downloads/" ends as the home folder's Downloads with no slash.
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

void init_download_delegate() {
  platform::init_web_download();
  rt::Class& cls = rt::define_class<DownloadDelegate>("DownloadDelegate");
  // Instances are made with one argument, the options value.
  cls.set_factory(rt::factory<DownloadDelegate, Value>());
  cls.def("downloads_path", &DownloadDelegate::downloads_path);
  cls.def("download:decideDestinationWithSuggestedFilename:", &DownloadDelegate::decide_destination);
  cls.def("downloadDidBegin:", [](rt::Object& self, const Value& download) {
    pe_log(self.self_value(), "begin download " + request_description(download));
  });
  cls.def("downloadDidFinish:", [](rt::Object& self, const Value& download) {
    pe_log(self.self_value(), "finish download " + request_description(download));
  });
  // Only the request is logged, not the error itself.
  cls.def("download:didFailWithError:", [](rt::Object& self, const Value& download, const Value&) {
    pe_log(self.self_value(), "error downloading " + request_description(download));
  });
}

}  // namespace tessarine
