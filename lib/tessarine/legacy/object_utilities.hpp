// The legacy utilities: general helpers on every object and class, and three small classes.
//
// On every object: `try`, `trace_time`, `def_method_once`, `ivar`, `local_methods`, `dump_attrs`,
// `o`, `i`, `network_connection?` and `is_reachable_host?`; on every class: `def_method`; on dates
// (NSDate): `seconds_since_now`. Classes: `MessageSyncWrapper`, `NamedProc`, `ObjectWithPrototype`,
// and the fixture class `C`.
//
// Contract:
// - A method made from a callable (def_method_once, def_method) calls it with the method's
//   arguments; the receiver is not passed.
// - `try` runs every attempt on the caller's thread, one after another, catches every error and
//   reports each with pe_report; it never raises the callable's errors.
// - `o` and `i` find objects through the runtime's registry of live objects: an identifier is
//   looked up there, never read as an address.
// - `is_reachable_host?` runs "ping -t 1 -c 1 HOST" through the shell (the platform's `ping`
//   stand-in reads the options as macOS does); HOST must be a host name or an address (letters,
//   digits, ".", ":" and "-", not starting with "-") and is quoted; anything else answers false
//   without running anything.
// - `network_connection?` fetches the connectivity page with a total deadline (name lookup
//   included) and catches every failure.
// - MessageSyncWrapper forwards one message at a time under its lock; a message that reaches the
//   wrapper from the thread already forwarding one (its delegate calling back) raises RuntimeError
//   instead of waiting for itself forever.
// - Safe from any thread; nothing here keeps state but the classes' instances.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runtime/object.hpp"

namespace tessarine {

// The page that network_connection? fetches: $HITHERLANE_CONNECTIVITY_URL, else a well-known
// public page reachable over plain HTTP.
inline constexpr const char* connectivity_url_variable = "HITHERLANE_CONNECTIVITY_URL";
inline constexpr const char* default_connectivity_url = "http://www.example.com/";
inline constexpr double default_connectivity_timeout = 2;

// `try`: the value of the first attempt that returns, the last error when every attempt
// failed, nil for a count of 0 (or less).
rt::Value try_attempts(const rt::Value& self, std::int64_t count, const rt::CallableRef& callable);
// `def_method_once`: a symbol name defines only when local_methods lacks it; a text name defines
// (and replaces) every time. Answers the name as a symbol, or nil when nothing was defined.
rt::Value def_method_once(rt::Object& self, const rt::Value& name, const rt::CallableRef& callable);
// The same with a method body that gets the receiver (for methods made in C++).
rt::Value def_method_once(rt::Object& self, const rt::Value& name, rt::ObjectMethodFn body);
std::vector<std::string> dump_attrs(const rt::Value& object, rt::Args names);
// `o`: the live object with that identifier; ArgumentError when there is none.
rt::ObjectRef live_object(std::int64_t id);
// `i`: the live instances of a class: a list when several, the one, or nil.
rt::Value live_instances_answer(const rt::Module& cls);
// `network_connection?`: true when the page came, nil on any failure.
rt::Value network_connection(const rt::Value& self, double timeout_seconds = default_connectivity_timeout);
// Whether `host` is a plain host name or address that may go into a command.
bool plain_host(std::string_view host);
bool is_reachable_host(const rt::Value& host);

class MessageSyncWrapper : public rt::Object {
 public:
  explicit MessageSyncWrapper(rt::Value delegate);
  const rt::Value& delegate() const { return delegate_; }
  rt::Value method_missing(rt::Symbol selector, rt::Args args, const rt::Value& block) override;

 private:
  rt::Value delegate_;
  std::mutex mutex_;
  std::atomic<std::thread::id> forwarding_thread_{};
};

// A callable with a name: `call` runs it; `to_s` is the callable's text and "(name)".
class NamedProc : public rt::Object {
 public:
  NamedProc(const rt::Value& name, rt::CallableRef proc);
  const rt::CallableRef& proc() const { return proc_; }
  std::string name() const;
  void set_name(const rt::Value& name);
  std::string description() const override;

 private:
  rt::CallableRef proc_;
  mutable std::mutex mutex_;
  std::string name_;
};

// Hands the messages it does not handle to its prototype when the prototype answers them.
class ObjectWithPrototype : public rt::Object {
 public:
  explicit ObjectWithPrototype(rt::Value prototype);
  rt::Value prototype() const;
  rt::Value method_missing(rt::Symbol selector, rt::Args args, const rt::Value& block) override;
};

// Defines the helpers and classes.
void init_object_utilities();

}  // namespace tessarine
