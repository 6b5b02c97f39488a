/*
 * Checks run_script, which reads a small subset of AppleScript tell statements and sends the
 * resulting commands to named applications, through table-driven gtest suites. Every suite feeds
 * its scripts through the run helper. It then compares the ordered ScriptActions, the decoded URL
 * string, or the error text together with the actions sent before the error. Error texts carry
 * start:end character offsets into the script, so each error case also fixes where reading must
 * stop. Syntax errors are expected to leave nothing sent, while execution errors keep the actions
 * that ran before the failing one.
 */
#include "osascript/applescript.hpp"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

using Command = ScriptAction::Command;

// Runs a script with an application lookup that accepts every name except "Nowhere", which is how
// the execution-error cases get an unknown application.
ScriptOutcome run(std::string_view script) {
  return run_script(script, [](std::string_view name) { return name != "Nowhere"; });
}

// made is the index, in the same action list, of the make action whose element a command targets.
// It stays empty for references such as first tab in first window, as the Chrome case shows.
ScriptAction act(const char* application, Command command, std::optional<std::size_t> made = {}, std::string url = {}) {
  return {application, command, made, std::move(url)};
}

struct ValidCase {
  const char* name;
  std::string script;
  ScriptActions actions;
};

// gtest prints a parameter through this overload on failure, so only the case name is shown
// instead of the struct's raw bytes.
void PrintTo(const ValidCase& test_case, std::ostream* out) { *out << test_case.name; }

class ValidScript : public testing::TestWithParam<ValidCase> {};

TEST_P(ValidScript, SendsItsCommandsInOrder) {
  const auto outcome = run(GetParam().script);
  // The streamed message is evaluated only when the assertion fails, so error is dereferenced only
  // when it holds a value.
  EXPECT_FALSE(outcome.error) << outcome.error->text();
  // Comparing journal_line renderings judges the two action lists by their journal text rather
  // than element by element.
  EXPECT_EQ(journal_line(outcome.actions), journal_line(GetParam().actions));
}

