/*
 * Defines CorvelViewController on the runtime's NSViewController, with two subclasses of it. A nib
 * name flows from init through a send of initWithNibName:bundle:, whose registered block runs the
 * platform initialiser and then after_init; initWithCoder: takes the same path. Every method that
 * places or shows the view reads the frame view from the attribute frame_view.
 */
#include "tessarine/ui/view_controller.hpp"

#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "runtime/nilable.hpp"
#include "tessarine/core/logging.hpp"
#include "tessarine/ui/osx/nsview_ext.hpp"

namespace tessarine {
namespace {

const rt::Symbol frame_view_key("frame_view");
const rt::Symbol init_state("init_state");
constexpr std::string_view controller_suffix = "Controller";

std::string text_of(rt::Object& object) { return object.self_value().to_text(); }

}  // namespace

// Only a suffix counts: "PEViewController" gives "PEView", "ControllerView" stays as it is, and
// "Controller" alone gives an empty name.
std::string default_nib_name(const std::string& class_name) {
  if (class_name.ends_with(controller_suffix))
    return class_name.substr(0, class_name.size() - controller_suffix.size());
  return class_name;
}

std::shared_ptr<platform::View> CorvelViewController::frame_view() const {
  const rt::Value view = field(frame_view_key);
  return view.is_nil() ? nullptr : view.as<platform::View>();
}

void CorvelViewController::set_frame_view(const rt::Value& view) {
  if (!view.is_nil()) view.as<platform::View>();  // only a view is a frame view
  set_attribute(frame_view_key, view);
}

platform::View& CorvelViewController::required_frame_view(const char* selector) const {
  const auto view = frame_view();
  // The error names the selector the caller meant, such as visible=, not frame_view.
  if (!view) throw rt::NilReceiverError(rt::Symbol(selector));
  return *view;
}

std::optional<rt::Rect> CorvelViewController::setup() {
  pe_debug(self_value(), rt::Value(view()));
  return add_view_to_frame();
}

std::optional<rt::Rect> CorvelViewController::add_view_to_frame() {
  // With a frame view, this answers what fit_to_superview answers for the controller's own view.
  // Without one, it logs, sends debug and answers nothing, so setup answers nothing too.
  if (const auto frame = frame_view()) {
    const auto own = view();
    frame->add_subview(own);
    return fit_to_superview(*own);
  }
  pe_log(self_value(), text_of(*this) + nil_frame_view_text);
  send("debug");
  return std::nullopt;
}

bool CorvelViewController::hide() {
  // hide and show answer the visibility they set. Both raise NilReceiverError for visible= when
  // there is no frame view.
  set_visible(required_frame_view("visible="), false);
  return false;
}

bool CorvelViewController::show() {
  set_visible(required_frame_view("visible="), true);
  return true;
}

bool CorvelViewController::visible() { return !required_frame_view("visible").is_hidden(); }

std::vector<std::shared_ptr<platform::View>> CorvelViewController::clear_all() { return clear_subviews(*view()); }

rt::Value CorvelViewController::init(const std::optional<std::string>& nib_name) {
  // The runtime class is used, so each subclass gets its own default: PEViewController loads
  // "PEView".
  const std::string name = nib_name ? *nib_name : default_nib_name(rt_class().name());
  // Sending rather than calling is what runs after_init, through the block registered for this
  // selector below.
  return send("initWithNibName:bundle:", name, rt::Value());
}

void CorvelViewController::after_init() {
  pe_log(self_value(), "inited " + text_of(*this) + " with nibName:" + (nib_name() ? *nib_name() : std::string()));
  // init_state is optional: a controller that does not answer it is left as initialised.
  if (responds_to(init_state)) send(init_state);
}

void CorvelViewController::awake_from_nib() {
  if (const auto frame = frame_view())
    frame->add_subview(view());
  else
    pe_warn(self_value(), no_frame_view_text + text_of(*this));
  pe_log(self_value(), text_of(*this) + awoke_from_nib_text);
}

void init_view_controller() {
  rt::Class& platform_class = rt::class_named("NSViewController");
  rt::Class& corvel = rt::define_class<CorvelViewController>("CorvelViewController", &platform_class);
  corvel.def("frame_view", &CorvelViewController::frame_view);
  corvel.def("frame_view=", &CorvelViewController::set_frame_view);
  corvel.def("setup", &CorvelViewController::setup);
  corvel.def("add_view_to_frame", &CorvelViewController::add_view_to_frame);
  corvel.def("hide", &CorvelViewController::hide);
  corvel.def("show", &CorvelViewController::show);
  corvel.def("visible", &CorvelViewController::visible);
  corvel.def("clear_all", &CorvelViewController::clear_all);
  corvel.def("init", &CorvelViewController::init);
  // The platform's initialisers always answer the controller here, so the log line always follows.
  corvel.def("initWithNibName:bundle:",
             [](CorvelViewController& self, const rt::Value& name, rt::Nilable<platform::Bundle> bundle) {
               // A nil name becomes no name rather than the text of nil. after_init runs
               // afterwards, so its log line reads the stored nib name.
               self.init_with_nib_name(name.is_nil() ? std::nullopt : std::optional(name.to_text()), std::move(bundle));
               self.after_init();
               return self.self();
             });
  corvel.def("initWithCoder:", [](CorvelViewController& self, const rt::DictRef& coder) {
    self.init_with_coder(coder);
    self.after_init();
    return self.self();
  });
  corvel.def("awakeFromNib", &CorvelViewController::awake_from_nib);

  rt::Class& vellum = rt::define_class("VellumViewController", &corvel);
  rt::Class& pe = rt::define_class("PEViewController", &vellum);
  // Runs the base awakeFromNib, which already logs the awoke line, and then logs the same line
  // once more, so a PEViewController logs it twice.
  pe.def("awakeFromNib", [](CorvelViewController& self) {
    self.awake_from_nib();
    pe_log(self.self_value(), self.self_value().to_text() + awoke_from_nib_text);
  });
}

}  // namespace tessarine
