// The -report=FILE option of the two encoder tools (wav2voq, wav2jov): a small JSON file with
// the signal-to-noise figure (voq/snr.h) of every stream the run wrote, for the program that
// runs the tool. The console says nothing of it, so a run with the option prints what one
// without it prints.
//   wav2voq: {"snr_db":23.4567}
//   wav2jov: {"snr_db":18.2345,"tracks":[{"snr_db":18.2345,"phrases":[18.2345,21.0042]}]}
// A silent stream's figure is null; a track's is the lowest of its phrases', the container's
// the lowest of its tracks' (a silent stream counts for nothing: null when all are silent).
#pragma once

#include "tools/common/output_file.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tools_common {

inline constexpr std::string_view kReportOption = "-report=";

// The figures of one track's streams, in phrase order (none: a silent stream).
using TrackFigures = std::vector<std::optional<double>>;

// The report of one stream, and of a container's tracks.
[[nodiscard]] std::string StreamReport(std::optional<double> snr_db);
[[nodiscard]] std::string ContainerReport(const std::vector<TrackFigures>& tracks);

// The report file: created before the work starts, so that a report that cannot be written
// stops the run before anything is encoded, and written whole at its end. Each gives false
// with Error() naming the file when it cannot.
class ReportFile {
  public:
    [[nodiscard]] bool Create(const std::string& path);
    [[nodiscard]] bool Write(const std::string& text);
    [[nodiscard]] const std::string& Error() const { return file_.Error(); }

  private:
    outside_tool::OutputFile file_;
};

} // namespace tools_common
