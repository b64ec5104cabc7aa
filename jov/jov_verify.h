// Verification and repair of a written JOV file's phrase table. The table is written
// before the phrases, from estimates; a phrase can come out longer than estimated, so
// later phrases start a sector or more after the offset the table gives them. The
// check finds every phrase where the table says or, for a late one, at the first
// sector after it that begins track 0's stream-header packet, moves that phrase and
// all later ones, recomputes the sizes from the offsets and the file length, and
// writes back the table entries. Only the header and 16 bytes at each probed sector
// are read, and only the phrase table is written, so memory stays flat.
#pragma once

#include <cstdio>
#include <string>

enum class JovVerifyResult {
    kOk,
    kCannotOpen,     // the file cannot be opened, or is empty
    kNoHeader,       // no JOV file header, or counts beyond 360 phrases or 32 tracks
    kPhraseNotFound, // no stream header of track 0 at or after a phrase's offset
    kPhraseEarly,    // a phrase starts before its offset (or the table goes backwards)
    kTooLarge,       // an offset or size no longer fits the table's 32 bits
    kWriteFailed,    // the table could not be written back
};

// Prints "." for every sector a late phrase is found after its offset, then "plus\r\n",
// to `out` (none when it is null), flushed at once: a converter shows them live through
// a pipe. On any result but kOk the file is left as it was.
[[nodiscard]] JovVerifyResult JOV_VerifyAndRepair(const std::string& path, std::FILE* out);
// The same on a file already open for reading and writing (a file not yet linked into
// place); `fd` stays open.
[[nodiscard]] JovVerifyResult JOV_VerifyAndRepairOpen(int fd, std::FILE* out);
