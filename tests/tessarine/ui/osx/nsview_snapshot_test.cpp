/*
 * Tests three helpers on views: snapshots into bitmaps and image views, deep copies made through
 * keyed archiving, and context menus popped up from a list or a menu. Most tests build trees of
 * TwoToneView, whose halves have known colours. Pixels are then read back with color_at, and
 * bitmap rows count from the top while view y counts up. The copy tests compare a copy with its
 * source in two ways: by the subtree description with addresses removed, and pixel by pixel
 * through draw_alike. They also read back the state each control shows. The context-menu test
 * clears the recorded pop-ups and sends a mouse event first, so the pop-ups it reads are its own
 * and carry that event.
 */
#include <gtest/gtest.h>

#include <cairo.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/box.hpp"
#include "platform/button.hpp"
#include "platform/context_menu.hpp"
#include "platform/control.hpp"
#include "platform/drawing.hpp"
#include "platform/event.hpp"
#include "platform/geometry.hpp"
#include "platform/image.hpp"
#include "platform/keyed_archive.hpp"
#include "platform/log_sinks.hpp"
#include "platform/system_image.hpp"
#include "platform/window.hpp"
#include "runtime/class.hpp"
#include "tessarine/ui/osx/nsview_ext.hpp"

#include "../../kit_test_support.hpp"

namespace {

using platform::BitmapImageRep;
using platform::make_rect;
using platform::View;
using rt::Value;

// The packed pixel values color_at returns for the two paints TwoToneView uses.
constexpr std::uint32_t red = 0xffff0000, blue = 0xff0000ff, clear = 0;

// A view that paints its lower half red and its upper half blue.
class TwoToneView : public View {
 public:
  using View::View;
  // Cairo works here in the view's own coordinates, with y growing upward. The first rectangle, y
  // 0 to h/2, is therefore the lower half. For a 100-high view, red covers y 0..50 and blue covers
  // 50..100, which puts blue in bitmap rows 0..50.
  void draw(cairo_t* context, rt::Rect) override {
    const rt::Rect b = bounds();
    cairo_set_source_rgb(context, 1, 0, 0);
    cairo_rectangle(context, 0, 0, b.size.width, b.size.height / 2);
    cairo_fill(context);
    cairo_set_source_rgb(context, 0, 0, 1);
    cairo_rectangle(context, 0, b.size.height / 2, b.size.width, b.size.height / 2);
    cairo_fill(context);
  }
};

// The function-local static runs its initialiser once, so TwoToneView is defined as an NSView
// subclass only on the first call. Every later call just makes an instance.
std::shared_ptr<TwoToneView> two_tone(rt::Rect frame) {
  static const bool registered = [] {
    platform::define_view_class<TwoToneView>("TwoToneView", rt::class_named("NSView"));
    return true;
  }();
  (void)registered;
  return rt::make<TwoToneView>(frame);
}

// Uses the first representation only; at(0) throws std::out_of_range if the image has none.
const BitmapImageRep& bitmap_of(const platform::Image& image) { return *image.representations().at(0); }

TEST(ViewSnapshots, TheWholeViewAtItsBoundsSizeHasThePixelsItDraws) {
  // A 100 x 100 view: blue above y 50, red below; a 20 x 20 two-tone subview at (10, 10).
  auto view = two_tone(make_rect(0, 0, 100, 100));
  view->add_subview(two_tone(make_rect(10, 10, 20, 20)));
  const auto image = tessarine::image(*view);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), (rt::Size{100, 100}));
  const BitmapImageRep& rep = bitmap_of(*image);
  ASSERT_EQ(rep.pixels_wide(), 100);
  // Rows count from the top.
  EXPECT_EQ(rep.color_at(50, 10), blue);
  EXPECT_EQ(rep.color_at(50, 90), red);
  // Bitmap row r is view y 100 - r. Row 71 is y 29, inside the subview's 20..30 blue band, and row
  // 85 is y 15, inside its 10..20 red band.
  EXPECT_EQ(rep.color_at(15, 71), blue);  // the subview's upper half (view y 21..30)
  EXPECT_EQ(rep.color_at(15, 85), red);   // the subview's lower half (view y 10..20)
  EXPECT_EQ(rep.color_at(35, 85), red);   // beside it, the view's own red
}

TEST(ViewSnapshots, ARectangleIsMovedUpAgainstTheTopEdge) {
  auto view = two_tone(make_rect(0, 0, 100, 100));
  // The subview covers view y 80..100, which is bitmap rows 0..20 of the full view.
  view->add_subview(two_tone(make_rect(0, 80, 50, 20)));  // fills the top-left 50 x 20
  // Both rectangles lie low in view coordinates, where the view's own red is. Each image still
  // shows the subview's blue over red, so the captured band is the one at the view's top edge,
  // whatever the rectangle's y.
  for (const rt::Rect rect : {make_rect(0, 0, 50, 20), make_rect(0, 30, 50, 20)}) {
    const auto image = tessarine::image(*view, rect, rt::Size{50, 20});
    ASSERT_TRUE(image);
    const BitmapImageRep& rep = bitmap_of(*image);
    EXPECT_EQ(rep.pixels_wide(), 50);
    EXPECT_EQ(rep.pixels_high(), 20);
    // The subview's own halves: blue in the top ten rows, red below.
    EXPECT_EQ(rep.color_at(25, 2), blue);
    EXPECT_EQ(rep.color_at(25, 17), red);
  }
  // Without a size, the image has the bounds' size and holds the region's bitmap.
  const auto image = tessarine::image(*view, make_rect(0, 0, 50, 20));
  EXPECT_EQ(image->size(), (rt::Size{100, 100}));
  EXPECT_EQ(bitmap_of(*image).pixels_wide(), 50);
}

TEST(ViewSnapshots, AFailingStepIsReportedAndAnswersNil) {
  auto view = two_tone(make_rect(0, 0, 40, 40));
  // Replacing the caching step on this one instance makes every snapshot of the view throw.
  view->define_singleton_method(
      "cacheDisplayInRect:toBitmapImageRep:", [](rt::Object&, rt::Args, const Value&) -> Value {
        throw rt::RuntimeError("no display");
      });
  // The capture spans both calls below, so the two lines asserted later come from the snapshot and
  // the image view together.
  platform::LogCapture capture;
  EXPECT_FALSE(tessarine::image(*view));
  // An image view is still made at the requested frame even though the snapshot failed. It simply
  // shows no image and is not added to any view.
  const auto shown = tessarine::image_view(*view, make_rect(5, 5, 40, 40));
  EXPECT_EQ(shown->frame(), make_rect(5, 5, 40, 40));
  EXPECT_FALSE(shown->image());
  EXPECT_FALSE(shown->superview());
  const auto lines = capture.texts(platform::LogSink::terminal);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("no display"), std::string::npos);
}

TEST(ViewSnapshots, AnImageViewShowsTheSnapshotAndImagesWritePngFiles) {
  auto view = two_tone(make_rect(0, 0, 40, 40));
  const auto shown = tessarine::image_view(*view);
  EXPECT_EQ(shown->frame(), make_rect(0, 0, 40, 40));
  ASSERT_TRUE(shown->image());
  // The image view draws the image it shows.
  const auto again = tessarine::image(*shown);
  EXPECT_EQ(bitmap_of(*again).color_at(20, 5), blue);
  EXPECT_EQ(bitmap_of(*again).color_at(20, 35), red);

  // The process id in the name keeps concurrent test runs from writing the same temporary file.
  const auto file = std::filesystem::temp_directory_path() / ("snapshot-" + std::to_string(::getpid()) + ".png");
  std::dynamic_pointer_cast<platform::Image>(shown->image())->write_png(file.string());
  // Reading the file back with cairo checks that it is a PNG of the right width, not just that a
  // file exists.
  cairo_surface_t* read = cairo_image_surface_create_from_png(file.c_str());
  EXPECT_EQ(cairo_image_surface_get_width(read), 40);
  cairo_surface_destroy(read);
  std::filesystem::remove(file);
  // An image built from a size alone raises rt::Exception instead of writing a file.
  EXPECT_THROW(platform::Image(rt::Size{1, 1}).write_png(file.string()), rt::Exception);
}

TEST(ViewDuplicates, ACopyHasTheSameSubtreeAndNoSuperview) {
  auto window = rt::make<platform::AppWindow>(make_rect(0, 0, 200, 100), platform::NSTitledWindowMask);
  auto view = rt::make<View>(make_rect(10, 10, 150, 80));
  auto field = rt::make<platform::TextField>(make_rect(5, 5, 60, 20));
  field->set_string_value("hello");
  field->set_tag(7);
  auto box = rt::make<platform::Box>(make_rect(70, 5, 60, 60));
  box->set_title("Group");
  box->content_view()->add_subview(rt::make<View>(make_rect(1, 2, 3, 4)));
  view->add_subview(field);
  view->add_subview(box);
  // The hidden flag is part of the subtree description, so the comparison below covers it.
  view->set_hidden(true);
  window->content_view()->add_subview(view);

  // The source stays inside the window; the copy must come out detached.
  const auto copy = tessarine::duplicate(*view);
  ASSERT_TRUE(copy);
  EXPECT_NE(copy, view);
  EXPECT_FALSE(copy->superview());
  EXPECT_FALSE(copy->window());
  // Addresses aside, the two trees describe alike.
  const auto shape = [](const View& v) {
    std::string text = v.subtree_description();
    // Each pass erases from a "0x" up to the next space. For example, "<NSView: 0x1a2b frame=...>"
    // becomes "<NSView:  frame=...>". If no space follows, find yields npos and the erase runs to
    // the end of the text.
    for (std::size_t at; (at = text.find("0x")) != std::string::npos;) text.erase(at, text.find(' ', at) - at);
    return text;
  };
  EXPECT_EQ(shape(*copy), shape(*view));
  // view_with_tag searches the copied tree, so the tag must survive the copy for the field to be
  // found.
  const auto* copied_field = dynamic_cast<platform::TextField*>(copy->view_with_tag(7));
  ASSERT_TRUE(copied_field);
  EXPECT_EQ(copied_field->string_value(), "hello");
  EXPECT_NE(copied_field, field.get());
  // Closing the window at the end keeps it from staying open for later tests.
  window->close();
}

