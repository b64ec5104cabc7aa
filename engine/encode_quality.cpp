#include "engine/encode_quality.h"

#include "audio_input/audio_file.h"
#include "engine/encode_info.h"
#include "platform/os/task_pool.h"
#include "voq/cutoff_choice.h"

#include <algorithm>
#include <memory>

namespace engine {

namespace {

// The phrases whose pieces are kept at once: at most this many bytes of them (a phrase that
// alone takes more goes by itself).
constexpr std::size_t kSearchBudget = std::size_t{16} << 20;

} // namespace

std::string ChooseStreamCutoffs(const std::string& path, const EncodeInfo& plan,
                                std::vector<std::uint16_t>& cutoffs, sondrel::os::TaskPool* pool) {
    audio_input::OpenError error;
    const std::unique_ptr<audio_input::AudioFile> file = audio_input::AudioFile::Open(path, &error);
    if (!file) return error.message.empty() ? path + ": cannot be opened" : error.message;
    constexpr std::size_t kPiece = 16384; // frames per read
    std::vector<std::int16_t> buffer(2 * kPiece);
    const bool stereo = file->OutputChannels() == 2;
    const auto rate = static_cast<std::uint32_t>(file->SampleRate());
    const int threads = pool != nullptr ? pool->Threads() : 1;
    // With a phrase for every thread, the phrases' searches run side by side, each on its own
    // thread; with fewer, each phrase's trials run side by side. The choice is the same.
    const bool phrases_beside = threads > 1 && plan.PhraseCount() >= threads;
    cutoffs.assign(static_cast<std::size_t>(plan.PhraseCount()), voq::kDefaultCutoff);
    std::vector<voq::CutoffSearch> batch;
    std::size_t batch_bytes = 0;
    int first = 0; // the batch's first phrase
    const auto choose = [&] {
        if (phrases_beside) {
            auto part = [&](int i) {
                cutoffs[static_cast<std::size_t>(first + i)] =
                    batch[static_cast<std::size_t>(i)].Choose(rate);
            };
            pool->ForEach(static_cast<int>(batch.size()), part);
        } else {
            for (std::size_t i = 0; i < batch.size(); ++i)
                cutoffs[static_cast<std::size_t>(first) + i] =
                    batch[i].Choose(rate, pool != nullptr ? sondrel::os::TaskPool::RunEach : nullptr, pool);
        }
        first += static_cast<int>(batch.size());
        batch.clear();
        batch_bytes = 0;
    };
    for (int p = 0; p < plan.PhraseCount(); ++p) {
        const std::uint64_t total = plan.GetPhrase(p)->samples;
        voq::CutoffSearch& search = batch.emplace_back(total);
        batch_bytes += search.KeptBytes();
        for (std::uint64_t done = 0; done < total;) {
            const auto frames = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, total - done));
            if (!file->ReadFramesSplit(buffer.data(), stereo ? buffer.data() + kPiece : nullptr, frames))
                return file->Error().empty() ? path + ": the file could not be read" : file->Error();
            search.Add(0, buffer.data(), frames);
            if (stereo) search.Add(1, buffer.data() + kPiece, frames);
            done += frames;
        }
        if (!phrases_beside || static_cast<int>(batch.size()) >= 2 * threads || batch_bytes >= kSearchBudget)
            choose();
    }
    choose();
    return {};
}

} // namespace engine
