
tell application "Google Chrome"
  make new window
  set URL of first tab in first window to "https://example.org/"
  tell first tab in first window to reload
  activate
end tell
