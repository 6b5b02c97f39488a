/*
 * Runs a script in two stages. The Compiler tokenizes the whole script, then parses it statement
 * by statement while keeping a stack of open tell targets, and turns each command into an
 * Instruction. Each Instruction records the innermost application tell and whether the innermost
 * tell addresses a tab. Any syntax error is thrown as a Failure, so run_script returns it with no
 * actions. The Runner then sends the instructions in order; the first execution error stops it,
 * and the actions recorded before that stay in the outcome. Offsets are kept in bytes until a
 * Failure is built, which converts them to character counts.
 */
#include "osascript/applescript.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <vector>

namespace platform {
namespace {

constexpr int syntax_error_number = -2741;
constexpr int no_such_object_number = -1728;
constexpr int not_understood_number = -1708;
constexpr int undefined_variable_number = -2753;

// Deeper nesting is refused as a syntax error rather than growing the compiler's stack without end.
constexpr std::size_t max_nested_tells = 256;
// Reported on the tell that would be the 257th open one, because the check runs while 256 targets
// are already on the stack.
constexpr const char* too_deeply_nested = "Too many nested tell statements.";

constexpr const char* syntax_error_label = "syntax error";
constexpr const char* execution_error_label = "execution error";

namespace word {
constexpr std::string_view activate = "activate";
constexpr std::string_view application = "application";
constexpr std::string_view as = "as";
constexpr std::string_view document = "document";
constexpr std::string_view end = "end";
constexpr std::string_view first = "first";
constexpr std::string_view in = "in";
constexpr std::string_view make = "make";
constexpr std::string_view new_ = "new";
constexpr std::string_view of = "of";
constexpr std::string_view reload = "reload";
constexpr std::string_view set = "set";
constexpr std::string_view string = "string";
constexpr std::string_view tab = "tab";
constexpr std::string_view tell = "tell";
constexpr std::string_view text = "text";
constexpr std::string_view to = "to";
constexpr std::string_view url = "url";
constexpr std::string_view window = "window";
}  // namespace word

// Words AppleScript reserves; an error message quotes them instead of calling them identifiers.
constexpr std::array<std::string_view, 9> keywords{word::application, word::as,  word::end,  word::first, word::in,
                                                   word::of,          word::set, word::tell, word::to};

// start and end are byte offsets, end exclusive; value stays empty for end_of_line, end_of_script
// and unknown tokens.
struct Token {
  enum class Kind { word, string, end_of_line, end_of_script, unknown };

  Kind kind = Kind::unknown;
  std::size_t start = 0;  // bytes
  std::size_t end = 0;
  std::string value;  // a word in lower case, the contents of a string
};

// What a tell addresses: an application, or the first tab of the first window.
struct Target {
  // Left empty for the first-tab-in-first-window target, which is how emit and send tell the two
  // target kinds apart.
  std::optional<std::string> application;
  std::size_t start = 0;
  std::size_t end = 0;
};

struct Instruction {
  Instruction(ScriptAction::Command command, std::string_view name, std::size_t start, std::size_t end)
      : command(command), name(name), start(start), end(end) {}

  ScriptAction::Command command;
  std::string_view name;  // the command's word, for messages
  std::size_t start;
  std::size_t end;
  // A copy of the nearest enclosing application tell, even when a tab tell sits inside it; empty
  // when no application tell encloses the command.
  std::optional<Target> application;    // the innermost tell application
  bool to_element = false;              // the innermost tell addresses a tab
  std::optional<std::string> variable;  // set URL of VARIABLE
  std::size_t variable_start = 0;
  std::size_t variable_end = 0;
  std::string url;
  std::optional<std::string> binds;  // set VARIABLE to make …
};

// Wraps ScriptError so that compile and run errors can be thrown and caught apart from other
// exceptions.
struct Failure {
  ScriptError error;
};

bool is_keyword(std::string_view value) { return std::find(keywords.begin(), keywords.end(), value) != keywords.end(); }

bool is_word(const Token& token, std::string_view value) {
  return token.kind == Token::Kind::word && token.value == value;
}

bool is_identifier(const Token& token) { return token.kind == Token::Kind::word && !is_keyword(token.value); }

std::string in_quotes(std::string_view text) { return "\u201c" + std::string(text) + "\u201d"; }

std::string describe(const Token& token) {
  switch (token.kind) {
    // A string token is named by its opening quote mark, so a misplaced literal reads as an
    // unexpected quote.
    case Token::Kind::word: return is_keyword(token.value) ? in_quotes(token.value) : "identifier";
    case Token::Kind::string: return in_quotes("\"");
    case Token::Kind::end_of_line: return "end of line";
    case Token::Kind::end_of_script: return "end of script";
    case Token::Kind::unknown: break;
  }
  return "unknown token";
}

// UTF-8 continuation bytes have the bit pattern 10xxxxxx.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Counts the bytes before `byte` that begin a character; for "é x" (é takes two bytes), byte 3
// gives 2. substr clamps a byte past the end to the whole script.
std::size_t character_offset(std::string_view script, std::size_t byte) {
  const auto prefix = script.substr(0, byte);
  return std::size_t(std::count_if(prefix.begin(), prefix.end(), [](char c) { return !is_continuation_byte(c); }));
}

Failure failure(std::string_view script, ScriptError::Kind kind, std::size_t start, std::size_t end,
                std::string message, int number) {
  return {{kind, character_offset(script, start), character_offset(script, end), std::move(message), number}};
}

class Compiler {
 public:
  explicit Compiler(std::string_view script) : script_(script) {}

