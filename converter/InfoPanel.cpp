// The information panel of the first page: the properties of the one selected file, a page
// per source kind. Its value labels carry object names, so every value is found by name.
#include "MainForm.h"

#include "Funktionen.h"
#include "StreamSummary.h"
#include "WavHeader.h"

#include "platform/audio/mp3_reader.h"
#include "platform/format/byte_order.h"
#include "voq/voq_format.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QStackedWidget>

#include <array>
#include <utility>

namespace sondrel {

namespace {

inline constexpr int kInfoFontPointSize = 7;
// The panel's loop flag outside version 4: the four bytes that hold a version-3 loop entry's
// index and type.
inline constexpr std::size_t kVoqLoopFlagOffset = voq::kV3LoopBase + voq::kLoopOffIndex;
static_assert(kVoqLoopFlagOffset + 4 <= kHeaderBlockSize);
static_assert(voq::kV4LoopBase + voq::kLoopOffCount + 2 <= kHeaderBlockSize);

struct InfoRow {
    const char* caption;
    const char* value; // object name of the value label
};

struct InfoPage {
    const char* page;
    const char* fileName; // object name of the centred file name label
    std::vector<InfoRow> rows;
};

const std::array<InfoPage, 4>& InfoPages() {
    static const std::array<InfoPage, 4> pages{{
        {"Tab_WAV_Infos",
         "lb_WAV_Filename",
         {{"Size:", "lb_WAV_size"},
          {"Length:", "Lb_WAV_TotalTime"},
          {"Channels:", "lb_WAV_Channels"},
          {"Resolution:", "Lb_WAV_BitsPerSample"},
          {"Sample rate:", "lb_WAV_samplerate"},
          {"Total samples:", "lb_wav_TotalSamples"},
          {"Format-Tag:", "lb_wav_Format_tag"}}},
        {"Tab_MP3_Infos",
         "lb_Mp3_Filename",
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
    return nullptr;
}

// The panel shows the header's 32-bit numbers as signed ones.
std::int32_t ReadBe32Signed(const HeaderBlock& b, std::size_t at) {
    return static_cast<std::int32_t>(bytes::ReadBe32(b.data() + at));
}

QString MinutesSeconds(std::int64_t seconds) {
    return QStringLiteral("%1min %2s").arg(seconds / 60).arg(seconds % 60);
}

// "850 B", "420 KB", "1.7 MB": three significant digits, without an exponent.
QString SizeText(const QString& path) {
    static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB"};
    double v = static_cast<double>(FileSizeOf(path));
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
    return rate == 0 ? QStringLiteral("-")
                     : MinutesSeconds(RoundHalfEven(static_cast<double>(samples) / rate));
}

// A loop place in samples and seconds: "88200 (2.000 s)".
QString PlaceText(std::uint32_t sample, std::int32_t rate) {
    return rate <= 0
               ? QString::number(sample)
               : QStringLiteral("%1 (%2 s)").arg(sample).arg(static_cast<double>(sample) / rate, 0, 'f', 3);
}

// The first tracks' rates and channels; the panel has room for a few.
QString TrackFormatsText(const JovSummary& summary) {
    constexpr int kShown = 3;
    QStringList formats;
    for (int t = 0; t < summary.tracks && t < kShown; ++t)
        formats.append(QString::number(summary.trackFormats[static_cast<std::size_t>(t)].sampleRate) +
                       QStringLiteral("Hz ") +
                       ChannelsText(summary.trackFormats[static_cast<std::size_t>(t)].channels));
    if (summary.tracks > kShown) formats.append(QStringLiteral("%1 more").arg(summary.tracks - kShown));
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
        int row = 1;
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
    QLabel* label = Tabs_Infos->findChild<QLabel*>(QLatin1StringView(name));
    if (label == nullptr) return;
    label->setText(text);
    // A name wider than the panel is cut in its middle, where names of one folder differ
    // least; the whole name is the tooltip.
    if (label->property("centredName").toBool()) {
        const int width = label->contentsRect().width();
        const bool fits = label->fontMetrics().horizontalAdvance(text) <= width;
        if (!fits) label->setText(label->fontMetrics().elidedText(text, Qt::ElideMiddle, width));
        label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        label->setToolTip(fits ? QString() : text);
    }
}

void TMain_Window::ShowWavInfo(const QString& path) {
    SetInfo("lb_WAV_Filename", QFileInfo(path).fileName());
    Tabs_Infos->setCurrentIndex(kSourceWav);
    WavFormat format;
    try {
        format = ReadWavFormat(path); // the real chunks, wherever they lie
    } catch (const FileError& error) {
        ShowMessage(QString::fromLocal8Bit(error.what()));
        return;
    }
    const WavHeaderFields& h = format.fields;
    SetInfo("lb_WAV_size", SizeText(path));
    SetInfo("lb_WAV_Channels", ChannelsText(h.channels));
    SetInfo("lb_WAV_samplerate", QString::number(h.sampleRate) + QStringLiteral("Hz"));
    SetInfo("Lb_WAV_BitsPerSample", QString::number(h.bitsPerSample) + QStringLiteral("bits"));
    // A byte rate of 0 names no length; it must not divide.
    const std::int64_t seconds =
        h.byteRate == 0 ? 0 : RoundHalfEven(static_cast<double>(h.dataSize) / h.byteRate);
    SetInfo("Lb_WAV_TotalTime", MinutesSeconds(seconds));
    SetInfo("lb_wav_TotalSamples", QString::number(seconds * h.sampleRate));
    const auto tagText = [](std::uint16_t tag) {
        const char* name = FormatTagName(tag);
        return name != nullptr ? QString::fromLatin1(name)
                               : Unknown(QStringLiteral("0x%1").arg(tag, 4, 16, QLatin1Char('0')));
    };
    // An extensible format names what it holds: the sub-format of its GUID.
    SetInfo("lb_wav_Format_tag", h.formatTag == wave::kFormatExtensible
                                     ? QStringLiteral("EXTENSIBLE (%1)").arg(tagText(format.subformatTag))
                                     : tagText(h.formatTag));
}

void TMain_Window::ShowMp3Info(const QString& path) {
    const audio::Mp3Info info = audio::ReadMp3Info(path.toStdString());
    Tabs_Infos->setCurrentIndex(kSourceMp3);
    SetInfo("lb_Mp3_Filename", QFileInfo(path).fileName());
    SetInfo("lb_Mp3_size", SizeText(path));
    // The reader reports a channel count, so the count picks the mode's text.
    SetInfo("lb_Mp3_Channels", ChannelsText(info.channels, Unknown()));
    QString rate = QString::number(info.bit_rate);
    if (rate.size() >= 3) rate.chop(3);
    SetInfo("Lb_mp3_Bitrate", rate + QStringLiteral(" kB/s"));
    SetInfo("Lb_mp3_SampleRate", QString::number(info.sample_rate) + QStringLiteral("Hz"));
    SetInfo("Lb_mp3_BitsPerSample", QString::number(info.bits_per_sample) + QStringLiteral("bits"));
    SetInfo("Lb_mp3_TotalTime", MinutesSeconds(info.total_time));
    SetInfo("lb_mp3_copyright", info.copyright ? QStringLiteral("Yes") : QStringLiteral("No"));
    SetInfo("lb_mp3_vbr", info.vbr ? QStringLiteral("Yes") : QStringLiteral("No"));
}

void TMain_Window::ShowVoqInfo(const QString& path) {
    SetInfo("lb_VOQ_Filename", QFileInfo(path).fileName());
    Tabs_Infos->setCurrentIndex(kSourceVoq);
    HeaderBlock b;
    try {
        b = ReadHeaderBlock(path);
    } catch (const FileError& error) {
        ShowMessage(QString::fromLocal8Bit(error.what()));
        return;
    }
    SetInfo("lb_VOQ_Size", SizeText(path));
    const int channels = b[voq::kOffChannels];
    SetInfo("lb_VOQ_Channels", ChannelsText(channels, Unknown(QString::number(channels))));
    SetInfo("lb_VOQ_SampleBitdepth", QString::number(b[voq::kOffBitsPerSample]));
    SetInfo("lb_VOQ_SampleRate",
            QString::number(ReadBe32Signed(b, voq::kOffSampleRate)) + QStringLiteral("Hz"));
    SetInfo("lb_VOQ_TotalSamples", QString::number(ReadBe32Signed(b, voq::kOffTotalSamples)));
    switch (b[voq::kOffVersion]) {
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
        SetInfo("lb_VOQ_Version", Unknown(QString::number(b[voq::kOffVersion])));
        break;
    }
    // In version 4 the bytes at 24 hold the initial history, which is not zero for almost
    // every stream: there a loop is the loop block, known by its signature offset and its
    // loop count, both inside the header read here.
    const bool loop =
        b[voq::kOffVersion] == voq::kVersion4
            ? bytes::ReadBe16(b.data() + voq::kOffSignatureOffset) >= voq::kV4LoopMinSignatureOffset &&
                  bytes::ReadBe16(b.data() + voq::kV4LoopBase + voq::kLoopOffCount) != 0
            : ReadBe32Signed(b, kVoqLoopFlagOffset) != 0;
    SetInfo("lb_VOQ_loop", loop ? QStringLiteral("YES") : QStringLiteral("NO"));

    const std::int32_t rate = ReadBe32Signed(b, voq::kOffSampleRate);
    const std::int32_t total = ReadBe32Signed(b, voq::kOffTotalSamples);
    SetInfo("lb_VOQ_totaltime", total >= 0 && rate > 0 ? LengthText(static_cast<std::uint64_t>(total),
                                                                    static_cast<std::uint32_t>(rate))
                                                       : QStringLiteral("-"));
    VoqSummary summary;
    try {
        summary = ReadVoqSummary(path);
    } catch (const FileError&) {
        summary = VoqSummary{}; // no header beyond the fixed fields: nothing more to show
    }
    SetInfo("lb_VOQ_LoopStart", summary.loop ? PlaceText(summary.loopStart, rate) : QStringLiteral("-"));
    SetInfo("lb_VOQ_LoopEnd", summary.loop ? PlaceText(summary.loopEnd, rate) : QStringLiteral("-"));
    SetInfo("lb_VOQ_Scrambled", YesNo(summary.scrambled));
}

void TMain_Window::ShowJovInfo(const QString& path) {
    SetInfo("Lb_JOV_Filename", QFileInfo(path).fileName());
    Tabs_Infos->setCurrentIndex(kSourceJov);
    SetInfo("lb_JOV_Size", SizeText(path));
    JovSummary summary;
    try {
        summary = ReadJovSummary(path);
    } catch (const FileError&) {
        for (const char* name : {"lb_JOV_Tracks", "lb_JOV_Phrases", "Lb_JOV_TotalTime", "lb_JOV_TrackFormats",
                                 "lb_JOV_Scrambled"})
            SetInfo(name, QStringLiteral("-")); // no container header: only the size is known
        return;
    }
    SetInfo("lb_JOV_Tracks", QString::number(summary.tracks));
    SetInfo("lb_JOV_Phrases", QString::number(summary.phrases));
    SetInfo("Lb_JOV_TotalTime", LengthText(summary.firstTrackSamples, summary.firstTrackRate));
    SetInfo("lb_JOV_TrackFormats", TrackFormatsText(summary));
    SetInfo("lb_JOV_Scrambled", YesNo(summary.scrambled));
}

} // namespace sondrel
