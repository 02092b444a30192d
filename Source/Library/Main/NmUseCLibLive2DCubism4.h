// The engine's pieces inside the Live2D framework: the id table, the renderer statics with the
// render-state store, and the cached char-format texts of the framework's strings and JSON
// values, with as much of the framework's string, vector and JSON classes as they stand on.
#pragma once

#include "NmMemory.h"
#include "NmThread.h"

#include <cstdint>
#include <new>

namespace Nimbal {

// The framework's UTF-8 string, with two conversion caches: its text in the engine's narrow
// and wide char formats, made on first request and dropped whenever the text changes.
class N_csmString
{
public:
    N_csmString() { Assign("", 0); }
    N_csmString(const char *text);
    N_csmString(const N_csmString &other);
    N_csmString &operator=(const N_csmString &other);
    N_csmString &operator=(const char *text);
    ~N_csmString();

    const char *GetRawString() const { return heap_ != nullptr ? heap_ : inline_; }
    int GetLength() const { return length_; }
    void Clear();

    // The text in NarrowCharFormat (WideCharFormat), owned by the string and valid until its
    // text changes; null when the memory for it could not be had, which the next call retries.
    const char *GetCharFormatString() const;
    const wchar_t *GetWideFormatString() const;

private:
    void Assign(const char *text, int length);
    void Release();
    void DropCaches() const;

    char inline_[64];
    char *heap_ = nullptr;
    int length_ = 0;
    int hash_ = 0;

    mutable uint8_t CharFormatCached = 0;
    mutable char *CharFormatHeap = nullptr;
    mutable int32_t CharFormatLength = 0;
    mutable char CharFormatInline[64];
    mutable uint8_t WideFormatCached = 0;
    mutable wchar_t *WideFormatHeap = nullptr;
    mutable int32_t WideFormatLength = 0;
    mutable wchar_t WideFormatInline[128];
};

// A growable array on the engine allocator, for plain records.
template <typename T>
struct N_csmVector
{
    T *Items = nullptr;
    int Size = 0;
    int Capacity = 0;
};

// The framework's JSON values, down to what the engine adds: the text getters in both formats.
class N_JsonValue
{
public:
    virtual ~N_JsonValue() = default;
    virtual const N_csmString &GetString(const N_csmString &defaultValue = N_csmString(),
                                         const N_csmString &indent = N_csmString()) const;
    virtual const char *GetRawString(const char *defaultValue = "", const char *indent = "") const;
    virtual const char *GetCharFormatString(const N_csmString &defaultValue = N_csmString(),
                                            const N_csmString &indent = N_csmString()) const;
    virtual const wchar_t *GetWideFormatString(const N_csmString &defaultValue = N_csmString(),
                                               const N_csmString &indent = N_csmString()) const;
    virtual bool IsNull() const { return false; }
    virtual bool IsError() const { return false; }

protected:
    N_csmString Text;
};

class N_JsonBoolean : public N_JsonValue
{
public:
    explicit N_JsonBoolean(bool value) { Text = value ? "true" : "false"; }
};

class N_JsonString : public N_JsonValue
{
public:
    explicit N_JsonString(const char *text) { Text = text; }
};

class N_JsonError : public N_JsonString
{
public:
    explicit N_JsonError(const char *message) : N_JsonString(message) {}
    bool IsError() const override { return true; }
};

class N_JsonNullValue : public N_JsonValue
{
public:
    N_JsonNullValue() { Text = "NullValue"; }
    bool IsNull() const override { return true; }
};

// The framework's shared values: true, false, error, null and the empty key list.
struct CUBISM_JSON_STATICS
{
    N_JsonBoolean *TrueValue;
    N_JsonBoolean *FalseValue;
    N_JsonError *ErrorValue;
    N_JsonNullValue *NullValue;
    N_csmVector<N_csmString> *EmptyKeys;
};
extern CUBISM_JSON_STATICS CubismJsonStatics;
void Cubism_CreateJsonStatics();
void Cubism_ReleaseJsonStatics();

// An id: its name.
struct N_CubismId
{
    N_csmString Name;
};

constexpr int kCubismIdSlots = 65536;

struct CUBISM_ID_TABLE
{
    N_CubismId *Slots[kCubismIdSlots];
    int32_t Count;                      // slots in use from 0
    CRIT_SECTION Lock;                  // held while ids are registered and looked up
};

CUBISM_ID_TABLE *Cubism_CreateIdTable();
void Cubism_DeleteIdTable(CUBISM_ID_TABLE *table);
void Cubism_DestroyIdTable(CUBISM_ID_TABLE *table);

// The renderer's store of saved render states.
class N_CubismRenderState_Nimbal
{
public:
    struct Stored
    {
        int32_t Values[32];
    };
    N_csmVector<Stored> SavedStates;
};

// The renderer's other shared object.
class N_CubismRendererShared
{
public:
    virtual ~N_CubismRendererShared() = default;
};

extern N_CubismRenderState_Nimbal *RenderStateStore;
extern N_CubismRendererShared *RendererSharedObject;
void Cubism_DeleteRenderStateStore();
void Cubism_ReleaseRendererStatics();

// Objects of these classes live on the engine allocator: made with this, ended with Delete.
template <typename T, typename... Args>
T *Cubism_New(const char *file, int line, Args... args)
{
    void *block = Memory_Alloc(sizeof(T), file, line);
    return block != nullptr ? new (block) T(args...) : nullptr;
}

template <typename T>
void Cubism_Delete(T *object)
{
    if (object == nullptr)
        return;
    object->~T();
    Memory_Free(object);
}

}  // namespace Nimbal
