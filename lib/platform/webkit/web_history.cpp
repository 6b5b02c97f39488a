/*
 * Holds web view history items and the back-forward list, and registers both under the platform's
 * selectors. The list stores items oldest first, and current_ is the index of the current one, or
 * -1 when the list is empty. add_item cuts off the forward part before appending, and trim
 * enforces the capacity by dropping items from the front and shifting current_ down. Lookups are
 * relative to current_, so going back, forward or to an item only moves that index.
 */
#include "platform/webkit/web_history.hpp"

#include <algorithm>
#include <chrono>

#include "runtime/class.hpp"

namespace platform {
namespace {

// Seconds from 1970 to the platform's reference date, 1 January 2001.
constexpr double reference_date_offset = 978307200.0;

// Wall-clock seconds relative to the reference date; the result is negative for times before 2001.
double now_since_reference_date() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count() - reference_date_offset;
}

}  // namespace

// A new item is stamped with the time it was made.
WebHistoryItem::WebHistoryItem(std::string url, std::string original_url, std::string title)
    : url_(std::move(url)),
      original_url_(std::move(original_url)),
      title_(std::move(title)),
      visited_(now_since_reference_date()) {}

// original_url_ copies url before url is moved into url_; the reverse order would copy a
// moved-from string.
void WebHistoryItem::init_with_url(std::string url, std::string title, double last_visited) {
  original_url_ = url;
  url_ = std::move(url);
  title_ = std::move(title);
  visited_ = last_visited;
}

std::string WebHistoryItem::description() const { return "<WebHistoryItem " + rt::address_text(this) + "> " + url_; }

void WebBackForwardList::add_item(ItemRef item) {
  // Drops every item after the current one. With items A, B, C and current 0, adding D leaves A, D
  // with D current.
  items_.resize(static_cast<std::size_t>(current_ + 1));
  items_.push_back(std::move(item));
  current_ = static_cast<int>(items_.size()) - 1;
  // A full list loses its oldest item here.
  trim();
}

void WebBackForwardList::replace_current(ItemRef item) {
  // An empty list has no current slot, so the item is added instead.
  if (current_ < 0) return add_item(std::move(item));
  items_[static_cast<std::size_t>(current_)] = std::move(item);
}

// Compares pointers, not URLs, so only the very item object stored in the list is found. When the
// item is absent, the answer is false and the current item stays.
bool WebBackForwardList::go_to_item(const ItemRef& item) {
  const auto it = std::find(items_.begin(), items_.end(), item);
  if (it == items_.end()) return false;
  current_ = static_cast<int>(it - items_.begin());
  return true;
}

void WebBackForwardList::go_back() {
  if (current_ > 0) --current_;
}

void WebBackForwardList::go_forward() {
  if (forward_list_count() > 0) ++current_;
}

WebBackForwardList::ItemRef WebBackForwardList::item_at_index(int index) const {
  // With items A, B, C and current 1, index -1 gives A, 1 gives C, and 2 gives nil.
  const int at = current_ + index;
  if (current_ < 0 || at < 0 || at >= static_cast<int>(items_.size())) return nullptr;
  return items_[static_cast<std::size_t>(at)];
}

bool WebBackForwardList::contains_item(const ItemRef& item) const {
  return std::find(items_.begin(), items_.end(), item) != items_.end();
}

void WebBackForwardList::set_capacity(int capacity) {
  // A negative capacity becomes 0, and a capacity of 0 empties the list through trim.
  capacity_ = std::max(0, capacity);
  trim();
}

std::vector<WebBackForwardList::ItemRef> WebBackForwardList::back_list_with_limit(int limit) const {
  std::vector<ItemRef> out;
  // Starts at most limit items behind the current one and never before the first. With current 5
  // and limit 3 this yields items 2, 3, 4. A negative limit or an empty list yields nothing.
  for (int i = std::max(0, current_ - std::max(0, limit)); i < current_; ++i) out.push_back(items_[std::size_t(i)]);
  return out;
}

std::vector<WebBackForwardList::ItemRef> WebBackForwardList::forward_list_with_limit(int limit) const {
  std::vector<ItemRef> out;
  // Takes items current+1 through current+limit, stopping at the end of the list; a zero or
  // negative limit yields nothing.
  for (int i = current_ + 1; i < static_cast<int>(items_.size()) && i <= current_ + limit; ++i)
    out.push_back(items_[std::size_t(i)]);
  return out;
}

void WebBackForwardList::trim() {
  // With capacity 100, 101 items and current 100, the first item goes and current becomes 99.
  const int excess = static_cast<int>(items_.size()) - capacity_;
  if (excess <= 0) return;
  items_.erase(items_.begin(), items_.begin() + excess);
  // A current item among those dropped is clamped to the oldest remaining one; an emptied list
  // gets -1.
  current_ = items_.empty() ? -1 : std::max(0, current_ - excess);
}

void init_web_history() {
  rt::Class& item = rt::define_class<WebHistoryItem>("WebHistoryItem");
  item.def("initWithURLString:title:lastVisitedTimeInterval:",
           [](WebHistoryItem& self, std::string url, std::string title, double last_visited) {
             // The initializer answers the item itself, so the caller receives the object it
             // initialized.
             self.init_with_url(std::move(url), std::move(title), last_visited);
             return self.self();
           });
  item.def("URLString", &WebHistoryItem::url_string);
  item.def("originalURLString", &WebHistoryItem::original_url_string);
  item.def("title", &WebHistoryItem::title);
  item.def("lastVisitedTimeInterval", &WebHistoryItem::last_visited_time_interval);

  using List = WebBackForwardList;
  rt::Class& list = rt::define_class<List>("WebBackForwardList");
  list.def("addItem:", &List::add_item);
  list.def("goBack", &List::go_back);
  list.def("goForward", &List::go_forward);
  // go_to_item's result is dropped, so goToItem: answers nothing.
  list.def("goToItem:", [](List& self, List::ItemRef item) { self.go_to_item(item); });
  list.def("backItem", &List::back_item);
  list.def("currentItem", &List::current_item);
  list.def("forwardItem", &List::forward_item);
  list.def("itemAtIndex:", &List::item_at_index);
  list.def("backListCount", &List::back_list_count);
  list.def("forwardListCount", &List::forward_list_count);
  list.def("containsItem:", &List::contains_item);
  list.def("capacity", &List::capacity);
  list.def("setCapacity:", &List::set_capacity);
  list.def("backListWithLimit:", &List::back_list_with_limit);
  list.def("forwardListWithLimit:", &List::forward_list_with_limit);
}

}  // namespace platform