// Whether the two views draw the same pixels, each into a bitmap of its bounds.
::testing::AssertionResult draw_alike(View& a, View& b) {
  // Each view is drawn into a bitmap sized for its own bounds, so views of different sizes fail on
  // the size check. They never reach a pixel comparison.
  auto first = platform::bitmap_for_caching_display(a, a.bounds());
  auto second = platform::bitmap_for_caching_display(b, b.bounds());
  platform::cache_display(a, a.bounds(), *first);
  platform::cache_display(b, b.bounds(), *second);
  if (first->pixels_wide() != second->pixels_wide() || first->pixels_high() != second->pixels_high())
    return ::testing::AssertionFailure() << "the sizes differ";
  // Columns are scanned outer, rows inner. The first differing pixel ends the scan, and its
  // coordinates and both values are reported in hex.
  for (int x = 0; x < first->pixels_wide(); ++x)
    for (int y = 0; y < first->pixels_high(); ++y)
      if (first->color_at(x, y) != second->color_at(x, y))
        return ::testing::AssertionFailure() << "pixel " << x << "," << y << ": " << std::hex << first->color_at(x, y)
                                             << " against " << second->color_at(x, y);
  return ::testing::AssertionSuccess();
}

TEST(ViewDuplicates, ACopyKeepsWhatItsControlsShowAndDrawsTheSamePixels) {
  auto view = rt::make<View>(make_rect(0, 0, 240, 200));
  auto box = rt::make<platform::Box>(make_rect(5, 5, 230, 190));
  box->set_title("Options");
  view->add_subview(box);
  auto checkbox = rt::make<platform::Button>(make_rect(5, 140, 150, 20));
  checkbox->set_button_type(platform::NSSwitchButton);
  checkbox->set_title("Checked");
  checkbox->set_state(platform::NSOnState);
  checkbox->set_key_equivalent("\x1b");
  auto pop_up = rt::make<platform::PopUpButton>(make_rect(5, 110, 150, 24));
  pop_up->add_item_with_title("First");
  pop_up->add_item_with_title("Second");
  // The represented object lives on the menu item, not the button; the check at the end shows it
  // survives the copy.
  pop_up->item_array()[1]->set_represented_object(Value("second"));
  pop_up->select_item_at_index(1);
  pop_up->set_enabled(false);
  auto field = rt::make<platform::TextField>(make_rect(5, 80, 150, 20));
  field->set_string_value("disabled text");
  field->set_enabled(false);
  field->set_editable(false);
  field->set_alignment(platform::NSRightTextAlignment);
  // This image view's image comes from a snapshot, not a named image, so the copy must carry the
  // bitmap itself.
  auto picture = tessarine::image_view(*two_tone(make_rect(0, 0, 40, 40)));
  picture->set_frame(make_rect(5, 5, 40, 40));
  auto icon = rt::make<platform::ImageView>(make_rect(60, 5, 32, 32));
  icon->set_image(platform::image_named(platform::NSImageNamePreferencesGeneral));
  // The insertion order fixes the indices 0..4 that the copied subviews are read back by.
  for (const auto& control : std::vector<std::shared_ptr<View>>{checkbox, pop_up, field, picture, icon})
    box->content_view()->add_subview(control);

  const auto copy = tessarine::duplicate(*view);
  ASSERT_TRUE(copy);
  EXPECT_TRUE(draw_alike(*view, *copy));
  const auto& copied = std::dynamic_pointer_cast<platform::Box>(copy->subviews().at(0))->content_view()->subviews();
  ASSERT_EQ(copied.size(), 5u);
  const auto copied_checkbox = std::dynamic_pointer_cast<platform::Button>(copied[0]);
  ASSERT_TRUE(copied_checkbox);
  EXPECT_EQ(copied_checkbox->button_type(), platform::NSSwitchButton);
  EXPECT_EQ(copied_checkbox->state(), platform::NSOnState);
  EXPECT_EQ(copied_checkbox->key_equivalent(), "\x1b");
  const auto copied_pop_up = std::dynamic_pointer_cast<platform::PopUpButton>(copied[1]);
  ASSERT_TRUE(copied_pop_up);
  EXPECT_EQ(copied_pop_up->index_of_selected_item(), 1);
  EXPECT_EQ(copied_pop_up->item_array()[1]->represented_object(), Value("second"));
  EXPECT_FALSE(copied_pop_up->is_enabled());
  const auto copied_field = std::dynamic_pointer_cast<platform::TextField>(copied[2]);
  ASSERT_TRUE(copied_field);
  EXPECT_FALSE(copied_field->is_enabled());
  EXPECT_FALSE(copied_field->is_editable());
  const auto copied_icon = std::dynamic_pointer_cast<platform::ImageView>(copied[4]);
  ASSERT_TRUE(copied_icon);
  EXPECT_EQ(copied_icon->image(), icon->image()) << "a named image is the one shared image";

  // A pop-up without a selection keeps none.
  pop_up->select_item(nullptr);
  const auto again = tessarine::duplicate(*pop_up);
  EXPECT_EQ(std::dynamic_pointer_cast<platform::PopUpButton>(again)->index_of_selected_item(), -1);
}

