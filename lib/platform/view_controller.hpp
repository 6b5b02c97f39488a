// The platform's view-controller class (NSViewController).
//
// Contract:
// - Registered in the runtime as "NSViewController", deriving from NSResponder; the kit's view
//   controllers derive from it.
// - initWithNibName:bundle: keeps the nib's name (nil allowed) and its bundle (nil: the main
//   bundle); the plain init is initWithNibName:nil bundle:nil, sent as a message so that a
//   subclass's initialiser runs. initWithCoder: takes a keyed archive (a dictionary) and reads its
//   "nibName"; an interface file that holds a view controller makes it so, with the object's
//   "nibName" attribute.
// - view loads the view on first use (loadView): the interface file of that name is loaded with
//   the controller as its owner, whose "view" outlet it must connect, and the owner is then sent
//   awakeFromNib, as the platform does for a file's owner. A missing interface file raises the
//   loader's error, which names the file; no nib name, or a file that connects no view, raises
//   NSInternalInconsistencyException naming the nib. setView: gives a view without loading.
// - Main thread only, like every view.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/bundle.hpp"
#include "platform/view.hpp"
#include "runtime/object.hpp"

namespace platform {

class ViewController : public Responder {
 public:
  // initWithNibName:bundle:
  void init_with_nib_name(std::optional<std::string> nib_name, std::shared_ptr<Bundle> bundle);
  // initWithCoder: with a keyed archive.
  void init_with_coder(const rt::DictRef& coder);

  const std::optional<std::string>& nib_name() const { return nib_name_; }  // nibName
  std::shared_ptr<Bundle> nib_bundle() const { return bundle_; }             // nibBundle
  std::shared_ptr<View> view();                                              // view: loads on first use
  void set_view(const std::shared_ptr<View>& view) { view_ = view; }         // setView:
  bool is_view_loaded() const { return view_ != nullptr; }                   // isViewLoaded
  virtual void load_view();                                                  // loadView

 private:
  std::optional<std::string> nib_name_;
  std::shared_ptr<Bundle> bundle_;
  std::shared_ptr<View> view_;
};

// Registers the class and how interface files make its instances; after NSResponder.
void init_view_controller();

}  // namespace platform