  // Blank lines are skipped. After each statement only a line end or the end of the script may
  // follow. Tells still open at the end are reported at the end_of_script token as a missing end
  // tell.
  std::vector<Instruction> compile() {
    tokenize();
    while (peek().kind != Token::Kind::end_of_script) {
      if (peek().kind == Token::Kind::end_of_line) {
        ++position_;
        continue;
      }
      statement(true);
      if (peek().kind != Token::Kind::end_of_line && peek().kind != Token::Kind::end_of_script)
        fail_expected("end of line", peek());
    }
    if (!tells_.empty()) fail_expected(in_quotes("end tell"), peek());
    return std::move(instructions_);
  }

 private:
  [[noreturn]] void fail(std::size_t start, std::size_t end, const std::string& message) const {
    throw failure(script_, ScriptError::Kind::syntax, start, end, message, syntax_error_number);
  }

  [[noreturn]] void fail_expected(const std::string& expected, const Token& found) const {
    fail(found.start, found.end, "Expected " + expected + " but found " + describe(found) + ".");
  }

  // Spaces and tabs only separate tokens. CR LF makes one end_of_line token. Words take ASCII
  // letters, digits and underscores and are lower-cased. Any other byte becomes one unknown token
  // that also spans its continuation bytes, so an error covers a whole character. The trailing
  // end_of_script token lets peek never run past the vector.
  void tokenize() {
    const auto size = script_.size();
    std::size_t i = 0;
    while (i < size) {
      const char c = script_[i];
      const std::size_t start = i;
      if (c == ' ' || c == '\t') {
        ++i;
      } else if (c == '\n' || c == '\r') {
        i += c == '\r' && i + 1 < size && script_[i + 1] == '\n' ? 2 : 1;
        tokens_.push_back({Token::Kind::end_of_line, start, i, {}});
      } else if (c == '"') {
        i = string_literal(i);
      } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
        std::string value;
        for (; i < size && (std::isalnum(static_cast<unsigned char>(script_[i])) || script_[i] == '_'); ++i)
          value += char(std::tolower(static_cast<unsigned char>(script_[i])));
        tokens_.push_back({Token::Kind::word, start, i, std::move(value)});
      } else {
        for (++i; i < size && is_continuation_byte(script_[i]); ++i) {
        }
        tokens_.push_back({Token::Kind::unknown, start, i, {}});
      }
    }
    tokens_.push_back({Token::Kind::end_of_script, size, size, {}});
  }

  // Reads the literal opening at `start`; answers where it ends.
  std::size_t string_literal(std::size_t start) {
    const auto size = script_.size();
    const auto unterminated = [&] { fail(start, size, "Expected " + in_quotes("\"") + " but found end of script."); };
    std::string value;
    // Only a quote ends the loop, so line breaks inside a literal are kept in its value.
    std::size_t i = start + 1;
    for (;;) {
      if (i >= size) unterminated();
      const char c = script_[i];
      if (c == '"') break;
      if (c != '\\') {
        value += c;
        ++i;
        continue;
      }
      if (i + 1 >= size) unterminated();
      switch (script_[i + 1]) {
        case '"': value += '"'; break;
        case '\\': value += '\\'; break;
        case 'n': value += '\n'; break;
        case 'r': value += '\r'; break;
        case 't': value += '\t'; break;
        default: {
          // The error spans the backslash through the whole escaped character; for "a\q" it covers
          // the two bytes \q.
          std::size_t end = i + 2;
          while (end < size && is_continuation_byte(script_[end])) ++end;
          fail(i, end, "Expected " + in_quotes("\"") + " but found unknown token.");
        }
      }
      i += 2;
    }
    // The token ends one past the closing quote, and scanning resumes there.
    tokens_.push_back({Token::Kind::string, start, i + 1, std::move(value)});
    return i + 1;
  }

