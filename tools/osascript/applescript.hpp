#pragma once
// The AppleScript the application sends, compiled and run as AppleScript would, with the commands
// sent to applications turned into journal actions instead of Apple Events.
//
// Statements, one a line (line feed, carriage return or both), blank lines and indentation allowed;
// words are not case-sensitive:
//   tell application "NAME"  …  end tell        (also `end`; blocks nest)
//   tell first tab in first window  …  end tell
//   tell TARGET to STATEMENT                     (the one-line form)
//   activate | reload | make new document | make new window
//   set VARIABLE to make new document|window
//   set URL of VARIABLE|first tab in first window to "…" [as text|string]
// `in` and `of` are interchangeable in `first tab in first window`. String literals read as
// AppleScript reads them: \" \\ \n \r \t are the only escapes, a literal line break is kept, other
// bytes are kept as they are.
//
// Tells nest at most 256 deep. A script that does not compile sends nothing. A running script stops at its first execution
// error (an unknown application, an undefined variable, a command its target does not
// understand); what it sent before that stands.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/osascript_journal.hpp"

namespace platform {

struct ScriptError {
  enum class Kind { syntax, execution };

  Kind kind = Kind::syntax;
  // Character offsets into the script of what the error is about, the end exclusive.
  std::size_t start = 0;
  std::size_t end = 0;
  std::string message;
  int number = 0;

  // As osascript prints it: "START:END: syntax error: MESSAGE (NUMBER)".
  std::string text() const;
};

struct ScriptOutcome {
  ScriptActions actions;  // what the script sent, in order
  std::optional<ScriptError> error;
};

// `application_exists` tells whether an application of that name can be addressed.
ScriptOutcome run_script(std::string_view script, const std::function<bool(std::string_view)>& application_exists);

}  // namespace platform
