// Keyed archiving of views (NSKeyedArchiver, NSKeyedUnarchiver), with the interface files' coding:
// an archive is the object description an interface file would hold for the object (class,
// attributes, nested objects), as an XML property list, and unarchiving decodes it with the
// interface loader's per-class decoders (interface_file.hpp).
//
// Contract:
// - What a class archives is registered per class; the encoders of the class and its ancestors
//   all run, the most distant first, each adding (or replacing) attributes. Views archive their
//   frame, tag, hidden flag, autoresizing and subviews; a box its title and content view (instead
//   of subviews), a scroll view its document view; a control its string value and enabled flag; a
//   text field its editability and alignment; a button its title, type, state and key
//   equivalent; a pop-up button its items (title, tag, key equivalent, a plain represented object,
//   separators) and selection; an image view its image: a file's icon by its file, a named image
//   by its name, any other by its size and bitmaps (as PNG data). A copy draws what its original
//   draws.
// - Archiving an object of a class that no encoder covers, nested ones included, raises
//   RuntimeError naming the class. Superview, window and tracking areas are not archived: a copy
//   has none.
// - archivedDataWithRootObject: answers the archive as text; unarchiveObjectWithData: answers a
//   new object made from it, RuntimeError for data that is no archive.
// - Main thread, as the objects archived are.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "runtime/object.hpp"

namespace platform {

using ArchiveEncoder = std::function<void(const rt::Object& object, rt::Dict& attributes)>;
void register_archive_encoding(std::string_view class_name, ArchiveEncoder encoder);

// The object's description, as an interface file holds it.
rt::DictRef archive_description(const rt::Object& object);
std::string archived_data(const rt::Object& root);      // archivedDataWithRootObject:
rt::ObjectRef unarchive_object(std::string_view data);  // unarchiveObjectWithData:

// Registers NSKeyedArchiver, NSKeyedUnarchiver and the encoders of the view classes.
void init_keyed_archive();

}  // namespace platform
