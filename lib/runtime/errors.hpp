// The one exception hierarchy of the system, rooted in the platform's exception class.
//
// Contract:
// - Every exception is an Object (its runtime class is "NSException" or a subclass) and a
//   std::exception; it is thrown and caught by value/reference like any C++ exception:
//     throw rt::RuntimeError("text");   …   catch (const rt::Exception& e) { … }
// - The call stack is recorded where the exception is made (addresses only; frame texts are
//   made when backtrace() is first asked for).
// - to_value() gives a shared copy to keep in a Value (a runner's `exception`, a report);
//   rethrow() throws an exception again with its own C++ type.
// - description() is the message; the class name is the runtime class's name.
//
// The classes: NSException
//   ├ StandardError
//   │   ├ RuntimeError        a raised text
//   │   ├ NameError
//   │   │   └ NoMethodError   a message nobody handles
//   │   │       └ NilReceiverError   a message sent to nil
//   │   ├ ArgumentError       wrong arguments, e.g. their number
//   │   ├ TypeError           a value of the wrong kind
//   │   └ KeyError            a missing entry
//   └ NSUnknownKeyException   key-value coding of a key the receiver does not know
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "runtime/object.hpp"
#include "runtime/stack.hpp"

namespace rt {

class Exception : public Object, public std::exception {
 public:
  explicit Exception(std::string message = {});
  Exception(const Exception& other) = default;

  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }
  std::string description() const override { return message_; }
  const std::string& class_name() const;

  // Where the exception was made.
  const StackTrace& stack() const { return stack_; }
  std::vector<std::string> backtrace() const { return stack_.frames(); }

  virtual ObjectRef clone() const { return std::make_shared<Exception>(*this); }
  [[noreturn]] virtual void rethrow() const { throw *this; }
  Value to_value() const { return Value(clone()); }

 private:
  std::string message_;
  StackTrace stack_;
};

// Gives a subclass its copying and rethrowing with its own C++ type.
template <class Self, class Base>
class ExceptionKind : public Base {
 public:
  using Base::Base;
  ObjectRef clone() const override { return std::make_shared<Self>(static_cast<const Self&>(*this)); }
  [[noreturn]] void rethrow() const override { throw static_cast<const Self&>(*this); }
};

class StandardError : public ExceptionKind<StandardError, Exception> {
  using ExceptionKind::ExceptionKind;
};
class RuntimeError : public ExceptionKind<RuntimeError, StandardError> {
  using ExceptionKind::ExceptionKind;
};
class NameError : public ExceptionKind<NameError, StandardError> {
  using ExceptionKind::ExceptionKind;
};
class NoMethodError : public ExceptionKind<NoMethodError, NameError> {
 public:
  using ExceptionKind::ExceptionKind;
  // "undefined method `sel' for #<Receiver…>"
  NoMethodError(Symbol selector, const std::string& receiver_description, bool is_private = false);
};
class NilReceiverError : public ExceptionKind<NilReceiverError, NoMethodError> {
 public:
  // "undefined method `sel' for nil"
  explicit NilReceiverError(Symbol selector);
};
class ArgumentError : public ExceptionKind<ArgumentError, StandardError> {
  using ExceptionKind::ExceptionKind;
};
class TypeError : public ExceptionKind<TypeError, StandardError> {
  using ExceptionKind::ExceptionKind;
};
class KeyError : public ExceptionKind<KeyError, StandardError> {
  using ExceptionKind::ExceptionKind;
};
class UnknownKeyError : public ExceptionKind<UnknownKeyError, Exception> {
 public:
  using ExceptionKind::ExceptionKind;
  // "[<Receiver…> valueForUndefinedKey:]: this class is not key value coding-compliant for the
  // key k." (setValue:forUndefinedKey: when setting)
  UnknownKeyError(const std::string& receiver_description, const std::string& key, bool setting);
};

// Registers the error classes (called by init_runtime).
void register_error_classes();

}  // namespace rt