// In VariablesNameTheirOwnElements, a is bound to action 0 and b to action 1, so setting b's URL
// gives made 1. Rebinding a to the make at action 4 moves the later set URL of a to made 4.
// InnerApplicationTellThenOuterAgain expects the one-line tell to target Chrome only for its own
// command, after which activate goes to Safari again.
INSTANTIATE_TEST_SUITE_P(
    Scripts, ValidScript,
    testing::Values(
        ValidCase{"SafariDocument",
                  "tell application \"Safari\"\n  set doc to make new document\n"
                  "  set URL of doc to \"https://x/\" as text\n  activate\nend tell",
                  {act("Safari", Command::make_document), act("Safari", Command::set_url, 0, "https://x/"),
                   act("Safari", Command::activate)}},
        ValidCase{"ChromeWindow",
                  "tell application \"Google Chrome\"\n\tmake new window\n"
                  "\tset URL of first tab in first window to \"u\"\n\ttell first tab in first window to reload\n"
                  "\tactivate\nend tell\n",
                  {act("Google Chrome", Command::make_window), act("Google Chrome", Command::set_url, {}, "u"),
                   act("Google Chrome", Command::reload), act("Google Chrome", Command::activate)}},
        ValidCase{"OneLineTell", "tell application \"Safari\" to activate", {act("Safari", Command::activate)}},
        ValidCase{"OneLineTellInsideOneLineTell",
                  "tell application \"Google Chrome\" to tell first tab in first window to reload",
                  {act("Google Chrome", Command::reload)}},
        ValidCase{"NestedBlocksClosedByEndAlone",
                  "tell application \"Google Chrome\"\ntell first tab of first window\nreload\nend tell\nend\n",
                  {act("Google Chrome", Command::reload)}},
        ValidCase{"InnerApplicationTellThenOuterAgain",
                  "tell application \"Safari\"\ntell application \"Google Chrome\" to activate\nactivate\nend tell",
                  {act("Google Chrome", Command::activate), act("Safari", Command::activate)}},
        ValidCase{"WordsIgnoreCaseAndLinesEndAnyWay",
                  "TELL Application \"Safari\"\r\n\r\nSet Doc to Make New Document\rset url of DOC to \"u\" AS STRING"
                  "\r\nEND TELL",
                  {act("Safari", Command::make_document), act("Safari", Command::set_url, 0, "u")}},
        ValidCase{"VariablesNameTheirOwnElements",
                  "tell application \"Safari\"\nset a to make new document\nset b to make new window\n"
                  "set URL of b to \"u\"\nset URL of a to \"v\"\nset a to make new document\nset URL of a to \"w\"\n"
                  "end tell",
                  {act("Safari", Command::make_document), act("Safari", Command::make_window),
                   act("Safari", Command::set_url, 1, "u"), act("Safari", Command::set_url, 0, "v"),
                   act("Safari", Command::make_document), act("Safari", Command::set_url, 4, "w")}},
        ValidCase{"NothingAtAll", "", {}}, ValidCase{"OnlyBlankLines", "\n   \n\t\r\n", {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct EscapeCase {
  const char* name;
  std::string literal;
  std::string value;
};

void PrintTo(const EscapeCase& test_case, std::ostream* out) { *out << test_case.name; }

class StringLiteral : public testing::TestWithParam<EscapeCase> {};

TEST_P(StringLiteral, ReadsAsAppleScriptReadsIt) {
  // Each literal is appended to a one-line tell, so its decoded text lands in the url of the
  // single set_url action.
  const auto outcome =
      run("tell application \"Safari\" to set URL of first tab in first window to " + GetParam().literal);
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  // ASSERT stops the test before actions[0] is read when the script produced a different number of
  // actions.
  ASSERT_EQ(outcome.actions.size(), 1u);
  EXPECT_EQ(outcome.actions[0].url, GetParam().value);
}

// The escapes accepted here are quote, backslash, n, r and t. Raw line feeds and CR LF pairs
// inside the quotes are kept as they are. UnknownEscape below shows \a rejected with a span over
// both characters, 21:23.
INSTANTIATE_TEST_SUITE_P(
    Escapes, StringLiteral,
    testing::Values(EscapeCase{"Quote", R"("a\"b")", "a\"b"}, EscapeCase{"Backslash", R"("a\\b")", "a\\b"},
                    EscapeCase{"EscapedBackslashThenQuote", R"("\\\"")", "\\\""},
                    EscapeCase{"LineFeed", R"("a\nb")", "a\nb"}, EscapeCase{"CarriageReturn", R"("a\rb")", "a\rb"},
                    EscapeCase{"Tab", R"("a\tb")", "a\tb"}, EscapeCase{"LiteralLineFeed", "\"a\nb\"", "a\nb"},
                    EscapeCase{"LiteralCarriageReturnLineFeed", "\"a\r\nb\"", "a\r\nb"},
                    EscapeCase{"NonAscii", "\"Zürich 東京\"", "Zürich 東京"},
                    EscapeCase{"SingleQuote", "\"it's\"", "it's"}, EscapeCase{"Empty", "\"\"", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
  const char* name;
  std::string script;
  std::string error;
  ScriptActions sent;  // before the error
};

void PrintTo(const ErrorCase& test_case, std::ostream* out) { *out << test_case.name; }

class FailingScript : public testing::TestWithParam<ErrorCase> {};

TEST_P(FailingScript, ReportsWhereAndWhy) {
  const auto outcome = run(GetParam().script);
  // ASSERT keeps error->text() from running when no error was produced.
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->text(), GetParam().error);
  EXPECT_EQ(journal_line(outcome.actions), journal_line(GetParam().sent));
}

// Spans are zero-based character offsets with an exclusive end. In ExtraWord the first line is 26
// characters with its line feed, and "make new document " adds 18, so foo spans 44:47.
// ErrorAfterGoodLinesSendsNothing expects nothing sent although its first line is valid. In
// OffsetsCountCharacters, foo starts at 25 because ü and ß each count as one character.
INSTANTIATE_TEST_SUITE_P(
    SyntaxErrors, FailingScript,
    testing::Values(
        ErrorCase{"ExtraWord",
                  "tell application \"Safari\"\nmake new document foo\nend tell",
                  "44:47: syntax error: Expected end of line but found identifier. (-2741)",
                  {}},
        ErrorCase{"ErrorAfterGoodLinesSendsNothing",
                  "tell application \"Safari\" to activate\nactivate activate",
                  "47:55: syntax error: Expected end of line but found identifier. (-2741)",
                  {}},
        ErrorCase{"OffsetsCountCharacters",
                  "tell application \"Süßes\" foo",
                  "25:28: syntax error: Expected end of line but found identifier. (-2741)",
                  {}},
        // Nesting is bounded so that the reader's stack is; one-line tells nest by recursion.
        ErrorCase{"OneLineTellsNestedTooDeep",
                  [] {
                    std::string script;
                    // Each repetition is 29 characters, and the error spans the tell at 256 × 29 =
                    // 7424 to 7428, so 256 one-line tells are accepted and the 257th is refused.
                    for (int i = 0; i < 100000; ++i) script += "tell application \"Safari\" to ";
                    return script + "activate";
                  }(),
                  "7424:7428: syntax error: Too many nested tell statements. (-2741)",
                  {}},
        ErrorCase{"BlockTellsNestedTooDeep",
                  [] {
                    std::string script;
                    // Each line is 31 characters and 256 × 31 = 7936, so the 257th tell is refused
                    // here too, and the nesting error is reported before the missing end tell is
                    // reached.
                    for (int i = 0; i < 300; ++i) script += "tell first tab in first window\n";
                    // Errors at the end of the script use an empty span at the script's length, as
                    // in MissingEndTell (34:34) and BlockTellInOneLiner (59:59). In the latter, a
                    // tell opened inside a one-liner must itself end in to.
                    return script;
                  }(),
                  "7936:7940: syntax error: Too many nested tell statements. (-2741)",
                  {}},
        ErrorCase{"UnterminatedString",
                  "tell application \"Safari",
                  "17:24: syntax error: Expected \u201c\"\u201d but found end of script. (-2741)",
                  {}},
        ErrorCase{"UnknownEscape",
                  "tell application \"Saf\\ari\"",
                  "21:23: syntax error: Expected \u201c\"\u201d but found unknown token. (-2741)",
                  {}},
        ErrorCase{"MissingEndTell",
                  "tell application \"Safari\"\nactivate",
                  "34:34: syntax error: Expected \u201cend tell\u201d but found end of script. (-2741)",
                  {}},
        ErrorCase{"EndWithoutTell",
                  "end tell",
                  "0:3: syntax error: Expected expression but found \u201cend\u201d. (-2741)",
                  {}},
        ErrorCase{
            "UnknownClass",
            "tell application \"Safari\" to make new doc",
            "38:41: syntax error: Expected \u201cdocument\u201d or \u201cwindow\u201d but found identifier. (-2741)",
            {}},
        ErrorCase{"ApplicationWithoutName",
                  "tell application Safari",
                  "17:23: syntax error: Expected string but found identifier. (-2741)",
                  {}},
        ErrorCase{"UrlThatIsNotAString",
                  "tell application \"Safari\" to set URL of doc to 5",
                  "47:48: syntax error: Expected string but found unknown token. (-2741)",
                  {}},
        ErrorCase{"KeywordAsVariable",
                  "tell application \"Safari\" to set tell to make new document",
                  "33:37: syntax error: Expected variable name or property but found \u201ctell\u201d. (-2741)",
                  {}},
        ErrorCase{"BlockTellInOneLiner",
                  "tell first tab in first window to tell application \"Safari\"",
                  "59:59: syntax error: Expected \u201cto\u201d but found end of script. (-2741)",
                  {}},
        ErrorCase{"BrokenReference",
                  "set URL of first tab in window to \"u\"",
                  "24:30: syntax error: Expected \u201cfirst\u201d but found identifier. (-2741)",
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Execution spans cover the failing expression. In UnknownApplicationStopsTheScript the second
// line starts at 38, so application "Nowhere" spans 43:64, and the Safari activate before it stays
// sent. UndefinedVariable fails only at run time, while UrlThatIsNotAString, with the same
// undefined doc, fails earlier on the literal 5. A command with no application in scope is
// addressed to osascript.
INSTANTIATE_TEST_SUITE_P(
    ExecutionErrors, FailingScript,
    testing::Values(
        ErrorCase{"UnknownApplicationStopsTheScript",
                  "tell application \"Safari\" to activate\ntell application \"Nowhere\" to activate",
                  "43:64: execution error: Can't get application \"Nowhere\". (-1728)",
                  {act("Safari", Command::activate)}},
        ErrorCase{"UndefinedVariable",
                  "tell application \"Safari\"\nset URL of doc to \"x\"\nend tell",
                  "37:40: execution error: The variable doc is not defined. (-2753)",
                  {}},
        ErrorCase{"ReloadSentToTheApplication",
                  "tell application \"Safari\" to reload",
                  "29:35: execution error: Safari doesn't understand the \u201creload\u201d message. (-1708)",
                  {}},
        ErrorCase{"MakeSentToATab",
                  "tell application \"Google Chrome\"\ntell first tab in first window to make new window\nend tell",
                  "67:82: execution error: first tab in first window doesn't understand the \u201cmake\u201d message. "
                  "(-1708)",
                  {}},
        ErrorCase{"CommandOutsideAnyApplication",
                  "activate",
                  "0:8: execution error: osascript doesn't understand the \u201cactivate\u201d message. (-1708)",
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform
