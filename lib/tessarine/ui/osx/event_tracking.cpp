/*
 * Gives one object a `scroll_event` attribute and hooks the first scroll view found in it, so each
 * scroll-wheel event is written into that attribute before the scroll view scrolls. All of this is
 * done with singleton methods, so only the object and that one scroll view change, not their
 * classes. The scroll view holds its owner weakly and stops reporting once the owner is gone.
 */
#include "tessarine/ui/osx/event_tracking.hpp"

#include "platform/event.hpp"
#include "platform/scroll_view.hpp"
#include "runtime/class.hpp"
#include "tessarine/core/kvc.hpp"
#include "tessarine/core/logging.hpp"

namespace tessarine {
namespace {

const rt::Symbol scroll_event_key("scroll_event");

// Depth first in subview order, checking the view itself before its subviews; nullptr when the
// subtree holds no scroll view.
std::shared_ptr<platform::ScrollView> first_scroll_view(platform::View& view) {
  if (auto scroll = std::dynamic_pointer_cast<platform::ScrollView>(view.self_view())) return scroll;
  for (const auto& subview : view.subviews())
    if (auto found = first_scroll_view(*subview)) return found;
  return nullptr;
}

}  // namespace

std::shared_ptr<platform::View> extend_with_scroll_tracking(const rt::ObjectRef& object) {
  object->define_singleton_method("scroll_event", [](rt::Object& self, rt::Args args, const rt::Value&) {
    rt::check_arity(args.size(), 0, 0);
    return self.field(scroll_event_key);
  });
  object->define_singleton_method("scroll_event=", [](rt::Object& self, rt::Args args, const rt::Value&) {
    rt::check_arity(args.size(), 1, 1);
    self.set_attribute(scroll_event_key, args[0]);
    return args[0];
  });

  std::shared_ptr<platform::ScrollView> scroll;
  // An object that is not a view gets the attribute but no scroll view.
  if (auto* view = dynamic_cast<platform::View*>(object.get())) scroll = first_scroll_view(*view);
  if (scroll) {
    const std::weak_ptr<rt::Object> owner = object;
    scroll->define_singleton_method("scrollWheel:", [owner](rt::Object& self, rt::Args args, const rt::Value&) {
      rt::check_arity(args.size(), 1, 1);
      // kvc_set takes the key-value path, so observers of scroll_event are told. The event then
      // goes to the class's own scroll_wheel, so scrolling happens even when the owner is gone.
      if (const auto tracking = owner.lock()) kvc_set(rt::Value(tracking), "scroll_event", args[0]);
      dynamic_cast<platform::ScrollView&>(self).ScrollView::scroll_wheel(args[0].as<platform::Event>());
      return rt::Value();
    });
    scroll->define_singleton_method(
        "scroll_tracking_owner", [owner](rt::Object&, rt::Args, const rt::Value&) { return rt::Value(owner.lock()); });
  }
  pe_log(rt::Value(object), scroll_tracking_log_prefix + object->description());
  return scroll;
}

void init_event_tracking() {
  rt::define_module("ScrollTracking")
      .define_singleton_method("extend_object:", [](rt::Object&, rt::Args args, const rt::Value&) {
        rt::check_arity(args.size(), 1, 1);
        return rt::Value(extend_with_scroll_tracking(args[0].as_object()));
      });
}

}  // namespace tessarine
