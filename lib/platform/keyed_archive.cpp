/*
 * Turns views, controls, menu items, images and bitmaps into property-list object descriptions in
 * the interface-file format, and reads them back through decode_interface_object. Encoders are
 * registered by class name; archive_description collects every encoder along the superclass chain
 * and runs them from the most distant ancestor to the class itself, so a subclass's encoder can
 * overwrite, erase or replace what its ancestors set. Object and list attribute values are then
 * encoded recursively into nested descriptions. Decoding uses the interface codings, with make
 * functions for images and bitmaps, which need their data before they exist.
 */
#include "platform/keyed_archive.hpp"

#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/box.hpp"
#include "platform/button.hpp"
#include "platform/control.hpp"
#include "platform/drawing.hpp"
#include "platform/image.hpp"
#include "platform/interface_file.hpp"
#include "platform/menu.hpp"
#include "platform/property_list.hpp"
#include "platform/scroll_view.hpp"
#include "platform/system_image.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"

namespace platform {
namespace {

constexpr const char* class_key = "class";
constexpr const char* subviews_key = "subviews";
constexpr const char* image_file_key = "file";
constexpr const char* image_name_key = "name";
constexpr const char* image_size_key = "size";
constexpr const char* representations_key = "representations";
constexpr const char* png_key = "png";

constexpr std::string_view base64_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bitmaps are kept as base64 text: a property-list text cannot hold bytes.
std::string base64_encoded(std::string_view bytes) {
  std::string out;
  // Every three bytes become four characters, a short last group rounded up: 4 bytes give 8
  // characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Packs up to three bytes into the low 24 bits, missing bytes as zero, then reads four 6-bit
    // indexes from the top.
    std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += base64_alphabet[(group >> 18) & 63];
    out += base64_alphabet[(group >> 12) & 63];
    // A group with one byte ends in two '=', with two bytes in one '='; 5 bytes give one full
    // group and a last group ending in one '='.
    out += i + 1 < bytes.size() ? base64_alphabet[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? base64_alphabet[group & 63] : '=';
  }
  return out;
}

std::string base64_decoded(std::string_view text) {
  // Only whole four-character groups are accepted.
  if (text.size() % 4 != 0) throw rt::RuntimeError("bitmap data is not base64");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t group = 0;
    int padding = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      std::size_t value = 0;
      // An '=' counts as padding only in the last group and only in its third or fourth place; any
      // character after a padding '=' is rejected, and padding contributes zero bits to the group.
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        ++padding;
      } else if ((value = base64_alphabet.find(c)) == std::string_view::npos || padding > 0) {
        throw rt::RuntimeError("bitmap data is not base64");
      }
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    // One padding character drops the last byte of the group, two drop the last two, reversing the
    // encoder.
    out += static_cast<char>((group >> 16) & 0xFF);
    if (padding < 2) out += static_cast<char>((group >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(group & 0xFF);
  }
  return out;
}

// Guards the encoder table, which registration and archive_description may use from different
// threads.
std::mutex encoders_mutex;
std::unordered_map<std::string, ArchiveEncoder>& encoders() {
  static std::unordered_map<std::string, ArchiveEncoder> table;
  return table;
}

// Only objects and lists are walked: an object becomes its own nested description, each list item
// is encoded in turn, and every other value is kept as it is.
rt::Value encoded(const rt::Value& value) {
  if (const rt::ObjectRef* object = value.if_object()) return archive_description(**object);
  if (const rt::ListRef* list = value.if_list()) {
    auto out = rt::list();
    for (const rt::Value& item : (*list)->items) out->push(encoded(item));
    return out;
  }
  return value;
}

// Empty classes that only carry the archiver's and unarchiver's class methods.
class KeyedArchiver : public rt::Object {};
class KeyedUnarchiver : public rt::Object {};

void encode_view(const rt::Object& object, rt::Dict& attributes) {
  const auto& view = dynamic_cast<const View&>(object);
  const rt::Rect f = view.frame();
  // Four numbers in the order x, y, width, height, the list form interface_rect reads back.
  attributes.set("frame", rt::list({f.origin.x, f.origin.y, f.size.width, f.size.height}));
  attributes.set("tag", view.tag());
  attributes.set("hidden", view.is_hidden());
  attributes.set("autoresizingMask", static_cast<std::int64_t>(view.autoresizing_mask()));
  attributes.set("autoresizesSubviews", view.autoresizes_subviews());
  attributes.set("translatesAutoresizingMaskIntoConstraints", view.translates_autoresizing_mask_into_constraints());
  // The subviews stay objects here; archive_description encodes each after all encoders have run.
  if (!view.subviews().empty())
    attributes.set(subviews_key, rt::list(std::vector<rt::Value>(view.subviews().begin(), view.subviews().end())));
}

// A box and a scroll view make their inner views themselves: only what those show is archived.
void encode_box(const rt::Object& object, rt::Dict& attributes) {
  const auto& box = dynamic_cast<const Box&>(object);
  // The view encoder ran first and set the subviews; they are removed so that only the content
  // view is archived.
  attributes.erase(subviews_key);
  attributes.set("title", box.title());
  if (box.content_view()) attributes.set("contentView", rt::Value(box.content_view()));
}

void encode_scroll_view(const rt::Object& object, rt::Dict& attributes) {
  const auto& scroll = dynamic_cast<const ScrollView&>(object);
  // As for a box, only the document view is kept.
  attributes.erase(subviews_key);
  if (const auto document = scroll.document_view()) attributes.set("documentView", rt::Value(document));
}

void encode_control(const rt::Object& object, rt::Dict& attributes) {
  const auto& control = dynamic_cast<const Control&>(object);
  attributes.set("stringValue", control.string_value());
  attributes.set("enabled", control.is_enabled());
}

void encode_text_field(const rt::Object& object, rt::Dict& attributes) {
  const auto& field = dynamic_cast<const TextField&>(object);
  attributes.set("editable", field.is_editable());
  attributes.set("alignment", field.alignment());
}

void encode_button(const rt::Object& object, rt::Dict& attributes) {
  const auto& button = dynamic_cast<const Button&>(object);
  attributes.set("title", button.title());
  attributes.set("buttonType", std::int64_t{button.button_type()});
  attributes.set("state", button.state());
  if (!button.key_equivalent().empty()) attributes.set("keyEquivalent", key_equivalent_text(button.key_equivalent()));
}

void encode_pop_up(const rt::Object& object, rt::Dict& attributes) {
  const auto& pop_up = dynamic_cast<const PopUpButton&>(object);
  attributes.set("items", rt::list(std::vector<rt::Value>(pop_up.item_array().begin(), pop_up.item_array().end())));
  attributes.set("selectedIndex", pop_up.index_of_selected_item());
}

// A menu item as a pop-up shows it: separators, titles, tags, key equivalents, and represented
// objects that are plain values (a symbol comes back as its text, as property lists keep it).
void encode_menu_item(const rt::Object& object, rt::Dict& attributes) {
  const auto& item = dynamic_cast<const MenuItem&>(object);
  if (item.is_separator()) {
    attributes.set("separator", true);
    return;
  }
  attributes.set("title", item.title());
  attributes.set("tag", item.tag());
  if (!item.key_equivalent().empty()) attributes.set("keyEquivalent", item.key_equivalent());
  const rt::Value& represented = item.represented_object();
  // Objects and callables are left out, since a property list cannot hold them.
  if (!represented.is_nil() && !represented.if_object() && !represented.if_callable())
    attributes.set("representedObject", represented);
}

void encode_image_view(const rt::Object& object, rt::Dict& attributes) {
  if (const auto& image = dynamic_cast<const ImageView&>(object).image()) attributes.set("image", rt::Value(image));
}

// An image: the icon of its file, or its size and bitmaps; a named image only its name, since
// unarchiving answers the one shared image of that name.
void encode_image(const rt::Object& object, rt::Dict& attributes) {
  const auto& image = dynamic_cast<const Image&>(object);
  // A file-backed image is archived only by its file; size and bitmaps are written otherwise.
  if (!image.file().empty()) {
    attributes.set(image_file_key, image.file());
    return;
  }
  attributes.set(image_size_key, rt::list({image.size().width, image.size().height}));
  attributes.set(representations_key,
                 rt::list(std::vector<rt::Value>(image.representations().begin(), image.representations().end())));
}

void encode_named_image(const rt::Object& object, rt::Dict& attributes) {
  // Clears whatever encoders that ran before this one wrote, leaving only the name.
  attributes = rt::Dict();
  attributes.set(image_name_key, dynamic_cast<const NamedImage&>(object).name());
}

void encode_bitmap(const rt::Object& object, rt::Dict& attributes) {
  const auto& rep = dynamic_cast<const BitmapImageRep&>(object);
  // PNG bytes go in as base64 text, and the size is stored beside them.
  attributes.set(png_key, base64_encoded(rep.png_bytes()));
  attributes.set(image_size_key, rt::list({rep.size().width, rep.size().height}));
}

rt::Size size_from(const rt::Value& value) {
  const rt::ListRef& numbers = value.as_list();
  // Exactly two numbers, width then height; anything else raises.
  if (numbers->size() != 2) throw rt::RuntimeError("a size is two numbers, not " + value.inspect());
  return {(*numbers)[0].as_real(), (*numbers)[1].as_real()};
}

rt::ObjectRef make_image(rt::Class&, InterfaceAttributes& attributes) {
  // A file attribute wins; otherwise the image is made from its size, zero when absent.
  if (const auto file = attributes.take(image_file_key)) return rt::make<Image>(file->to_text());
  const auto size = attributes.take(image_size_key);
  auto image = rt::make<Image>(size ? size_from(*size) : rt::Size{});
  if (const auto reps = attributes.take(representations_key))
    for (const rt::Value& rep : *reps->as_list()) image->add_representation(rep.as<BitmapImageRep>());
  return image;
}

rt::ObjectRef make_named_image(rt::Class&, InterfaceAttributes& attributes) {
  const auto name = attributes.take(image_name_key);
  // A missing name and a name with no image both raise.
  auto image = name ? image_named(name->to_text()) : nullptr;
  if (!image) throw rt::RuntimeError("no image named " + (name ? name->inspect() : std::string("nil")));
  return image;
}

rt::ObjectRef make_bitmap(rt::Class&, InterfaceAttributes& attributes) {
  const auto png = attributes.take(png_key);
  if (!png) throw rt::RuntimeError("a bitmap needs its PNG data");
  // The decoded PNG makes the bitmap; a stored size then replaces the one it was read with.
  auto rep = BitmapImageRep::from_png_bytes(base64_decoded(png->to_text()));
  if (const auto size = attributes.take(image_size_key)) rep->set_size(size_from(*size));
  return rep;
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
    // Walks from the object's class up to the root, nearest encoder first.
    for (const rt::Class* c = &object.rt_class(); c; c = c->superclass())
      if (auto it = encoders().find(c->name()); it != encoders().end()) chain.push_back(it->second);
  }
  // With no encoder anywhere on the chain, the object cannot be archived.
  if (chain.empty()) throw rt::RuntimeError("cannot archive an instance of " + object.rt_class().name());
  rt::Dict attributes;
  // Runs in reverse, ancestors first, so each subclass acts on what its ancestors wrote.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)(object, attributes);
  auto description = rt::dict({{class_key, object.rt_class().name()}});
  for (const auto& [key, value] : attributes) description->set(key, encoded(value));
  return description;
}

// The archive is the root's description written as XML property-list text.
std::string archived_data(const rt::Object& root) { return xml_property_list(archive_description(root)); }

rt::ObjectRef unarchive_object(std::string_view data) {
  rt::Value description;
  try {
    description = parse_property_list(data, "archive");
  } catch (const PropertyListError& e) {
    // Only property-list errors are rewrapped; a faulty description raises from
    // decode_interface_object unchanged.
    throw rt::RuntimeError(std::string("not an archive: ") + e.what());
  }
  return decode_interface_object(description);
}

void init_keyed_archive() {
  register_archive_encoding("NSView", &encode_view);
  register_archive_encoding("NSBox", &encode_box);
  register_archive_encoding("NSScrollView", &encode_scroll_view);
  register_archive_encoding("NSControl", &encode_control);
  register_archive_encoding("NSTextField", &encode_text_field);
  register_archive_encoding("NSButton", &encode_button);
  register_archive_encoding("NSPopUpButton", &encode_pop_up);
  register_archive_encoding("NSMenuItem", &encode_menu_item);
  register_archive_encoding("NSImageView", &encode_image_view);
  register_archive_encoding("NSImage", &encode_image);
  register_archive_encoding("NSNamedImage", &encode_named_image);
  register_archive_encoding("NSBitmapImageRep", &encode_bitmap);
  // Images and bitmaps take their attributes in make alone, so they register no decode.
  register_interface_coding("NSImage", {.make = &make_image, .decode = {}});
  register_interface_coding("NSNamedImage", {.make = &make_named_image, .decode = {}});
  register_interface_coding("NSBitmapImageRep", {.make = &make_bitmap, .decode = {}});
  rt::Class& object = rt::class_named("NSObject");
  rt::define_class<KeyedArchiver>("NSKeyedArchiver", &object)
      .def_class("archivedDataWithRootObject:", [](rt::Object&, const rt::ObjectRef& root) {
        // A nil root raises instead of archiving nothing.
        if (!root) throw rt::ArgumentError("archivedDataWithRootObject: of nil");
        return archived_data(*root);
      });
  rt::define_class<KeyedUnarchiver>("NSKeyedUnarchiver", &object)
      .def_class("unarchiveObjectWithData:",
                 [](rt::Object&, const std::string& data) { return unarchive_object(data); });
}

}  // namespace platform
