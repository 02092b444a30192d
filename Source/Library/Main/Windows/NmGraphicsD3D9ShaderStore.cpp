// Direct3D 9 shader code store: the three texts built into the program (the built-in shader
// archive, the code table and the filter shader archive), each base64 decoded in place once and
// expanded into an engine allocation whenever the store opens; and the light-combination tables
// the 3D shader choice numbers its light sets with.
#include "NmGraphicsD3D9Shader.h"

#include "NmArchiveCodec.h"
#include "NmCRuntime.h"
#include "NmChar.h"
#include "NmMemory.h"

namespace Nimbal {

// Base64 texts of the LZ-coded blobs, made by the build; writable, as they are decoded in place.
extern char D3D9ShaderPackText[];
extern char D3D9ShaderTableText[];
extern char D3D9FilterShaderPackText[];

GRAPHICS_D3D9_SHADERS D3D9Shaders;

namespace {

// The coded size of each text once decoded in place (-1 before); decoding twice would read
// the decoded bytes as text.
struct STORE_TEXT
{
    char *Text;
    int64_t CodedBytes;
};
STORE_TEXT StoreTexts[3] = {{D3D9ShaderPackText, -1}, {D3D9ShaderTableText, -1}, {D3D9FilterShaderPackText, -1}};

// The expanded bytes of a text in a new allocation, or null.
void *Expand(STORE_TEXT &text, int64_t *size)
{
    if (text.CodedBytes < 0)
        text.CodedBytes = text.Text[0] != 0 ? Archive_DecodeBase64(text.Text, text.Text) : 0;
    *size = text.CodedBytes > 0 ? Archive_DecodeLZ(text.Text, nullptr, uint64_t(text.CodedBytes)) : -1;
    if (*size <= 0 || *size > INT32_MAX)
        return nullptr;
    void *data = NM_ALLOC(uint64_t(*size));
    if (data != nullptr && Archive_DecodeLZ(text.Text, data, uint64_t(text.CodedBytes)) != *size) {
        NM_FREE(data);
        return nullptr;
    }
    return data;
}

bool OpenArchive(STORE_TEXT &text, void **image, ARCHIVE *archive)
{
    int64_t size = 0;
    *image = Expand(text, &size);
    if (*image == nullptr)
        return false;
    Archive_Initialize(archive);
    if (Archive_OpenFromMemory(archive, *image, int32_t(size), 0, 0, nullptr, nullptr) != 0 ||
        archive->OpenRefused) {
        Archive_Initialize(archive);
        return false;
    }
    return true;
}

// Points each entry of the table at its code; false when the sizes claim more than the bytes.
bool IndexCodeTable(const uint8_t *bytes, int64_t size, D3D9_SHADER_CODE *table)
{
    int64_t offset = kD3D9ShaderCodeTableEntries * 2;
    if (size < offset)
        return false;
    for (int i = 0; i < kD3D9ShaderCodeTableEntries; i++) {
        const int entrySize = bytes[i * 2] | bytes[i * 2 + 1] << 8;
        if (offset + entrySize > size)
            return false;
        table[i] = {entrySize != 0 ? bytes + offset : nullptr, entrySize};
        offset += entrySize;
    }
    return true;
}

void CloseAll(GRAPHICS_D3D9_SHADERS &s)
{
    Archive_Terminate(&s.BuiltinArchive);
    Archive_Terminate(&s.FilterArchive);
    NM_FREE(s.BuiltinImage);
    NM_FREE(s.CodeTableImage);
    NM_FREE(s.FilterImage);
    s.BuiltinImage = s.CodeTableImage = s.FilterImage = nullptr;
    for (D3D9_SHADER_CODE &entry : s.CodeTable)
        entry = {};
    s.StoreReady = 0;
}

// Numbers the never-increasing type sequences of a given length over a given number of types
// in nested-loop order (first type slowest), filling the number table and the reverse list.
template <int Length>
int NumberSequences(int types, int16_t *numbers, uint8_t (*reverse)[Length], const uint8_t *typeOf)
{
    int digits[Length] = {};
    int count = 0;
    for (;;) {
        bool valid = true;
        for (int i = 1; i < Length; i++)
            valid = valid && digits[i] <= digits[i - 1];
        if (valid) {
            int index = 0;
            for (int i = 0; i < Length; i++)
                index = index * types + digits[i];
            numbers[index] = int16_t(count);
            for (int i = 0; i < Length; i++)
                reverse[count][i] = typeOf[digits[i]];
            count++;
        }
        int i = Length - 1;
        while (i >= 0 && ++digits[i] == types)
            digits[i--] = 0;
        if (i < 0)
            return count;
    }
}

}  // namespace

int Graphics_NumberLightSequences(int length, int types, int16_t *numbers)
{
    static const uint8_t kTypes[4] = {0, 1, 2, 3};
    uint8_t reverse[kD3D9SixLightCombinations][6];
    if (types < 1 || types > 4)
        return -1;
    if (length == 3)
        return NumberSequences<3>(types, numbers, reinterpret_cast<uint8_t(*)[3]>(reverse), kTypes);
    if (length == 6)
        return NumberSequences<6>(types, numbers, reverse, kTypes);
    return -1;
}

void Graphics_D3D9_BuildLightCombinations(GRAPHICS_D3D9_SHADERS *shaders)
{
    static const uint8_t kTypes[4] = {0, 1, 2, 3};
    static const uint8_t kReducedTypes[3] = {0, 1, 3};
    MemFill(shaders->SixLights, 0, sizeof shaders->SixLights);
    MemFill(shaders->ThreeLights, 0, sizeof shaders->ThreeLights);
    MemFill(shaders->ReducedLights, 0, sizeof shaders->ReducedLights);
    NumberSequences<6>(4, &shaders->SixLights[0][0][0][0][0][0], shaders->SixLightTypes, kTypes);
    NumberSequences<3>(4, &shaders->ThreeLights[0][0][0], shaders->ThreeLightTypes, kTypes);
    NumberSequences<3>(3, &shaders->ReducedLights[0][0][0], shaders->ReducedLightTypes, kReducedTypes);
}

int Graphics_D3D9_ShaderStore_Open()
{
    GRAPHICS_D3D9_SHADERS &s = D3D9Shaders;
    if (s.StoreReady)
        return 1;
    Graphics_D3D9_BuildLightCombinations(&s);
    if (!OpenArchive(StoreTexts[0], &s.BuiltinImage, &s.BuiltinArchive)) {
        CloseAll(s);
        return 0;
    }
    int64_t tableSize = 0;
    s.CodeTableImage = Expand(StoreTexts[1], &tableSize);
    if (s.CodeTableImage == nullptr ||
        !IndexCodeTable(static_cast<const uint8_t *>(s.CodeTableImage), tableSize, s.CodeTable) ||
        !OpenArchive(StoreTexts[2], &s.FilterImage, &s.FilterArchive)) {
        CloseAll(s);
        return 0;
    }
    s.StoreReady = 1;
    return 1;
}

int Graphics_D3D9_ShaderStore_Close()
{
    if (D3D9Shaders.StoreReady)
        CloseAll(D3D9Shaders);
    return 1;
}

namespace {

D3D9_SHADER_CODE FindIn(ARCHIVE &archive, const char *name)
{
    int position = 0, size = 0;
    if (!D3D9Shaders.StoreReady || Archive_GetFileLocation(&archive, CHAR_FORMAT_ASCII, name, &position, &size) != 0)
        return {};
    const auto *image = static_cast<const uint8_t *>(Archive_GetMemoryImage(&archive));
    if (image == nullptr || position < 0 || size <= 0 || uint64_t(position) + uint64_t(size) > archive.ImageSize)
        return {};
    return {image + position, size};
}

}  // namespace

D3D9_SHADER_CODE Graphics_D3D9_ShaderStore_Find(const char *name)
{
    return FindIn(D3D9Shaders.BuiltinArchive, name);
}

D3D9_SHADER_CODE Graphics_D3D9_ShaderStore_FindFilter(const char *name)
{
    return FindIn(D3D9Shaders.FilterArchive, name);
}

}  // namespace Nimbal
