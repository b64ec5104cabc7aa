/*
 * Writes a play to disk in one pass: the length is fixed first, the header is made from it, and
 * the frames are then pulled from the player piece by piece until that count is reached. All
 * output goes to a temporary file that takes the target's name only as the last step, so a failed
 * render leaves an existing target as it was. Rendering moves the player on, since it reads
 * through the same Read() as live playback.
 */
#include "playback/render.h"

#include "platform/format/wave_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace playback {

namespace {

// write() may take only part of the data, so the rest is offered again from where it stopped. A
// signal that interrupts the call before any byte is taken is no failure.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

bool RenderToWave(Player& player, const std::string& path, std::string& error) {
    if (player.Length() == kEndless) {
        error = path + ": a play that loops for ever cannot be written into a file";
        return false;
    }
    const unsigned channels = player.Channels();
    std::int16_t none[2];
    (void)player.Read(none, 0); // a seek asked for takes effect: the file starts there
    // The min keeps the unsigned subtraction from wrapping at the end. With a length of 100000 and
    // a position of 40000, 60000 frames remain, in stereo 240000 bytes.
    const std::uint64_t frames = player.Length() - std::min(player.Position(), player.Length());
    const std::uint64_t data_bytes = frames * channels * 2;
    // Must come before the header is made, where the byte count is narrowed to 32 bits.
    if (data_bytes > sondrel::wave::kMaxDataBytes) {
        error = path + ": " + std::to_string(frames) + " samples per channel do not fit into a WAVE file";
        return false;
    }
    // Written beside the target under a name of its own, and renamed when whole.
    std::string temp = path + ".XXXXXX";
    // mkstemp replaces the X's in place, so temp holds the real name from here on. The same
    // directory keeps the later rename within one filesystem.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        error = path + ": cannot create the file: " + std::strerror(errno);
        return false;
    }
    // The message is complete before close and unlink run, so they cannot change the errno it
    // reports.
    const auto discard = [&](std::string why) {
        error = std::move(why);
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    };
    const auto fail = [&](const std::string& what) { return discard(path + ": " + what); };
    sondrel::wave::Format format;
    format.channels = static_cast<std::uint16_t>(channels);
    format.sample_rate = player.SampleRate();
    format.bits_per_sample = 16;
    const auto header = sondrel::wave::MakeHeader(format, static_cast<std::uint32_t>(data_bytes));
    if (!WriteAll(fd, header.data(), header.size()))
        return fail(std::string("cannot write: ") + std::strerror(errno));
    constexpr std::size_t kPiece = 16384;
    std::vector<std::int16_t> pcm(kPiece * channels);
    std::vector<std::uint8_t> bytes(pcm.size() * 2);
    std::uint64_t left = frames;
    while (left > 0) {
        const std::size_t n =
            player.Read(pcm.data(), static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, left)));
        // A short piece is fine, but none at all while frames are owed would leave the header
        // promising more than the file holds.
        if (n == 0) return player.Failed() ? discard(player.Error()) : fail("the play ended early");
        for (std::size_t i = 0; i < n * channels; ++i) {
            // WAVE samples are little-endian whatever the host's order: -2 is 0xFFFE and is stored
            // as FE FF.
            const auto v = static_cast<std::uint16_t>(pcm[i]);
            bytes[2 * i] = static_cast<std::uint8_t>(v);
            bytes[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
        }
        if (!WriteAll(fd, bytes.data(), n * channels * 2))
            return fail(std::string("cannot write: ") + std::strerror(errno));
        left -= n;
    }
    // mkstemp's file is the user's alone; a rendered file is as readable as any other written.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // A mask of 022 gives mode 0644. The result of close counts too, as some filesystems report a
    // failed write only there.
    if (::fchmod(fd, 0666 & ~mask) != 0 || ::close(fd) != 0) {
        ::unlink(temp.c_str());
        error = path + ": cannot write: " + std::strerror(errno);
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        error = path + ": cannot write: " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

} // namespace playback
