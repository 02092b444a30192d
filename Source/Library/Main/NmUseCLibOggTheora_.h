// What the Theora player's files share among themselves.
#pragma once

#include "NmUseCLibOggTheora.h"

namespace Nimbal {

// Data is pulled from the stream in pieces of this size.
constexpr int kTheoraReadPiece = 4096;

// Reads one piece into the page synchroniser; the byte count, 0 at the end of the data.
int Theora_ReadPiece(THEORA_DECODER *decoder);
// Raises a hand-over count (ThreadNews or CallerNews) while the decoder's Lock is held, then
// releases the Lock and wakes the other side.
void Theora_AnnounceAndUnlock(THEORA_DECODER *decoder, uint32_t *news);
// Deletes the plane graphs at once and forgets them.
void Theora_DeletePlaneGraphs(THEORA_DECODER *decoder);

}  // namespace Nimbal
