/*
 * Gives every object, class and date the legacy helpers and defines three small classes,
 * registering all of them in init_object_utilities. Messages that take a callable go through
 * split_callable, and a callable turned into a method goes through method_from, so the method's
 * body gets only the arguments. try_attempts reports each failure with pe_report and answers
 * either the first success or the last error. network_connection and is_reachable_host reach the
 * outside through libcurl and a shell command. MessageSyncWrapper and NamedProc keep their own
 * locks; ObjectWithPrototype keeps its prototype in an ordinary field.
 */
#include "tessarine/legacy/object_utilities.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "platform/command.hpp"
#include "platform/date.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"
#include "runtime/object_registry.hpp"
#include "tessarine/core/main_thread.hpp"
#include "tessarine/core/logging.hpp"

namespace tessarine {
namespace {

// Pieces of try_attempts's report texts. A failure that will be retried reads "attempt N failed
// for TEXT; retrying"; the last one reads "TEXT failed N attempts".
constexpr const char* attempt_prefix = "attempt ";
constexpr const char* failed_for = " failed for ";
constexpr const char* retrying = "; retrying";
constexpr const char* failed_after = " failed ";
constexpr const char* attempts_suffix = " attempts";
constexpr const char* anonymous_block = "anonymous block";
constexpr const char* attribute_separator = ": ";
constexpr const char* connectivity_prefix = "network connectivity: ";
constexpr const char* reachability_command = "ping -t 1 -c 1 ";
constexpr const char* no_live_object = "no live object has the identifier ";
constexpr const char* missing_body = "tried to create Proc object without a block";
constexpr const char* reentrant_call =
    "MessageSyncWrapper: a message reached the wrapper from the thread that is forwarding one through it; "
    "the lock is not re-entrant: ";
constexpr const char* fixture_greeting = "hi";
constexpr const char* fixture_arguments = "args: ";
const rt::Symbol prototype_field("prototype");

// A message's callable (a named one too): its block, else its last argument. The rest are the
// other arguments.
std::pair<rt::Args, rt::CallableRef> split_callable(rt::Args args, const rt::Value& block) {
  // A block wins over the arguments. Without one, the last argument must be callable-like; for
  // try(3, callable) the rest is [3].
  if (!block.is_nil()) return {args, rt::callable_from(block)};
  if (args.empty() || !rt::is_callable_like(args.back())) throw rt::ArgumentError(missing_body);
  return {args.first(args.size() - 1), rt::callable_from(args.back())};
}

// Captures the callable by value and ignores the receiver and the block, so the method's arguments
// reach the callable unchanged.
rt::ObjectMethodFn method_from(rt::CallableRef callable) {
  return
      [callable = std::move(callable)](rt::Object&, rt::Args args, const rt::Value&) { return callable->call(args); };
}

// Rethrows the exception being handled, so it may be called only inside a catch handler. A
// standard exception becomes its runtime value; anything else becomes a RuntimeError value.
rt::Value error_value() {
  try {
    throw;
  } catch (const std::exception& error) {
    return exception_value(error);
  } catch (...) {
    return rt::RuntimeError("unknown error").to_value();
  }
}

// Answering fewer bytes than size * count would make libcurl abort the transfer.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* page) {
  static_cast<std::string*>(page)->append(data, size * count);
  return size * count;
}

// The page's text, or nothing when it cannot be had within the deadline.
std::optional<std::string> fetch_page(const std::string& url, double timeout_seconds) {
  static std::once_flag once;
  // libcurl's global setup is not thread-safe, so call_once runs it exactly once, before the first
  // easy handle.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return std::nullopt;
  std::string page;
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_MAXREDIRS, 5L);
  // Keeps libcurl's timeouts from using signals, which is needed when transfers run on threads
  // other than the main one.
  curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
  // Makes an HTTP status of 400 or above fail the transfer, so an error page does not count as
  // connectivity.
  curl_easy_setopt(easy.get(), CURLOPT_FAILONERROR, 1L);
  // The whole transfer, name lookup and connection included; 0 would mean no deadline at all.
  curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, std::max(1L, long(timeout_seconds * 1000)));
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &page);
  if (curl_easy_perform(easy.get()) != CURLE_OK) return std::nullopt;
  return page;
}

std::string connectivity_url() {
  const char* configured = std::getenv(connectivity_url_variable);
  // An unset or empty variable falls back to the default page.
  return configured && *configured ? configured : default_connectivity_url;
}

// Class C prints "hi" from m1, and from m2 the text of a list of its arguments.
void define_fixtures() {
  rt::Class& fixture = rt::define_class("C");
  fixture.def("m1", [](rt::Object&) { std::cout << fixture_greeting << std::endl; });
  fixture.define_method("m2", [](rt::Object&, rt::Args args, const rt::Value&) {
    std::cout << fixture_arguments << rt::Value(rt::list(std::vector<rt::Value>(args.begin(), args.end()))).to_text()
              << std::endl;
    return rt::Value();
  });
}

}  // namespace

