// The RIFF WAVE and AIFF reader on arbitrary files, opened from a memory file (memfd)
// of the input: the chunk walk and format checks, then the frames read interleaved and
// split, around a seek, with a cap so that a huge frame count in a small file stays fast; and the
// header probe, which must agree with the reader on every file the reader takes.
#include "audio_input/audio_file.h"

#include "../common/memory_file.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr std::size_t kFramesPerRead = 1000;
constexpr std::int64_t kMaxFrames = 200000; // beyond the data of any input the fuzzer makes

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzsupport::MemoryFile file("wave_aiff");
    file.Write(data, size);

    audio_input::OpenError error;
    const auto header = audio_input::AudioFile::ReadHeader(file.path());
    auto audio = audio_input::AudioFile::Open(file.path(), &error);
    // The header probe walks the same chunks: it takes every file Open takes, alike.
    if (audio && (!header || !header->problem.empty() || header->total_frames != audio->TotalFrames() ||
                  header->sample_rate != audio->SampleRate() || header->channels != audio->Channels())) {
        fuzzsupport::Fail("the header probe and the reader disagree");
    }
    if (header && header->total_frames > header->stated_frames)
        fuzzsupport::Fail("more frames held than stated");
    if (!audio) {
        if (error.code == audio_input::OpenErrorCode::kNone || error.message.empty()) {
            fuzzsupport::Fail("a refused file without a reason");
        }
        return 0;
    }
    if (audio->Channels() < 1 || audio->SampleRate() < 10 || audio->SampleRate() > 384000 ||
        audio->BitsPerSample() < 1 || audio->BitsPerSample() > 32 || audio->TotalFrames() < 0 ||
        audio->BlockAlign() < 1) {
        fuzzsupport::Fail("an opened file with values outside the reader's promises");
    }
    const auto& m = audio->Markers();
    if (m.cue_points.size() > 256 || m.sample_loops.size() > 256 || m.aiff_markers.size() > 256) {
        fuzzsupport::Fail("more markers kept than the reader's limit");
    }

    const std::size_t values = kFramesPerRead * static_cast<std::size_t>(audio->OutputChannels());
    std::vector<std::int16_t> interleaved(values), left(kFramesPerRead), right(kFramesPerRead);
    // Past the data and a little beyond, where reads give zeros.
    const std::int64_t frames = std::min(audio->TotalFrames() + 1500, kMaxFrames);
    std::int64_t done = 0;
    bool split = false;
    while (done < frames) {
        const bool ok = split ? audio->ReadFramesSplit(left.data(), right.data(), kFramesPerRead)
                              : audio->ReadFrames(interleaved.data(), kFramesPerRead);
        if (!ok) {
            if (audio->Error().empty()) fuzzsupport::Fail("a failed read without a reason");
            break;
        }
        done += kFramesPerRead;
        split = !split;
    }
    const std::int64_t middle = audio->TotalFrames() / 2;
    if (audio->SeekFrame(middle)) {
        if (audio->FramePosition() != middle) fuzzsupport::Fail("the seek did not reach its frame");
        std::int16_t a = 0, b = 0;
        (void)audio->ReadFrame(&a, &b);
        (void)audio->ReadFramesSplit(left.data(), nullptr, kFramesPerRead);
    }
    return 0;
}
