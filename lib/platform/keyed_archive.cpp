#include "platform/keyed_archive.hpp"

#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/box.hpp"
#include "platform/control.hpp"
#include "platform/interface_file.hpp"
#include "platform/property_list.hpp"
#include "platform/scroll_view.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"

namespace platform {
namespace {

constexpr const char* class_key = "class";
constexpr const char* subviews_key = "subviews";

std::mutex encoders_mutex;
std::unordered_map<std::string, ArchiveEncoder>& encoders() {
  static std::unordered_map<std::string, ArchiveEncoder> table;
  return table;
}

rt::Value encoded(const rt::Value& value) {
  if (const rt::ObjectRef* object = value.if_object()) return archive_description(**object);
  if (const rt::ListRef* list = value.if_list()) {
    auto out = rt::list();
    for (const rt::Value& item : (*list)->items) out->push(encoded(item));
    return out;
  }
  return value;
}

class KeyedArchiver : public rt::Object {};
class KeyedUnarchiver : public rt::Object {};

void encode_view(const rt::Object& object, rt::Dict& attributes) {
  const auto& view = dynamic_cast<const View&>(object);
  const rt::Rect f = view.frame();
  attributes.set("frame", rt::list({f.origin.x, f.origin.y, f.size.width, f.size.height}));
  attributes.set("tag", view.tag());
  attributes.set("hidden", view.is_hidden());
  attributes.set("autoresizingMask", static_cast<std::int64_t>(view.autoresizing_mask()));
  attributes.set("autoresizesSubviews", view.autoresizes_subviews());
  if (!view.subviews().empty())
    attributes.set(subviews_key, rt::list(std::vector<rt::Value>(view.subviews().begin(), view.subviews().end())));
}

// A box and a scroll view make their inner views themselves: only what those show is archived.
void encode_box(const rt::Object& object, rt::Dict& attributes) {
  const auto& box = dynamic_cast<const Box&>(object);
  attributes.erase(subviews_key);
  attributes.set("title", box.title());
  if (box.content_view()) attributes.set("contentView", rt::Value(box.content_view()));
}

void encode_scroll_view(const rt::Object& object, rt::Dict& attributes) {
  const auto& scroll = dynamic_cast<const ScrollView&>(object);
  attributes.erase(subviews_key);
  if (const auto document = scroll.document_view()) attributes.set("documentView", rt::Value(document));
}

void encode_control(const rt::Object& object, rt::Dict& attributes) {
  attributes.set("stringValue", dynamic_cast<const Control&>(object).string_value());
}

}  // namespace

void register_archive_encoding(std::string_view class_name, ArchiveEncoder encoder) {
  std::lock_guard lock(encoders_mutex);
  encoders()[std::string(class_name)] = std::move(encoder);
}

rt::DictRef archive_description(const rt::Object& object) {
  std::vector<ArchiveEncoder> chain;
  {
    std::lock_guard lock(encoders_mutex);
    for (const rt::Class* c = &object.rt_class(); c; c = c->superclass())
      if (auto it = encoders().find(c->name()); it != encoders().end()) chain.push_back(it->second);
  }
  if (chain.empty()) throw rt::RuntimeError("cannot archive an instance of " + object.rt_class().name());
  rt::Dict attributes;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)(object, attributes);
  auto description = rt::dict({{class_key, object.rt_class().name()}});
  for (const auto& [key, value] : attributes) description->set(key, encoded(value));
  return description;
}

std::string archived_data(const rt::Object& root) { return xml_property_list(archive_description(root)); }

rt::ObjectRef unarchive_object(std::string_view data) {
  rt::Value description;
  try {
    description = parse_property_list(data, "archive");
  } catch (const PropertyListError& e) {
    throw rt::RuntimeError(std::string("not an archive: ") + e.what());
  }
  return decode_interface_object(description);
}

void init_keyed_archive() {
  register_archive_encoding("NSView", &encode_view);
  register_archive_encoding("NSBox", &encode_box);
  register_archive_encoding("NSScrollView", &encode_scroll_view);
  register_archive_encoding("NSControl", &encode_control);
  rt::Class& object = rt::class_named("NSObject");
  rt::define_class<KeyedArchiver>("NSKeyedArchiver", &object)
      .def_class("archivedDataWithRootObject:", [](rt::Object&, const rt::ObjectRef& root) {
        if (!root) throw rt::ArgumentError("archivedDataWithRootObject: of nil");
        return archived_data(*root);
      });
  rt::define_class<KeyedUnarchiver>("NSKeyedUnarchiver", &object)
      .def_class("unarchiveObjectWithData:",
                 [](rt::Object&, const std::string& data) { return unarchive_object(data); });
}

}  // namespace platform