  const Token& peek() const { return tokens_[position_]; }

  // Stops at end_of_script, so repeated reads at the end keep returning it and errors name "end of
  // script".
  const Token& next() {
    const Token& token = tokens_[position_];
    if (token.kind != Token::Kind::end_of_script) ++position_;
    return token;
  }

  const Token& expect(std::string_view value) {
    const Token& token = next();
    if (!is_word(token, value)) fail_expected(in_quotes(value), token);
    return token;
  }

  // block_allowed is false for the statement after `tell … to`, so a nested tell there must also
  // use `to`, and `end` is not taken as a block close. A tell without `to` pushes its target until
  // a matching end. `end` closes a block only while one is open; otherwise it falls through to
  // command and is reported as an expected expression.
  void statement(bool block_allowed) {
    if (is_word(peek(), word::tell)) {
      const Token& tell = next();
      if (tells_.size() == max_nested_tells) fail(tell.start, tell.end, too_deeply_nested);
      tells_.push_back(target());
      if (is_word(peek(), word::to)) {
        next();
        statement(false);
        tells_.pop_back();
      } else if (!block_allowed) {
        fail_expected(in_quotes(word::to), peek());
      }
    } else if (block_allowed && !tells_.empty() && is_word(peek(), word::end)) {
      next();
      // Both `end tell` and a bare `end` close the innermost block.
      if (is_word(peek(), word::tell)) next();
      tells_.pop_back();
    } else {
      command();
    }
  }

  Target target() {
    if (is_word(peek(), word::application)) {
      const Token& start = next();
      const Token& name = next();
      // The span runs from the word application through the closing quote of the name.
      if (name.kind != Token::Kind::string) fail_expected("string", name);
      return {name.value, start.start, name.end};
    }
    if (is_word(peek(), word::first)) {
      const auto [start, end] = element_reference();
      return {std::nullopt, start, end};
    }
    fail_expected(in_quotes(word::application) + " or " + in_quotes(word::first), peek());
  }

  // first tab in first window
  std::pair<std::size_t, std::size_t> element_reference() {
    // Returns the byte span from `first` to `window`, for use as an error location.
    const auto start = expect(word::first).start;
    expect(word::tab);
    if (const Token& link = next(); !is_word(link, word::in) && !is_word(link, word::of))
      fail_expected(in_quotes(word::in) + " or " + in_quotes(word::of), link);
    expect(word::first);
    return {start, expect(word::window).end};
  }

  void command() {
    const Token& start = next();
    if (is_word(start, word::activate))
      emit({ScriptAction::Command::activate, word::activate, start.start, start.end});
    else if (is_word(start, word::reload))
      emit({ScriptAction::Command::reload, word::reload, start.start, start.end});
    else if (is_word(start, word::make))
      make_new(start.start, std::nullopt);
    else if (is_word(start, word::set))
      set(start.start);
    else
      fail_expected("expression", start);
  }

  // The instruction spans from `make` (or from `set` when binding) to the kind word. It defaults
  // to a new document, and `window` switches it.
  void make_new(std::size_t start, std::optional<std::string> binds) {
    expect(word::new_);
    const Token& kind = next();
    Instruction instruction{ScriptAction::Command::make_document, word::make, start, kind.end};
    if (is_word(kind, word::window))
      instruction.command = ScriptAction::Command::make_window;
    else if (!is_word(kind, word::document))
      fail_expected(in_quotes(word::document) + " or " + in_quotes(word::window), kind);
    instruction.binds = std::move(binds);
    emit(std::move(instruction));
  }

  void set(std::size_t start) {
    const Token& name = next();
    // Both `url` and `of` must match. In `set url to make new window`, `of` is missing, and since
    // url is not a keyword it becomes a variable named url.
    if (is_word(name, word::url) && is_word(peek(), word::of)) {
      next();
      Instruction instruction{ScriptAction::Command::set_url, word::set, start, 0};
      if (!is_word(peek(), word::first)) {
        const Token& variable = next();
        if (!is_identifier(variable)) fail_expected("expression", variable);
        instruction.variable = variable.value;
        instruction.variable_start = variable.start;
        instruction.variable_end = variable.end;
      } else {
        // The tab reference is only checked for its form; no variable is recorded, and send then
        // acts on the enclosing application.
        element_reference();
      }
      expect(word::to);
      const Token& url = next();
      if (url.kind != Token::Kind::string) fail_expected("string", url);
      instruction.url = url.value;
      instruction.end = url.end;
      if (is_word(peek(), word::as)) {
        next();
        const Token& type = next();
        // `as text` or `as string` only widens the instruction's span; either word is accepted and
        // the URL is unchanged.
        if (!is_word(type, word::text) && !is_word(type, word::string)) fail_expected(in_quotes(word::text), type);
        instruction.end = type.end;
      }
      emit(std::move(instruction));
    } else if (is_identifier(name)) {
      expect(word::to);
      expect(word::make);
      make_new(start, name.value);
    } else {
      fail_expected("variable name or property", name);
    }
  }

