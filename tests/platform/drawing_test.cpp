// Bitmaps that views draw into.
#include "platform/drawing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/view.hpp"
#include "runtime/errors.hpp"

namespace platform {
namespace {

// The view is itself 40000 wide, so each refusal comes from the rect asked for and not from the
// view's frame. 32768 tall is refused while 32767 wide is accepted, which puts the limit at 32767
// on a side, and an infinite width is refused as well.
TEST(Drawing, ABitmapBeyondWhatCairoDrawsIsRefusedWithAnError) {
  auto view = rt::make<View>(rt::Rect{{0, 0}, {40000, 10}});
  const double huge = std::numeric_limits<double>::infinity();
  for (const rt::Rect rect :
       {rt::Rect{{0, 0}, {40000, 10}}, rt::Rect{{0, 0}, {10, 32768}}, rt::Rect{{0, 0}, {huge, 1}}}) {
    try {
      view->send("bitmapImageRepForCachingDisplayInRect:", rect);
      // This is reached only when the send returns instead of raising, and it reports the size
      // that got through.
      ADD_FAILURE() << rect.size.width << "x" << rect.size.height;
    } catch (const rt::RuntimeError& e) {
      EXPECT_NE(e.message().find("cannot make a bitmap of"), std::string::npos) << e.message();
    }
  }
  // Sizes within the limit, and an undefined one, give bitmaps that answer for their pixels.
  for (const rt::Rect rect : {rt::Rect{{0, 0}, {32767, 1}}, rt::Rect{{0, 0}, {std::nan(""), -3}}}) {
    const rt::Value rep = view->send("bitmapImageRepForCachingDisplayInRect:", rect);
    // A newly made bitmap is expected to answer 0 for the pixel at the origin.
    EXPECT_EQ(rt::send(rep, "colorAtX:y:", 0, 0), rt::Value(0));
  }
}

TEST(Drawing, ARuntimeSubclassDrawsWithItsOwnDrawRect) {
  rt::Class& cls = rt::define_class("SelfDrawnView", &rt::class_named("NSView"));
  // The override stores the rect it is handed in the field "drawn", so the test can see which
  // drawRect: ran and what it got.
  cls.define_method("drawRect:", [](rt::Object& self, rt::Args args, const rt::Value&) {
    self.set_field("drawn", args[0]);
    return rt::Value();
  });
  const rt::ObjectRef view = cls.new_instance();
  view->send("setFrame:", rt::Rect{{0, 0}, {20, 10}});
  const rt::Value rep = view->send("bitmapImageRepForCachingDisplayInRect:", rt::Rect{{0, 0}, {20, 10}});
  view->send("cacheDisplayInRect:toBitmapImageRep:", rt::Rect{{0, 0}, {20, 10}}, rep);
  // The stored rect equals the one passed to cacheDisplayInRect:toBitmapImageRep:, which shows
  // that the subclass's drawRect: ran and got the rect unchanged.
  EXPECT_EQ(view->field("drawn"), rt::Value(rt::Rect{{0, 0}, {20, 10}}));
}

}  // namespace
}  // namespace platform
