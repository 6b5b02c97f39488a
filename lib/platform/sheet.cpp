/*
 * Attaches windows to a parent as sheets, one at a time. Each parent keeps its attached and queued
 * sheets as a runtime list in a field. sheets_of and keep_sheets convert that list to and from a
 * vector, so every operation reads, edits and writes back the whole queue. A separate process-wide
 * table maps each attached sheet weakly to its parent for sheetParent. begin_sheet appends and
 * attaches only the first sheet; end_sheet pops the front, runs its completion, then attaches the
 * next if that has not happened already.
 */
#include "platform/sheet.hpp"

#include <map>
#include <utility>
#include <vector>

#include "runtime/class.hpp"
#include "runtime/errors.hpp"

namespace platform {
namespace {

// The parent holds its sheets in a field, so that they go with it: a list of [sheet, completion]
// pairs, the attached sheet first, then the queued ones.
const rt::Symbol sheets_field("_sheets");

struct PendingSheet {
  std::shared_ptr<AppWindow> sheet;
  rt::CallableRef completion;
};

std::vector<PendingSheet> sheets_of(const AppWindow& parent) {
  std::vector<PendingSheet> sheets;
  const rt::Value kept = parent.field(sheets_field);
  if (const rt::ListRef* list = kept.if_list()) {
    for (const rt::Value& pair : **list) {
      const auto& items = *pair.as_list();
      // A nil second item gives a null completion.
      const rt::CallableRef* completion = items[1].if_callable();
      sheets.push_back({items[0].as<AppWindow>(), completion ? *completion : nullptr});
    }
  }
  return sheets;
}

void keep_sheets(AppWindow& parent, const std::vector<PendingSheet>& sheets) {
  auto list = rt::list();
  for (const auto& pending : sheets) {
    list->push(rt::Value(
        rt::list({rt::Value(pending.sheet), pending.completion ? rt::Value(pending.completion) : rt::Value()})));
  }
  // An empty queue is stored as nil, which clears the field.
  parent.set_field(sheets_field, sheets.empty() ? rt::Value() : rt::Value(list));
}

// Each attached sheet's parent, named weakly; an entry goes when its sheet ends.
std::map<const AppWindow*, std::weak_ptr<AppWindow>>& parents() {
  static auto* table = new std::map<const AppWindow*, std::weak_ptr<AppWindow>>;
  return *table;
}

void attach(const std::shared_ptr<AppWindow>& parent, AppWindow& sheet) {
  // Entries whose parent is gone are dropped before the new one is added.
  std::erase_if(parents(), [](const auto& entry) { return entry.second.expired(); });
  parents()[&sheet] = parent;
  // Hung from the bottom of the parent's title bar (and toolbar): the top of its content area.
  const rt::Rect content = parent->content_rect_for_frame_rect(parent->frame());
  const rt::Size size = sheet.frame().size;
  // The sheet is centred horizontally with its top flush with the content top. For example,
  // content at (100,100) of size 400×300 and a sheet of 200×150 give origin (200,250).
  sheet.set_frame(
      {{content.origin.x + (content.size.width - size.width) / 2, content.origin.y + content.size.height - size.height},
       size});
  sheet.make_key_and_order_front(rt::Value());
}

}  // namespace

void begin_sheet(const std::shared_ptr<AppWindow>& parent, const std::shared_ptr<AppWindow>& sheet,
                 rt::CallableRef completion) {
  if (!parent || !sheet) throw rt::RuntimeError("beginSheet:completionHandler: needs a window and a sheet");
  auto sheets = sheets_of(*parent);
  sheets.push_back({sheet, std::move(completion)});
  keep_sheets(*parent, sheets);
  // Only a sheet that lands first in the queue is attached; the others wait for end_sheet.
  if (sheets.size() == 1) attach(parent, *sheet);
}

void end_sheet(const std::shared_ptr<AppWindow>& parent, const std::shared_ptr<AppWindow>& sheet,
               std::int64_t return_code) {
  if (!parent) return;
  auto sheets = sheets_of(*parent);
  if (sheets.empty() || sheets.front().sheet != sheet) return;
  const PendingSheet ended = sheets.front();
  sheets.erase(sheets.begin());
  // The queue is written back before the completion runs, so a handler that calls begin_sheet sees
  // only the remaining sheets.
  keep_sheets(*parent, sheets);
  parents().erase(ended.sheet.get());
  ended.sheet->order_out(rt::Value());
  // The handler may begin another sheet on the same parent, which is then attached already.
  if (ended.completion) (*ended.completion)(return_code);
  const auto next = attached_sheet(*parent);
  // The parents table tells whether the completion already attached the new front sheet, which
  // would otherwise be positioned and shown twice.
  if (next && !parents().contains(next.get())) attach(parent, *next);
}

std::shared_ptr<AppWindow> attached_sheet(const AppWindow& parent) {
  const auto sheets = sheets_of(parent);
  return sheets.empty() ? nullptr : sheets.front().sheet;
}

std::shared_ptr<AppWindow> sheet_parent(const AppWindow& sheet) {
  const auto found = parents().find(&sheet);
  // Null both for a window that is not an attached sheet and for one whose parent has been
  // destroyed.
  return found == parents().end() ? nullptr : found->second.lock();
}

void init_sheet() {
  rt::Class& window = rt::class_named("NSWindow");
  window.def("beginSheet:completionHandler:", [](AppWindow& self, std::shared_ptr<AppWindow> sheet, rt::Value handler) {
    const rt::CallableRef* completion = handler.if_callable();
    begin_sheet(std::static_pointer_cast<AppWindow>(self.shared_from_this()), sheet,
                completion ? *completion : nullptr);
  });
  window.def("endSheet:", [](AppWindow& self, std::shared_ptr<AppWindow> sheet) {
    end_sheet(std::static_pointer_cast<AppWindow>(self.shared_from_this()), sheet);
  });
  window.def("endSheet:returnCode:", [](AppWindow& self, std::shared_ptr<AppWindow> sheet, std::int64_t code) {
    end_sheet(std::static_pointer_cast<AppWindow>(self.shared_from_this()), sheet, code);
  });
  window.def("attachedSheet", [](AppWindow& self) { return attached_sheet(self); });
  window.def("sheetParent", [](AppWindow& self) { return sheet_parent(self); });
}

}  // namespace platform
