// The best score kept in data\playData.dat: exactly 4 bytes, a little-endian signed 32-bit
// integer. Read at every game start, written when a game ends with a new best score.
#pragma once

namespace Tolvane {

// Takes the stored best score into g_HiScore when all 4 bytes can be read and it is larger;
// otherwise g_HiScore keeps its value (a best this run could not store included).
void ReadHiScore();
// Stores g_HiScore. The file is replaced whole or not at all: on any failure the old file
// stays and a message goes to the debugger.
void WriteHiScore();

}  // namespace Tolvane
