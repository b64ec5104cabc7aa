/*
 * Builds the JSON text of a signal-to-noise report and puts it in a file. A missing figure travels
 * as an empty optional and turns into null only when it is printed. ReportFile needs Create before
 * Write, and takes one Write, as that also commits the file.
 */
#include "tools/common/quality_report.h"

#include "voq/snr.h"

#include <charconv>

namespace tools_common {

namespace {

// Four decimals in every locale, or null.
std::string Figure(std::optional<double> snr_db) {
    if (!snr_db) return "null";
    char text[32];
    const std::to_chars_result r =
        std::to_chars(text, text + sizeof text, *snr_db, std::chars_format::fixed, 4);
    // to_chars adds no terminating null, so r.ptr marks the end: 7.5 gives "7.5000".
    return std::string(text, r.ptr);
}

std::optional<double> Lowest(const TrackFigures& figures) {
    std::optional<double> lowest;
    for (const std::optional<double>& figure : figures)
        lowest = voq::LowerSnrDb(lowest, figure);
    return lowest;
}

} // namespace

std::string StreamReport(std::optional<double> snr_db) {
    return "{\"snr_db\":" + Figure(snr_db) + "}\n";
}

std::string ContainerReport(const std::vector<TrackFigures>& tracks) {
    std::optional<double> lowest;
    std::string list;
    for (const TrackFigures& track : tracks) {
        const std::optional<double> track_lowest = Lowest(track);
        lowest = voq::LowerSnrDb(lowest, track_lowest);
        // `list` is empty only before the first track, so each later one gets a comma ahead of it.
        if (!list.empty()) list += ',';
        list += "{\"snr_db\":";
        list += Figure(track_lowest);
        list += ",\"phrases\":[";
        for (std::size_t p = 0; p < track.size(); ++p) {
            if (p > 0) list += ',';
            list += Figure(track[p]);
        }
        list += "]}";
    }
    return "{\"snr_db\":" + Figure(lowest) + ",\"tracks\":[" + list + "]}\n";
}

bool ReportFile::Create(const std::string& path) {
    return file_.Create(path, /*buffer_bytes=*/4096);
}

bool ReportFile::Write(const std::string& text) {
    // A failed write skips the commit, so an incomplete report never reaches the final name.
    return file_.Write(text.data(), text.size()) && file_.Commit();
}

} // namespace tools_common
