/* The system-key hook library. The engine writes it to the temporary folder, loads it while
 * its main window is active and calls SetMSGHookDll(window, cell, 1) to install and
 * SetMSGHookDll(window, cell, 0) to remove. While installed, a low-level keyboard hook holds
 * back the keys that would take the player out of the program (the Windows keys, Alt+Tab,
 * Alt+Esc, Ctrl+Esc) and the two keys the system itself acts on (F10 opens the window menu,
 * F12 is the debugger break key); F10 and F12 are reported to the window instead as the
 * messages 0x46F and 0x470 with WPARAM 1 on press and 0 on release. */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#define NM_MSG_F10 0x46F
#define NM_MSG_F12 0x470

static HINSTANCE g_instance;
static HWND g_window;
static HHOOK g_hook;
static void *g_cell;

static int IsHeld(int vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; }

static LRESULT CALLBACK LowLevelKeyboardProc(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HC_ACTION) {
        const KBDLLHOOKSTRUCT *key = (const KBDLLHOOKSTRUCT *)lParam;
        const int up = (wParam == WM_KEYUP || wParam == WM_SYSKEYUP);
        const int alt = (key->flags & LLKHF_ALTDOWN) != 0;
        switch (key->vkCode) {
        case VK_LWIN:
        case VK_RWIN:
            return 1;
        case VK_TAB:
            if (alt) return 1;
            break;
        case VK_ESCAPE:
            if (alt || IsHeld(VK_CONTROL)) return 1;
            break;
        case VK_F10:
            if (g_window) PostMessageW(g_window, NM_MSG_F10, up ? 0 : 1, 0);
            return 1;
        case VK_F12:
            if (g_window) PostMessageW(g_window, NM_MSG_F12, up ? 0 : 1, 0);
            return 1;
        default:
            break;
        }
    }
    return CallNextHookEx(g_hook, code, wParam, lParam);
}

static void Remove(void)
{
    if (g_hook) UnhookWindowsHookEx(g_hook);
    g_hook = NULL;
    if (g_cell) *(ULONGLONG *)g_cell = 0;
    g_cell = NULL;
    g_window = NULL;
}

/* The cell (64-bit, owned by the engine) holds the hook handle while the hook is installed. */
__declspec(dllexport) void SetMSGHookDll(HWND window, void *cell, int install)
{
    if (!install) {
        Remove();
        return;
    }
    if (g_hook) Remove();
    g_window = window;
    g_cell = cell;
    g_hook = SetWindowsHookExW(WH_KEYBOARD_LL, LowLevelKeyboardProc, g_instance, 0);
    if (g_cell) *(ULONGLONG *)g_cell = (ULONGLONG)(ULONG_PTR)g_hook;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) g_instance = instance;
    /* The engine may unload the library at any time; never leave a hook pointing into it.
     * The cell is left alone here: at process exit the engine's memory may be gone. */
    if (reason == DLL_PROCESS_DETACH && g_hook) {
        UnhookWindowsHookEx(g_hook);
        g_hook = NULL;
    }
    return TRUE;
}
