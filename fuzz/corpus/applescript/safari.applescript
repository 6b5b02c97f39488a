
tell application "Safari"
  set doc to make new document

  set URL of doc to "https://example.org/a?b=\"c\"" as text

  activate
end tell
