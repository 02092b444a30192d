// Live2D: handle type 20, the Cubism Core library bound by name, the embedded shader archive
// of the active renderer, and the framework-wide objects made at start and released at end.
// The engine runs without the Core library; start then fails quietly.
#pragma once

#include "NmArchive_.h"
#include "NmHandle.h"

#include <cstdint>

namespace Nimbal {

struct CUBISM_ID_TABLE;

// The framework's model object of a handle: allocated through the engine allocator.
class N_CubismModelObject
{
public:
    virtual ~N_CubismModelObject() = default;
};

struct CUBISM_MODEL_DATA
{
    HANDLE_HEADER Header;
    uint64_t Value64;
    float Scale[2];
    uint32_t Value32;
    int32_t Index;
    N_CubismModelObject *Model;
};

constexpr int kCubismCoreEntryCount = 36;
using CubismCoreProc = void (*)();

// The Core's entry points in their fixed order (names in NmLive2DCubism4.cpp).
struct CUBISM_CORE_API
{
    CubismCoreProc Entries[kCubismCoreEntryCount];
};

// One entry of the Core's export table: its two names and what stands between each name and
// the rest of its error message.
struct CUBISM_CORE_EXPORT
{
    const char *Plain;
    const wchar_t *PlainSeparator;      // null: never reported
    const char *Decorated;
    const wchar_t *DecoratedSeparator;
};
extern const CUBISM_CORE_EXPORT CubismCoreExports[kCubismCoreEntryCount];

struct CUBISM_STATE
{
    int32_t Initialized;
    int32_t UseDirect3D11;              // recorded at every platform start past the library load
    CUBISM_ID_TABLE *IdTable;
    ARCHIVE ShaderArchive;
    void *ShaderArchiveImage;
    void *CoreLibrary;                  // module handle
    wchar_t CorePath[260];              // empty: "Live2DCubismCore.dll"
    CUBISM_CORE_API CoreApi;
    CUBISM_CORE_API CoreApiDecorated;
};
extern CUBISM_STATE CubismState;

// The shader archives of the Live2D renderer: the engine's base64 text of LZ data, decoded from
// base64 in place once per process (the flag is set just before).
extern char CubismShaderTextD3D9[];
extern char CubismShaderTextD3D11[];
extern int32_t CubismShaderTextD3D9Decoded;
extern int32_t CubismShaderTextD3D11Decoded;

int Cubism_Initialize();
int Cubism_Terminate();
int Cubism_DeleteAllModels();
int Cubism_InitModelHandle(HANDLE_HEADER *data);
int Cubism_DeleteModelHandle(HANDLE_HEADER *data);
int Cubism_SetupShaderArchive(int32_t *decoded, char *text);

// How an entry point is looked up in the loaded library (GetProcAddress); tests hide names.
using CubismFindEntryProc = CubismCoreProc (*)(void *library, const char *name);
extern CubismFindEntryProc Cubism_FindCoreEntry;

// The platform half.
int Cubism_Initialize_Win();
int Cubism_Terminate_Win();
int Cubism_LoadCoreLibrary_Win();
int Cubism_FreeCoreLibrary_Win();

}  // namespace Nimbal
