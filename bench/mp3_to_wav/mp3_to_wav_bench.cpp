// mp3_to_wav_bench IN OUT.wav [RATE [CHANNELS]]: runs the converter's temporary WAV
// pipeline (decoding stream, mixer, 16-bit WAV writer, 80004-byte pulls) on one file,
// so that run.sh can time it as a whole process against the same job done by hand.
#include "platform/audio/bass.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int Fail(const char* call, const char* path) {
    std::fprintf(stderr, "mp3_to_wav_bench: %s failed with error %d on \"%s\"\n", call, BASS_ErrorGetCode(),
                 path);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: mp3_to_wav_bench IN OUT.wav [RATE [CHANNELS]]\n");
        return 2;
    }
    const char* in = argv[1];
    const char* out = argv[2];
    const DWORD rate = argc > 3 ? static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10)) : 32000;
    const DWORD channels = argc > 4 ? static_cast<DWORD>(std::strtoul(argv[4], nullptr, 10)) : 2;
    if (!BASS_Init(/*device=*/0, /*freq=*/44100, /*flags=*/0, /*win=*/nullptr, /*clsid=*/nullptr))
        return Fail("BASS_Init", in);
    const HSTREAM stream = BASS_StreamCreateFile(/*mem=*/FALSE, in, /*offset=*/0, /*length=*/0,
                                                 BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    if (stream == 0) return Fail("BASS_StreamCreateFile", in);
    const HSTREAM mixer =
        BASS_Mixer_StreamCreate(rate, channels, BASS_STREAM_DECODE | BASS_MIXER_END | BASS_SAMPLE_FLOAT);
    if (mixer == 0) return Fail("BASS_Mixer_StreamCreate", in);
    if (!BASS_Mixer_StreamAddChannel(mixer, stream, BASS_MIXER_FILTER | BASS_MIXER_LIMIT))
        return Fail("BASS_Mixer_StreamAddChannel", in);
    if (BASS_Encode_Start(mixer, out, BASS_ENCODE_PCM | BASS_ENCODE_AUTOFREE | BASS_ENCODE_FP_16BIT,
                          /*proc=*/nullptr,
                          /*user=*/nullptr) == 0)
        return Fail("BASS_Encode_Start", out);
    std::vector<unsigned char> piece(80004);
    while (BASS_ChannelIsActive(mixer) != BASS_ACTIVE_STOPPED) {
        if (BASS_ChannelGetData(mixer, piece.data(), static_cast<DWORD>(piece.size())) == BASS_DATA_FAILED &&
            BASS_ErrorGetCode() != BASS_ERROR_ENDED)
            return Fail("BASS_ChannelGetData", in);
    }
    if (!BASS_StreamFree(mixer)) return Fail("BASS_StreamFree", out);
    (void)BASS_StreamFree(stream);
    (void)BASS_Free();
    return 0;
}
