/*
 * Builds the two-bar progress line and writes it, log lines, records and messages to two streams.
 * Lines, Record and Message take the lock, let WipeLocked erase a standing progress line, write
 * their bytes and flush. DrawProgress takes the same lock and sets drawn_, which tells the next
 * writer that there is something to erase. Records go out as the bytes they are, the other text
 * through PrintableText.
 */
#include "Console.h"

#include "Funktionen.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace sondrel::cli {

namespace {

QString BarText(int percent) {
    // Integer division rounds down, so 5 % fills 1 cell of 20, 99 % fills 19, and only 100 % fills
    // the bar.
    const int filled = std::clamp(percent, 0, 100) * kBarCells / 100;
    return u'[' + QString(filled, u'#') + QString(kBarCells - filled, u'.') + u']';
}

QString Percent(int percent) {
    return QStringLiteral("%1 %").arg(std::clamp(percent, 0, 100), 3);
}

QByteArray Printable(const QString& text) {
    return PrintableText(text).toUtf8();
}

int TerminalWidth(std::FILE* stream) {
    // Asked at every draw, so a resized window counts from the next one; 80 columns stand in when
    // the stream has no size to give.
    winsize size{};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

} // namespace

QString ProgressText(const ProgressState& s, int width) {
    QString text = QStringLiteral("Step ") + BarText(s.step) + u' ' + Percent(s.step) +
                   QStringLiteral("  Overall ") + BarText(s.overall) + u' ' + Percent(s.overall) +
                   QStringLiteral("  %1 of %2 done").arg(s.done).arg(s.total);
    if (s.running > 1) text += QStringLiteral(", %1 running").arg(s.running);
    if (!s.tracks.isEmpty()) text += QStringLiteral("  ") + s.tracks;
    if (!s.state.isEmpty()) text += QStringLiteral("  ") + s.state;
    // The last column stays free: a terminal that wraps there would break the "\r" redraw.
    const int room = std::max(width - 1, 1);
    // A width of 40 leaves 39 characters; a width of 0 or 1 still leaves one.
    if (text.size() > room) text.truncate(room);
    return text;
}

Console::Console(std::FILE* out, std::FILE* err, bool progress) : out_(out), err_(err), progress_(progress) {}

// The caller must hold lock_: the mutex is not recursive, so locking here again would deadlock.
void Console::WipeLocked() {
    if (!drawn_) return;
    std::fputs("\r\033[K", err_);
    std::fflush(err_);
    drawn_ = false;
}

void Console::Lines(const QStringList& lines) {
    if (recordsOnly_) return;
    const std::lock_guard hold(lock_);
    WipeLocked();
    QByteArray bytes;
    for (const QString& line : lines)
        bytes += Printable(line) + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), out_);
    std::fflush(out_);
}

void Console::Record(const QByteArray& json) {
    const std::lock_guard hold(lock_);
    WipeLocked();
    std::fwrite(json.constData(), 1, static_cast<std::size_t>(json.size()), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

void Console::Message(const QString& text) {
    const std::lock_guard hold(lock_);
    WipeLocked();
    const QByteArray bytes = Printable(text) + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), err_);
    std::fflush(err_);
}

void Console::DrawProgress(const ProgressState& state) {
    if (!progress_) return;
    const std::lock_guard hold(lock_);
    // The text brings its own erase, so a shorter line leaves no remains of a longer one. Without
    // a newline the cursor stays on the line for the next wipe.
    const QByteArray bytes = "\r\033[K" + Printable(ProgressText(state, TerminalWidth(err_)));
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), err_);
    std::fflush(err_);
    drawn_ = true;
}

void Console::ClearProgress() {
    const std::lock_guard hold(lock_);
    WipeLocked();
}

} // namespace sondrel::cli
