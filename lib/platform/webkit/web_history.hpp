// The back-forward list of a web view (WebBackForwardList) and its items (WebHistoryItem).
//
// Contract:
// - Items are ordered oldest first; one of them is current. Adding an item drops the items in
//   front of the current one, appends the new one and makes it current; beyond the capacity
//   (100 unless set) the oldest items go.
// - itemAtIndex: counts from the current item (0): negative backward, positive forward; nil
//   outside the list.
// - Used on the main thread, as the web view that owns it.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "runtime/object.hpp"

namespace platform {

class WebHistoryItem : public rt::Object {
 public:
  WebHistoryItem() = default;
  WebHistoryItem(std::string url, std::string original_url, std::string title);

  const std::string& url_string() const { return url_; }
  const std::string& original_url_string() const { return original_url_; }
  const std::string& title() const { return title_; }
  double last_visited_time_interval() const { return visited_; }
  // A client's item: the URL is both its current and its original one.
  void init_with_url(std::string url, std::string title, double last_visited);
  void set_title(std::string title) { title_ = std::move(title); }
  // "<WebHistoryItem 0x…> URL"
  std::string description() const override;

 private:
  std::string url_;
  std::string original_url_;
  std::string title_;
  double visited_ = 0;  // seconds since the reference date of 2001
};

class WebBackForwardList : public rt::Object {
 public:
  using ItemRef = std::shared_ptr<WebHistoryItem>;

  void add_item(ItemRef item);
  // Puts `item` in place of the current one (a load that keeps the history, such as a
  // location replacement); adds it when the list is empty.
  void replace_current(ItemRef item);
  bool go_to_item(const ItemRef& item);
  void go_back();
  void go_forward();

  ItemRef current_item() const { return item_at_index(0); }
  ItemRef back_item() const { return item_at_index(-1); }
  ItemRef forward_item() const { return item_at_index(1); }
  ItemRef item_at_index(int index) const;
  int back_list_count() const { return std::max(current_, 0); }
  int forward_list_count() const { return static_cast<int>(items_.size()) - 1 - current_; }
  bool contains_item(const ItemRef& item) const;
  int capacity() const { return capacity_; }
  void set_capacity(int capacity);
  // The nearest `limit` items behind (oldest first) or in front of the current one.
  std::vector<ItemRef> back_list_with_limit(int limit) const;
  std::vector<ItemRef> forward_list_with_limit(int limit) const;

 private:
  void trim();

  std::vector<ItemRef> items_;
  int current_ = -1;
  int capacity_ = 100;
};

// Registers WebHistoryItem and WebBackForwardList with the platform's selectors.
void init_web_history();

}  // namespace platform
