// A test object that answers exactly the selectors it is given and records each message it gets.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/thread.hpp"
#include "runtime/object.hpp"

namespace platform {

struct Message {
  std::string selector;
  std::vector<rt::Value> args;
  bool on_main_thread = false;
};

class Recorder {
 public:
  // `respond` may replace a message's behaviour (raise, answer something); it gets the arguments.
  explicit Recorder(std::initializer_list<const char*> selectors,
                    std::function<rt::Value(const std::string&, rt::Args)> respond = {})
      : object(rt::make<rt::Object>()) {
    for (const char* selector : selectors) {
      object->define_singleton_method(
          selector, [this, selector, respond](rt::Object&, rt::Args args, const rt::Value&) {
            messages.push_back({selector, {args.begin(), args.end()}, Thread::is_main_thread()});
            return respond ? respond(selector, args) : rt::Value();
          });
    }
  }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  std::vector<std::string> selectors() const {
    std::vector<std::string> out;
    for (const auto& message : messages) out.push_back(message.selector);
    return out;
  }

  rt::ObjectRef object;
  std::vector<Message> messages;
};

}  // namespace platform
