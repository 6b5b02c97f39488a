// The serialising queuers: `LastOnlyQueuer` (of a burst, only the last submission runs),
// `TicketBasedQueuer` (only a submission whose ticket is still the latest runs) and
// `FirstOnlyQueuer` (submissions run one after another, marked `working`).
//
// Contract:
// - The queuers' queues are serial, so one queuer's callables never overlap; they run off the main
//   thread. A LastOnlyQueuer's `counter` and a TicketBasedQueuer's current ticket are changed from
//   two queues at once: the counter is atomic and the ticket is kept under a lock, so no update is
//   lost and the counter is 0 whenever the queuer is idle.
// - The last-only queuer guards its callables (a failure is a debug line); the ticket-based and
//   first-only queuers do not, so that a callable that raises ends the process (the platform's rule
//   for background queues).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch_queue.hpp"
#include "runtime/object.hpp"

namespace tessarine {

// Of a burst of submissions faster than its work queue drains them, runs only the last.
class LastOnlyQueuer : public rt::Object {
 public:
  // `class_name` goes into the queues' labels: a subclass's own name.
  LastOnlyQueuer(std::string name, const std::string& class_name);
  static std::shared_ptr<LastOnlyQueuer> make(std::string name);

  void async_last_only(const rt::CallableRef& job);
  std::int64_t increment() { return ++counter_; }
  std::int64_t decrement() { return --counter_; }
  std::int64_t counter() const { return counter_.load(); }
  void set_counter(std::int64_t counter) { counter_ = counter; }
  std::shared_ptr<platform::DispatchQueue> work_queue() const;
  void set_work_queue(std::shared_ptr<platform::DispatchQueue> queue);
  const std::string& name() const { return name_; }
  platform::DispatchQueue& last_only_sync_queue() const { return *sync_queue_; }
  platform::DispatchQueue& counter_queue() const { return *counter_queue_; }

 private:
  static void count(std::shared_ptr<LastOnlyQueuer> self, rt::CallableRef job);
  static void work(std::shared_ptr<LastOnlyQueuer> queuer, const rt::CallableRef& job);

  const std::string name_;
  const std::shared_ptr<platform::DispatchQueue> sync_queue_;
  const std::shared_ptr<platform::DispatchQueue> counter_queue_;
  mutable std::mutex work_queue_mutex_;
  std::shared_ptr<platform::DispatchQueue> work_queue_;
  std::atomic<std::int64_t> counter_ = 0;
};

// Runs a submission only while its ticket is still the latest registered one.
class TicketBasedQueuer : public rt::Object {
 public:
  TicketBasedQueuer(std::string name, const std::string& class_name);
  static std::shared_ptr<TicketBasedQueuer> make(std::string name);

  // Tickets are compared by their text form.
  void async_with_ticket(const rt::Value& ticket, const rt::CallableRef& job);
  // The current ticket's text, or nil before the first submission was registered.
  rt::Value ticket() const;
  const std::string& name() const { return name_; }
  platform::DispatchQueue& synchronisation_queue() const { return *synchronisation_queue_; }
  platform::DispatchQueue& work_queue() const { return *work_queue_; }

 private:
  const std::string name_;
  const std::shared_ptr<platform::DispatchQueue> synchronisation_queue_;
  const std::shared_ptr<platform::DispatchQueue> work_queue_;
  mutable std::mutex ticket_mutex_;
  std::optional<std::string> ticket_;
};

// Runs its submissions one after another, marking itself `working` while one runs.
class FirstOnlyQueuer : public rt::Object {
 public:
  explicit FirstOnlyQueuer(std::string name);

  void async_first_only(const rt::CallableRef& job);
  bool working() const { return working_.load(); }
  const std::string& name() const { return name_; }
  platform::DispatchQueue& work_queue() const { return *work_queue_; }

 private:
  const std::string name_;
  const std::shared_ptr<platform::DispatchQueue> work_queue_;
  std::atomic<bool> working_ = false;
};

// Registers LastOnlyQueuer, TicketBasedQueuer and FirstOnlyQueuer.
void init_queuers();

}  // namespace tessarine
