// Reading a JOV container back: its file header, and the packets of each phrase split
// into the VOQ streams of the tracks. For every track of a phrase the reader hands out
// the stream exactly as it was multiplexed: the header payload, the data payloads in
// unit order, then the footer payload. It checks the structure as it goes (tags,
// lengths within the file, track order, unit numbers, the end chunk on an alignment
// boundary) and stops at the first fault with a message that names the file.
#pragma once

#include "jov/jov_format.h"
#include "voq/voq_header.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Where the bytes come from.
class JovByteSource {
  public:
    virtual ~JovByteSource() = default;
    // Reads exactly `len` bytes at `offset`; false when they are not all there.
    [[nodiscard]] virtual bool ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t len) = 0;
    [[nodiscard]] virtual std::uint64_t Size() const = 0;
};

class JovMemorySource final : public JovByteSource {
  public:
    JovMemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    [[nodiscard]] bool ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t len) override;
    [[nodiscard]] std::uint64_t Size() const override { return size_; }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// A regular file, read with positioned reads.
class JovFileSource final : public JovByteSource {
  public:
    JovFileSource() = default;
    ~JovFileSource() override;
    JovFileSource(const JovFileSource&) = delete;
    JovFileSource& operator=(const JovFileSource&) = delete;
    // False (with errno's text in *error) when the file cannot be opened or is no regular file.
    [[nodiscard]] bool Open(const std::string& path, std::string* error);
    [[nodiscard]] bool ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t len) override;
    [[nodiscard]] std::uint64_t Size() const override { return size_; }

  private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// Receives the stream bytes of each track, in file order.
class JovStreamSink {
  public:
    virtual ~JovStreamSink() = default;
    // `kind` tells which part of the stream the bytes belong to (stream header, data or
    // stream footer); a payload may come in several calls. False stops the reader.
    [[nodiscard]] virtual bool OnStreamBytes(int track, JovElementKind kind, const std::uint8_t* data,
                                             std::size_t len) = 0;
};

class JovReader {
  public:
    // `name` is used in messages only.
    JovReader(JovByteSource& source, std::string name);

    // Reads and checks the file header: "JOVF" tag, signature, 1 to 360 phrases, 1 to
    // 32 tracks with 1 or 2 channels, a positive alignment.
    [[nodiscard]] bool ReadHeader();
    [[nodiscard]] const JovHeaderInfo& header() const { return header_; }

    // Splits the phrase that starts at `offset` (the phrase table's offset, or the end
    // of the phrase before it) and gives its streams to `sink`. *end receives where the
    // phrase ends (after its end chunk). When phrases are read in order, the data packets'
    // unit numbers must go on from the phrase before.
    [[nodiscard]] bool ReadPhrase(int phrase, std::uint64_t offset, JovStreamSink& sink, std::uint64_t* end);

    // Interleave units of the phrase read last.
    [[nodiscard]] std::uint32_t phrase_units() const { return phrase_units_; }

    // What went wrong, naming the file and the offset.
    [[nodiscard]] const std::string& error() const { return error_; }

  private:
    [[nodiscard]] bool Fail(std::uint64_t offset, const std::string& what);
    [[nodiscard]] const std::uint8_t* Bytes(std::uint64_t offset, std::size_t len);
    [[nodiscard]] bool ReadElement(std::uint64_t offset, JovElementHead* head);
    [[nodiscard]] bool Deliver(JovStreamSink& sink, const JovElementHead& head, std::uint64_t offset);

    JovByteSource& source_;
    std::string name_;
    std::string error_;
    JovHeaderInfo header_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t buffer_offset_ = 0;
    std::size_t buffer_len_ = 0;
    int last_phrase_ = -1;
    std::uint32_t next_unit_ = 0;
    std::uint32_t phrase_units_ = 0;
};

// A track's stream-header payload is any stray bytes (what stood in front of the stream in the
// multiplexer's input) followed by one whole VOQ header that ends the payload. True with *start
// at that header and *info its fields; false when the payload does not end with one.
[[nodiscard]] bool JOV_FindStreamHeader(const std::uint8_t* payload, std::size_t len, VoqHeaderInfo* info,
                                        std::size_t* start);
