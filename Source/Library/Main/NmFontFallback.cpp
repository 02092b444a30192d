// The built-in fallback font: when no system font can be made, the default font is the
// built-in font file with the 8 x 16 bitmap font registered as its glyph images, so that text
// always shows.
#include "NmFont.h"

#include "NmArchiveCodec.h"
#include "NmCommon.h"
#include "NmGraphics.h"
#include "NmMemory.h"

namespace Nimbal {

// Base64 texts of the LZ-coded font file and bitmap font image, made by the build; decoded in
// place on first use.
extern char FallbackFontFileText[];
extern char FallbackFontImageText[];

namespace {

constexpr int kFallbackCellWidth = 8;
constexpr int kFallbackCellHeight = 16;
constexpr uint32_t kFallbackKey = 0xFF00FF;

int64_t FileTextBytes;
int64_t ImageTextBytes;

// The unpacked bytes of an LZ-coded text into a new allocation; null when it cannot be had.
void *Unpack(const char *coded, int64_t codedBytes, int64_t *size)
{
    *size = codedBytes > 0 ? Archive_DecodeLZ(coded, nullptr, uint64_t(codedBytes)) : -1;
    if (*size < 0)
        return nullptr;
    void *data = NM_CALLOC(uint64_t(*size) + 1);
    if (data != nullptr && Archive_DecodeLZ(coded, data, uint64_t(codedBytes)) != *size) {
        NM_FREE(data);
        return nullptr;
    }
    return data;
}

}  // namespace

int Font_MakeFallbackDefault()
{
    FONT_MODULE_STATE &m = FontModuleState;
    if (!m.FallbackTextDecoded) {
        FileTextBytes = Archive_DecodeBase64(FallbackFontFileText, FallbackFontFileText);
        ImageTextBytes = Archive_DecodeBase64(FallbackFontImageText, FallbackFontImageText);
        m.FallbackTextDecoded = 1;
    }

    int64_t fileBytes = 0;
    void *file = Unpack(FallbackFontFileText, FileTextBytes, &fileBytes);
    FONT_CREATE_PARAM param;
    Font_InitCreateParams(&param);
    DefaultFontHandle = file != nullptr ? Font_LoadFromFileImage(&param, file, int(fileBytes), 0, -1,
                                                                 GetASyncLoadMode())
                                        : -1;
    NM_FREE(file);

    if (m.FallbackImage == nullptr) {
        int64_t imageBytes = 0;
        m.FallbackImage = Unpack(FallbackFontImageText, ImageTextBytes, &imageBytes);
        if (m.FallbackImage == nullptr)
            return -1;
        m.FallbackImageSize = imageBytes;
    }
    if (m.FallbackGlyphs[0] <= 0) {
        // The image's background is magenta, and the glyphs outlive every reset: both go with
        // this creation alone, leaving the program's own settings for new graphs untouched. The
        // glyphs take any free handles: the values the program set for its next cells stay its own.
        GRAPH_LOAD_PARAM param;
        Graphics_Image_InitEngineLoadParams(&param);
        param.Create.TransColor = kFallbackKey;
        param.Create.ExemptFromReset = 1;
        Graphics_Image_CreateDivGraphFromMemory(&param, m.FallbackImage, m.FallbackImageSize, 128, 16, 8,
                                                kFallbackCellWidth, kFallbackCellHeight, m.FallbackGlyphs, 0, 0,
                                                nullptr, 0);
        for (int &graph : m.FallbackGlyphs)
            if (graph > 0)
                Handle_LinkVariable(graph, &graph);
    }
    for (int code = 0; code < 128; code++) {
        const wchar_t text[2] = {wchar_t(code), 0};
        AddFontGlyphImageW(DefaultFontHandle, text, m.FallbackGlyphs[code], 0, 0, kFallbackCellWidth);
    }
    m.FallbackActive = 1;
    if (DefaultFontHandle != -1)
        Handle_LinkVariable(DefaultFontHandle, &DefaultFontHandle);
    return 0;
}

}  // namespace Nimbal
