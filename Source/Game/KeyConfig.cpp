#include "KeyConfig.h"

#include "EngineSeam.h"
#include "GameState.h"

#include <climits>
#include <cstring>

namespace Tolvane {

// The key line reader's buffer, in bytes.
static constexpr int LineBytes = 128;

// A line naming several keys sets the slot of the last name found in this order.
static const struct {
    const char *Name;
    int Slot;
} KeyNames[] = {
    {"KEY_SWAP", KeySwap},       {"KEY_MOVE_LEFT", KeyMoveLeft}, {"KEY_MOVE_RIGHT", KeyMoveRight},
    {"KEY_MOVE_UP", KeyMoveUp},  {"KEY_MOVE_DOWN", KeyMoveDown}, {"KEY_PAUSE", KeyPause},
};

int ParseKeyCode(const char *text)
{
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > INT_MAX + 1LL)
            value = INT_MAX + 1LL;  // saturated; the sign decides the limit below
    }
    if (negative)
        return int(-value);
    return value > INT_MAX ? INT_MAX : int(value);
}

int ParseKeyConfigLine(const char *line, int *value)
{
    char text[LineBytes];
    int length = 0;
    for (int i = 0; i < LineBytes - 1 && line[i]; ++i)
        if (line[i] != ' ')
            text[length++] = line[i];
    text[length] = 0;

    int slot = -1;
    for (const auto &key : KeyNames)
        if (std::strstr(text, key.Name))
            slot = key.Slot;
    if (slot < 0)
        return -1;
    const char *equals = std::strchr(text, '=');
    *value = ParseKeyCode(equals ? equals + 1 : text);
    return slot;
}

void LoadKeyConfig(int *table)
{
    const int file = g_Engine->OpenFileHandle("key_config.ini", 0);
    // A failed read leaves the last line in the buffer, so a short file repeats its last line.
    char line[LineBytes] = {};
    for (int i = 0; i < 7; ++i) {
        g_Engine->ReadLineFromFileHandle(line, LineBytes, file);
        line[LineBytes - 1] = 0;
        if (i == 0)
            continue;  // the heading
        int value = 0;
        const int slot = ParseKeyConfigLine(line, &value);
        if (slot >= 0)
            table[slot] = value;
    }
    g_Engine->CloseFileHandle(file);
}

}  // namespace Tolvane
