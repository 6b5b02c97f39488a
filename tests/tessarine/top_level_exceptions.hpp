// Records the exceptions that escape platform callbacks (Apple Event handlers, application-delegate
// callbacks) in place of the exception handler's delegate, while it lives.
#pragma once

#include <string>
#include <vector>

#include "platform/exception_handler.hpp"
#include "runtime/class.hpp"
#include "runtime/errors.hpp"

namespace kit_test {

class TopLevelExceptions {
 public:
  TopLevelExceptions()
      : handler_(platform::ExceptionHandler::shared()), mask_(handler_.mask()), delegate_(handler_.delegate()) {
    recorder_->define_singleton_method("exceptionHandler:shouldLogException:mask:",
                                       [this](rt::Object&, rt::Args args, const rt::Value&) {
                                         rt::check_arity(args.size(), 3, 3);
                                         messages.push_back(args[1].as<rt::Exception>()->message());
                                         return rt::Value(false);
                                       });
    handler_.set_mask(platform::NSLogTopLevelExceptionMask);
    handler_.set_delegate(recorder_);
  }
  ~TopLevelExceptions() {
    handler_.set_mask(mask_);
    handler_.set_delegate(delegate_);
  }
  TopLevelExceptions(const TopLevelExceptions&) = delete;
  TopLevelExceptions& operator=(const TopLevelExceptions&) = delete;

  // The messages of the exceptions, in the order they escaped.
  std::vector<std::string> messages;

 private:
  platform::ExceptionHandler& handler_;
  std::uint32_t mask_;
  rt::ObjectRef delegate_;
  rt::ObjectRef recorder_ = rt::make<rt::Object>();
};

}  // namespace kit_test
