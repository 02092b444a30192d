// A run of pixels filled with one word: the clear of a software screen, a filled box and a flat
// span in mode 0 all come down to it.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace Nimbal {

// count words of 2 or 4 bytes from p (which holds whole words) set to value. Stored sixteen
// bytes at a time from the first 16-byte boundary: a store a pixel left the fill bound by how
// fast the processor's front end ran its short loop, which on some machines (and for some
// placements of the loop) is a third slower than the same loop elsewhere, where wide stores are
// bound by memory alone.
template <class Word>
inline void MemImg_FillWords(Word *p, int count, Word value)
{
    static_assert(std::is_same_v<Word, uint16_t> || std::is_same_v<Word, uint32_t>, "a 16- or 32-bit pixel");
    constexpr int kPerStore = 16 / int(sizeof(Word));
    int i = 0;
    for (; i < count && (reinterpret_cast<uintptr_t>(p + i) & 15) != 0; i++)
        p[i] = value;
    const __m128i block = sizeof(Word) == 4 ? _mm_set1_epi32(int(value)) : _mm_set1_epi16(short(value));
    for (; i + 4 * kPerStore <= count; i += 4 * kPerStore) {
        auto *q = reinterpret_cast<__m128i *>(p + i);
        _mm_store_si128(q, block);
        _mm_store_si128(q + 1, block);
        _mm_store_si128(q + 2, block);
        _mm_store_si128(q + 3, block);
    }
    for (; i + kPerStore <= count; i += kPerStore)
        _mm_store_si128(reinterpret_cast<__m128i *>(p + i), block);
    for (; i < count; i++)
        p[i] = value;
}

}  // namespace Nimbal
