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
    // thread, while the calling thread reads the next batch of phrases; with fewer, each
    // phrase's trials run side by side. The choice is the same.
    const bool phrases_beside = threads > 1 && plan.PhraseCount() >= threads;
    cutoffs.assign(static_cast<std::size_t>(plan.PhraseCount()), voq::kDefaultCutoff);
    int next = 0; // the next phrase to read
    // Reads the pieces of the next phrases into `batch`: one phrase, or with phrases side by
    // side as many as give every thread two, within the budget.
    const auto read = [&](std::vector<voq::CutoffSearch>& batch) -> std::string {
        std::size_t batch_bytes = 0;
        while (next < plan.PhraseCount() &&
               (batch.empty() || (phrases_beside && static_cast<int>(batch.size()) < 2 * threads &&
                                  batch_bytes < kSearchBudget))) {
            const std::uint64_t total = plan.GetPhrase(next)->samples;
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
            ++next;
        }
        return {};
    };
    std::vector<voq::CutoffSearch> batch;
    std::vector<voq::CutoffSearch> following;
    if (std::string why = read(batch); !why.empty()) return why;
    for (int first = 0; !batch.empty(); batch.swap(following), following.clear()) {
        std::string why;
        if (phrases_beside) {
            auto part = [&](int i) {
                cutoffs[static_cast<std::size_t>(first + i)] =
                    batch[static_cast<std::size_t>(i)].Choose(rate);
            };
            auto ahead = [&] { why = read(following); };
            pool->ForEachBesideThenHelp(static_cast<int>(batch.size()), part, ahead);
        } else {
            cutoffs[static_cast<std::size_t>(first)] =
                batch[0].Choose(rate, pool != nullptr ? sondrel::os::TaskPool::RunEach : nullptr, pool);
            why = read(following);
        }
        if (!why.empty()) return why;
        first += static_cast<int>(batch.size());
    }
    return {};
}

} // namespace engine
