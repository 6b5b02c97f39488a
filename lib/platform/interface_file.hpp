// Interface files: the one loader and format for menus, views, windows and their controllers (the
// platform's nib loading: NSBundle loadNibNamed:owner:).
//
// Format. An interface file is "<Resources>/<name>.nib", an XML property list whose root is a
// dictionary:
//
//   objects      (array, required) the top-level objects, each an object description.
//   connections  (array, optional) made in order once every object exists:
//                  {outlet: KEY, destination: ID, source: ID}  sets the source's KEY to the
//                    destination; source "owner" (the default) is the file's owner. The setter
//                    "setKey:" is used when the source answers it, else key-value coding (so the
//                    key's observers hear it).
//                  {action: SELECTOR, source: ID, target: ID}  gives the source (a control or
//                    menu item) that action with setAction: and, when a target is named, that
//                    target with setTarget: (no target: the responder chain, as on the platform).
//
//   An object description is a dictionary with
//     class       (required) the runtime class name, e.g. "NSMenu", "NSMenuItem", "NSView";
//     id          (optional) the name connections use for it; "owner" is reserved;
//     any other key: an attribute. Its value is a plain property-list value or, when it is a
//                 dictionary holding "class", an object description (nested objects, e.g. a
//                 menu's "items", a view's "subviews"); a list may mix both.
//
// Decoding an object. The class decides how it is made and which attributes it takes: an
// InterfaceCoding registered for the class or an ancestor. The nearest `make` along the
// superclass chain makes it (else the class's new instance); then every registered `decode` runs,
// from the most distant ancestor to the class itself, each taking out the attributes it knows;
// each attribute left is set as an outlet is ("setKey:", else key-value coding). Nested objects
// are decoded before the object that holds them.
//
// Loading. A file is read and parsed on first use only and kept (parsed again when it changes on
// disk); every load makes new objects. After all connections, every object made by the load
// answering awakeFromNib receives it, in the order they were made. A missing or malformed file,
// an unknown class or id, or an attribute the object does not take raises RuntimeError whose
// message begins with the file's path; nothing is connected to the owner then unless the failure
// came after that connection.
//
// Main thread, as the objects loaded are.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bundle.hpp"
#include "runtime/object.hpp"

namespace platform {

inline constexpr const char* interface_file_extension = "nib";
inline constexpr const char* interface_owner_id = "owner";

// The attributes of one object description, with nested objects already made.
class InterfaceAttributes {
 public:
  explicit InterfaceAttributes(rt::DictRef attributes) : attributes_(std::move(attributes)) {}
  // The attribute's value, taken out so that nothing else sets it; nullopt when absent.
  std::optional<rt::Value> take(std::string_view key);
  const rt::DictRef& remaining() const { return attributes_; }

 private:
  rt::DictRef attributes_;
};

struct InterfaceCoding {
  // Makes the object of `cls` (the class named in the file, this class or a subclass).
  std::function<rt::ObjectRef(rt::Class& cls, InterfaceAttributes& attributes)> make;
  // Applies the attributes this class knows to a new object.
  std::function<void(rt::Object& object, InterfaceAttributes& attributes)> decode;
};

// Registers (or replaces) how objects of a class are decoded; for the classes' own modules.
void register_interface_coding(std::string_view class_name, InterfaceCoding coding);

// Sets one attribute or outlet: "setKey:" when the object answers it, else key-value coding.
void set_interface_value(rt::Object& object, const std::string& key, const rt::Value& value);

// A rectangle as interface files give it: a list of four numbers (x, y, width, height), or a text
// with four numbers in that order ("{{10, 20}, {80, 22}}"); RuntimeError for anything else.
rt::Rect interface_rect(const rt::Value& value);

struct LoadedInterface {
  std::vector<rt::ObjectRef> top_level;        // the objects of "objects", in order
  std::map<std::string, rt::ObjectRef> by_id;  // every object that has an id
};

// Loads the interface file `name` of `bundle` with `owner` as its file's owner (nil allowed).
LoadedInterface load_interface(const Bundle& bundle, const std::string& name, const rt::ObjectRef& owner);

// Loads a controller's interface file `name` of `bundle` with the controller as its owner: the file
// must connect the owner's `outlet` (`connected` tells whether it did; else NSException "… loaded
// the "NAME" nib but the OUTLET outlet was not set."), and the owner is then sent awakeFromNib
// when it answers it, as every object the load made was.
void load_owned_interface(const Bundle& bundle, const std::string& name, rt::Object& owner, std::string_view outlet,
                          const std::function<bool()>& connected);

// Makes the object of one object description (and the objects it nests) as a load does, without
// connections or awakeFromNib; RuntimeError when the description is faulty.
rt::ObjectRef decode_interface_object(const rt::Value& description);

// Registers NSBundle's loadNibNamed:owner: (the main bundle's file; answers true) and the codings
// of NSMenu ("items": its items in order) and NSMenuItem ("separator": true makes a separator);
// after the bundle and the menus.
void init_interface_file();

}  // namespace platform
