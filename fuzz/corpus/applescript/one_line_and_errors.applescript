tell application "Safari" to activatetell application "Nope"
	set w to make new window
	set URL of w to "x\n\t\\" as string
end
