// What the library's tests share: inputs made by sox and the real tools in a private folder,
// the tools' own decodes as the reference, and reading a whole selection in pieces.
#pragma once

#include "tests/support/tool_test_support.h"

#include <sondrel/sondrel.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace libtest {

class Fixture {
  public:
    // A sox-made WAVE file of `frames` frames (a sine, and noise in a second channel) encoded by
    // wav2voq with `options`; the stream's path.
    std::string Voq(const std::string& name, unsigned channels, int rate, std::uint32_t frames,
                    const std::vector<std::string>& options);
    // The sox-made WAVE file that Voq() encodes.
    std::string Wav(const std::string& name, unsigned channels, int rate, std::uint32_t frames);
    // What voq2wav decodes of `voq` (interleaved samples).
    std::vector<std::int16_t> Voq2Wav(const std::string& voq, const char* key = nullptr);
    // voq2jov of the streams [track][phrase] into `name`; its path.
    std::string Voq2Jov(const std::string& name, const std::vector<std::vector<std::string>>& voqs);
    // jov2voq of `jov` in a folder of its own; the streams' paths [track][phrase].
    std::vector<std::vector<std::string>> Jov2Voq(const std::string& jov, int tracks, int phrases);
    [[nodiscard]] std::string File(const std::string& name) const { return dir_.File(name); }

  private:
    tool_test::TempDir dir_;
    int folders_ = 0;
};

// Every frame from the read position on, read `piece` frames at a time; fails the test on a status.
std::vector<std::int16_t> ReadAll(sondrel_file* f, unsigned channels, std::int64_t piece);

std::string ProjectVersion();

} // namespace libtest