  // Searches from the innermost tell outward. Inside tell application "A" and then tell first
  // tab…, a command gets application A with to_element true.
  void emit(Instruction instruction) {
    for (auto tell = tells_.rbegin(); tell != tells_.rend(); ++tell)
      if (tell->application) {
        instruction.application = *tell;
        break;
      }
    instruction.to_element = !tells_.empty() && !tells_.back().application;
    instructions_.push_back(std::move(instruction));
  }

  std::string_view script_;
  std::vector<Token> tokens_;
  std::size_t position_ = 0;
  std::vector<Target> tells_;
  std::vector<Instruction> instructions_;
};

class Runner {
 public:
  // Keeps a reference to the callback, which must outlive the Runner; run_script's parameter does.
  Runner(std::string_view script, const std::function<bool(std::string_view)>& application_exists)
      : script_(script), application_exists_(application_exists) {}

  ScriptOutcome run(const std::vector<Instruction>& instructions) {
    try {
      for (const auto& instruction : instructions) send(instruction);
    } catch (const Failure& stopped) {
      outcome_.error = stopped.error;
    }
    return std::move(outcome_);
  }

 private:
  [[noreturn]] void fail(std::size_t start, std::size_t end, std::string message, int number) const {
    throw failure(script_, ScriptError::Kind::execution, start, end, std::move(message), number);
  }

  // activate and the make commands need an application as the innermost target, and reload needs a
  // tab. set_url is accepted under either target, provided some application tell encloses it. For
  // example, reload directly inside tell application "S" gives false for both flags, which match,
  // so S is said not to understand it.
  void send(const Instruction& instruction) {
    const bool for_application =
        instruction.command != ScriptAction::Command::reload && instruction.command != ScriptAction::Command::set_url;
    const bool understood = instruction.application && (instruction.command == ScriptAction::Command::set_url ||
                                                        for_application != instruction.to_element);
    if (!understood) {
      // Outside any tell application block, the host answers.
      const std::string receiver = !instruction.application ? osascript_program
                                   : instruction.to_element ? first_tab_in_first_window
                                                            : *instruction.application->application;
      fail(instruction.start, instruction.end,
           receiver + " doesn't understand the " + in_quotes(instruction.name) + " message.", not_understood_number);
    }
    const auto& application = *instruction.application;
    // Existence is checked at every send. The error points at the tell's application reference,
    // not at the command.
    if (!application_exists_(*application.application))
      fail(application.start, application.end, "Can't get application \"" + *application.application + "\".",
           no_such_object_number);

    ScriptAction action{*application.application, instruction.command, std::nullopt, instruction.url};
    if (instruction.variable) {
      const auto bound = variables_.find(*instruction.variable);
      if (bound == variables_.end())
        fail(instruction.variable_start, instruction.variable_end,
             "The variable " + *instruction.variable + " is not defined.", undefined_variable_number);
      // made holds the index in outcome_.actions of the action that created the bound document or
      // window.
      action.made = bound->second;
    }
    // The index is taken before the push, so it is the position this action gets; binding the same
    // name again replaces the old index.
    if (instruction.binds) variables_[*instruction.binds] = outcome_.actions.size();
    outcome_.actions.push_back(std::move(action));
  }

  std::string_view script_;
  const std::function<bool(std::string_view)>& application_exists_;
  std::map<std::string, std::size_t> variables_;
  ScriptOutcome outcome_;
};

}  // namespace

// For example, kind syntax with start 0, end 4, message M and number -2741 gives "0:4: syntax
// error: M (-2741)".
std::string ScriptError::text() const {
  return std::to_string(start) + ":" + std::to_string(end) + ": " +
         (kind == Kind::syntax ? syntax_error_label : execution_error_label) + ": " + message + " (" +
         std::to_string(number) + ")";
}

ScriptOutcome run_script(std::string_view script, const std::function<bool(std::string_view)>& application_exists) {
  std::vector<Instruction> instructions;
  try {
    instructions = Compiler(script).compile();
  } catch (const Failure& compile_error) {
    // A compile error returns before anything is run, so the outcome carries no actions.
    return {{}, compile_error.error};
  }
  return Runner(script, application_exists).run(instructions);
}

}  // namespace platform
