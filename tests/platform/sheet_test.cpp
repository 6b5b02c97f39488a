/*
 * Tests how a window runs sheets through runtime messages and through the free functions
 * begin_sheet, end_sheet and attached_sheet. A parent holds one attached sheet at a time, and a
 * sheet begun while another is attached waits until the first one ends. Ending a sheet detaches
 * it, hides it and runs its completion handler once with the return code. The tests also cover
 * handlers that begin the next sheet, ordering out or closing a sheet, and sheets being freed
 * along with their parent.
 */
#include "platform/sheet.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/geometry.hpp"
#include "platform/platform.hpp"
#include "platform/task_environment.hpp"
#include "runtime/class.hpp"

namespace platform {
namespace {

// env is declared before the windows, so it is constructed before them and destroyed after them.
class SheetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { init_platform(); }

  // A completion handler that records the return codes it is given.
  rt::Value recording_handler(std::string name) {
    // Each call is written as the handler's name, a space, then the first argument as text, so a
    // test can check both which handler ran and with which code.
    return rt::Value(rt::callable([this, name](rt::Args args) { heard.push_back(name + " " + args[0].to_text()); }));
  }

  TaskEnvironment env;
  std::vector<std::string> heard;
  std::shared_ptr<AppWindow> parent = rt::make<AppWindow>(make_rect(100, 100, 400, 300), NSTitledWindowMask);
  std::shared_ptr<AppWindow> sheet = rt::make<AppWindow>(make_rect(0, 0, 200, 100), 0);
};

TEST_F(SheetTest, BeginAttachesAndShowsTheSheetUnderTheParentsTopEdge) {
  rt::send(parent, "beginSheet:completionHandler:", rt::Value(sheet), recording_handler("done"));
  EXPECT_EQ(rt::send(parent, "attachedSheet"), rt::Value(sheet));
  EXPECT_EQ(rt::send(sheet, "sheetParent"), rt::Value(parent));
  EXPECT_TRUE(sheet->is_visible());
  // The parent spans x 100–500 and y 100–400. The expected frame is centred across it with the
  // sheet's top on the parent's top edge: x = 100 + (400 − 200) / 2 = 200 and y = 100 + 300 − 100
  // = 300.
  EXPECT_EQ(sheet->frame(), make_rect(200, 300, 200, 100));
  EXPECT_TRUE(heard.empty());
}

TEST_F(SheetTest, EndSheetDetachesOrdersOutAndRunsTheCompletionOnce) {
  rt::send(parent, "beginSheet:completionHandler:", rt::Value(sheet), recording_handler("done"));
  rt::send(parent, "endSheet:", rt::Value(sheet));
  EXPECT_TRUE(rt::send(parent, "attachedSheet").is_nil());
  EXPECT_TRUE(rt::send(sheet, "sheetParent").is_nil());
  EXPECT_FALSE(sheet->is_visible());
  // A second endSheet: for a sheet that is no longer attached must not run the handler again. With
  // no code given, the handler receives NSModalResponseStop.
  rt::send(parent, "endSheet:", rt::Value(sheet));
  EXPECT_EQ(heard, std::vector<std::string>{"done " + std::to_string(NSModalResponseStop)});
}

TEST_F(SheetTest, OrderingOutOrClosingTheSheetLeavesItAttached) {
  rt::send(parent, "beginSheet:completionHandler:", rt::Value(sheet), recording_handler("done"));
  rt::send(sheet, "orderOut:", rt::Value());
  EXPECT_FALSE(sheet->is_visible());
  EXPECT_EQ(rt::send(parent, "attachedSheet"), rt::Value(sheet));
  sheet->close();
  EXPECT_EQ(rt::send(parent, "attachedSheet"), rt::Value(sheet));
  EXPECT_TRUE(heard.empty());
}

TEST_F(SheetTest, SecondSheetWaitsUntilTheFirstEndsAndAnotherWindowsEndDoesNothing) {
  auto second = rt::make<AppWindow>(make_rect(0, 0, 100, 50), 0);
  begin_sheet(parent, sheet, nullptr);
  rt::send(parent, "beginSheet:completionHandler:", rt::Value(second), recording_handler("second"));
  EXPECT_FALSE(second->is_visible());
  // Ending the queued second sheet while the first is still attached has no effect, and its
  // handler is not called with 1.
  end_sheet(parent, second, 1);
  EXPECT_EQ(attached_sheet(*parent), sheet) << "a queued sheet is not the attached one";
  rt::send(parent, "endSheet:returnCode:", rt::Value(sheet), rt::Value(1));
  EXPECT_EQ(attached_sheet(*parent), second);
  EXPECT_TRUE(second->is_visible());
  // Only the second sheet's handler records anything, because the first sheet began with a null
  // handler.
  end_sheet(parent, second, 7);
  EXPECT_EQ(heard, std::vector<std::string>{"second 7"});
  EXPECT_EQ(attached_sheet(*parent), nullptr);
}

TEST_F(SheetTest, CompletionMayBeginTheNextSheetOnTheSameParent) {
  auto second = rt::make<AppWindow>(make_rect(0, 0, 100, 50), 0);
  // The handler starts another sheet on the same parent while end_sheet is still running, so the
  // parent must already have let go of the first sheet before it calls the handler.
  begin_sheet(parent, sheet, rt::callable([&] { begin_sheet(parent, second, nullptr); }));
  end_sheet(parent, sheet);
  EXPECT_EQ(attached_sheet(*parent), second);
  EXPECT_TRUE(second->is_visible());
}

TEST_F(SheetTest, SheetsGoWithTheirParent) {
  std::weak_ptr<AppWindow> attached = sheet;
  begin_sheet(parent, sheet, nullptr);
  // A second, queued sheet is also held by the parent, and it too must leave application_windows
  // once the parent is gone.
  begin_sheet(parent, rt::make<AppWindow>(), nullptr);
  sheet.reset();
  ASSERT_FALSE(attached.expired()) << "the parent holds its sheet";
  parent.reset();
  EXPECT_TRUE(attached.expired());
  EXPECT_TRUE(application_windows().empty());
}

}  // namespace
}  // namespace platform
