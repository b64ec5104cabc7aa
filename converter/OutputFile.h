// Outputs take their final name in one step, whole or not at all. A finished file moves there
// by rename (replacing what is there) or by renameat2(RENAME_NOREPLACE) (only where nothing
// is), so a check and a creation can never be raced apart. A file the converter writes itself
// is an unnamed file (O_TMPFILE) in the destination folder until it is complete: a death or a
// full disk leaves nothing under the final name, and nothing at all beside it.
#pragma once

#include <QString>

namespace sondrel {

struct PlaceResult {
    enum class Outcome { Placed, Exists, Failed };
    Outcome outcome = Outcome::Failed;
    QString error; // the system's text of a failure
    [[nodiscard]] bool placed() const { return outcome == Outcome::Placed; }
};

// A write past the file-size limit (ulimit -f) then fails with EFBIG and is reported as the
// failed write it is, instead of killing the program with SIGXFSZ. Call once at start.
void ReportFileSizeLimitAsError();

// Moves the finished file to path. Without replace it ends with Exists when anything (a file,
// a link, a folder) is at path. Across file systems the file is copied into a pending file
// beside path first; the finished file is removed once it is in place.
[[nodiscard]] PlaceResult PlaceFile(const QString& finished, const QString& path, bool replace);

// A file being written for a final path: unnamed in that path's folder until Commit, or a
// hidden named file beside it where the file system has no unnamed files. Destroying an
// uncommitted one discards it.
class PendingFile {
  public:
    PendingFile() = default;
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Creates the file for path; empty on success, else the system's text.
    [[nodiscard]] QString Create(const QString& path);
    // Where a writer opens the pending file (it may close it again before Commit).
    [[nodiscard]] QString WritePath() const;
    [[nodiscard]] int Descriptor() const { return fd_; }
    // Gives the complete file its final name.
    [[nodiscard]] PlaceResult Commit(bool replace);
    void Discard();

  private:
    QString path_;  // the final name
    QString named_; // the hidden named file, when there is no unnamed one
    int fd_ = -1;
};

} // namespace sondrel
