// Process-wide engine values and the engine's random numbers.
#include "NmCommon.h"

#include "Nimbal.h"
#include "NmCRuntime.h"
#include "NmFormat.h"
#include "NmTimer.h"

#include <cstdarg>

namespace Nimbal {

// Set to 1 by RequestAppEnd and back to 0 by ClearAppEndRequest; IsAppEndRequested returns it as
// stored.
int AppEndRequested = 0;
// Stored exactly as SetASyncLoadMode received it; GetASyncLoadMode reduces it to 0 or 1, so
// SetASyncLoadMode(5) reads back as 1.
int ASyncLoadMode = 0;

// Error state and generator state share one static record, zero-filled apart from the generator's
// Index.
struct CommonStateRecord
{
    int LastErrorCode;
    wchar_t LastErrorText[8192 / sizeof(wchar_t)];
    MT_STATE Mt;
};

// Index starts at 624, so the first MtRandom_Next finds the output exhausted and, with Seeded
// still 0, seeds with 4357 before anything is returned.
static CommonStateRecord CommonState = {0, {0}, {{0}, {0}, 624, 0}};

constexpr int kMtWords = 624;
constexpr int kMtMiddle = 397;
constexpr uint32_t kMtMatrix = 0x9908B0DFu;
constexpr uint32_t kMtUpper = 0x80000000u;
constexpr uint32_t kMtLower = 0x7FFFFFFFu;

static uint32_t Temper(uint32_t y);

int RequestAppEnd()
{
    AppEndRequested = 1;
    return 0;
}

int IsAppEndRequested()
{
    return AppEndRequested;
}

int ClearAppEndRequest()
{
    AppEndRequested = 0;
    return 0;
}

int SetASyncLoadMode(int mode)
{
    ASyncLoadMode = mode;
    return 0;
}

int GetASyncLoadMode()
{
    return ASyncLoadMode != 0 ? 1 : 0;
}

int SetLastEngineError(int code, const wchar_t *text)
{
    CommonState.LastErrorCode = code;
    // The text buffer's length in units: room for units - 1 characters plus the terminator.
    constexpr size_t units = sizeof(CommonState.LastErrorText) / sizeof(wchar_t);
    size_t i = 0;
    if (text != nullptr)
    {
        // Copying stops one unit short of the buffer, so longer text is cut and the terminator
        // always fits; a null text leaves i at 0 and stores an empty string.
        for (; i + 1 < units && text[i] != 0; ++i)
            CommonState.LastErrorText[i] = text[i];
    }
    CommonState.LastErrorText[i] = 0;
    return 0;
}

int GetLastEngineErrorCode()
{
    return CommonState.LastErrorCode;
}

const wchar_t *GetLastEngineErrorText()
{
    return CommonState.LastErrorText;
}

int FatalErrorFormatUtf16(const wchar_t *format, ...)
{
    wchar_t buffer[1024];
    va_list args;
    va_start(args, format);
    // The character formats are set up on first use, so this works even before anything else has
    // initialised them.
    if (NarrowCharFormat == 0)
        InitDefaultCharFormats();
    CharStr_FormatCore(CHAR_FORMAT_UTF16LE, 1, NarrowCharFormat, WideCharFormat, buffer, 1024, format, args);
    va_end(args);
    System_ErrorExitUTF16(buffer);
}

int GetClipboardTextWide(wchar_t *buffer, int bufferBytes)
{
    return System_ReadClipboardText_Win(buffer, bufferBytes);
}

int SetClipboardTextWide(const wchar_t *text)
{
    return System_WriteClipboardText_Win(text);
}

void MtRandom_Seed(uint32_t seed)
{
    MT_STATE &mt = CommonState.Mt;
    uint32_t x = seed;
    for (int i = 0; i < kMtWords; ++i)
    {
        // Each word keeps the top 16 bits of x and takes its low 16 bits from the top of the next
        // step of x.
        mt.Words[i] = (x & 0xFFFF0000u) | ((x * 69069u + 1u) >> 16);
        x = (x * 69069u + 1u) * 69069u + 1u;
    }
    // Seeding regenerates at once, so Output and Index are valid when it returns.
    mt.Seeded = 1;
    MtRandom_Refill();
}

void MtRandom_Refill()
{
    MT_STATE &mt = CommonState.Mt;
    uint32_t *w = mt.Words;
    for (int k = 0; k < kMtWords; ++k)
    {
        // Word 623 pairs with the new word 0, kept in the extra word.
        if (k == kMtWords - 1)
            w[kMtWords] = w[0];
        // y joins the top bit of word k with the low 31 bits of the word after it; at k = 623 the
        // word after it is the copy of the new word 0.
        const uint32_t y = (w[k] & kMtUpper) | (w[k + 1] & kMtLower);
        // The partner wraps round: for k = 300 it is word 73, which this pass has already
        // regenerated.
        const uint32_t partner = w[(k + kMtMiddle) % kMtWords];
        w[k] = partner ^ (y >> 1) ^ ((y & 1u) ? kMtMatrix : 0u);
    }
    // All 624 outputs are tempered in one go, so MtRandom_Next only indexes Output.
    for (int i = 0; i < kMtWords; ++i)
        mt.Output[i] = Temper(w[i]);
    mt.Index = 0;
}

uint32_t MtRandom_Next()
{
    MT_STATE &mt = CommonState.Mt;
    if (mt.Index >= kMtWords)
    {
        if (!mt.Seeded)
            MtRandom_Seed(4357);
        MtRandom_Refill();
    }
    return mt.Output[mt.Index++];
}

int GetRandomInt(int max)
{
    const uint32_t r = MtRandom_Next();
    // Scales the whole word onto 0..max rather than taking a remainder.
    const int64_t product = static_cast<int64_t>(r) * (static_cast<int64_t>(max) + 1);
    // The top 32 bits of r·(max+1) give 0..max: with r = 0x80000000 and max = 9 the product is
    // 2^31·10, and shifting it right by 32 gives 5.
    return static_cast<int>(product >> 32);
}

static uint32_t Temper(uint32_t y)
{
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

}  // namespace Nimbal
