/*
 * Gives the framework's UTF-8 string its storage and its lazily built narrow and wide copies,
 * forwards the JSON values' text getters to those copies, and creates and ends the shared
 * framework objects (JSON statics, id table, renderer statics) on the engine allocator. Each
 * string owns its text, inline or on the heap, and any conversion blocks; every text change goes
 * through Release, which drops the conversions, before Assign stores the new text.
 */
#include "NmUseCLibLive2DCubism4.h"

#include "NmCRuntime.h"
#include "NmChar.h"

#include <cstring>

namespace Nimbal {

// ---- Strings -----------------------------------------------------------------------------------

N_csmString::N_csmString(const char *text)
{
    Assign(text, int(std::strlen(text)));
}

N_csmString::N_csmString(const N_csmString &other)
{
    // The copy begins with empty conversion caches, so its narrow and wide texts are rebuilt on
    // first request rather than shared.
    Assign(other.GetRawString(), other.length_);
}

N_csmString &N_csmString::operator=(const N_csmString &other)
{
    // Without this guard Release would free the source's own heap text before Assign copies it.
    if (this != &other) {
        Release();
        Assign(other.GetRawString(), other.length_);
    }
    return *this;
}

N_csmString &N_csmString::operator=(const char *text)
{
    Release();
    Assign(text, int(std::strlen(text)));
    return *this;
}

N_csmString::~N_csmString()
{
    Release();
}

void N_csmString::Clear()
{
    Release();
    // Leaves an empty, terminated text in the inline buffer, with length and hash 0.
    Assign("", 0);
}

// Callers must have released any earlier heap block, or it leaks. Lengths up to 62 stay in the
// 64-byte inline buffer; 63 or more get a block of length + 1 bytes. A failed allocation stores an
// empty string instead.
void N_csmString::Assign(const char *text, int length)
{
    char *dest = inline_;
    if (length >= 63) {
        heap_ = static_cast<char *>(Memory_Alloc(uint64_t(length) + 1, __FILE__, __LINE__));
        if (heap_ == nullptr)
            length = 0, text = "";
        else
            dest = heap_;
    }
    std::memcpy(dest, text, size_t(length));
    dest[length] = 0;
    length_ = length;
    hash_ = 0;
    // Hash of the bytes with multiplier 31: "ab" gives 97 * 31 + 98 = 3105.
    for (int i = 0; i < length; i++)
        hash_ = hash_ * 31 + static_cast<unsigned char>(text[i]);
}

// Afterwards GetRawString points at the inline buffer again; Assign must follow to give it a
// terminated text.
void N_csmString::Release()
{
    Memory_Free(heap_);
    heap_ = nullptr;
    length_ = 0;
    DropCaches();
}

// Const so the const getters' cache members, which are mutable, can be reset from Release.
void N_csmString::DropCaches() const
{
    Memory_Free(CharFormatHeap);
    Memory_Free(WideFormatHeap);
    CharFormatHeap = nullptr;
    WideFormatHeap = nullptr;
    CharFormatCached = WideFormatCached = 0;
    CharFormatLength = WideFormatLength = 0;
}

// The text converted to the format: in the inline buffer when it fits there, terminator
// included, else in a heap block of its exact size. A block that could not be had is not
// cached: the next request tries again.
template <typename Unit, size_t Count>
static const Unit *CachedConversion(const char *text, const int32_t &format, int lengthBias, uint8_t &cached,
                                    Unit *&heap, int32_t &length, Unit (&inlineBuffer)[Count])
{
    // 64 bytes for the narrow cache, 128 * 2 = 256 bytes for the wide one.
    constexpr int kInlineBytes = int(sizeof(Unit) * Count);
    if (!cached) {
        if (format == 0)
            InitDefaultCharFormats();
        // A call with no destination only measures the converted size in bytes.
        const int size = CharCode_ConvertString(text, -1, CHAR_FORMAT_UTF8, nullptr, 0, format);
        Unit *dest = inlineBuffer;
        if (size >= kInlineBytes) {
            heap = static_cast<Unit *>(Memory_Alloc(uint64_t(size), __FILE__, __LINE__));
            if (heap == nullptr)
                return nullptr;
            dest = heap;
        }
        CharCode_ConvertString(text, -1, CHAR_FORMAT_UTF8, dest, uint64_t(size >= kInlineBytes ? size : kInlineBytes),
                               format);
        length = size - lengthBias;
        cached = 1;
    }
    // length + lengthBias restores the measured size, so this choice matches the one at
    // allocation: a narrow size of 40 uses the inline buffer, 70 the heap block.
    return length + lengthBias < kInlineBytes ? inlineBuffer : heap;
}

// The narrow length leaves the terminator out; the wide one is the size with it.
const char *N_csmString::GetCharFormatString() const
{
    // Bias 1: "hello" measures 6 bytes and caches length 5.
    return CachedConversion(GetRawString(), NarrowCharFormat, 1, CharFormatCached, CharFormatHeap, CharFormatLength,
                            CharFormatInline);
}

const wchar_t *N_csmString::GetWideFormatString() const
{
    return CachedConversion(GetRawString(), WideCharFormat, 0, WideFormatCached, WideFormatHeap, WideFormatLength,
                            WideFormatInline);
}

// ---- JSON values -------------------------------------------------------------------------------

const N_csmString &N_JsonValue::GetString(const N_csmString &, const N_csmString &) const
{
    // Both arguments are ignored; every value answers with its stored text.
    return Text;
}

const char *N_JsonValue::GetRawString(const char *, const char *) const
{
    return Text.GetRawString();
}

const char *N_JsonValue::GetCharFormatString(const N_csmString &defaultValue, const N_csmString &indent) const
{
    // The pointer belongs to Text's cache and lasts until that text changes.
    return GetString(defaultValue, indent).GetCharFormatString();
}

const wchar_t *N_JsonValue::GetWideFormatString(const N_csmString &defaultValue, const N_csmString &indent) const
{
    return GetString(defaultValue, indent).GetWideFormatString();
}

CUBISM_JSON_STATICS CubismJsonStatics = {};

void Cubism_CreateJsonStatics()
{
    CUBISM_JSON_STATICS &s = CubismJsonStatics;
    // A failed allocation leaves that member null.
    s.TrueValue = Cubism_New<N_JsonBoolean>(__FILE__, __LINE__, true);
    s.FalseValue = Cubism_New<N_JsonBoolean>(__FILE__, __LINE__, false);
    s.ErrorValue = Cubism_New<N_JsonError>(__FILE__, __LINE__, "ERROR");
    s.NullValue = Cubism_New<N_JsonNullValue>(__FILE__, __LINE__);
    s.EmptyKeys = Cubism_New<N_csmVector<N_csmString>>(__FILE__, __LINE__);
}

void Cubism_ReleaseJsonStatics()
{
    CUBISM_JSON_STATICS &s = CubismJsonStatics;
    Cubism_Delete(s.TrueValue);
    Cubism_Delete(s.FalseValue);
    Cubism_Delete(s.ErrorValue);
    Cubism_Delete(s.NullValue);
    Cubism_Delete(s.EmptyKeys);
    // Nulls every member, so a second release deletes nothing and a later create starts clean.
    s = {};
}

// ---- The id table ------------------------------------------------------------------------------

CUBISM_ID_TABLE *Cubism_CreateIdTable()
{
    // The block is raw memory, not constructed: each field is set by hand below.
    auto *table = static_cast<CUBISM_ID_TABLE *>(Memory_Alloc(sizeof(CUBISM_ID_TABLE), __FILE__, __LINE__));
    if (table == nullptr)
        return nullptr;
    CritSection_Init(&table->Lock);
    std::memset(table->Slots, 0, sizeof table->Slots);
    table->Count = 0;
    return table;
}

void Cubism_DestroyIdTable(CUBISM_ID_TABLE *table)
{
    // Nobody registers ids while the table ends: the lock goes first.
    CritSection_Delete(&table->Lock);
    // Only slots 0 to Count - 1 hold ids; the table block itself stays for Cubism_DeleteIdTable to
    // free.
    for (int i = 0; i < table->Count; i++)
        Cubism_Delete(table->Slots[i]);
    table->Count = 0;
}

void Cubism_DeleteIdTable(CUBISM_ID_TABLE *table)
{
    if (table == nullptr)
        return;
    Cubism_DestroyIdTable(table);
    Memory_Free(table);
}

// ---- Renderer statics --------------------------------------------------------------------------

N_CubismRenderState_Nimbal *RenderStateStore = nullptr;
N_CubismRendererShared *RendererSharedObject = nullptr;

void Cubism_DeleteRenderStateStore()
{
    if (RenderStateStore == nullptr)
        return;
    // N_csmVector has no destructor, so its items block is freed here before the store is
    // destroyed; Stored records need no per-item cleanup.
    N_csmVector<N_CubismRenderState_Nimbal::Stored> &saved = RenderStateStore->SavedStates;
    Memory_Free(saved.Items);
    saved.Items = nullptr;
    saved.Size = saved.Capacity = 0;
    Cubism_Delete(RenderStateStore);
    RenderStateStore = nullptr;
}

void Cubism_ReleaseRendererStatics()
{
    Cubism_DeleteRenderStateStore();
    // Runs the virtual destructor, then frees the block; a null object is skipped.
    Cubism_Delete(RendererSharedObject);
    RendererSharedObject = nullptr;
}

}  // namespace Nimbal
