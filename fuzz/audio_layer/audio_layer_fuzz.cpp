// The converter's audio layer and MP3 reader on arbitrary files, from a memory file
// (memfd) of the input: the MP3 properties, a decoding stream in the sample format the
// input's first byte picks, read to its end (capped), and on every other input a mixer
// that resamples the stream into a WAV writer whose output is a second memory file.
//
// Input: one option byte, then the file.
#include "platform/audio/bass.h"
#include "platform/audio/mp3_reader.h"

#include "../common/memory_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr DWORD kReadBytes = 16384;
constexpr int kMaxReads = 64; // 1 MiB of output at most
constexpr DWORD kRates[] = {8000, 22050, 32000, 44100, 48000, 96000};

void ReadToEnd(DWORD handle, std::vector<std::uint8_t>& buffer) {
    for (int i = 0; i < kMaxReads && BASS_ChannelIsActive(handle) == BASS_ACTIVE_PLAYING; ++i) {
        const DWORD got = BASS_ChannelGetData(handle, buffer.data(), kReadBytes);
        if (got == BASS_DATA_FAILED) break;
        if (got > kReadBytes) fuzzsupport::Fail("more bytes than asked for");
        (void)BASS_ChannelGetPosition(handle, BASS_POS_BYTE);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzsupport::MemoryFile input("audio_layer_in");
    static fuzzsupport::MemoryFile output("audio_layer_out");
    static const bool initialised = [] {
        if (!BASS_Init(0, 44100, 0, nullptr, nullptr)) fuzzsupport::Fail("BASS_Init");
        std::atexit([] { BASS_Free(); });
        return true;
    }();
    (void)initialised;
    if (size == 0) return 0;
    const std::uint8_t options = data[0];
    input.Write(data + 1, size - 1);

    const sondrel::audio::Mp3Info info = sondrel::audio::ReadMp3Info(input.path());
    if (info.valid &&
        (info.channels < 1 || info.channels > 2 || info.sample_rate <= 0 || info.total_time < 0)) {
        fuzzsupport::Fail("a valid MP3 with impossible properties");
    }

    DWORD flags = BASS_STREAM_DECODE;
    if (options & 1)
        flags |= BASS_SAMPLE_FLOAT;
    else if (options & 2)
        flags |= BASS_SAMPLE_8BITS;
    if (options & 4) flags |= BASS_SAMPLE_MONO;
    const HSTREAM stream = BASS_StreamCreateFile(FALSE, input.path().c_str(), 0, 0, flags);
    if (stream == 0) {
        if (BASS_ErrorGetCode() == BASS_OK) fuzzsupport::Fail("a failed stream without an error code");
        return 0;
    }
    (void)BASS_ChannelGetLength(stream, BASS_POS_BYTE);
    std::vector<std::uint8_t> buffer(kReadBytes);
    if ((options & 8) == 0) {
        ReadToEnd(stream, buffer);
        BASS_StreamFree(stream);
        return 0;
    }
    const DWORD rate = kRates[(options >> 4) % 6];
    const DWORD channels = (options & 0x80) ? 1 : 2;
    const HSTREAM mixer = BASS_Mixer_StreamCreate(
        rate, channels, BASS_STREAM_DECODE | BASS_MIXER_END | (flags & BASS_SAMPLE_FLOAT));
    if (mixer == 0) fuzzsupport::Fail("a mixer at a common rate could not be made");
    if (BASS_Mixer_StreamAddChannel(mixer, stream, BASS_MIXER_FILTER | BASS_MIXER_LIMIT)) {
        if (BASS_Encode_Start(mixer, output.path().c_str(),
                              BASS_ENCODE_PCM | BASS_ENCODE_AUTOFREE | BASS_ENCODE_FP_16BIT, nullptr,
                              nullptr) == 0) {
            fuzzsupport::Fail("the WAV writer could not start on a memory file");
        }
        ReadToEnd(mixer, buffer);
    }
    BASS_StreamFree(mixer);
    BASS_StreamFree(stream);
    return 0;
}
