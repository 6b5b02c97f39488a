/*
 * Loads interface files: property lists whose "objects" list describes objects by class and
 * attributes, and whose optional "connections" list wires outlets and actions between those
 * objects and an owner. parse caches each file's root by path and modification time. Loader
 * decodes each object, applies the codings registered for its class chain from the ancestor down,
 * and passes leftover attributes to setters or key-value coding. After all connections are made,
 * every decoded object that answers awakeFromNib receives it. Failures inside a file are raised as
 * InterfaceError and rethrown as RuntimeError carrying the file's path.
 */
#include "platform/interface_file.hpp"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "platform/geometry.hpp"
#include "platform/menu.hpp"
#include "platform/property_list.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "runtime/kvc.hpp"
#include "runtime/nilable.hpp"

namespace platform {
namespace {

constexpr const char* objects_key = "objects";
constexpr const char* connections_key = "connections";
constexpr const char* class_key = "class";
constexpr const char* id_key = "id";
constexpr const char* outlet_key = "outlet";
constexpr const char* action_key = "action";
constexpr const char* source_key = "source";
constexpr const char* destination_key = "destination";
constexpr const char* target_key = "target";
const rt::Symbol awake_from_nib("awakeFromNib");

std::mutex codings_mutex;
std::unordered_map<std::string, InterfaceCoding>& codings() {
  // Both registration and lookup take codings_mutex, so the table may be filled while files are
  // being loaded.
  static std::unordered_map<std::string, InterfaceCoding> table;
  return table;
}

struct ParsedFile {
  std::filesystem::file_time_type modified;
  rt::DictRef root;
};
std::mutex files_mutex;
// Holds one parsed root per path; a file whose modification time has changed is parsed again, and
// an unchanged one hands every load the same root dictionary, which loading only reads.
std::unordered_map<std::string, ParsedFile> parsed_files;

// A failure inside a file, whatever raised it; load_interface prefixes the file's path.
struct InterfaceError {
  std::string message;
};
[[noreturn]] void fail(std::string message) { throw InterfaceError{std::move(message)}; }

rt::DictRef parse(const std::filesystem::path& file) {
  std::error_code error;
  // The time is taken before the read, so a file rewritten in between is cached under its older
  // time and parsed again on the next load.
  const auto modified = std::filesystem::last_write_time(file, error);
  if (error) fail("cannot be read (" + error.message() + ")");
  std::lock_guard lock(files_mutex);
  if (auto it = parsed_files.find(file.string()); it != parsed_files.end() && it->second.modified == modified) {
    return it->second.root;
  }
  rt::Value root;
  try {
    root = read_property_list(file);
  } catch (const PropertyListError&) {
    fail("not a property list");
  }
  const rt::DictRef* dict = root.if_dict();
  // Checking the objects list here lets load() call as_list on it without a further check.
  if (!dict || !(*dict)->get(objects_key).is(rt::Kind::list)) fail("has no list of objects");
  parsed_files[file.string()] = {modified, *dict};
  return *dict;
}

class Loader {
 public:
  explicit Loader(rt::ObjectRef owner) : owner_(std::move(owner)) {}

  LoadedInterface load(const rt::DictRef& root) {
    for (const rt::Value& description : *root->get(objects_key).as_list()) {
      loaded_.top_level.push_back(decode_object(description));
    }
    if (const rt::Value connections = root->get(connections_key); !connections.is_nil()) {
      const rt::ListRef* list = connections.if_list();
      if (!list) fail("connections: not a list");
      for (const rt::Value& connection : **list) connect(connection);
    }
    // made_ is filled as each object finishes decoding, and nested objects finish before the
    // object that holds them, so a menu's items are awoken before the menu.
    for (const rt::ObjectRef& object : made_) {
      if (object->responds_to(awake_from_nib)) object->send(awake_from_nib);
    }
    return std::move(loaded_);
  }

  // One object description and what it nests, connected to nothing.
  rt::ObjectRef decode(const rt::Value& description) { return decode_object(description); }

 private:
  rt::Value decode_value(const rt::Value& value) {
    // A dictionary without a class key stays a plain value, and its entries are not decoded.
    if (const rt::DictRef* dict = value.if_dict(); dict && (*dict)->contains(class_key)) {
      return decode_object(value);
    }
    if (const rt::ListRef* list = value.if_list()) {
      auto decoded = rt::list();
      for (const rt::Value& item : **list) decoded->push(decode_value(item));
      return decoded;
    }
    return value;
  }

