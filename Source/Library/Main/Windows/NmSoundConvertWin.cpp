// The platform's decoders behind the decoding layer: the Audio Compression Manager (compressed
// WAVE and MP3), DirectShow and Media Foundation.
//
// Not built yet: every open refuses, so data the engine's own decoders do not read fails to
// load with the loaders' messages. The steps below are never reached until an open succeeds.
#include "NmSoundConvert.h"

namespace Nimbal {

int SoundConvert_Initialize_Win()
{
    return 0;
}

int SoundConvert_Terminate_Win()
{
    return 0;
}

int SoundConvert_Open_Win(SOUND_CONVERT_STATE *, int)
{
    return -1;
}

int SoundConvert_Step_Win(SOUND_CONVERT_STATE *)
{
    return -1;
}

int SoundConvert_Seek_Win(SOUND_CONVERT_STATE *, int64_t)
{
    return -1;
}

int64_t SoundConvert_GetDecodedSize_Win(SOUND_CONVERT_STATE *)
{
    return -1;
}

int SoundConvert_Close_Win(SOUND_CONVERT_STATE *)
{
    return 0;
}

}  // namespace Nimbal
