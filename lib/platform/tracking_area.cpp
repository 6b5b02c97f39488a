/*
 * Implements NSTrackingArea as an immutable record of rect, options, owner and user info, plus
 * NSView's list of installed areas. The view stores shared pointers to areas, adds each object at
 * most once, and removes them by identity. The runtime factory accepts either no arguments or
 * exactly the four arguments of initWithRect:options:owner:userInfo:.
 */
#include "platform/tracking_area.hpp"

#include <algorithm>

#include "platform/view.hpp"
#include "runtime/class.hpp"

namespace platform {

void View::add_tracking_area(const std::shared_ptr<TrackingArea>& area) {
  // A null area is ignored. Adding the same area object twice keeps one entry, but an equal yet
  // distinct area is added again.
  if (area && std::find(tracking_areas_.begin(), tracking_areas_.end(), area) == tracking_areas_.end())
    tracking_areas_.push_back(area);
}

void View::remove_tracking_area(const TrackingArea& area) {
  // Compares addresses, so only that very object is removed, and an area that is not installed
  // changes nothing.
  std::erase_if(tracking_areas_, [&](const auto& a) { return a.get() == &area; });
}

void init_tracking_area() {
  rt::Class& area = rt::define_class<TrackingArea>("NSTrackingArea");
  area.set_factory([](rt::Class&, rt::Args args) -> rt::ObjectRef {
    // Anything from 0 to 4 arguments passes here, and the second check below then rejects 1 to 3.
    rt::check_arity(args.size(), 0, 4);
    if (args.empty()) return rt::make<TrackingArea>();
    rt::check_arity(args.size(), 4, 4);
    return rt::make<TrackingArea>(args[0].as_rect(), static_cast<std::uint64_t>(args[1].as_int()),
                                  args[2].is_nil() ? nullptr : args[2].as_object(), args[3]);
  });
  area.def("rect", &TrackingArea::rect);
  // Answered as a signed 64-bit value for the runtime, the reverse of the factory's cast.
  area.def("options", [](TrackingArea& self) { return static_cast<std::int64_t>(self.options()); });
  area.def("owner", &TrackingArea::owner);
  area.def("userInfo", &TrackingArea::user_info);

  rt::Class& view = rt::class_named("NSView");
  view.def("addTrackingArea:", &View::add_tracking_area);
  view.def("removeTrackingArea:", [](View& self, TrackingArea& area) { self.remove_tracking_area(area); });
  view.def("trackingAreas", [](View& self) { return self.tracking_areas(); });
}

}  // namespace platform
