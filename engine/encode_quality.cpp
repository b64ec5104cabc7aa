#include "engine/encode_quality.h"

#include "audio_input/audio_file.h"
#include "engine/encode_info.h"
#include "platform/os/task_pool.h"
#include "voq/cutoff_choice.h"

#include <algorithm>
#include <memory>

namespace engine {

std::string ChooseStreamCutoffs(const std::string& path, const EncodeInfo& plan,
                                std::vector<std::uint16_t>& cutoffs, sondrel::os::TaskPool* pool) {
    audio_input::OpenError error;
    const std::unique_ptr<audio_input::AudioFile> file = audio_input::AudioFile::Open(path, &error);
    if (!file) return error.message.empty() ? path + ": cannot be opened" : error.message;
    constexpr std::size_t kPiece = 16384; // frames per read
    std::vector<std::int16_t> buffer(2 * kPiece);
    const bool stereo = file->OutputChannels() == 2;
    cutoffs.clear();
    for (int p = 0; p < plan.PhraseCount(); ++p) {
        const std::uint64_t total = plan.GetPhrase(p)->samples;
        voq::CutoffSearch search(total);
        for (std::uint64_t done = 0; done < total;) {
            const auto frames = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, total - done));
            if (!file->ReadFramesSplit(buffer.data(), stereo ? buffer.data() + kPiece : nullptr, frames))
                return file->Error().empty() ? path + ": the file could not be read" : file->Error();
            search.Add(0, buffer.data(), frames);
            if (stereo) search.Add(1, buffer.data() + kPiece, frames);
            done += frames;
        }
        cutoffs.push_back(search.Choose(static_cast<std::uint32_t>(file->SampleRate()),
                                        pool != nullptr ? sondrel::os::TaskPool::RunEach : nullptr, pool));
    }
    return {};
}

} // namespace engine
