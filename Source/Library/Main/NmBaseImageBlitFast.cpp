// The fast conversions of the colour-matching blit: tables of common format pairings, each
// row an instantiation of one converter template over a source and a destination layout.
//
// Their rounding is part of the result: narrowing keeps the top bits, widening shifts up and
// leaves the new low bits 0 (5-bit 31 gives 248, where the general conversion gives 255), and
// each row says what the alpha or unused bits get.
#include "NmBaseImageBlit.h"

#include <span>

namespace Nimbal {

namespace {

// ---- Layouts ---------------------------------------------------------------------------------

enum class Read { Packed, Palette, Chan8 };

// A pixel layout: how to read or write it, its bytes, and the position and width of red,
// green, blue and of the extra field (alpha, or the unused bits rows may fill).
struct Layout
{
    Read Kind;
    int Bytes;
    unsigned RS, RW, GS, GW, BS, BW, XS, XW;
};

constexpr Layout L565{Read::Packed, 2, 11, 5, 5, 6, 0, 5, 0, 0};
constexpr Layout L555{Read::Packed, 2, 10, 5, 5, 5, 0, 5, 15, 1};     // X1R5G5B5 / A1R5G5B5
constexpr Layout L5551{Read::Packed, 2, 11, 5, 6, 5, 1, 5, 0, 1};     // R5G5B5X1 / R5G5B5A1
constexpr Layout L4444{Read::Packed, 2, 8, 4, 4, 4, 0, 4, 12, 4};
constexpr Layout LRgb24{Read::Packed, 3, 16, 8, 8, 8, 0, 8, 0, 0};    // R8G8B8
constexpr Layout LBgr24{Read::Packed, 3, 0, 8, 8, 8, 16, 8, 0, 0};    // B8G8R8
constexpr Layout LArgb{Read::Packed, 4, 16, 8, 8, 8, 0, 8, 24, 8};    // X8R8G8B8 / A8R8G8B8
constexpr Layout LAbgr{Read::Packed, 4, 0, 8, 8, 8, 16, 8, 24, 8};    // X8B8G8R8 / A8B8G8R8
constexpr Layout LPal{Read::Palette, 1, 16, 8, 8, 8, 0, 8, 24, 8};    // entries as 0xAARRGGBB
constexpr Layout LR8{Read::Chan8, 1, 0, 8, 0, 8, 0, 8, 0, 8};
constexpr Layout LR8G8{Read::Chan8, 2, 0, 8, 0, 8, 0, 8, 0, 8};

// What the extra field of the destination gets.
enum class Extra {
    Zero,       // 0
    Set,        // all ones (alpha FF, alpha bit 1, unused bits set)
    CopyAlpha,  // the source's alpha (a 1-bit alpha becomes 0 or all ones)
    Keyed,      // all ones, except 0 for pixels matching the transparent colour
};

// Narrowing keeps the top bits; widening leaves the new low bits 0.
template <unsigned From, unsigned To>
constexpr uint32_t Resize(uint32_t c)
{
    if constexpr (From > To)
        return c >> (From - To);
    else
        return c << (To - From);
}

// What a row needs beyond the two layouts.
struct FastArgs
{
    bool PaletteAlpha;   // palette entries carry alpha; otherwise it reads as FF
    uint32_t KeyMask;    // a pixel matches when (its raw value & KeyMask) == KeyValue
    uint32_t KeyValue;
};

struct Pixel
{
    uint32_t Raw, R, G, B, A;
};

template <Layout S>
Pixel ReadPixel(const uint8_t *p, const COLORFORMAT *f, const FastArgs &args)
{
    if constexpr (S.Kind == Read::Chan8) {
        // One channel stands for all four; two give (first, second, first, second).
        const uint32_t a = p[0], b = S.Bytes == 2 ? p[1] : p[0];
        return {0, a, b, a, b};
    } else {
        const uint32_t v = S.Kind == Read::Palette ? PaletteEntryValue(f, p[0]) : ReadPixelValue(p, S.Bytes);
        const auto at = [v](unsigned shift, unsigned width) { return (v >> shift) & ((1u << width) - 1); };
        uint32_t a = S.XW ? at(S.XS, S.XW) : 0;
        if (S.Kind == Read::Palette && !args.PaletteAlpha)
            a = 0xFF;
        return {v, at(S.RS, S.RW), at(S.GS, S.GW), at(S.BS, S.BW), a};
    }
}

template <Layout S, Layout D, Extra E, bool GreenRepeatsLowBit>
void Convert(const BLIT_CALL &c, const FastArgs &args)
{
    constexpr uint32_t fullExtra = D.XW ? ((1u << D.XW) - 1) << D.XS : 0;
    for (int j = 0; j < c.Height; ++j) {
        const uint8_t *s = c.Src + static_cast<intptr_t>(j) * c.SrcPitch;
        uint8_t *d = c.Dst + static_cast<intptr_t>(j) * c.DstPitch;
        for (int i = 0; i < c.Width; ++i, s += c.SrcFormat->BytesPerPixel, d += c.DstFormat->BytesPerPixel) {
            const Pixel px = ReadPixel<S>(s, c.SrcFormat, args);
            uint32_t g = Resize<S.GW, D.GW>(px.G);
            if constexpr (GreenRepeatsLowBit)
                g |= px.G & 1;
            if constexpr (D.Kind == Read::Chan8) {
                d[0] = static_cast<uint8_t>(Resize<S.RW, D.RW>(px.R));
                if constexpr (D.Bytes == 2)
                    d[1] = static_cast<uint8_t>(g);
                continue;
            }
            uint32_t out = Resize<S.RW, D.RW>(px.R) << D.RS | g << D.GS | Resize<S.BW, D.BW>(px.B) << D.BS;
            if constexpr (E == Extra::Set) {
                out |= fullExtra;
            } else if constexpr (E == Extra::Keyed) {
                if ((px.Raw & args.KeyMask) != args.KeyValue)
                    out |= fullExtra;
            } else if constexpr (E == Extra::CopyAlpha) {
                if constexpr (S.XW == 1 && D.XW > 1)
                    out |= px.A ? fullExtra : 0;
                else
                    out |= Resize<S.XW, D.XW>(px.A) << D.XS;
            }
            WritePixelValue(d, D.Bytes, out);
        }
    }
}

using FastKernel = void (*)(const BLIT_CALL &, const FastArgs &);

template <Layout S, Layout D, Extra E, bool GreenRepeatsLowBit = false>
constexpr FastKernel K = &Convert<S, D, E, GreenRepeatsLowBit>;

// ---- Matching formats to layouts ---------------------------------------------------------------

enum class Family { None, R8, R8G8, Pal, Rgb565, Rgb555, Rgb5551, Argb4444, Rgb24, Bgr24, Argb32, Abgr32 };

// Which alpha mask a row accepts: any, none, the layout's own, or either of the last two.
enum class Alpha { Any, None, Own, NoneOrOwn };

struct Classified
{
    Family Fam;
    uint32_t AlphaMask;
};

Classified Classify(const COLORFORMAT *f)
{
    if (f->Kind != 0)
        return {Family::None, 0};
    if (IsChannelFormat(f)) {
        if (!f->IsFloat && f->ChannelBits == 8 && f->ChannelCount == 1 && f->BytesPerPixel >= 1)
            return {Family::R8, 0};
        if (!f->IsFloat && f->ChannelBits == 8 && f->ChannelCount == 2 && f->BytesPerPixel >= 2)
            return {Family::R8G8, 0};
        return {Family::None, 0};
    }
    const uint32_t r = f->RedMask, g = f->GreenMask, b = f->BlueMask;
    Family fam = Family::None;
    switch (f->BitsPerPixel) {
    case 8: fam = Family::Pal; break;
    case 16:
        if (r == 0xF800 && g == 0x7E0 && b == 0x1F) fam = Family::Rgb565;
        else if (r == 0x7C00 && g == 0x3E0 && b == 0x1F) fam = Family::Rgb555;
        else if (r == 0xF800 && g == 0x7C0 && b == 0x3E) fam = Family::Rgb5551;
        else if (r == 0xF00 && g == 0xF0 && b == 0xF) fam = Family::Argb4444;
        break;
    case 24:
        if (r == 0xFF0000 && g == 0xFF00 && b == 0xFF) fam = Family::Rgb24;
        else if (r == 0xFF && g == 0xFF00 && b == 0xFF0000) fam = Family::Bgr24;
        break;
    case 32:
        if (r == 0xFF0000 && g == 0xFF00 && b == 0xFF) fam = Family::Argb32;
        else if (r == 0xFF && g == 0xFF00 && b == 0xFF0000) fam = Family::Abgr32;
        break;
    default: break;
    }
    if (fam != Family::None && f->BytesPerPixel < f->BitsPerPixel / 8)
        fam = Family::None;
    return {fam, f->AlphaMask};
}

uint32_t OwnAlphaMask(Family fam)
{
    switch (fam) {
    case Family::Rgb555: return 0x8000;
    case Family::Rgb5551: return 0x1;
    case Family::Argb4444: return 0xF000;
    case Family::Argb32: case Family::Abgr32: return 0xFF000000;
    default: return 0;
    }
}

bool Matches(const Classified &c, Family fam, Alpha alpha)
{
    if (c.Fam != fam)
        return false;
    switch (alpha) {
    case Alpha::Any: return true;
    case Alpha::None: return c.AlphaMask == 0;
    case Alpha::Own: return c.AlphaMask == OwnAlphaMask(fam);
    case Alpha::NoneOrOwn: return c.AlphaMask == 0 || c.AlphaMask == OwnAlphaMask(fam);
    }
    return false;
}

// How table B turns the transparent colour into the form a source pixel is compared in.
enum class KeyForm {
    Whole,        // the raw value (palette entry, 24-bit value) equals the colour
    SwapRB,       // a B8G8R8 pixel read as 0x00RRGGBB equals the colour
    Low24,        // the red, green and blue bytes are equal
    Rgb565Green5, // R5G6B5 with green narrowed to 5 bits equals the colour narrowed to 5:5:5
    Rgb565,       // the 16-bit value equals the colour narrowed to R5G6B5
    Rgb555Low15,  // the low 15 bits equal the colour narrowed to X1R5G5B5
    Rgb555,       // the whole 16-bit value equals it, top bit included
};

struct FastRow
{
    Family SrcFam;
    Alpha SrcAlpha;
    Family DstFam;
    Alpha DstAlpha;
    FastKernel Kernel;
    KeyForm Key;
};

using F = Family;
using AL = Alpha;
constexpr Extra Z = Extra::Zero, SET = Extra::Set, CPY = Extra::CopyAlpha, KEY = Extra::Keyed;

// Table A: layout conversions, tried in this order.
const FastRow kLayoutRows[] = {
    {F::R8, AL::Any, F::R8, AL::Any, K<LR8, LR8, Z>, KeyForm::Whole},
    {F::R8, AL::Any, F::R8G8, AL::Any, K<LR8, LR8G8, Z>, KeyForm::Whole},
    {F::R8, AL::Any, F::Argb32, AL::Any, K<LR8, LArgb, CPY>, KeyForm::Whole},
    {F::R8, AL::Any, F::Abgr32, AL::Any, K<LR8, LAbgr, CPY>, KeyForm::Whole},
    {F::R8G8, AL::Any, F::R8G8, AL::Any, K<LR8G8, LR8G8, Z>, KeyForm::Whole},
    {F::R8G8, AL::Any, F::Argb32, AL::Any, K<LR8G8, LArgb, CPY>, KeyForm::Whole},
    {F::R8G8, AL::Any, F::Abgr32, AL::Any, K<LR8G8, LAbgr, CPY>, KeyForm::Whole},
    {F::Pal, AL::Any, F::Rgb565, AL::None, K<LPal, L565, Z>, KeyForm::Whole},
    {F::Pal, AL::Any, F::Rgb555, AL::None, K<LPal, L555, Z>, KeyForm::Whole},
    {F::Pal, AL::Any, F::Argb32, AL::None, K<LPal, LArgb, SET>, KeyForm::Whole},
    {F::Pal, AL::Any, F::Argb32, AL::Own, K<LPal, LArgb, CPY>, KeyForm::Whole},
    {F::Pal, AL::Any, F::Abgr32, AL::Own, K<LPal, LAbgr, CPY>, KeyForm::Whole},
    {F::Argb32, AL::Own, F::Abgr32, AL::Own, K<LArgb, LAbgr, CPY>, KeyForm::Whole},
    {F::Argb32, AL::Own, F::Argb32, AL::None, K<LArgb, LArgb, CPY>, KeyForm::Whole},
    {F::Rgb24, AL::Any, F::Rgb565, AL::None, K<LRgb24, L565, Z>, KeyForm::Whole},
    {F::Rgb24, AL::Any, F::Rgb555, AL::None, K<LRgb24, L555, Z>, KeyForm::Whole},
    {F::Rgb24, AL::Any, F::Argb32, AL::Any, K<LRgb24, LArgb, SET>, KeyForm::Whole},
    {F::Rgb24, AL::Any, F::Abgr32, AL::Any, K<LRgb24, LAbgr, SET>, KeyForm::Whole},
    {F::Bgr24, AL::Any, F::Rgb565, AL::None, K<LBgr24, L565, Z>, KeyForm::Whole},
    {F::Bgr24, AL::Any, F::Rgb555, AL::NoneOrOwn, K<LBgr24, L555, SET>, KeyForm::Whole},
    {F::Bgr24, AL::Any, F::Argb32, AL::Any, K<LBgr24, LArgb, SET>, KeyForm::Whole},
    {F::Bgr24, AL::Any, F::Abgr32, AL::Any, K<LBgr24, LAbgr, SET>, KeyForm::Whole},
    {F::Argb32, AL::None, F::Rgb565, AL::None, K<LArgb, L565, Z>, KeyForm::Whole},
    {F::Argb32, AL::None, F::Rgb555, AL::None, K<LArgb, L555, Z>, KeyForm::Whole},
    {F::Argb32, AL::None, F::Abgr32, AL::Own, K<LArgb, LAbgr, SET>, KeyForm::Whole},
    {F::Abgr32, AL::None, F::Argb32, AL::NoneOrOwn, K<LAbgr, LArgb, SET>, KeyForm::Whole},
    {F::Abgr32, AL::None, F::Rgb565, AL::None, K<LAbgr, L565, Z>, KeyForm::Whole},
    {F::Abgr32, AL::None, F::Rgb555, AL::None, K<LAbgr, L555, Z>, KeyForm::Whole},
    {F::Rgb555, AL::Own, F::Abgr32, AL::Own, K<L555, LAbgr, CPY>, KeyForm::Whole},
    {F::Rgb565, AL::Any, F::Rgb24, AL::Any, K<L565, LRgb24, Z>, KeyForm::Whole},
    {F::Rgb565, AL::Any, F::Argb32, AL::None, K<L565, LArgb, Z>, KeyForm::Whole},
    {F::Rgb565, AL::Any, F::Abgr32, AL::Own, K<L565, LAbgr, SET>, KeyForm::Whole},
    {F::Rgb565, AL::Any, F::Rgb555, AL::None, K<L565, L555, Z>, KeyForm::Whole},
    {F::Rgb565, AL::Any, F::Rgb555, AL::Own, K<L565, L555, SET>, KeyForm::Whole},
    {F::Rgb555, AL::None, F::Rgb565, AL::Any, K<L555, L565, Z, true>, KeyForm::Whole},
    {F::Rgb555, AL::None, F::Rgb555, AL::Own, K<L555, L555, SET>, KeyForm::Whole},
    {F::Rgb555, AL::None, F::Argb4444, AL::Own, K<L555, L4444, SET>, KeyForm::Whole},
    {F::Rgb555, AL::None, F::Argb32, AL::Own, K<L555, LArgb, SET>, KeyForm::Whole},
    {F::Rgb555, AL::None, F::Abgr32, AL::Own, K<L555, LAbgr, SET>, KeyForm::Whole},
    {F::Rgb5551, AL::None, F::Rgb565, AL::Any, K<L5551, L565, Z>, KeyForm::Whole},
    {F::Rgb5551, AL::None, F::Argb4444, AL::Own, K<L5551, L4444, SET>, KeyForm::Whole},
    {F::Rgb5551, AL::None, F::Rgb555, AL::NoneOrOwn, K<L5551, L555, SET>, KeyForm::Whole},
    {F::Rgb5551, AL::None, F::Argb32, AL::Own, K<L5551, LArgb, SET>, KeyForm::Whole},
    {F::Rgb5551, AL::None, F::Abgr32, AL::Own, K<L5551, LAbgr, SET>, KeyForm::Whole},
};

// Table B: the transparent colour becomes alpha 0, every other pixel gets full alpha.
const FastRow kKeyRows[] = {
    {F::Pal, AL::Any, F::Rgb555, AL::Own, K<LPal, L555, KEY>, KeyForm::Whole},
    {F::Pal, AL::Any, F::Argb32, AL::Own, K<LPal, LArgb, KEY>, KeyForm::Whole},
    {F::Pal, AL::Any, F::Abgr32, AL::Own, K<LPal, LAbgr, KEY>, KeyForm::Whole},
    {F::Rgb24, AL::Any, F::Rgb555, AL::Own, K<LRgb24, L555, KEY>, KeyForm::Whole},
    {F::Rgb24, AL::Any, F::Argb32, AL::Own, K<LRgb24, LArgb, KEY>, KeyForm::Whole},
    {F::Rgb24, AL::Any, F::Abgr32, AL::Own, K<LRgb24, LAbgr, KEY>, KeyForm::Whole},
    {F::Bgr24, AL::Any, F::Rgb555, AL::Own, K<LBgr24, L555, KEY>, KeyForm::SwapRB},
    {F::Bgr24, AL::Any, F::Argb32, AL::Own, K<LBgr24, LArgb, KEY>, KeyForm::SwapRB},
    {F::Bgr24, AL::Any, F::Abgr32, AL::Own, K<LBgr24, LAbgr, KEY>, KeyForm::SwapRB},
    {F::Argb32, AL::None, F::Abgr32, AL::Own, K<LArgb, LAbgr, KEY>, KeyForm::Low24},
    {F::Rgb565, AL::Any, F::Rgb5551, AL::Own, K<L565, L5551, KEY>, KeyForm::Rgb565Green5},
    {F::Rgb565, AL::Any, F::Rgb555, AL::Own, K<L565, L555, KEY>, KeyForm::Rgb565Green5},
    {F::Rgb565, AL::Any, F::Argb32, AL::Own, K<L565, LArgb, KEY>, KeyForm::Rgb565},
    {F::Rgb565, AL::Any, F::Abgr32, AL::Own, K<L565, LAbgr, KEY>, KeyForm::Rgb565},
    {F::Rgb555, AL::None, F::Rgb5551, AL::Own, K<L555, L5551, KEY>, KeyForm::Rgb555Low15},
    {F::Rgb555, AL::None, F::Argb32, AL::Own, K<L555, LArgb, KEY>, KeyForm::Rgb555},
    {F::Rgb555, AL::None, F::Abgr32, AL::Own, K<L555, LAbgr, KEY>, KeyForm::Rgb555},
};

void MakeKey(KeyForm form, uint32_t t, FastArgs *args)
{
    const uint32_t r = (t >> 16) & 0xFF, g = (t >> 8) & 0xFF, b = t & 0xFF;
    switch (form) {
    case KeyForm::Whole: args->KeyMask = ~0u; args->KeyValue = t; break;
    // Bits above the 24 a pixel has keep a colour with a top byte from ever matching.
    case KeyForm::SwapRB: args->KeyMask = ~0u; args->KeyValue = (t & 0xFF000000) | b << 16 | g << 8 | r; break;
    case KeyForm::Low24: args->KeyMask = 0xFFFFFF; args->KeyValue = t & 0xFFFFFF; break;
    case KeyForm::Rgb565Green5: args->KeyMask = 0xFFDF; args->KeyValue = (r >> 3) << 11 | (g >> 3) << 6 | b >> 3; break;
    case KeyForm::Rgb565: args->KeyMask = 0xFFFF; args->KeyValue = (r >> 3) << 11 | (g >> 2) << 5 | b >> 3; break;
    case KeyForm::Rgb555Low15: args->KeyMask = 0x7FFF; args->KeyValue = (r >> 3) << 10 | (g >> 3) << 5 | b >> 3; break;
    case KeyForm::Rgb555: args->KeyMask = 0xFFFF; args->KeyValue = (r >> 3) << 10 | (g >> 3) << 5 | b >> 3; break;
    }
}

}  // namespace

int BaseImageBlit_Fast(const BLIT_CALL &c)
{
    const Classified src = Classify(c.SrcFormat), dst = Classify(c.DstFormat);
    if (src.Fam == Family::None || dst.Fam == Family::None)
        return -1;
    FastArgs args{HasAlpha(c.SrcFormat), 0, 0};
    for (const FastRow &row : c.KeyToAlpha ? std::span<const FastRow>(kKeyRows) : std::span<const FastRow>(kLayoutRows)) {
        if (Matches(src, row.SrcFam, row.SrcAlpha) && Matches(dst, row.DstFam, row.DstAlpha)) {
            MakeKey(row.Key, c.TransparentColor, &args);
            row.Kernel(c, args);
            return 0;
        }
    }
    return -1;
}

}  // namespace Nimbal
