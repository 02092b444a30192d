// What the Theora player's files share among themselves.
#pragma once

#include "NmUseCLibOggTheora.h"

namespace Nimbal {

// Data is pulled from the stream in pieces of this size.
constexpr int kTheoraReadPiece = 4096;

// Reads one piece into the page synchroniser; the byte count, 0 at the end of the data.
int Theora_ReadPiece(THEORA_DECODER *decoder);
// Raises a hand-over count (ThreadNews or CallerNews) while the decoder's Lock is held; the
// other side is woken (TheoraMovie_Wake_Win) once the Lock is released.
inline void Theora_Announce(uint32_t *news)
{
    __atomic_add_fetch(news, 1, __ATOMIC_RELEASE);
}
// Deletes the plane graphs at once and forgets them.
void Theora_DeletePlaneGraphs(THEORA_DECODER *decoder);

}  // namespace Nimbal
