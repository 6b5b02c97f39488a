#include "platform/sheet.hpp"

#include <deque>
#include <map>
#include <utility>

#include "runtime/class.hpp"
#include "runtime/errors.hpp"

namespace platform {
namespace {

struct PendingSheet {
  std::shared_ptr<AppWindow> sheet;
  rt::CallableRef completion;
};

// A parent's sheets: the attached one first, then the queued ones.
struct ParentSheets {
  std::weak_ptr<AppWindow> parent;
  std::deque<PendingSheet> sheets;
};

// Keyed by the parent's address; entries of parents that are gone are dropped on the next change.
std::map<const AppWindow*, ParentSheets>& sheet_table() {
  static auto* table = new std::map<const AppWindow*, ParentSheets>;
  return *table;
}

void drop_dead_parents() {
  std::erase_if(sheet_table(), [](const auto& entry) { return entry.second.parent.expired(); });
}

void show_attached(const AppWindow& parent, AppWindow& sheet) {
  const rt::Rect outer = parent.frame();
  const rt::Size size = sheet.frame().size;
  sheet.set_frame(
      {{outer.origin.x + (outer.size.width - size.width) / 2, outer.origin.y + outer.size.height - size.height}, size});
  sheet.make_key_and_order_front(rt::Value());
}

}  // namespace

void begin_sheet(const std::shared_ptr<AppWindow>& parent, const std::shared_ptr<AppWindow>& sheet,
                 rt::CallableRef completion) {
  if (!parent || !sheet) throw rt::RuntimeError("beginSheet:completionHandler: needs a window and a sheet");
  drop_dead_parents();
  ParentSheets& entry = sheet_table()[parent.get()];
  entry.parent = parent;
  entry.sheets.push_back({sheet, std::move(completion)});
  if (entry.sheets.size() == 1) show_attached(*parent, *sheet);
}

void end_sheet(const std::shared_ptr<AppWindow>& parent, const std::shared_ptr<AppWindow>& sheet,
               std::int64_t return_code) {
  if (!parent) return;
  auto& table = sheet_table();
  const auto found = table.find(parent.get());
  if (found == table.end() || found->second.sheets.empty() || found->second.sheets.front().sheet != sheet) return;
  PendingSheet ended = std::move(found->second.sheets.front());
  found->second.sheets.pop_front();
  ended.sheet->order_out(rt::Value());
  // The handler may begin another sheet on the same parent, which the table then holds.
  if (ended.completion) (*ended.completion)(return_code);
  const auto after = table.find(parent.get());
  if (after == table.end()) return;
  if (after->second.sheets.empty()) {
    table.erase(after);
  } else if (!after->second.sheets.front().sheet->is_visible()) {
    show_attached(*parent, *after->second.sheets.front().sheet);
  }
}

std::shared_ptr<AppWindow> attached_sheet(const AppWindow& parent) {
  const auto& table = sheet_table();
  const auto found = table.find(&parent);
  if (found == table.end() || found->second.parent.expired() || found->second.sheets.empty()) return nullptr;
  return found->second.sheets.front().sheet;
}

std::shared_ptr<AppWindow> sheet_parent(const AppWindow& sheet) {
  for (const auto& [key, entry] : sheet_table()) {
    if (!entry.sheets.empty() && entry.sheets.front().sheet.get() == &sheet) return entry.parent.lock();
  }
  return nullptr;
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