TEST(ViewDuplicates, ABadBitmapInAnArchiveRaises) {
  auto picture = tessarine::image_view(*two_tone(make_rect(0, 0, 4, 4)));
  // A 4 x 4 source keeps the archived PNG text short.
  std::string data = platform::archived_data(*picture);
  const std::size_t png = data.find("<key>png</key>");
  ASSERT_NE(png, std::string::npos);
  // Adding 8 skips the "<string>" tag itself, so text points at the first character of the PNG's
  // base64.
  const std::size_t text = data.find("<string>", png) + 8;
  // The asterisk is outside the base64 alphabet, so decoding fails before any image is read.
  data.replace(text, data.find("</string>", text) - text, "not*base64");
  EXPECT_THROW(platform::unarchive_object(data), rt::Exception);
  // Here 10 is the length of "not*base64", which is swapped for text that decodes as base64 but is
  // not PNG data.
  data.replace(text, 10, "AAAA");
  EXPECT_THROW(platform::unarchive_object(data), rt::Exception) << "base64, but no PNG";
}

TEST(ViewDuplicates, AViewThatCannotBeArchivedRaises) {
  auto view = rt::make<View>(make_rect(0, 0, 10, 10));
  auto menu_holder = rt::make<platform::Menu>();
  // A menu is not a view; archiving it raises rather than producing data.
  EXPECT_THROW(platform::archived_data(*menu_holder), rt::Exception);
  EXPECT_THROW(platform::unarchive_object("not a property list"), rt::Exception);
  // A plain view with no subviews still duplicates.
  EXPECT_TRUE(tessarine::duplicate(*view));
}

TEST(ContextMenus, AListBecomesAMenuAndPopsUpWithTheCurrentEvent) {
  auto window = rt::make<platform::AppWindow>(make_rect(0, 0, 200, 100), platform::NSTitledWindowMask);
  auto view = rt::make<View>(make_rect(0, 0, 200, 100));
  window->content_view()->add_subview(view);
  // The list of recorded pop-ups is shared, so it is emptied first to make the indices below count
  // only this test's menus.
  platform::context_menu_pop_ups().clear();
  // Sending the event makes it the current event, which each pop-up is expected to carry.
  platform::send_event(platform::Event::mouse(platform::NSRightMouseDown, {20, 20}, window));

  // The list includes a nil between the two titles, and it still yields three menu items.
  rt::send(Value(view), "display_context_menu:", rt::list({"Open", Value(), "Close"}));
  auto menu = rt::make<platform::Menu>("Given");
  // A given Menu is shown as is; the record holds the same object, not a copy.
  rt::send(Value(view), "display_context_menu:", Value(menu));

  const auto& shown = platform::context_menu_pop_ups();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].view, view);
  EXPECT_EQ(shown[0].event, platform::current_event());
  EXPECT_EQ(shown[0].event->type(), platform::NSRightMouseDown);
  ASSERT_EQ(shown[0].menu->number_of_items(), 3);
  EXPECT_EQ(shown[0].menu->items()[0]->title(), "Open");
  EXPECT_EQ(shown[0].menu->items()[2]->title(), "Close");
  EXPECT_EQ(shown[1].menu, menu);
  window->close();
}

}  // namespace
