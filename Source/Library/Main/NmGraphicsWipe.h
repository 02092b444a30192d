// The soft wipe of a blend graph, one arithmetic for every renderer: Direct3D 9 sets it up in
// its texture stages, Direct3D 11 in its shader's factor colour and the software rasteriser in
// its blend-image table, so that one call draws one picture on each.
#pragma once

namespace Nimbal {

// A wipe over a range of 2 or more: the blend value moved by Offset (taken away, or added),
// held to 0..255, then multiplied by Steepness and held again. The ramp is 64, 128 or 256 blend
// values wide, the steepness the texture stages can give, and the border moves it from below
// the first blend value (border 0: everything shows) to past the last (border 255: nothing).
struct GRAPHICS_WIPE_TERMS
{
    int Offset;       // 0..255, in blend values
    bool Subtract;    // the offset is taken away from the blend value
    int Steepness;    // 4 up to range 64, 2 up to 128, else 1
};

constexpr GRAPHICS_WIPE_TERMS Graphics_WipeTerms(int border, int range)
{
    const int steepness = range <= 64 ? 4 : range <= 128 ? 2 : 1;
    const int scale = 256 * (steepness + 1);   // 1280, 768 or 512
    const int knee = scale - 256;
    const int t = scale - border * scale / 255;
    if (t < knee)
        return {255 - t * 255 / knee, true, steepness};
    return {steepness == 1 ? (t - knee) * 255 / 256 : (t - knee) / steepness, false, steepness};
}

// What a blend value lets through of a wipe over a range of 2 or more, 0..255.
constexpr int Graphics_WipeOpacity(const GRAPHICS_WIPE_TERMS &w, int value)
{
    int moved = w.Subtract ? value - w.Offset : value + w.Offset;
    moved = moved < 0 ? 0 : moved > 255 ? 255 : moved;
    const int steep = moved * w.Steepness;
    return steep > 255 ? 255 : steep;
}

}  // namespace Nimbal
