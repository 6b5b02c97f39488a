/*
 * Implements NSViewController for the runtime. The two initialisers only store a nib name and a
 * bundle, and view creates nothing until first asked: it calls load_view, which has
 * load_owned_interface read the interface file with the controller as owner. init_view_controller
 * binds each selector to these methods. It also registers a maker for interface files, which
 * builds a one-entry dictionary from the object's nibName attribute and sends initWithCoder: with
 * it.
 */
#include "platform/view_controller.hpp"

#include "platform/interface_file.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "runtime/nilable.hpp"

namespace platform {
namespace {

constexpr const char* nib_name_key = "nibName";

}  // namespace

void ViewController::init_with_nib_name(std::optional<std::string> nib_name, std::shared_ptr<Bundle> bundle) {
  nib_name_ = std::move(nib_name);
  bundle_ = std::move(bundle);
}

void ViewController::init_with_coder(const rt::DictRef& coder) {
  // A null coder, or one without the key, gives nil, so the controller ends with no nib name
  // rather than failing here.
  const rt::Value name = coder ? coder->get(nib_name_key) : rt::Value();
  nib_name_ = name.is_nil() ? std::nullopt : std::optional<std::string>(name.to_text());
}

std::shared_ptr<View> ViewController::view() {
  // Loads only while no view is held, so a view given earlier through setView: is never replaced
  // by loading.
  if (!view_) load_view();
  return view_;
}

void ViewController::load_view() {
  if (!nib_name_) throw rt::Exception(description() + " could not load the nib: it has no nib name");
  // Without a bundle of its own the main bundle is searched. The last argument lets the loader
  // ask, after connecting outlets, whether the controller now holds a view.
  load_owned_interface(bundle_ ? *bundle_ : *Bundle::main(), *nib_name_, *this, "view",
                       [&] { return view_ != nullptr; });
}

void init_view_controller() {
  rt::Class& cls = rt::define_class<ViewController>("NSViewController", &rt::class_named("NSResponder"));
  cls.def("initWithNibName:bundle:", [](ViewController& self, const rt::Value& name, rt::Nilable<Bundle> bundle) {
    self.init_with_nib_name(name.is_nil() ? std::nullopt : std::optional(name.to_text()), std::move(bundle));
    return self.self();
  });
  // Sent as a message rather than called, so a subclass's initWithNibName:bundle: runs too; both
  // arguments are nil, giving no nib name and the main bundle.
  cls.def("init", [](ViewController& self) { return self.send("initWithNibName:bundle:", rt::Value(), rt::Value()); });
  cls.def("initWithCoder:", [](ViewController& self, const rt::DictRef& coder) {
    self.init_with_coder(coder);
    return self.self();
  });
  cls.def("nibName", &ViewController::nib_name);
  cls.def("nibBundle", &ViewController::nib_bundle);
  cls.def("view", &ViewController::view);
  cls.def("setView:", rt::nil_allowed(&ViewController::set_view));
  cls.def("isViewLoaded", &ViewController::is_view_loaded);
  cls.def("loadView", &ViewController::load_view);

  // Made from an archive: initWithCoder: with the object's own nib name, sent as a message so
  // that subclasses' initialisers run.
  register_interface_coding("NSViewController", {.make =
                                                     [](rt::Class& made, InterfaceAttributes& attributes) {
                                                       // The coder carries at most the nibName attribute;
                                                       // with none, initWithCoder: leaves the nib name
                                                       // empty.
                                                       auto coder = rt::dict();
                                                       if (auto name = attributes.take(nib_name_key))
                                                         coder->set(nib_name_key, *name);
                                                       rt::ObjectRef controller = made.new_instance();
                                                       controller->send("initWithCoder:", coder);
                                                       return controller;
                                                     },
                                                 .decode = {}});
}

}  // namespace platform