  rt::ObjectRef decode_object(const rt::Value& description) {
    const rt::DictRef* dict = description.if_dict();
    if (!dict) fail("an object description is not a dictionary: " + description.inspect());
    const std::string class_name = (*dict)->get(class_key).to_text();
    rt::Class* cls = rt::find_class(class_name);
    if (!cls) fail("unknown class \"" + class_name + "\"");
    const std::string id = (*dict)->get(id_key).to_text();
    // Any other id, including an empty one, is accepted here; empty ids are simply never
    // registered.
    if (id == interface_owner_id) fail("the id \"owner\" is reserved for the file's owner");

    auto attributes = rt::dict();
    for (const auto& [key, value] : **dict) {
      const std::string name = key.to_text();
      // Attribute values are decoded before this object is made, so nested objects already exist
      // when a coding or setter receives them.
      if (name != class_key && name != id_key) attributes->set(name, decode_value(value));
    }
    InterfaceAttributes taken(attributes);

    // The chain from the class up, then applied from the most distant ancestor down.
    std::vector<InterfaceCoding> chain;
    {
      std::lock_guard lock(codings_mutex);
      // The chain is nearest class first: for a subclass of NSMenu with no coding of its own,
      // chain holds only NSMenu's coding.
      for (rt::Class* c = cls; c; c = c->superclass()) {
        if (auto it = codings().find(c->name()); it != codings().end()) chain.push_back(it->second);
      }
    }
    rt::ObjectRef object;
    for (const InterfaceCoding& coding : chain) {
      // The nearest coding that has a make wins. A make that answers null, such as make_menu_item
      // for a class whose instances are not menu items, falls through to new_instance.
      if (coding.make) {
        object = coding.make(*cls, taken);
        break;
      }
    }
    if (!object) object = cls->new_instance();
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      // Ancestors decode first, and each takes the keys it consumes, so a subclass's decode sees
      // only what remains.
      if (it->decode) it->decode(*object, taken);
    }
    for (const auto& [key, value] : *taken.remaining()) set_interface_value(*object, key.to_text(), value);

    made_.push_back(object);
    if (!id.empty()) {
      // The duplicate is already in made_ when this fails, but the whole load is abandoned anyway.
      if (loaded_.by_id.contains(id)) fail("the id \"" + id + "\" is used twice");
      loaded_.by_id[id] = object;
    }
    return object;
  }

  rt::ObjectRef object_named(const rt::Value& id, bool owner_by_default) {
    // Only a missing source defaults to the owner; destinations and targets must name an object or
    // the owner.
    if (id.is_nil() && owner_by_default) return owner_;
    const std::string name = id.to_text();
    if (name == interface_owner_id) return owner_;
    auto it = loaded_.by_id.find(name);
    if (it == loaded_.by_id.end()) fail("no object has the id \"" + name + "\"");
    return it->second;
  }

  void connect(const rt::Value& connection) {
    const rt::DictRef* dict = connection.if_dict();
    if (!dict) fail("a connection is not a dictionary: " + connection.inspect());
    const rt::DictRef& c = *dict;
    const rt::ObjectRef source = object_named(c->get(source_key), true);
    // The owner is null for decode_interface_object and for loadNibNamed:owner: given nil.
    if (!source) fail("a connection has no source (no owner was given)");
    // An outlet takes precedence: a connection that gives both an outlet and an action only sets
    // the outlet.
    if (const rt::Value outlet = c->get(outlet_key); !outlet.is_nil()) {
      set_interface_value(*source, outlet.to_text(), object_named(c->get(destination_key), false));
    } else if (const rt::Value action = c->get(action_key); !action.is_nil()) {
      source->send("setAction:", action);
      if (const rt::Value target = c->get(target_key); !target.is_nil()) {
        source->send("setTarget:", object_named(target, false));
      }
    } else {
      fail("a connection is neither an outlet nor an action: " + connection.inspect());
    }
  }

  rt::ObjectRef owner_;
  LoadedInterface loaded_;
  std::vector<rt::ObjectRef> made_;
};

std::shared_ptr<MenuItem> make_menu_item(rt::Class& cls, InterfaceAttributes& attributes) {
  const std::optional<rt::Value> separator = attributes.take("separator");
  // Taking the key keeps "separator" from being set as an attribute afterwards, even when it is
  // false.
  if (separator && separator->truthy()) return MenuItem::separator();
  return std::dynamic_pointer_cast<MenuItem>(cls.new_instance());
}

void decode_menu(rt::Object& object, InterfaceAttributes& attributes) {
  const std::optional<rt::Value> items = attributes.take("items");
  if (!items) return;
  Menu& menu = dynamic_cast<Menu&>(object);
  // The items were already decoded into menu items from their descriptions before this runs.
  for (const rt::Value& item : *items->as_list()) menu.add_item(item.as<MenuItem>());
}

}  // namespace

