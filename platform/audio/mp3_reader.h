// The MP3 reader of the file information panel and of the MP3 routes' validity
// check: the properties of an MP3 file, taken from its own frame headers and,
// where present, from its Xing/Info or VBRI header. Reads the file, never writes it.
#pragma once

#include <cstdint>
#include <string>

namespace sondrel::audio {

struct Mp3Info {
    bool valid = false;          // an MPEG audio layer III stream that the decoder accepts
    int channels = 0;            // 1 for mono frames, 2 for the other channel modes
    int bits_per_sample = 0;     // 16: what the reader's decoded output would have
    int sample_rate = 0;         // Hz
    std::int64_t total_time = 0; // play time in whole seconds (fraction dropped)
    std::int64_t bit_rate = 0;   // bits per second; the average for a variable bit rate
    bool copyright = false;      // the copyright bit of the frame header
    bool vbr = false;            // variable bit rate (Xing or VBRI header, or varying frames)
    // The file was cut off inside a frame (one cut between two frames is not told).
    bool cut = false;
};

// Reads the properties of the file at path (UTF-8). A file that cannot be read,
// or is not an MP3 stream whatever its extension, gives valid == false and zeros.
[[nodiscard]] Mp3Info ReadMp3Info(const std::string& path);

} // namespace sondrel::audio
