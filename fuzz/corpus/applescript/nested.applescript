tell application "Safari"
  tell first tab of first window
    reload
  end tell
  set URL of undefined to "a"
end tell