// A frame as interface files give it: a list of four numbers (x, y, width, height), or a text
// with four numbers in that order, as the platform writes rectangles ("{{10, 20}, {80, 22}}").
rt::Rect interface_rect(const rt::Value& value) {
  std::vector<double> numbers;
  if (const rt::ListRef* list = value.if_list()) {
    for (const rt::Value& number : **list) numbers.push_back(number.as_real());
  } else if (const std::string* text = value.if_text()) {
    for (const char* at = text->c_str(); *at;) {
      char* end = nullptr;
      const double number = std::strtod(at, &end);
      // Characters that start no number, such as braces, commas and spaces, are skipped one at a
      // time: "{{10, 20}, {80, 22}}" yields 10, 20, 80, 22.
      if (end == at) {
        ++at;
      } else {
        numbers.push_back(number);
        at = end;
      }
    }
  }
  if (numbers.size() != 4) throw rt::RuntimeError("a frame is four numbers, not " + value.inspect());
  return make_rect(numbers[0], numbers[1], numbers[2], numbers[3]);
}

std::optional<rt::Value> InterfaceAttributes::take(std::string_view key) {
  const rt::Value name(key);
  if (!attributes_->contains(name)) return std::nullopt;
  rt::Value value = attributes_->get(name);
  // Removing the key means it is neither applied again by a later coding nor set as a leftover
  // attribute.
  attributes_->erase(name);
  return value;
}

void register_interface_coding(std::string_view class_name, InterfaceCoding coding) {
  std::lock_guard lock(codings_mutex);
  codings()[std::string(class_name)] = std::move(coding);
}

void set_interface_value(rt::Object& object, const std::string& key, const rt::Value& value) {
  if (!key.empty()) {
    std::string setter = "set" + key + ":";
    // For the key "title", the setter is "setTitle:"; an empty key goes straight to key-value
    // coding.
    setter[3] = static_cast<char>(std::toupper(static_cast<unsigned char>(setter[3])));
    if (const rt::Symbol selector(setter); object.responds_to(selector)) {
      object.send(selector, value);
      return;
    }
  }
  rt::set_value_for_key(object.self_value(), key, value);
}

LoadedInterface load_interface(const Bundle& bundle, const std::string& name, const rt::ObjectRef& owner) {
  const std::filesystem::path file = bundle.resource_file(name, interface_file_extension);
  try {
    // A fresh Loader per call keeps ids and made objects from leaking between loads of the same
    // cached root.
    return Loader(owner).load(parse(file));
  } catch (const InterfaceError& e) {
    throw rt::RuntimeError("interface file " + file.string() + ": " + e.message);
  } catch (const rt::Exception& e) {
    throw rt::RuntimeError("interface file " + file.string() + ": " + e.message());
  }
}

void load_owned_interface(const Bundle& bundle, const std::string& name, rt::Object& owner, std::string_view outlet,
                          const std::function<bool()>& connected) {
  // load_interface never sends awakeFromNib to the owner, since the owner is not in made_, so it
  // is sent here, and only once the outlet check has passed.
  load_interface(bundle, name, owner.self());
  if (!connected())
    throw rt::Exception(owner.description() + " loaded the \"" + name + "\" nib but the " + std::string(outlet) +
                        " outlet was not set.");
  if (owner.responds_to(awake_from_nib)) owner.send(awake_from_nib);
}

rt::ObjectRef decode_interface_object(const rt::Value& description) {
  try {
    // Connections are never run here, so a null owner is never used; only InterfaceError is
    // reworded, and runtime exceptions propagate unchanged.
    return Loader(nullptr).decode(description);
  } catch (const InterfaceError& e) {
    throw rt::RuntimeError("object description: " + e.message);
  }
}

void init_interface_file() {
  rt::Class& bundle = rt::class_named("NSBundle");
  bundle.def_class("loadNibNamed:owner:", [](rt::Object&, std::string name, rt::Nilable<rt::Object> owner) {
    // Failures raise rather than make this answer false.
    load_interface(*Bundle::main(), name, owner);
    return true;
  });
  register_interface_coding("NSMenuItem", {.make = &make_menu_item, .decode = {}});
  register_interface_coding("NSMenu", {.make = {}, .decode = &decode_menu});
}

}  // namespace platform
