// Where the console front end writes: log lines on standard output, messages and the
// progress line on standard error. One lock keeps a file's lines together and the progress
// line off them: it is wiped before anything else is written and drawn again at the next tick.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>
#include <mutex>

namespace sondrel::cli {

inline constexpr int kBarCells = 20; // characters inside each bar's brackets

// What the progress line shows: the step bar and label of the file that runs longest, the
// overall bar of all files, and how many files are done.
struct ProgressState {
    int step = 0;    // 0..100
    int overall = 0; // 0..100
    int done = 0;
    int total = 0;
    int running = 0;
    QString tracks; // "song.mp3 -> song.jov"
    QString state;  // the running step, "Converting to JOV..."
};

// The progress line, cut to width columns (at least the two bars stay).
[[nodiscard]] QString ProgressText(const ProgressState& state, int width);

class Console {
  public:
    // progress: draw the progress line on err (a terminal).
    Console(std::FILE* out, std::FILE* err, bool progress);

    [[nodiscard]] bool ShowsProgress() const { return progress_; }
    void Lines(const QStringList& lines); // standard output, together, flushed
    void Line(const QString& line) { Lines({line}); }
    // A machine-readable log: Lines are dropped and only records reach standard output,
    // one JSON object a line.
    void SetRecordsOnly(bool on) { recordsOnly_ = on; }
    void Record(const QByteArray& json);
    void Message(const QString& text); // standard error, a line of its own
    void DrawProgress(const ProgressState& state);
    void ClearProgress();

  private:
    void WipeLocked();

    std::FILE* out_;
    std::FILE* err_;
    bool progress_;
    bool drawn_ = false; // a progress line stands on err
    bool recordsOnly_ = false;
    std::mutex lock_;
};

} // namespace sondrel::cli
