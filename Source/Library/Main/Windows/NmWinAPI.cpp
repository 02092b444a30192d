// The system entry-point table: one record of function pointers filled by name from 19
// system libraries, so that a library or entry missing on an older system is a null
// field instead of a load failure of the whole program.
#include "NmWinAPI.h"

#include <cstddef>
#include <cstring>

namespace Nimbal {

// A static object, so before the first load every handle and entry is null and IsLoaded is 0.
WinApiTable WinApi;

namespace {

// The loader hooks; each null field means the system's own function is used.
struct WinApiLoaderState
{
    WinApiLoadLibraryProc LoadLibraryProc = nullptr;
    WinApiGetProcAddressProc GetProcAddressProc = nullptr;
};
WinApiLoaderState WinApiLoader;

// One enumerator per library line of the entry list, in list order, so a block id also indexes
// WinApiBlocks; entry lines expand to nothing here.
enum WinApiBlockId
{
#define NM_WINAPI_LIBRARY(Block, File, Tested) WinApiBlock_##Block,
#define NM_WINAPI_ENTRY(Block, Name)
#define NM_WINAPI_ENTRY_TYPED(Block, Name, Type)
#include "NmWinAPIEntries.h"
#undef NM_WINAPI_LIBRARY
#undef NM_WINAPI_ENTRY
#undef NM_WINAPI_ENTRY_TYPED
    WinApiBlock_Count
};

// ModuleOffset is the byte offset of the library's handle field inside WinApiTable.
struct WinApiBlockDesc
{
    const char *File;
    int LoadTested;  // a failed load of an untested library still runs (null) lookups
    size_t ModuleOffset;
};

// Offset is the byte offset of the entry's pointer field inside WinApiTable; Block names the
// library it is looked up in.
struct WinApiEntryDesc
{
    int Block;
    const char *Name;
    size_t Offset;
};

const WinApiBlockDesc WinApiBlocks[WinApiBlock_Count] = {
#define NM_WINAPI_LIBRARY(Block, File, Tested) {File, Tested, offsetof(WinApiTable, Block##Module)},
#define NM_WINAPI_ENTRY(Block, Name)
#define NM_WINAPI_ENTRY_TYPED(Block, Name, Type)
#include "NmWinAPIEntries.h"
#undef NM_WINAPI_LIBRARY
#undef NM_WINAPI_ENTRY
#undef NM_WINAPI_ENTRY_TYPED
};

// In entry-list order, which is the order that the index functions below report.
const WinApiEntryDesc WinApiEntries[] = {
#define NM_WINAPI_LIBRARY(Block, File, Tested)
#define NM_WINAPI_ENTRY(Block, Name) {WinApiBlock_##Block, #Name, offsetof(WinApiTable, Name)},
#define NM_WINAPI_ENTRY_TYPED(Block, Name, Type) NM_WINAPI_ENTRY(Block, Name)
#include "NmWinAPIEntries.h"
#undef NM_WINAPI_LIBRARY
#undef NM_WINAPI_ENTRY
#undef NM_WINAPI_ENTRY_TYPED
};
constexpr int WinApiEntryTotal = int(sizeof(WinApiEntries) / sizeof(WinApiEntries[0]));

// The second component-object block is loaded right after the common controls.
const int WinApiLoadOrder[WinApiBlock_Count] = {
    WinApiBlock_Ws2_32,   WinApiBlock_Imm32,    WinApiBlock_Winmm,       WinApiBlock_Kernel32,
    WinApiBlock_Ole32,    WinApiBlock_OleAut32, WinApiBlock_ComCtl32,    WinApiBlock_Ole32Extra,
    WinApiBlock_User32,   WinApiBlock_Gdi32,    WinApiBlock_AdvApi32,    WinApiBlock_Shell32,
    WinApiBlock_Ntdll,    WinApiBlock_MfPlat,   WinApiBlock_MfReadWrite, WinApiBlock_PropSys,
    WinApiBlock_Usp10,    WinApiBlock_ShCore,   WinApiBlock_DwmApi,
};

// The order in which WinApi_Release frees the libraries; it differs from the load order.
const int WinApiReleaseOrder[WinApiBlock_Count] = {
    WinApiBlock_DwmApi,   WinApiBlock_Winmm,       WinApiBlock_Kernel32, WinApiBlock_Ole32,
    WinApiBlock_OleAut32, WinApiBlock_ComCtl32,    WinApiBlock_Ole32Extra, WinApiBlock_User32,
    WinApiBlock_Gdi32,    WinApiBlock_AdvApi32,    WinApiBlock_Shell32,  WinApiBlock_Ntdll,
    WinApiBlock_MfPlat,   WinApiBlock_MfReadWrite, WinApiBlock_PropSys,  WinApiBlock_Usp10,
    WinApiBlock_ShCore,   WinApiBlock_Ws2_32,      WinApiBlock_Imm32,
};

// Adding or removing a library or entry in the list breaks these checks until the counts are
// changed to match.
static_assert(WinApiEntryTotal == 371, "the table holds 371 entries");
static_assert(WinApiBlock_Count == 19, "the table holds 19 libraries");

}  // namespace

static HMODULE &WinApi_ModuleField(int block);
static void WinApi_SetEntry(const WinApiEntryDesc &entry, FARPROC proc);
static HMODULE WinApi_LoadLibrary(const char *file);
static FARPROC WinApi_GetProcAddress(HMODULE module, const char *name);
static int WinApi_ProbeWideApi();

// Libraries whose handle is already set are skipped, so a repeated or partial load keeps them. For
// each library loaded, the whole entry list is scanned and only that library's entries are looked
// up; a failed lookup stores null.
int WinApi_Load()
{
    if (WinApi.IsLoaded == 1)
        return 0;

    for (int block : WinApiLoadOrder)
    {
        HMODULE &module = WinApi_ModuleField(block);
        if (module != nullptr)
            continue;
        module = WinApi_LoadLibrary(WinApiBlocks[block].File);
        // Whether or not the load result is tested, a null handle yields only null entries;
        // looking names up in a null module could find the program's own exports instead.
        if (module == nullptr)
            continue;
        for (const WinApiEntryDesc &entry : WinApiEntries)
            if (entry.Block == block)
                WinApi_SetEntry(entry, WinApi_GetProcAddress(module, entry.Name));
    }

    // The probe runs only after every block is filled, because it calls the wide
    // GetCurrentDirectoryW entry.
    WinApi.WideApiWorks = WinApi_ProbeWideApi();
    WinApi.IsLoaded = 1;
    return 0;
}

// For each loaded library the handle is freed and cleared, then its entries are nulled; a library
// never loaded is skipped.
int WinApi_Release()
{
    if (WinApi.IsLoaded == 0)
        return 0;

    for (int block : WinApiReleaseOrder)
    {
        HMODULE &module = WinApi_ModuleField(block);
        if (module == nullptr)
            continue;
        // Frees through the system's FreeLibrary even when a loader hook was set.
        FreeLibrary(module);
        module = nullptr;
        for (const WinApiEntryDesc &entry : WinApiEntries)
            if (entry.Block == block)
                WinApi_SetEntry(entry, nullptr);
    }

    WinApi.IsLoaded = 0;
    return 0;
}

// The DPI call is made only on the load that this call performs, and only when the entry exists.
void WinApi_EnsureLoaded()
{
    if (WinApi.IsLoaded != 0)
        return;
    WinApi_Load();
    if (WinApi.SetProcessDpiAwareness != nullptr)
        WinApi.SetProcessDpiAwareness(PROCESS_SYSTEM_DPI_AWARE);
}

// Takes effect on the next load; libraries already loaded keep their handles and entries.
void WinApi_SetLoader(WinApiLoadLibraryProc loadLibrary, WinApiGetProcAddressProc getProcAddress)
{
    WinApiLoader.LoadLibraryProc = loadLibrary;
    WinApiLoader.GetProcAddressProc = getProcAddress;
}

int WinApi_EntryCount()
{
    return WinApiEntryTotal;
}

const char *WinApi_EntryName(int index)
{
    if (index < 0 || index >= WinApiEntryTotal)
        return nullptr;
    return WinApiEntries[index].Name;
}

// Lets diagnostics read or overwrite an entry by index without knowing its field name.
void **WinApi_EntrySlot(int index)
{
    if (index < 0 || index >= WinApiEntryTotal)
        return nullptr;
    return reinterpret_cast<void **>(reinterpret_cast<char *>(&WinApi) + WinApiEntries[index].Offset);
}

static HMODULE &WinApi_ModuleField(int block)
{
    return *reinterpret_cast<HMODULE *>(reinterpret_cast<char *>(&WinApi) + WinApiBlocks[block].ModuleOffset);
}

// The proc value is copied as raw bytes, so a null proc clears the field.
static void WinApi_SetEntry(const WinApiEntryDesc &entry, FARPROC proc)
{
    // Every field is one pointer; copying bytes avoids casting between function types.
    std::memcpy(reinterpret_cast<char *>(&WinApi) + entry.Offset, &proc, sizeof(proc));
}

static HMODULE WinApi_LoadLibrary(const char *file)
{
    if (WinApiLoader.LoadLibraryProc != nullptr)
        return WinApiLoader.LoadLibraryProc(file);
    return LoadLibraryA(file);
}

static FARPROC WinApi_GetProcAddress(HMODULE module, const char *name)
{
    if (WinApiLoader.GetProcAddressProc != nullptr)
        return WinApiLoader.GetProcAddressProc(module, name);
    return GetProcAddress(module, name);
}

// A system whose wide entries are stubs returns without touching the buffer.
static int WinApi_ProbeWideApi()
{
    if (WinApi.GetCurrentDirectoryW == nullptr)
        return 0;
    // 0xFFFF is a sentinel in the first unit: a call that does real work overwrites it with the
    // path, and one that leaves it as it was counts as not working.
    WCHAR buffer[1024];
    buffer[0] = 0xFFFF;
    WinApi.GetCurrentDirectoryW(1024, buffer);
    return buffer[0] != 0xFFFF ? 1 : 0;
}

}  // namespace Nimbal
