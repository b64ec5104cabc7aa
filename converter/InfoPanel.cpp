// The information panel of the first page: the properties of the one selected file, a page
// per source kind. Its value labels carry object names, so every value is found by name.
#include "MainForm.h"

#include "FileProbe.h"
#include "Funktionen.h"
#include "loop/loop_seam.h"

#include "platform/format/wave_format.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QStackedWidget>

#include <algorithm>
#include <array>
#include <utility>

namespace sondrel {

namespace {

// ", seam 23.4 dB": how well the loop joins, where it could be measured.
QString SeamText(const FileProbe& p) {
    return p.loopSeamDb
               ? QStringLiteral(", seam ") + QString::fromStdString(loop::SeamFigureText(*p.loopSeamDb))
               : QString();
}

inline constexpr int kInfoFontPointSize = 7;

// Both strings point to literals, so a row owns nothing. The object name is the link between this
// table and SetInfo: a name spelled differently in a Show method is ignored there without a
// message.
struct InfoRow {
    const char* caption;
    const char* value; // object name of the value label
};

struct InfoPage {
    const char* page;
    const char* fileName; // object name of the centred file name label
    const char* error;    // object name of the line that says why the file could not be read
    std::vector<InfoRow> rows;
};

const std::array<InfoPage, 4>& InfoPages() {
    static const std::array<InfoPage, 4> pages{{
        {"Tab_WAV_Infos",
         "lb_WAV_Filename",
         "lb_WAV_Error",
         {{"Size:", "lb_WAV_size"},
          {"Length:", "Lb_WAV_TotalTime"},
          {"Channels:", "lb_WAV_Channels"},
          {"Resolution:", "Lb_WAV_BitsPerSample"},
          {"Sample rate:", "lb_WAV_samplerate"},
          {"Total samples:", "lb_wav_TotalSamples"},
          {"Format-Tag:", "lb_wav_Format_tag"},
          {"Loop:", "lb_WAV_Loop"},
          {"Cue points:", "lb_WAV_CuePoints"}}},
        {"Tab_MP3_Infos",
         "lb_Mp3_Filename",
         "lb_Mp3_Error",
         {{"Size:", "lb_Mp3_size"},
          {"Length:", "Lb_mp3_TotalTime"},
          {"Channels:", "lb_Mp3_Channels"},
          {"Bitrate:", "Lb_mp3_Bitrate"},
          {"Sample rate:", "Lb_mp3_SampleRate"},
          {"Bits/sample:", "Lb_mp3_BitsPerSample"},
          {"Copyright:", "lb_mp3_copyright"},
          {"VBR:", "lb_mp3_vbr"}}},
        {"Tab_VOQ_Infos",
         "lb_VOQ_Filename",
         "lb_VOQ_Error",
         {{"Size:", "lb_VOQ_Size"},
          {"Length:", "lb_VOQ_totaltime"},
          {"Version:", "lb_VOQ_Version"},
          {"Channels:", "lb_VOQ_Channels"},
          {"Bitdepth:", "lb_VOQ_SampleBitdepth"},
          {"Sample rate:", "lb_VOQ_SampleRate"},
          {"Total samples:", "lb_VOQ_TotalSamples"},
          {"Loop:", "lb_VOQ_loop"},
          {"Loop start:", "lb_VOQ_LoopStart"},
          {"Loop end:", "lb_VOQ_LoopEnd"},
          {"Scrambled:", "lb_VOQ_Scrambled"}}},
        {"Tab_JOV_Infos",
         "Lb_JOV_Filename",
         "lb_JOV_Error",
         {{"Size:", "lb_JOV_Size"},
          {"Tracks:", "lb_JOV_Tracks"},
          {"Phrases:", "lb_JOV_Phrases"},
          {"Length:", "Lb_JOV_TotalTime"},
          {"Formats:", "lb_JOV_TrackFormats"},
          {"Scrambled:", "lb_JOV_Scrambled"}}},
    }};
    return pages;
}

// Names of the registered WAVE format tags, as the panel shows them.
const char* FormatTagName(std::uint16_t tag) {
    // Adding a format needs only a new line here, as the lookup goes through the whole table and
    // does not depend on its order.
    static constexpr std::pair<std::uint16_t, const char*> kNames[] = {
        {0x0001, "PCM"},
        {0x0002, "MS ADPCM"},
        {0x0003, "IEEE FLOAT"},
        {0x0005, "IBM CVSD"},
        {0x0006, "ALAW"},
        {0x0007, "MULAW"},
        {0x0010, "OKI ADPCM"},
        {0x0011, "DVI/IMA ADPCM "},
        {0x0012, "MEDIASPACE ADPCM "},
        {0x0013, "SIERRA ADPCM"},
        {0x0014, "G723 ADPCM"},
        {0x0015, "DIGISTD"},
        {0x0016, "DIGIFIX"},
        {0x0017, "DIALOGIC OKI ADPCM"},
        {0x0020, "YAMAHA ADPCM"},
        {0x0021, "SONARC"},
        {0x0022, "DSPGROUP TRUESPEECH"},
        {0x0023, "ECHOSC1"},
        {0x0024, "AUDIOFILE AF36"},
        {0x0025, "APTX"},
        {0x0026, "AUDIOFILE AF10"},
        {0x0030, "DOLBY AC2"},
        {0x0031, "GSM610"},
        {0x0033, "ANTEX ADPCME"},
        {0x0034, "CONTROL RES VQLPC"},
        {0x0035, "CONTROL RES VQLPC"},
        {0x0036, "DIGIADPCM"},
        {0x0037, "CONTROL RES CR10"},
        {0x0038, "NMS VBXADPCM"},
        {0x0039, "CS IMAADPCM (Roland RDAC)"},
        {0x0040, "G721 ADPCM"},
        {0x0050, "MPEG-1 Layer I, II"},
        {0x0055, "MPEG-1 Layer III (MP3)"},
        {0x0069, "Xbox ADPCM"},
        {0x0200, "CREATIVE ADPCM"},
        {0x0202, "CREATIVE FASTSPEECH8"},
        {0x0203, "CREATIVE FASTSPEECH10"},
        {0x0300, "FM TOWNS SND"},
        {0x1000, "OLIGSM"},
        {0x1001, "OLIADPCM"},
    };
    for (const auto& [value, name] : kNames)
        if (value == tag) return name;
    // Null tells the caller that the tag is not listed; ShowWavInfo then shows the number in its
    // place.
    return nullptr;
}

QString MinutesSeconds(std::int64_t seconds) {
    // 125 seconds read "2min 5s"; the seconds are not padded.
    return QStringLiteral("%1min %2s").arg(seconds / 60).arg(seconds % 60);
}

// "850 B", "420 KB", "1.7 MB": three significant digits, without an exponent.
QString SizeText(std::int64_t size) {
    static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB"};
    double v = static_cast<double>(std::max<std::int64_t>(size, 0));
    int unit = 0;
    while (v >= 1000 && unit < 6) {
        v /= 1024;
        ++unit;
    }
    const int decimals = v >= 100 ? 0 : v >= 10 ? 1 : 2;
    QString digits = QString::number(v, 'f', unit == 0 ? 0 : decimals);
    if (digits.contains(u'.')) {
        while (digits.endsWith(u'0'))
            digits.chop(1);
        if (digits.endsWith(u'.')) digits.chop(1);
    }
    return digits + u' ' + QLatin1StringView(kUnits[unit]);
}

QString Unknown(const QString& what = {}) {
    return what.isEmpty() ? QStringLiteral("unknown") : QStringLiteral("unknown (%1)").arg(what);
}

// The mode of a channel count; `other` for a count that has none (the count itself unless a
// panel says otherwise).
QString ChannelsText(int channels, const QString& other = {}) {
    return channels == 1    ? QStringLiteral("MONO")
           : channels == 2  ? QStringLiteral("STEREO")
           : other.isNull() ? QString::number(channels)
                            : other;
}

// Whole seconds of a sample count, "-" without a rate.
QString LengthText(std::uint64_t samples, std::uint32_t rate) {
    // The rate is tested before the division. Halves go to the even second: 110250 samples at
    // 44100 are 2.5 seconds and read "0min 2s".
    return rate == 0 ? QStringLiteral("-")
                     : MinutesSeconds(RoundHalfEven(static_cast<double>(samples) / rate));
}

// A place in samples and seconds: "88200 (2.000 s)".
QString PlaceText(std::uint32_t sample, std::int32_t rate) {
    // The rate is signed here because it comes from the header that way; a zero or negative one
    // gives the sample number alone.
    return rate <= 0
               ? QString::number(sample)
               : QStringLiteral("%1 (%2 s)").arg(sample).arg(static_cast<double>(sample) / rate, 0, 'f', 3);
}

// The first tracks' rates and channels; the panel has room for a few.
QString TrackFormatsText(const FileProbe& probe) {
    constexpr int kShown = 3;
    QStringList formats;
    for (int t = 0; t < probe.tracks && t < kShown && static_cast<std::size_t>(t) < probe.trackFormats.size();
         ++t)
        formats.append(QString::number(probe.trackFormats[static_cast<std::size_t>(t)].sampleRate) +
                       QStringLiteral("Hz ") +
                       ChannelsText(probe.trackFormats[static_cast<std::size_t>(t)].channels));
    if (probe.tracks > kShown) formats.append(QStringLiteral("%1 more").arg(probe.tracks - kShown));
    return formats.join(QStringLiteral(", "));
}

QString YesNo(bool yes) {
    return yes ? QStringLiteral("YES") : QStringLiteral("NO");
}

} // namespace

void TMain_Window::BuildInfoPages() {
    QFont small = font();
    small.setPointSize(kInfoFontPointSize);
    for (const InfoPage& info : InfoPages()) {
        QWidget* page = Tabs_Infos->findChild<QWidget*>(QLatin1StringView(info.page));
        page->setFont(small);
        auto* grid = new QGridLayout(page);
        grid->setContentsMargins(2, 2, 2, 2);
        grid->setHorizontalSpacing(6);
        grid->setVerticalSpacing(1);
        auto* name = new QLabel(page);
        name->setObjectName(QLatin1StringView(info.fileName));
        name->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        name->setProperty("centredName", true);
        name->setSizePolicy(QSizePolicy::Ignored,
                            QSizePolicy::Preferred); // a long name is cut, not the window
        grid->addWidget(name, 0, 0, 1, 2);
        // Shown only for a file that cannot be read, in the words of the probe.
        auto* error = new QLabel(page);
        error->setObjectName(QLatin1StringView(info.error));
        error->setWordWrap(true);
        error->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        error->setVisible(false);
        grid->addWidget(error, 1, 0, 1, 2);
        int row = 2;
        for (const InfoRow& r : info.rows) {
            grid->addWidget(new QLabel(QLatin1StringView(r.caption), page), row, 0, Qt::AlignTop);
            auto* value = new QLabel(page);
            value->setObjectName(QLatin1StringView(r.value));
            value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            // The tracks' formats take more than one line.
            if (std::string_view(r.value) == "lb_JOV_TrackFormats") value->setWordWrap(true);
            grid->addWidget(value, row, 1);
            ++row;
        }
        grid->setColumnStretch(1, 1);
        grid->setRowStretch(row, 1);
    }
}

void TMain_Window::SetInfo(const char* name, const QString& text) {
    // The search covers all pages below Tabs_Infos, not just the visible one, so an object name
    // must be unique across them.
    QLabel* label = Tabs_Infos->findChild<QLabel*>(QLatin1StringView(name));
    if (label == nullptr) return;
    label->setText(text);
    // A name wider than the panel is cut in its middle, where names of one folder differ
    // least; the whole name is the tooltip.
    if (label->property("centredName").toBool()) {
        // The width is that of the moment of this call; the text is not shortened anew when the
        // panel changes size later.
        const int width = label->contentsRect().width();
        const bool fits = label->fontMetrics().horizontalAdvance(text) <= width;
        if (!fits) label->setText(label->fontMetrics().elidedText(text, Qt::ElideMiddle, width));
        label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        // Set in both cases, so that a short name clears the tooltip a longer one before it left
        // behind.
        label->setToolTip(fits ? QString() : text);
    }
}

// Why the file could not be read, on its kind's page, or no such line for one that could. Values
// that could not be read show "-" rather than those of the file shown before.
void TMain_Window::ShowProbeError(int source, const FileProbe& probe, bool clearValues) {
    const InfoPage& info = InfoPages()[static_cast<std::size_t>(source)];
    auto* error = Tabs_Infos->findChild<QLabel*>(QLatin1StringView(info.error));
    error->setText(probe.Readable() ? QString() : QStringLiteral("Error: ") + PrintableText(probe.error));
    error->setVisible(!probe.Readable());
    if (probe.Readable() || !clearValues) return;
    for (const InfoRow& row : info.rows) {
        SetInfo(row.value, QStringLiteral("-"));
        Tabs_Infos->findChild<QLabel*>(QLatin1StringView(row.value))->setToolTip(QString());
    }
    if (probe.bytes >= 0) SetInfo(info.rows.front().value, SizeText(probe.bytes));
}

void TMain_Window::ShowWavInfo(const QString& path) {
    SetInfo("lb_WAV_Filename", QFileInfo(path).fileName());
    Tabs_Infos->setCurrentIndex(kSourceWav);
    const FileProbe p = ProbeFile(path);
    ShowProbeError(kSourceWav, p, /*clearValues=*/true);
    if (!p.Readable()) return;
    SetInfo("lb_WAV_size", SizeText(p.bytes));
    SetInfo("lb_WAV_Channels", ChannelsText(p.channels));
    SetInfo("lb_WAV_samplerate", QString::number(p.sampleRate) + QStringLiteral("Hz"));
    SetInfo("Lb_WAV_BitsPerSample", QString::number(p.bits) + QStringLiteral("bits"));
    // What the file holds, to the frame (a cut file holds less than its header says).
    SetInfo("Lb_WAV_TotalTime", MinutesSeconds(p.seconds < 0 ? 0 : RoundHalfEven(p.seconds)));
    SetInfo("lb_wav_TotalSamples", QString::number(std::max<std::int64_t>(p.samples, 0)));
    Tabs_Infos->findChild<QLabel*>(QStringLiteral("lb_wav_TotalSamples"))
        ->setToolTip(p.statedSamples > p.samples
                         ? QStringLiteral("The header states %1 samples; the file holds %2.")
                               .arg(p.statedSamples)
                               .arg(p.samples)
                         : QString());
    const auto tagText = [](std::uint16_t tag) {
        const char* name = FormatTagName(tag);
        return name != nullptr ? QString::fromLatin1(name)
                               : Unknown(QStringLiteral("0x%1").arg(tag, 4, 16, QLatin1Char('0')));
    };
    // An extensible format names what it holds: the sub-format of its GUID.
    SetInfo("lb_wav_Format_tag", p.formatTag == wave::kFormatExtensible
                                     ? QStringLiteral("EXTENSIBLE (%1)").arg(tagText(p.subformatTag))
                                     : tagText(p.formatTag));
    const auto rate = static_cast<std::int32_t>(std::min<std::uint32_t>(p.sampleRate, INT32_MAX));
    SetInfo("lb_WAV_Loop",
            p.loop ? QStringLiteral("%1 to %2").arg(p.loopStart).arg(p.loopEnd) : YesNo(false));
    Tabs_Infos->findChild<QLabel*>(QStringLiteral("lb_WAV_Loop"))
        ->setToolTip(p.loop ? PlaceText(p.loopStart, rate) + QStringLiteral(" to ") +
                                  PlaceText(p.loopEnd, rate) + SeamText(p)
                            : QString());
    SetInfo("lb_WAV_CuePoints", QString::number(p.cuePoints.size()));
    QStringList places;
    for (const std::uint32_t position : p.cuePoints)
        places << PlaceText(position, rate);
    Tabs_Infos->findChild<QLabel*>(QStringLiteral("lb_WAV_CuePoints"))->setToolTip(places.join(u'\n'));
}

void TMain_Window::ShowMp3Info(const QString& path) {
    const FileProbe p = ProbeFile(path); // a file that is no MP3 shows the reader's zeros
    Tabs_Infos->setCurrentIndex(kSourceMp3);
    SetInfo("lb_Mp3_Filename", QFileInfo(path).fileName());
    ShowProbeError(kSourceMp3, p, /*clearValues=*/false);
    SetInfo("lb_Mp3_size", SizeText(p.bytes));
    // The reader reports a channel count, so the count picks the mode's text.
    SetInfo("lb_Mp3_Channels", ChannelsText(p.channels, Unknown()));
    // Kilobits per second: the reader's bits per second divided by 1000.
    SetInfo("Lb_mp3_Bitrate", QString::number(p.bitRate / 1000) + QStringLiteral(" kbit/s"));
    SetInfo("Lb_mp3_SampleRate", QString::number(p.sampleRate) + QStringLiteral("Hz"));
    SetInfo("Lb_mp3_BitsPerSample", QString::number(p.bits) + QStringLiteral("bits"));
    SetInfo("Lb_mp3_TotalTime", MinutesSeconds(p.seconds < 0 ? 0 : static_cast<std::int64_t>(p.seconds)));
    SetInfo("lb_mp3_copyright", p.copyright ? QStringLiteral("Yes") : QStringLiteral("No"));
    SetInfo("lb_mp3_vbr", p.vbr ? QStringLiteral("Yes") : QStringLiteral("No"));
}

void TMain_Window::ShowVoqInfo(const QString& path) {
    SetInfo("lb_VOQ_Filename", QFileInfo(path).fileName());
    Tabs_Infos->setCurrentIndex(kSourceVoq);
    // The fixed fields of the first 44 bytes are shown even when no stream header follows them.
    const FileProbe p = ProbeFile(path);
    ShowProbeError(kSourceVoq, p, /*clearValues=*/!p.headerBlock);
    if (!p.Readable() && !p.headerBlock) return;
    SetInfo("lb_VOQ_Size", SizeText(p.bytes));
    SetInfo("lb_VOQ_Channels", ChannelsText(p.channels, Unknown(QString::number(p.channels))));
    SetInfo("lb_VOQ_SampleBitdepth", QString::number(p.bits));
    // The header's 32-bit numbers are shown as signed ones.
    const auto rate = static_cast<std::int32_t>(p.sampleRate);
    const auto total = static_cast<std::int32_t>(static_cast<std::uint32_t>(p.samples));
    SetInfo("lb_VOQ_SampleRate", QString::number(rate) + QStringLiteral("Hz"));
    SetInfo("lb_VOQ_TotalSamples", QString::number(total));
    switch (p.version) {
    case 2:
        SetInfo("lb_VOQ_Version", QStringLiteral("v3 diff. dec."));
        break;
    case 3:
        SetInfo("lb_VOQ_Version", QStringLiteral("VOQ v3"));
        break;
    case 4:
        SetInfo("lb_VOQ_Version", QStringLiteral("VOQ v4"));
        break;
    case 5:
        SetInfo("lb_VOQ_Version", QStringLiteral("VOQ v4 -loop"));
        break;
    default:
        SetInfo("lb_VOQ_Version", Unknown(QString::number(p.version)));
        break;
    }
    SetInfo("lb_VOQ_loop", YesNo(p.loop));
    Tabs_Infos->findChild<QLabel*>(QStringLiteral("lb_VOQ_loop"))->setToolTip(SeamText(p).mid(2));
    SetInfo("lb_VOQ_totaltime", total >= 0 && rate > 0 ? LengthText(static_cast<std::uint64_t>(total),
                                                                    static_cast<std::uint32_t>(rate))
                                                       : QStringLiteral("-"));
    SetInfo("lb_VOQ_LoopStart", p.loop ? PlaceText(p.loopStart, rate) : QStringLiteral("-"));
    SetInfo("lb_VOQ_LoopEnd", p.loop ? PlaceText(p.loopEnd, rate) : QStringLiteral("-"));
    SetInfo("lb_VOQ_Scrambled", YesNo(p.scrambled));
}

void TMain_Window::ShowJovInfo(const QString& path) {
    SetInfo("Lb_JOV_Filename", QFileInfo(path).fileName());
    Tabs_Infos->setCurrentIndex(kSourceJov);
    const FileProbe p = ProbeFile(path);
    ShowProbeError(kSourceJov, p, /*clearValues=*/true); // without its header only the size is known
    SetInfo("lb_JOV_Size", SizeText(FileSizeOf(path)));
    if (!p.Readable()) return;
    SetInfo("lb_JOV_Tracks", QString::number(p.tracks));
    SetInfo("lb_JOV_Phrases", QString::number(p.phrases));
    SetInfo("Lb_JOV_TotalTime",
            LengthText(static_cast<std::uint64_t>(std::max<std::int64_t>(p.samples, 0)), p.sampleRate));
    SetInfo("lb_JOV_TrackFormats", TrackFormatsText(p));
    SetInfo("lb_JOV_Scrambled", YesNo(p.scrambled));
}

} // namespace sondrel
