// The key bindings read once at start-up from key_config.ini: a heading line, then six lines
// of a key name, an equals sign and a decimal key code; spaces anywhere are ignored.
#pragma once

namespace Tolvane {

// Fills the six slots of the table (swap, pause, left, right, up, down) from the file; slots
// the file does not set keep their value.
void LoadKeyConfig(int *table);
// The slot a binding line sets, or -1 when it names no key; the value in *value. The line
// holds at most 127 characters before its terminator.
int ParseKeyConfigLine(const char *line, int *value);
// A decimal number the way atoi reads one, but saturating at the int range.
int ParseKeyCode(const char *text);

}  // namespace Tolvane
