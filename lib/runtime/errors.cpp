/*
 * Builds the texts of the runtime's error kinds, provides the throwing helpers behind the arity,
 * receiver and nil-argument checks of typed calls, and registers the error classes under their
 * runtime names. Each constructor composes its full message before handing it to Exception, whose
 * constructor records the stack.
 */
#include "runtime/errors.hpp"

#include <cstdio>

#include "runtime/class.hpp"

namespace rt {

// The stack is captured in the constructor, so a trace shows where the exception was made, not
// where it is thrown or rethrown.
Exception::Exception(std::string message) : message_(std::move(message)), stack_(StackTrace::capture(1)) {}

const std::string& Exception::class_name() const { return rt_class().name(); }

// The private flag chooses both halves of the text: "private method `x' called for R" versus
// "undefined method `x' for R".
NoMethodError::NoMethodError(Symbol selector, const std::string& receiver_description, bool is_private)
    : ExceptionKind(std::string(is_private ? "private method `" : "undefined method `") + selector.name() +
                    (is_private ? "' called for " : "' for ") + receiver_description) {}

// Forwards to the NoMethodError constructor with "nil" as the receiver description, giving
// "undefined method `x' for nil".
NilReceiverError::NilReceiverError(Symbol selector) : ExceptionKind(selector, "nil") {}

UnknownKeyError::UnknownKeyError(const std::string& receiver_description, const std::string& key, bool setting)
    : ExceptionKind("[<" + receiver_description + "> " +
                    (setting ? "setValue:forUndefinedKey:" : "valueForUndefinedKey:") +
                    "]: this class is not key value coding-compliant for the key " + key + ".") {}

void raise_arity(std::size_t given, std::size_t min, std::size_t max) {
  // The expected count is a single number when min equals max (2,2 gives "2"), "1+" when max
  // reaches Arity::any().max (no upper bound), and otherwise a range (1,3 gives "1..3").
  std::string expected = min == max                ? std::to_string(min)
                         : max >= Arity::any().max ? std::to_string(min) + "+"
                                                   : std::to_string(min) + ".." + std::to_string(max);
  throw ArgumentError("wrong number of arguments (given " + std::to_string(given) + ", expected " + expected + ")");
}

void raise_receiver_mismatch(const Object& self, const char* wanted) {
  throw TypeError("method needs a receiver of C++ class " + demangle(wanted) + ", got " + self.description());
}

void raise_nil_argument(Symbol selector, std::size_t index, std::string_view wanted) {
  // An empty selector drops the operation prefix, giving "expects a list as argument 1, got nil".
  const std::string operation = selector.empty() ? std::string() : selector.name() + " ";
  throw TypeError(operation + "expects " + std::string(wanted) + " as argument " + std::to_string(index + 1) +
                  ", got nil");
}

// Each parent is defined before the classes that name it. NSUnknownKeyException hangs directly
// under the root, so rescuing StandardError does not catch it.
void register_error_classes() {
  Class& exception = define_class<Exception>("NSException");
  Class& standard = define_class<StandardError>("StandardError", &exception);
  define_class<RuntimeError>("RuntimeError", &standard);
  Class& name_error = define_class<NameError>("NameError", &standard);
  Class& no_method = define_class<NoMethodError>("NoMethodError", &name_error);
  define_class<NilReceiverError>("NilReceiverError", &no_method);
  define_class<ArgumentError>("ArgumentError", &standard);
  define_class<TypeError>("TypeError", &standard);
  define_class<KeyError>("KeyError", &standard);
  define_class<UnknownKeyError>("NSUnknownKeyException", &exception);
}

}  // namespace rt