rt::Value try_attempts(const rt::Value& self, std::int64_t count, const rt::CallableRef& callable) {
  rt::Value result;
  // Taken once, so every report names the callable the same way.
  const std::string text = rt::Value(callable).to_text();
  // A count of 0 or less skips the loop and answers the nil in result.
  for (std::int64_t attempt = 1; attempt <= count; ++attempt) {
    try {
      return callable->call();
    } catch (...) {
      result = error_value();
      if (attempt < count) {
        pe_report(self, result, attempt_prefix + std::to_string(attempt) + failed_for + text + retrying);
      } else {
        pe_report(self, result, text + failed_after + std::to_string(count) + attempts_suffix);
      }
    }
  }
  return result;
}

rt::Value def_method_once(rt::Object& self, const rt::Value& name, const rt::CallableRef& callable) {
  // An empty callable is refused here, before a method with no body can be made.
  if (!callable) throw rt::ArgumentError(missing_body);
  return def_method_once(self, name, method_from(callable));
}

rt::Value def_method_once(rt::Object& self, const rt::Value& name, rt::ObjectMethodFn body) {
  const rt::Symbol selector = rt::to_selector(name);
  // A text never equals the listed symbols, so a text name defines every time.
  if (name.if_text()) {
    self.define_singleton_method(selector, std::move(body));
    return selector;
  }
  // Whether a symbol name defines is left to define_method_once; its false answer becomes nil.
  return self.define_method_once(selector, std::move(body)) ? rt::Value(selector) : rt::Value();
}

std::vector<std::string> dump_attrs(const rt::Value& object, rt::Args names) {
  std::vector<std::string> lines;
  for (const rt::Value& name : names) {
    const rt::Symbol selector = rt::to_selector(name);
    // Each attribute is a message sent without arguments, so a name the object does not answer
    // raises out of the whole dump.
    lines.push_back(selector.name() + attribute_separator + rt::send(object, selector).to_text());
  }
  return lines;
}

rt::ObjectRef live_object(std::int64_t id) {
  // Identifiers of 0 or below never reach the registry, so the unsigned conversion only sees
  // positive numbers.
  if (id > 0)
    if (rt::ObjectRef object = rt::find_live_object(std::uint64_t(id))) return object;
  throw rt::ArgumentError(no_live_object + std::to_string(id));
}

rt::Value live_instances_answer(const rt::Module& cls) {
  auto instances = rt::live_instances(cls);
  // Three live instances answer a list, one answers the instance itself, and none answers nil.
  if (instances.size() > 1) return rt::to_value(instances);
  if (instances.size() == 1) return instances.front();
  return {};
}

rt::Value network_connection(const rt::Value& self, double timeout_seconds) {
  rt::Value answer;
  // A timeout of 0 or below fetches nothing and answers nil.
  if (timeout_seconds > 0) {
    if (fetch_page(connectivity_url(), timeout_seconds)) answer = true;
  }
  pe_debug(self, connectivity_prefix + answer.to_text());
  return answer;
}

bool plain_host(std::string_view host) {
  // A leading "-" would make ping read the host as an option.
  if (host.empty() || host.front() == '-') return false;
  // The allowed characters include no quote, so the single quotes added in is_reachable_host stay
  // closed around the name.
  return std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == ':' ||
           c == '-';
  });
}

bool is_reachable_host(const rt::Value& host) {
  const std::string name = host.to_text();
  if (!plain_host(name)) return false;
  // Quoted although a plain host needs it not, so the command stays one word whatever changes.
  const auto result = platform::run_command(reachability_command + ("'" + name + "'"));
  // Only exit status 0 counts as reachable; a failure to run answers false as well.
  return result.status == 0;
}

MessageSyncWrapper::MessageSyncWrapper(rt::Value delegate) : delegate_(std::move(delegate)) {}

rt::Value MessageSyncWrapper::method_missing(rt::Symbol selector, rt::Args args, const rt::Value& block) {
  const auto me = std::this_thread::get_id();
  // Checked before locking: the mutex is not recursive, so a callback from the delegate on this
  // thread would otherwise wait on itself forever. Another thread sees a different identifier and
  // waits on the lock.
  if (forwarding_thread_.load(std::memory_order_acquire) == me)
    throw rt::RuntimeError(reentrant_call + selector.name());
  std::lock_guard lock(mutex_);
  // Stored only while the lock is held, so at most one thread is recorded at a time.
  forwarding_thread_.store(me, std::memory_order_release);
  // Declared after the lock, so it is destroyed first: the owner is cleared before the mutex
  // unlocks, on a return or a throw alike.
  struct Release {
    std::atomic<std::thread::id>& owner;
    ~Release() { owner.store(std::thread::id(), std::memory_order_release); }
  } release{forwarding_thread_};
  return rt::send_args(delegate_, selector, args, block);
}

NamedProc::NamedProc(const rt::Value& name, rt::CallableRef proc) : proc_(std::move(proc)), name_(name.to_text()) {
  if (!proc_) throw rt::ArgumentError(missing_body);
}

std::string NamedProc::name() const {
  // Guarded because set_name may run on another thread while the name is read.
  std::lock_guard lock(mutex_);
  return name_;
}

