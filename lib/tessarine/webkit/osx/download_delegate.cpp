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

std::string request_description(const Value& download) { return rt::send(download, "request").to_text(); }

class DownloadDelegate : public rt::Object {
 public:
  explicit DownloadDelegate(const Value& options) {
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
  std::string name = suggested.substr(slash == std::string::npos ? 0 : slash + 1);
  std::erase_if(name, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  if (name.empty() || name == "." || name == "..") return "download";
  return name;
}

std::string expanded_downloads_folder(const std::string& folder) {
  std::filesystem::path path = platform::expanding_tilde_in_path(folder);
  if (path.is_relative()) path = std::filesystem::current_path() / path;
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

void init_download_delegate() {
  platform::init_web_download();
  rt::Class& cls = rt::define_class<DownloadDelegate>("DownloadDelegate");
  cls.set_factory(rt::factory<DownloadDelegate, Value>());
  cls.def("downloads_path", &DownloadDelegate::downloads_path);
  cls.def("download:decideDestinationWithSuggestedFilename:", &DownloadDelegate::decide_destination);
  cls.def("downloadDidBegin:", [](rt::Object& self, const Value& download) {
    pe_log(self.self_value(), "begin download " + request_description(download));
  });
  cls.def("downloadDidFinish:", [](rt::Object& self, const Value& download) {
    pe_log(self.self_value(), "finish download " + request_description(download));
  });
  cls.def("download:didFailWithError:", [](rt::Object& self, const Value& download, const Value&) {
    pe_log(self.self_value(), "error downloading " + request_description(download));
  });
}

}  // namespace tessarine