void NamedProc::set_name(const rt::Value& name) {
  std::lock_guard lock(mutex_);
  name_ = name.to_text();
}

std::string NamedProc::description() const { return proc_->description() + "(" + name() + ")"; }

ObjectWithPrototype::ObjectWithPrototype(rt::Value prototype) { set_field(prototype_field, std::move(prototype)); }

rt::Value ObjectWithPrototype::prototype() const { return field(prototype_field); }

rt::Value ObjectWithPrototype::method_missing(rt::Symbol selector, rt::Args args, const rt::Value& block) {
  const rt::Value target = prototype();
  // A nil prototype, or one that does not answer the selector, leaves the message to the ordinary
  // missing-method handling.
  if (!target.is_nil() && rt::responds_to(target, selector)) return rt::send_args(target, selector, args, block);
  return Object::method_missing(selector, args, block);
}

void init_object_utilities() {
  rt::Class& root = rt::root_class();
  root.define_value_method("try", [](const rt::Value& self, rt::Args args, const rt::Value& block) {
    auto [rest, callable] = split_callable(args, block);
    rt::check_arity(rest.size(), 0, 1);
    // At most one count argument; without it, a single attempt.
    return try_attempts(self, rest.empty() ? 1 : rest[0].as_int(), callable);
  });
  // The name and the switch have no effect.
  root.define_method("trace_time", [](rt::Object&, rt::Args args, const rt::Value& block) {
    auto [rest, callable] = split_callable(args, block);
    // Accepts up to two leading arguments and ignores them; the answer is the callable's value.
    rt::check_arity(rest.size(), 0, 2);
    return callable->call();
  });
  root.define_method("def_method_once", [](rt::Object& self, rt::Args args, const rt::Value& block) {
    auto [rest, callable] = split_callable(args, block);
    rt::check_arity(rest.size(), 1, 1);
    return def_method_once(self, rest[0], callable);
  });
  root.def("ivar", [](rt::Object& self, const rt::Value& name) { return self.field(rt::to_selector(name)); });
  root.def("local_methods", [](rt::Object& self) { return self.local_methods(); });
  root.define_value_method("dump_attrs", [](const rt::Value&, rt::Args args, const rt::Value&) {
    // The first argument is the object to inspect, and every argument after it names an attribute.
    rt::check_arity(args.size(), 1, SIZE_MAX);
    return rt::to_value(dump_attrs(args[0], args.subspan(1)));
  });
  root.def("o", [](rt::Object&, std::int64_t id) { return live_object(id); });
  root.def("i", [](rt::Object&, const rt::Value& cls) { return live_instances_answer(*cls.as<rt::Module>()); });
  root.def("network_connection?", [](const rt::Value& self, std::optional<double> timeout) {
    return network_connection(self, timeout.value_or(default_connectivity_timeout));
  });
  root.def("is_reachable_host?", [](rt::Object&, const rt::Value& host) { return is_reachable_host(host); });
  // Defined on the root's metaclass, so every class answers def_method. Unlike def_method_once, it
  // defines on the class each time.
  root.metaclass().define_method("def_method", [](rt::Object& self, rt::Args args, const rt::Value& block) {
    auto [rest, callable] = split_callable(args, block);
    rt::check_arity(rest.size(), 1, 1);
    const rt::Symbol selector = rt::to_selector(rest[0]);
    dynamic_cast<rt::Module&>(self).define_method(selector, method_from(callable));
    return rt::Value(selector);
  });

  rt::class_named("NSDate").def("seconds_since_now",
                                [](platform::Date& self) { return -self.time_interval_since_now(); });

  rt::Class& wrapper = rt::define_class<MessageSyncWrapper>("MessageSyncWrapper", &rt::basic_object_class());
  wrapper.set_factory(rt::factory<MessageSyncWrapper, rt::Value>());

  rt::Class& named = rt::define_class<NamedProc>("NamedProc", &rt::class_named("Proc"));
  named.set_factory(rt::factory<NamedProc, rt::Value, rt::CallableRef>());
  named.def("name", &NamedProc::name);
  named.def("name=", &NamedProc::set_name);
  named.def("to_s", [](NamedProc& self) { return self.description(); });
  named.define_method("call", [](rt::Object& self, rt::Args args, const rt::Value&) {
    return dynamic_cast<NamedProc&>(self).proc()->call(args);
  });

  rt::Class& prototyped = rt::define_class<ObjectWithPrototype>("ObjectWithPrototype");
  prototyped.set_factory(rt::factory<ObjectWithPrototype, rt::Value>());
  // The optional second argument is accepted and ignored. The answer matches method_missing's
  // test, so responding and forwarding agree.
  prototyped.def("respond_to_missing?", [](ObjectWithPrototype& self, const rt::Value& name, std::optional<bool>) {
    const rt::Value target = self.prototype();
    return !target.is_nil() && rt::responds_to(target, rt::to_selector(name));
  });

  // Defines the fixture class C last, after every helper is in place.
  define_fixtures();
}

}  // namespace tessarine
