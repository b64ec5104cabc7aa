/*
 * Builds and runs a three-page converter window: files are picked on the first page, settings on
 * the second, and the third shows the log and progress. btn_nextClick looks up the route for the
 * chosen source and target and switches off the settings it does not read; btn_convertClick then
 * checks the destination, copies the controls into a JobSettings with Snapshot and hands that to a
 * ThreadedJob. The job reports back through the methods from LogLine to MustTerminateTool, and
 * JobFinished ends the run. jobRunning_, cancel_, closeRequested_ and destination_ tie the
 * handlers together: while a job runs, Cancel and closing the window only ask it to stop. The
 * pages must be built in the order 0, 1, 2, as their position in Main_Tab is the number that
 * ShowPage takes.
 */
#include "MainForm.h"

#include "About.h"
#include "Dialogs.h"
#include "Funktionen.h"
#include "LoopShaping.h"
#include "OutputPlan.h"
#include "PlayerPanel.h"
#include "ThreadedJob.h"
#include "ToolFolder.h"
#include "Waveform.h"

#include "playback/loop_audition.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <array>
#include <chrono>

namespace sondrel {

namespace {

// The three tips are shared by the VOQ and the JOV page, so a change of wording here reaches both.
constexpr char kHighQualityTip[] =
    "Searches every block for less noise: the same format, several times slower to convert.";
constexpr char kBestQualityTip[] =
    "High quality searching wider, with the auto cutoff: the least noise the format gives, slower still.";
constexpr char kAutoCutoffTip[] =
    "Chooses each stream's predictor cutoff from trial encodings: often much less noise (drums), a "
    "little slower to convert.";

// The items go in before the selection, since an index cannot be chosen in an empty list. The
// builders connect their handlers after this has returned, so the first selection starts none of
// them. `name` becomes the object name, as in the other makers below.
QComboBox* FixedList(QWidget* parent, const char* name, const QStringList& items, int selected) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QLatin1StringView(name));
    combo->addItems(items);
    combo->setCurrentIndex(selected);
    return combo;
}

// A list of the second step, with the table's items and default.
QComboBox* SettingList(QWidget* parent, const char* name, const ListSetting& list) {
    return FixedList(parent, name, ItemTexts(list), list.defaultIndex);
}

// "Fit loop:" of the VOQ and JOV pages, each way of fitting explained.
QComboBox* LoopFitList(QWidget* parent, const char* name) {
    QComboBox* combo = SettingList(parent, name, kLoopFitList);
    // The constant serves as the row of the list, so the items of kLoopFitList must stay in the
    // order of the kLoopFit constants; a new item put before these would move the tips to the
    // wrong rows.
    combo->setItemData(kLoopFitZero,
                       QStringLiteral("Moves the loop's start and end (20 ms at most) to zero crossings."),
                       Qt::ToolTipRole);
    combo->setItemData(
        kLoopFitMatch,
        QStringLiteral("Moves the loop's start and end (20 ms at most) to where the waveforms join best."),
        Qt::ToolTipRole);
    return combo;
}

// The number of Hz beside the cutoff list, for its last item.
QSpinBox* CutoffField(QWidget* parent, const char* name) {
    // Starts switched off with the standard cutoff as its number. BuildPage1 connects it to its
    // list, which switches it on for kCutoffNumber, and btn_nextClick works the same state out
    // again for the route.
    auto* box = new QSpinBox(parent);
    box->setObjectName(QLatin1StringView(name));
    box->setRange(0, kMostCutoffHz);
    box->setValue(kStandardCutoffHz);
    box->setSuffix(QStringLiteral(" Hz"));
    box->setEnabled(false);
    return box;
}

// A list with its number field beside it, in one cell of a page's grid.
QHBoxLayout* Beside(QComboBox* list, QSpinBox* number) {
    // The row has no parent here; it gets its owner when the page's grid takes it with addLayout.
    // The two widgets already belong to the page, so only their placing is decided here.
    auto* row = new QHBoxLayout;
    row->addWidget(list, 1);
    row->addWidget(number);
    return row;
}

// What the encoders are told of the cutoff: nothing for the standard one, as before.
QString CutoffChoice(const QComboBox* list, const QSpinBox* hz) {
    // Three outcomes: "auto", the field's number as plain digits without its " Hz" (12000 gives
    // "12000"), or an empty string for whatever else is selected. Snapshot treats the empty string
    // specially when the quality is "Best".
    switch (list->currentIndex()) {
    case kCutoffAuto:
        return QStringLiteral("auto");
    case kCutoffNumber:
        return QString::number(hz->value());
    default:
        return {};
    }
}

// The texts keep the order of kSources, because the index of combo_From is used directly as an
// index into that table by Combo_FromChange and is compared with SourceOfExtension.
QStringList SourceTexts() {
    QStringList texts;
    for (const SourceInfo& source : kSources)
        texts.append(QLatin1StringView(source.text));
    return texts;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1StringView(name));
    return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1StringView(name));
    return button;
}

// A key field: what is typed is shown as dots, and never offered to other programs.
QLineEdit* MakeKeyEdit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1StringView(name));
    edit->setEchoMode(QLineEdit::Password);
    // The field itself keeps the key within kKeyMaxLength; Snapshot passes the text on without
    // testing its length again.
    edit->setMaxLength(kKeyMaxLength);
    // Empty means no key: the stream is written, or read, unscrambled.
    edit->setPlaceholderText(QStringLiteral("no key (not scrambled)"));
    return edit;
}

QCheckBox* MakeCheck(QWidget* parent, const char* name, const QString& text) {
    auto* check = new QCheckBox(text, parent);
    check->setObjectName(QLatin1StringView(name));
    return check;
}

// A page's index in its stack is the order of these calls. Main_Tab is addressed with plain
// numbers and Tabs_Infos with the kInfoPage constants, so a page added in between shifts those
// that follow.
QWidget* MakePage(QStackedWidget* stack, const char* name) {
    auto* page = new QWidget(stack);
    page->setObjectName(QLatin1StringView(name));
    stack->addWidget(page);
    return page;
}

// Milliseconds of the monotonic clock, comparable across threads.
std::int64_t MonotonicMs() {
    // The clock's starting point is unspecified, so a single value says nothing; use the
    // difference of two, as MustTerminateTool does.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// An empty programFolder stands for the folder of the running program. tempFolder_ is made from
// the member tempBase_, not from the parameter, which has been moved from by then; this needs
// tempBase_ to be declared before tempFolder_ in the class. With CustomizeWindowHint the window
// gets just the title bar parts listed here.
TMain_Window::TMain_Window(QString programFolder, QString tempBase, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                          Qt::WindowCloseButtonHint),
      programFolder_(WithTrailingBackslash(programFolder.isEmpty() ? QCoreApplication::applicationDirPath()
                                                                   : programFolder)),
      tempBase_(std::move(tempBase)), tempFolder_(tempBase_), commandBox_(new CommandBox(this)) {
    setObjectName(QStringLiteral("Main_Window"));
    QFont base = font();
    base.setPointSize(kFontPointSize);
    setFont(base);
    // The designed size is where the window starts and the least it gets; the lists, the
    // panel and the log take what it grows by.
    setMinimumSize(kWindowWidth, kWindowHeight);
    resize(kWindowWidth, kWindowHeight);

    // The stack is the sole item of a layout without margins, so the pages fill the window and set
    // their own margins.
    Main_Tab = new QStackedWidget(this);
    Main_Tab->setObjectName(QStringLiteral("Main_Tab"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Main_Tab);
    // Page 0 hands out callbacks that read controls of page 1, and its handlers use OpenDialog,
    // made further down. That works because none of them runs until the constructor is through.
    BuildPage0();
    BuildPage1();
    BuildPage2();

    // One dialog serves the whole life of the window. Its filter starts with the MP3 one, to match
    // the first choice of combo_From, and Combo_FromChange replaces it from then on.
    OpenDialog = new QFileDialog(this);
    OpenDialog->setObjectName(QStringLiteral("OpenDialog"));
    OpenDialog->setFileMode(QFileDialog::ExistingFiles);
    OpenDialog->setDefaultSuffix(QStringLiteral("mp3"));
    OpenDialog->setOption(QFileDialog::ReadOnly, false);
    OpenDialog->setNameFilter(QLatin1StringView(kSources[kSourceMp3].filter));

    Form_About = new TForm_About(programFolder_, this);

    SetCaption(1);
    Main_Tab->setCurrentIndex(0);
    // Folders of converters that no longer run; never a running one's.
    TempFolder::RemoveStale(tempBase_);

    // There may be no primary screen, and the window then stays where the system puts it.
    // Otherwise its centre is laid on that of the free screen area: with a centre at (960, 520)
    // and a window of 600 by 400, whose own centre is (299, 199), the corner goes to (661, 321).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// The job goes first: it works in the temporary folder and calls back into this window, so the
// folder may be removed only after the job has ended.
TMain_Window::~TMain_Window() {
    job_.reset(); // a job that still runs is given up and waited for
    Cleanup();
}

QString TMain_Window::Title() const {
    return QStringLiteral("Sondrel ") + QLatin1StringView(kVersion);
}

// Builds the file page: the source and target lists, the file list with its hint, and the panel
// describing the selected file. Widgets are made first, then laid out, then connected, so that
// setting their first values does not set off Combo_FromChange or Combo_ToChange.
void TMain_Window::BuildPage0() {
    QWidget* page = MakePage(Main_Tab, "Tab_Sondrel_Converter_1");
    Lb_from = MakeLabel(page, "Lb_from", QStringLiteral("From"));
    combo_From = FixedList(page, "combo_From", SourceTexts(), kSourceMp3);
    Lb_to = MakeLabel(page, "Lb_to", QStringLiteral("to"));
    Combo_To = FixedList(page, "Combo_To", TargetTexts(kSourceMp3), 1);
    LB_Files = MakeLabel(page, "LB_Files", QStringLiteral("Files:"));

    FileList = new QListWidget(page);
    FileList->setObjectName(QStringLiteral("FileList"));
    FileList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A long name is cut in its middle, where two files of one folder differ least; the
    // whole name is the item's tooltip.
    FileList->setTextElideMode(Qt::ElideMiddle);
    FileList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FileList->setAcceptDrops(true);
    FileList->viewport()->setAcceptDrops(true);
    // Drops arrive at the list's viewport, not at the list itself, so the filter has to sit there
    // for eventFilter to see them.
    FileList->viewport()->installEventFilter(this);

    // The hint lies over the middle of the list and takes drops as the list does.
    Panel_DragDrop = new QLabel(QLatin1StringView(kSources[kSourceMp3].hint), FileList);
    Panel_DragDrop->setObjectName(QStringLiteral("Panel_DragDrop"));
    Panel_DragDrop->setAlignment(Qt::AlignCenter);
    Panel_DragDrop->setAutoFillBackground(true);
    // The hint fills its own background with the list's base colour, which makes it look like grey
    // text written on the empty list.
    QPalette hint = Panel_DragDrop->palette();
    hint.setColor(QPalette::Window, FileList->palette().color(QPalette::Base));
    hint.setColor(QPalette::WindowText, QColor(0xc0, 0xc0, 0xc0));
    Panel_DragDrop->setPalette(hint);
    Panel_DragDrop->setAcceptDrops(true);
    Panel_DragDrop->installEventFilter(this);
    // Installed after the hint has been made, since the Resize branch of eventFilter sets the
    // hint's geometry without testing that it exists.
    FileList->installEventFilter(this); // keeps the hint centred when the list is laid out

    btn_add = MakeButton(page, "btn_add", QStringLiteral("Add"));
    btn_remove = MakeButton(page, "btn_remove", QStringLiteral("Remove"));

    GroupBox_Informations = new QGroupBox(page);
    GroupBox_Informations->setObjectName(QStringLiteral("GroupBox_Informations"));
    Tabs_Infos = new QStackedWidget(GroupBox_Informations);
    Tabs_Infos->setObjectName(QStringLiteral("Tabs_Infos"));
    for (const char* name : {"Tab_WAV_Infos", "Tab_MP3_Infos", "Tab_VOQ_Infos", "Tab_JOV_Infos"})
        MakePage(Tabs_Infos, name);
    // Added after the four pages with values, which gives it its index; kInfoPageNone must be that
    // index.
    QWidget* none = MakePage(Tabs_Infos, "Tab_Dummy_Infos");
    auto* noneText = MakeLabel(none, "Lb_no_information", QStringLiteral("No information available"));
    noneText->setAlignment(Qt::AlignCenter);
    noneText->setWordWrap(true);
    (new QVBoxLayout(none))->addWidget(noneText);
    BuildInfoPages();
    Tabs_Infos->setCurrentIndex(kInfoPageNone);
    auto* infoLayout = new QVBoxLayout(GroupBox_Informations);
    infoLayout->setContentsMargins(4, 4, 4, 4);
    infoLayout->addWidget(Tabs_Infos);
    // Below the values, the picture of the selected file; it takes what the panel grows by.
    Waveform = new WaveformStrip(GroupBox_Informations);
    infoLayout->addWidget(Waveform, 1);
    // A scrambled source plays with the key typed for it on the WAV page.
    Player = new PlayerPanel(
        Waveform, [this] { return Edit_2wav_Key->text(); }, GroupBox_Informations);
    // A loop plays as the VOQ page's "Fit loop:" would write it.
    Player->SetLoopShape([this] { return AuditionShape(Snapshot()); });
    // Both callbacks given to the player read controls that BuildPage1 has yet to make, such as
    // Edit_2wav_Key. They are therefore functions called when needed, not values taken now, and
    // they also pick up what the user changes later.
    infoLayout->addWidget(Player);
    // The one place where the picture and the player are emptied. Code that leaves a file, such as
    // btn_removeClick or Combo_FromChange, just switches to the "no information" page. The signal
    // comes only with a change of page, so switching to it twice does nothing more.
    connect(Tabs_Infos, &QStackedWidget::currentChanged, this, [this](int shown) {
        if (shown != kInfoPageNone) return;
        Waveform->ShowFile({});
        Player->SetFile({});
    });

    btn_about = MakeButton(page, "btn_about", QStringLiteral("?"));
    btn_about->setFixedWidth(24);
    btn_next = MakeButton(page, "btn_next", QStringLiteral("Next ->"));
    // Stays off while the list is empty: the methods that add files switch it on, and those that
    // empty the list switch it off again.
    btn_next->setEnabled(false);

    auto* kinds = new QHBoxLayout;
    kinds->addWidget(Lb_from);
    kinds->addWidget(combo_From, 1);
    kinds->addSpacing(6);
    kinds->addWidget(Lb_to);
    kinds->addWidget(Combo_To, 1);
    auto* listButtons = new QHBoxLayout;
    listButtons->addWidget(btn_add);
    listButtons->addWidget(btn_remove);
    listButtons->addStretch(1);
    auto* left = new QVBoxLayout;
    left->addLayout(kinds);
    left->addWidget(LB_Files);
    left->addWidget(FileList, 1);
    left->addLayout(listButtons);
    auto* top = new QHBoxLayout;
    top->addLayout(left, 3);
    top->addWidget(GroupBox_Informations, 2);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(btn_about);
    bottom->addStretch(1);
    bottom->addWidget(btn_next);
    auto* grid = new QVBoxLayout(page);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->addLayout(top, 1);
    grid->addLayout(bottom);

    connect(combo_From, &QComboBox::currentIndexChanged, this, &TMain_Window::Combo_FromChange);
    connect(Combo_To, &QComboBox::currentIndexChanged, this, &TMain_Window::Combo_ToChange);
    connect(btn_add, &QPushButton::clicked, this, &TMain_Window::btn_addClick);
    connect(btn_remove, &QPushButton::clicked, this, &TMain_Window::btn_removeClick);
    connect(btn_about, &QPushButton::clicked, this, &TMain_Window::btn_aboutClick);
    connect(btn_next, &QPushButton::clicked, this, &TMain_Window::btn_nextClick);
    // The click handler may remove items, which it must not do inside the list's own signal.
    connect(FileList, &QListWidget::itemSelectionChanged, this, [this] {
        // Folds several selection changes into one call. If three arrive before the event loop
        // runs again, the first sets the flag and starts the timer, the other two return here, and
        // FileListClick runs once with the final selection. The flag is cleared before the call,
        // so a change made by FileListClick itself is scheduled anew.
        if (fileListClickPending_) return;
        fileListClickPending_ = true;
        QTimer::singleShot(0, this, [this] {
            fileListClickPending_ = false;
            FileListClick();
        });
    });
}

// Builds the settings page: one sub-page for each of the targets VOQ, WAV and JOV, the destination
// folder and the presets. The rules for which field is on exist twice, here as reactions to the
// user's choices and in btn_nextClick for a change of route. A new dependent field needs both.
void TMain_Window::BuildPage1() {
    QWidget* page = MakePage(Main_Tab, "Tab_Voq_Converter_2");
    GroupBox9 = new QGroupBox(QStringLiteral("Settings"), page);
    GroupBox9->setObjectName(QStringLiteral("GroupBox9"));
    Tab_convert_settings = new QStackedWidget(GroupBox9);
    Tab_convert_settings->setObjectName(QStringLiteral("Tab_convert_settings"));

    Tab_2voq = MakePage(Tab_convert_settings, "Tab_2voq");
    combo_set_2voq_Loop = SettingList(Tab_2voq, "combo_set_2voq_Loop", kVoqLoopList);
    combo_set_2voq_Loop->setItemData(
        kLoopWhole, QStringLiteral("Save VOQ-file with complete loop from start to end."), Qt::ToolTipRole);
    combo_set_2voq_Loop->setItemData(
        kLoopSource,
        QStringLiteral("The loop the source file carries (sampler or sustain loop); "
                       "none when it has none."),
        Qt::ToolTipRole);
    Edit_2voq_Key = MakeKeyEdit(Tab_2voq, "Edit_2voq_Key");
    Check_cmd_Voq =
        MakeCheck(Tab_2voq, "Check_cmd_Voq", QStringLiteral("Show command box while converting to VOQ"));
    combo_set_wav2voq_channel = SettingList(Tab_2voq, "combo_set_wav2voq_channel", kVoqChannelList);
    combo_set_2voq_Sample = SettingList(Tab_2voq, "combo_set_2voq_Sample", kSampleList);
    // A VOQ target cannot take a track's phrases joined.
    combo_2voq_streams = FixedList(Tab_2voq, "combo_2voq_streams",
                                   ItemTexts(kStreamsList).mid(0, kStreamsTracks), kStreamsList.defaultIndex);
    combo_set_2voq_Quality = SettingList(Tab_2voq, "combo_set_2voq_Quality", kQualityList);
    combo_set_2voq_Quality->setItemData(kQualityHigh, QString::fromLatin1(kHighQualityTip), Qt::ToolTipRole);
    combo_set_2voq_Quality->setItemData(kQualityBest, QString::fromLatin1(kBestQualityTip), Qt::ToolTipRole);
    combo_set_2voq_cutoff = SettingList(Tab_2voq, "combo_set_2voq_cutoff", kCutoffList);
    combo_set_2voq_cutoff->setItemData(kCutoffAuto, QString::fromLatin1(kAutoCutoffTip), Qt::ToolTipRole);
    spin_set_2voq_cutoff = CutoffField(Tab_2voq, "spin_set_2voq_cutoff");
    combo_set_2voq_loopfit = LoopFitList(Tab_2voq, "combo_set_2voq_loopfit");
    {
        auto* grid = new QGridLayout(Tab_2voq);
        grid->addWidget(MakeLabel(Tab_2voq, "Lb_voq_loop", QStringLiteral("Loop:")), 0, 0);
        grid->addWidget(combo_set_2voq_Loop, 0, 1);
        grid->addWidget(MakeLabel(Tab_2voq, "Lb_voq_key", QStringLiteral("Key:")), 0, 2);
        grid->addWidget(Edit_2voq_Key, 0, 3);
        grid->addWidget(Check_cmd_Voq, 1, 0, 1, 4);
        grid->addWidget(MakeLabel(Tab_2voq, "Lb_voq_channel", QStringLiteral("Channel:")), 2, 0);
        grid->addWidget(combo_set_wav2voq_channel, 2, 1);
        grid->addWidget(MakeLabel(Tab_2voq, "Lb_voq_sample", QStringLiteral("Sample:")), 2, 2);
        grid->addWidget(combo_set_2voq_Sample, 2, 3);
        grid->addWidget(MakeLabel(Tab_2voq, "Lb_voq_streams", QStringLiteral("Streams:")), 3, 0);
        grid->addWidget(combo_2voq_streams, 3, 1);
        grid->addWidget(MakeLabel(Tab_2voq, "Lb_voq_quality", QStringLiteral("Quality:")), 3, 2);
        grid->addWidget(combo_set_2voq_Quality, 3, 3);
        grid->addWidget(MakeLabel(Tab_2voq, "Lb_voq_cutoff", QStringLiteral("Cutoff:")), 4, 0);
        grid->addLayout(Beside(combo_set_2voq_cutoff, spin_set_2voq_cutoff), 4, 1);
        grid->addWidget(MakeLabel(Tab_2voq, "Lb_voq_loopfit", QStringLiteral("Fit loop:")), 4, 2);
        grid->addWidget(combo_set_2voq_loopfit, 4, 3);
        grid->setColumnStretch(1, 1);
        grid->setColumnStretch(3, 1);
        // The empty last row takes the spare height, which keeps the rows of settings together at
        // the top. The other two pages do the same.
        grid->setRowStretch(5, 1);
    }

    Tab_2wav = MakePage(Tab_convert_settings, "Tab_2wav");
    TAB_2Wav_Bit_resolution = SettingList(Tab_2wav, "TAB_2Wav_Bit_resolution", kWavBitList);
    TAB_2Wav_Channel = SettingList(Tab_2wav, "TAB_2Wav_Channel", kWavChannelList);
    Tab_2Wav_Sample_rate = SettingList(Tab_2wav, "Tab_2Wav_Sample_rate", kWavRateList);
    // A stream's loop played out: off (the loop kept as the WAVE's sampler loop), or N passes.
    spin_set_2wav_Loops = new QSpinBox(Tab_2wav);
    spin_set_2wav_Loops->setObjectName(QStringLiteral("spin_set_2wav_Loops"));
    // Zero is the lowest value, and a spin box shows its special text for the lowest value: 0
    // reads "Off", without the suffix, while 2 reads "2 times". Snapshot passes the 0 on as no
    // passes.
    spin_set_2wav_Loops->setRange(0, kMostLoopPasses);
    spin_set_2wav_Loops->setSpecialValueText(QStringLiteral("Off"));
    spin_set_2wav_Loops->setSuffix(QStringLiteral(" times"));
    spin_set_2wav_Fade = new QDoubleSpinBox(Tab_2wav);
    spin_set_2wav_Fade->setObjectName(QStringLiteral("spin_set_2wav_Fade"));
    spin_set_2wav_Fade->setRange(0, kLongestFadeSeconds);
    spin_set_2wav_Fade->setDecimals(1);
    spin_set_2wav_Fade->setSuffix(QStringLiteral(" s"));
    spin_set_2wav_Fade->setEnabled(false);
    // A fade-out makes sense only where the loop is played out, so its field follows the number of
    // passes. Switching spin_set_2wav_Loops itself on or off sends no valueChanged, which is why
    // btn_nextClick repeats this rule.
    connect(spin_set_2wav_Loops, &QSpinBox::valueChanged, this, [this](int passes) {
        spin_set_2wav_Fade->setEnabled(passes > 0 && spin_set_2wav_Loops->isEnabled());
    });
    Edit_2wav_Key = MakeKeyEdit(Tab_2wav, "Edit_2wav_Key");
    combo_2wav_streams = SettingList(Tab_2wav, "combo_2wav_streams", kStreamsList);
    {
        auto* grid = new QGridLayout(Tab_2wav);
        grid->addWidget(MakeLabel(Tab_2wav, "Lb_wav_bits", QStringLiteral("Bit resolution:")), 0, 0);
        grid->addWidget(TAB_2Wav_Bit_resolution, 0, 1);
        grid->addWidget(MakeLabel(Tab_2wav, "Lb_wav_channel", QStringLiteral("Channel:")), 1, 0);
        grid->addWidget(TAB_2Wav_Channel, 1, 1);
        grid->addWidget(MakeLabel(Tab_2wav, "Lb_wav_rate", QStringLiteral("Sample rate:")), 2, 0);
        grid->addWidget(Tab_2Wav_Sample_rate, 2, 1);
        grid->addWidget(MakeLabel(Tab_2wav, "Lb_wav_loops", QStringLiteral("Play loop:")), 0, 2);
        grid->addWidget(spin_set_2wav_Loops, 0, 3);
        grid->addWidget(MakeLabel(Tab_2wav, "Lb_wav_fade", QStringLiteral("Fade-out:")), 1, 2);
        grid->addWidget(spin_set_2wav_Fade, 1, 3);
        grid->addWidget(MakeLabel(Tab_2wav, "Lb_wav_key", QStringLiteral("Key:")), 2, 2);
        grid->addWidget(Edit_2wav_Key, 2, 3);
        grid->addWidget(MakeLabel(Tab_2wav, "Lb_wav_streams", QStringLiteral("Streams:")), 3, 0);
        grid->addWidget(combo_2wav_streams, 3, 1);
        grid->setColumnStretch(1, 1);
        grid->setColumnStretch(3, 1);
        grid->setRowStretch(4, 1);
    }

    Tab_2jov = MakePage(Tab_convert_settings, "Tab_2jov");
    Check_cmd_jov =
        MakeCheck(Tab_2jov, "Check_cmd_jov", QStringLiteral("Show command box while converting to JOV"));
    combo_set_2jov_Sample = SettingList(Tab_2jov, "combo_set_2jov_Sample", kSampleList);
    cb_set_2jov_fileext = SettingList(Tab_2jov, "cb_set_2jov_fileext", kJovExtList);
    Edit_2jov_Key = MakeKeyEdit(Tab_2jov, "Edit_2jov_Key");
    combo_set_2jov_Quality = SettingList(Tab_2jov, "combo_set_2jov_Quality", kQualityList);
    combo_set_2jov_Quality->setItemData(kQualityHigh, QString::fromLatin1(kHighQualityTip), Qt::ToolTipRole);
    combo_set_2jov_Quality->setItemData(kQualityBest, QString::fromLatin1(kBestQualityTip), Qt::ToolTipRole);
    combo_set_2jov_cutoff = SettingList(Tab_2jov, "combo_set_2jov_cutoff", kCutoffList);
    combo_set_2jov_cutoff->setItemData(kCutoffAuto, QString::fromLatin1(kAutoCutoffTip), Qt::ToolTipRole);
    spin_set_2jov_cutoff = CutoffField(Tab_2jov, "spin_set_2jov_cutoff");
    // An MP3's channels: a mono MP3 need not become a two-channel container.
    combo_set_2jov_channels = SettingList(Tab_2jov, "combo_set_2jov_channels", kWavChannelList);
    // Each number field is on only while its list is on and stands at the item for a number. The
    // pointers are copied into the handler, as the loop's pairs are gone when it runs. A list that
    // is switched on or off sends no index change, so btn_nextClick sets the same state again.
    for (auto [list, hz] : {std::pair{combo_set_2voq_cutoff, spin_set_2voq_cutoff},
                            std::pair{combo_set_2jov_cutoff, spin_set_2jov_cutoff}})
        connect(list, &QComboBox::currentIndexChanged, this,
                [list, hz](int index) { hz->setEnabled(index == kCutoffNumber && list->isEnabled()); });
    combo_set_2jov_loopfit = LoopFitList(Tab_2jov, "combo_set_2jov_loopfit");
    // "Best" comes with the auto cutoff; the list shows it, and another cutoff can be chosen after.
    for (auto [quality, cutoff] : {std::pair{combo_set_2voq_Quality, combo_set_2voq_cutoff},
                                   std::pair{combo_set_2jov_Quality, combo_set_2jov_cutoff}})
        connect(quality, &QComboBox::activated, this, [cutoff](int index) {
            // The activated signal comes from a choice made by the user, not from setCurrentIndex
            // in code. Quality set from elsewhere in the program therefore leaves the cutoff as it
            // is.
            if (index == kQualityBest) cutoff->setCurrentIndex(kCutoffAuto);
        });
    combo_set_2jov_phrases = SettingList(Tab_2jov, "combo_set_2jov_phrases", kPhrasesList);
    spin_set_2jov_seconds = new QSpinBox(Tab_2jov);
    spin_set_2jov_seconds->setObjectName(QStringLiteral("spin_set_2jov_seconds"));
    spin_set_2jov_seconds->setRange(1, kMostPhraseSeconds);
    spin_set_2jov_seconds->setValue(kDefaultPhraseSeconds);
    spin_set_2jov_seconds->setSuffix(QStringLiteral(" s"));
    spin_set_2jov_seconds->setEnabled(false);
    // The seconds count only for kPhrasesSeconds. As with the cutoff, the test of isEnabled keeps
    // the field off on a route that does not read the phrases at all.
    connect(combo_set_2jov_phrases, &QComboBox::currentIndexChanged, this, [this](int index) {
        spin_set_2jov_seconds->setEnabled(index == kPhrasesSeconds && combo_set_2jov_phrases->isEnabled());
    });
    check_2jov_combine =
        MakeCheck(Tab_2jov, "check_2jov_combine", QStringLiteral("One container, one track per file"));
    check_2jov_combine->setToolTip(QStringLiteral(
        "Every file of the list becomes a track of one container, in the list's order, cut into "
        "the phrases of the first file."));
    Edit_2jov_combine = new QLineEdit(Tab_2jov);
    Edit_2jov_combine->setObjectName(QStringLiteral("Edit_2jov_combine"));
    Edit_2jov_combine->setToolTip(QStringLiteral("The container's name; empty: the first file's"));
    Edit_2jov_combine->setEnabled(false);
    // The loop tools shape one file's loop: in a combined container each source keeps its own.
    connect(check_2jov_combine, &QCheckBox::toggled, this, [this](bool on) {
        // The name and the loop tools exclude each other: ticking the box switches the name on and
        // "Fit loop:" off, and clearing it turns both round. With the box itself switched off,
        // neither is on.
        Edit_2jov_combine->setEnabled(on && check_2jov_combine->isEnabled());
        combo_set_2jov_loopfit->setEnabled(!on && check_2jov_combine->isEnabled());
    });
    {
        auto* grid = new QGridLayout(Tab_2jov);
        grid->addWidget(Check_cmd_jov, 0, 0, 1, 2);
        grid->addWidget(MakeLabel(Tab_2jov, "Lb_jov_loopfit", QStringLiteral("Fit loop:")), 0, 2);
        grid->addWidget(combo_set_2jov_loopfit, 0, 3);
        grid->addWidget(MakeLabel(Tab_2jov, "Lb_jov_sample", QStringLiteral("Sample:")), 1, 0);
        grid->addWidget(combo_set_2jov_Sample, 1, 1);
        grid->addWidget(MakeLabel(Tab_2jov, "Lb_jov_ext", QStringLiteral("File extension:")), 1, 2);
        grid->addWidget(cb_set_2jov_fileext, 1, 3);
        grid->addWidget(MakeLabel(Tab_2jov, "Lb_jov_phrases", QStringLiteral("Phrases:")), 2, 0);
        grid->addWidget(combo_set_2jov_phrases, 2, 1);
        grid->addWidget(spin_set_2jov_seconds, 2, 2, 1, 2, Qt::AlignLeft);
        grid->addWidget(MakeLabel(Tab_2jov, "Lb_jov_key", QStringLiteral("Key:")), 3, 0);
        grid->addWidget(Edit_2jov_Key, 3, 1);
        grid->addWidget(MakeLabel(Tab_2jov, "Lb_jov_quality", QStringLiteral("Quality:")), 3, 2);
        grid->addWidget(combo_set_2jov_Quality, 3, 3);
        grid->addWidget(MakeLabel(Tab_2jov, "Lb_jov_cutoff", QStringLiteral("Cutoff:")), 4, 0);
        grid->addLayout(Beside(combo_set_2jov_cutoff, spin_set_2jov_cutoff), 4, 1);
        grid->addWidget(MakeLabel(Tab_2jov, "Lb_jov_channels", QStringLiteral("Channels:")), 4, 2);
        grid->addWidget(combo_set_2jov_channels, 4, 3);
        // A row more than the other pages hold: the page's own margins above and below go.
        const QMargins margins = grid->contentsMargins();
        grid->setContentsMargins(margins.left(), 0, margins.right(), 0);
        grid->addWidget(check_2jov_combine, 5, 0, 1, 2);
        grid->addWidget(MakeLabel(Tab_2jov, "Lb_jov_combine", QStringLiteral("Name:")), 5, 2);
        grid->addWidget(Edit_2jov_combine, 5, 3);
        grid->setColumnStretch(1, 1);
        grid->setColumnStretch(3, 1);
        grid->setRowStretch(6, 1);
    }
    // Combo_ToChange has not run yet, so the first sub-page is chosen here; after that it follows
    // Combo_To.
    Tab_convert_settings->setCurrentWidget(Tab_2voq);
    (new QVBoxLayout(GroupBox9))->addWidget(Tab_convert_settings);

    GroupBox8 = new QGroupBox(QStringLiteral("Destination Folder"), page);
    GroupBox8->setObjectName(QStringLiteral("GroupBox8"));
    check_use_source = MakeCheck(GroupBox8, "check_use_source", QStringLiteral("Use source directory"));
    Edit_dest_folder = new QLineEdit(GroupBox8);
    Edit_dest_folder->setObjectName(QStringLiteral("Edit_dest_folder"));
    btn_dest_folder = MakeButton(GroupBox8, "btn_dest_folder", QStringLiteral("..."));
    btn_dest_folder->setFixedWidth(32);
    {
        auto* grid = new QGridLayout(GroupBox8);
        grid->addWidget(check_use_source, 0, 0, 1, 2);
        grid->addWidget(Edit_dest_folder, 1, 0);
        grid->addWidget(btn_dest_folder, 1, 1);
    }

    btn_Back = MakeButton(page, "btn_Back", QStringLiteral("<-Back"));
    Label_state = MakeLabel(page, "Label_state", QString());
    Label_state->setAlignment(Qt::AlignCenter);
    // Ignoring the text's width lets the label be squeezed, so a long route name does not push the
    // buttons beside it or widen the window.
    Label_state->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    btn_convert = MakeButton(page, "btn_convert", QStringLiteral("Convert ->"));
    // Off until there is somewhere to write: "Use source directory" or an existing folder in the
    // edit box switches it on.
    btn_convert->setEnabled(false);

    // A preset sets the page's settings at once; Save keeps the page's as one.
    combo_preset = new QComboBox(page);
    combo_preset->setObjectName(QStringLiteral("combo_preset"));
    combo_preset->setPlaceholderText(QStringLiteral("Preset"));
    combo_preset->setMinimumContentsLength(9);
    combo_preset->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    btn_preset_save = MakeButton(page, "btn_preset_save", QStringLiteral("Save..."));
    btn_preset_delete = MakeButton(page, "btn_preset_delete", QStringLiteral("Delete"));
    // As narrow as their texts, so that the route's name beside them keeps its room.
    for (QPushButton* button : {btn_preset_save, btn_preset_delete})
        button->setMaximumWidth(button->fontMetrics().horizontalAdvance(button->text()) + 16);
    FillPresets();

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(btn_Back);
    bottom->addWidget(combo_preset);
    bottom->addWidget(btn_preset_save);
    bottom->addWidget(btn_preset_delete);
    bottom->addWidget(Label_state, 1);
    bottom->addWidget(btn_convert);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(8, 8, 8, 8);
    column->addWidget(GroupBox9, 1);
    column->addWidget(GroupBox8);
    column->addLayout(bottom);

    connect(btn_Back, &QPushButton::clicked, this, &TMain_Window::btn_BackClick);
    connect(combo_preset, &QComboBox::activated, this, &TMain_Window::combo_presetActivated);
    connect(btn_preset_save, &QPushButton::clicked, this, &TMain_Window::btn_preset_saveClick);
    connect(btn_preset_delete, &QPushButton::clicked, this, &TMain_Window::btn_preset_deleteClick);
    connect(btn_convert, &QPushButton::clicked, this, &TMain_Window::btn_convertClick);
    // Connected to clicked, which setChecked does not send. Code that ticks the box itself has to
    // bring the folder field and the Convert button into line on its own.
    connect(check_use_source, &QCheckBox::clicked, this, &TMain_Window::check_use_sourceClick);
    connect(Edit_dest_folder, &QLineEdit::textChanged, this, &TMain_Window::Edit_dest_folderChange);
    // The text is judged again when editing ends, although it has not changed since the last
    // textChanged: the folder may have appeared or gone in the meantime.
    connect(Edit_dest_folder, &QLineEdit::editingFinished, this, &TMain_Window::Edit_dest_folderChange);
    connect(btn_dest_folder, &QPushButton::clicked, this, &TMain_Window::btn_dest_folderClick);
    connect(Check_cmd_Voq, &QCheckBox::toggled, this, &TMain_Window::Check_cmd_VoqClick);
    connect(Check_cmd_jov, &QCheckBox::toggled, this, &TMain_Window::Check_cmd_jovClick);
}

// Builds the progress page. Its labels, bars and buttons start in the state that btn_doneClick
// restores after a job, so a change of the first state belongs in both places.
void TMain_Window::BuildPage2() {
    QWidget* page = MakePage(Main_Tab, "Tab_VOQ_Converter_3");
    Label19 = MakeLabel(page, "Label19", QStringLiteral("State:"));
    State = new QListWidget(page);
    State->setObjectName(QStringLiteral("State"));
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setBold(true);
    fixed.setPointSize(kFontPointSize);
    State->setFont(fixed);
    State->setSelectionMode(QAbstractItemView::NoSelection);
    // Log lines keep every character: a long one scrolls sideways.
    State->setTextElideMode(Qt::ElideNone);
    State->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Show_cmd = MakeCheck(page, "Show_cmd", QStringLiteral("Show command box"));
    Show_cmd->setLayoutDirection(Qt::RightToLeft); // text left of the box
    Show_cmd->setVisible(false);                   // a job with a tool shows it
    // Hidden, it keeps its room, so the log does not move up when a job runs without a tool.
    QSizePolicy keepRoom = Show_cmd->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    Show_cmd->setSizePolicy(keepRoom);

    GroupBox1 = new QGroupBox(QStringLiteral("Details"), page);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    lb_Tracks = MakeLabel(GroupBox1, "lb_Tracks", QString());
    lb_track_count = MakeLabel(GroupBox1, "lb_track_count", QStringLiteral("0 of 1"));
    lb_track_count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lb_current_state = MakeLabel(GroupBox1, "lb_current_state", QString());
    // Long file names are cut at the group's edge instead of widening the fixed window.
    for (QLabel* label : {lb_Tracks, lb_current_state})
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The bars carry no text of their own; the percentage stands in a label beside each, written
    // by SetBarLabel apart from SetBar.
    const auto bar = [&](const char* name) {
        auto* b = new QProgressBar(GroupBox1);
        b->setObjectName(QLatin1StringView(name));
        b->setRange(0, 100);
        b->setValue(0);
        b->setTextVisible(false);
        b->setFixedHeight(14);
        return b;
    };
    StepBar = bar("StepBar");
    OverallBar = bar("OverallBar");
    Lb_StepProgress = MakeLabel(GroupBox1, "Lb_StepProgress", QStringLiteral("0 %"));
    Lb_OverallProgress = MakeLabel(GroupBox1, "Lb_OverallProgress", QStringLiteral("0 %"));
    for (QLabel* label : {Lb_StepProgress, Lb_OverallProgress}) {
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Room for the widest text, "100 %", is kept from the start, so the bars do not become
        // shorter as the figures gain digits.
        label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QStringLiteral("100 %")) + 4);
    }
    {
        auto* grid = new QGridLayout(GroupBox1);
        grid->setVerticalSpacing(3);
        grid->addWidget(lb_Tracks, 0, 0);
        grid->addWidget(lb_track_count, 0, 1);
        grid->addWidget(lb_current_state, 1, 0, 1, 2);
        grid->addWidget(StepBar, 2, 0);
        grid->addWidget(Lb_StepProgress, 2, 1);
        grid->addWidget(OverallBar, 3, 0);
        grid->addWidget(Lb_OverallProgress, 3, 1);
        grid->setColumnStretch(0, 1);
    }
    btn_ausgabeordner = MakeButton(page, "btn_ausgabeordner", QStringLiteral("Open output folder"));
    btn_ausgabeordner->setVisible(false);
    // One button with two roles. Its text says which: btn_doneClick compares it with "Done!", so
    // the wording set here, in JobFinished and in btn_doneClick is part of the logic.
    btn_done = MakeButton(page, "btn_done", QStringLiteral("Cancel"));
    btn_done->setEnabled(false);

    auto* top = new QHBoxLayout;
    top->addWidget(Label19);
    top->addStretch(1);
    top->addWidget(Show_cmd);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(btn_ausgabeordner);
    bottom->addWidget(btn_done);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(8, 6, 8, 8);
    column->setSpacing(4);
    column->addLayout(top);
    column->addWidget(State, 1);
    column->addWidget(GroupBox1);
    column->addLayout(bottom);

    connect(Show_cmd, &QCheckBox::toggled, this, &TMain_Window::Show_cmdClick);
    connect(btn_done, &QPushButton::clicked, this, &TMain_Window::btn_doneClick);
    connect(btn_ausgabeordner, &QPushButton::clicked, this, &TMain_Window::btn_ausgabeordnerClick);
}

// Steps count from 1 but the pages of ShowPage from 0: page 2 goes with step 3. The two are set
// separately, so a handler that changes the page has to call both.
void TMain_Window::SetCaption(int step) {
    setWindowTitle(Title() + QStringLiteral(" - Step %1 of 3").arg(step));
}

// Pages are changed through here while the program is used, because the clock started with the
// page is what JustShown measures.
void TMain_Window::ShowPage(int page) {
    Main_Tab->setCurrentIndex(page);
    pageShown_.start();
}

// Guards against the second click of a double click. Next, Convert and Cancel sit in the same
// corner of their pages, so that click would land on the button of the page just opened. With an
// interval of 400 ms, a click 150 ms after the change is refused and one after 500 ms counts.
// Before the first ShowPage the timer is not valid and nothing is refused.
bool TMain_Window::JustShown() const {
    return pageShown_.isValid() && pageShown_.elapsed() < QApplication::doubleClickInterval();
}

// A new source kind starts the first page afresh, as the list holds files of one kind. The clamp
// turns the index -1 of a list without a selection into 0, so kSources is never read outside its
// range.
void TMain_Window::Combo_FromChange() {
    const int source = std::clamp(combo_From->currentIndex(), 0, static_cast<int>(kSources.size()) - 1);
    const SourceInfo& kind = kSources[static_cast<std::size_t>(source)];
    OpenDialog->setNameFilter(QLatin1StringView(kind.filter));
    // Clearing and refilling the list sends index changes of its own, so Combo_ToChange already
    // runs in between, at first with an empty text that matches no target. The call further down
    // settles the page once the list is complete.
    Combo_To->clear();
    Combo_To->addItems(TargetTexts(source));
    Panel_DragDrop->setText(QLatin1StringView(kind.hint));
    Combo_To->setCurrentIndex(0);
    FileList->clear();
    btn_next->setEnabled(false);
    Combo_ToChange();
    Panel_DragDrop->setVisible(true);
    Tabs_Infos->setCurrentIndex(kInfoPageNone);
}

// Goes by the target's text, since the same index can mean another target for another source. A
// text that matches none of the three, such as the empty one during a refill, leaves the page as
// it is.
void TMain_Window::Combo_ToChange() {
    const QString target = Combo_To->currentText();
    if (target == QLatin1StringView("WAV"))
        Tab_convert_settings->setCurrentWidget(Tab_2wav);
    else if (target == QLatin1StringView("VOQ"))
        Tab_convert_settings->setCurrentWidget(Tab_2voq);
    else if (target == QLatin1StringView("JOV"))
        Tab_convert_settings->setCurrentWidget(Tab_2jov);
}

void TMain_Window::AddListItem(const QString& path) {
    FileList->addItem(path);
    // addItem appends, so the new item is the last one; this holds as long as the list is not
    // sorted. The order of the items matters, as it becomes the order of the tracks in a combined
    // container.
    FileList->item(FileList->count() - 1)->setToolTip(path);
}

// Adds what the file dialog returned, without testing existence or kind as AddDroppedFile does.
// Each path is looked up in the list as it then stands, so one that occurs twice in `paths` also
// goes in once. Painting is held back until the last is in.
void TMain_Window::AddPaths(const QStringList& paths) {
    FileList->setUpdatesEnabled(false);
    for (const QString& path : paths) {
        // Names are case-sensitive here: the whole path is compared exactly.
        if (FileList->findItems(path, Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty()) AddListItem(path);
    }
    FileList->setUpdatesEnabled(true);
}

void TMain_Window::btn_addClick() {
    if (OpenDialog->exec() != QDialog::Accepted) return;
    AddPaths(OpenDialog->selectedFiles());
    btn_next->setEnabled(true);
    Panel_DragDrop->setVisible(false);
}

// Adds files given from outside and returns a line for each one that could not be taken, with its
// reason; a file that is already listed is passed over without a line. It first expands folders,
// then settles the source kind, then adds. Example: for a.txt, b.voq and c.mp3 the kind becomes
// VOQ, b.voq is added, and the other two are reported for different reasons.
QStringList TMain_Window::OpenFiles(const QStringList& paths) {
    // A folder stands for its files, in the order of their names.
    QStringList files;
    QStringList left;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (!info.isDir()) {
            files.append(info.absoluteFilePath());
            continue;
        }
        const QDir folder(info.absoluteFilePath());
        // Only the files directly in the folder are taken; folders inside it are not entered.
        const QStringList inside = folder.entryList(QDir::Files, QDir::Name);
        if (inside.isEmpty()) left.append(QStringLiteral("\"%1\": a folder without files").arg(path));
        for (const QString& name : inside)
            files.append(folder.filePath(name));
    }
    // The source kind follows the first file's extension, as a file manager's "Open with"
    // hands over files of one kind; the rest go through the drop rule of that kind.
    int kind = -1;
    // The first file that exists and has a known extension decides. Files before it that are
    // missing or unknown leave `kind` negative and so do not stop the search.
    for (const QString& file : std::as_const(files))
        if (kind < 0 && FileExists(file)) kind = SourceOfExtension(QFileInfo(file).suffix());
    // Changing the index runs Combo_FromChange at once, which empties the list, so this has to
    // come before anything is added. If the kind is already the chosen one, the new files join
    // those listed.
    if (kind >= 0 && combo_From->currentIndex() != kind) combo_From->setCurrentIndex(kind); // clears the list
    // With no kind found, the index 0 merely keeps the table access in range. The text is not used
    // then: no existing file has a known extension, so each one ends in one of the first two
    // branches below.
    const QLatin1StringView listed(kSources[static_cast<std::size_t>(std::max(kind, 0))].text);
    for (const QString& file : std::as_const(files)) {
        const QString name = QFileInfo(file).fileName();
        const int of = SourceOfExtension(QFileInfo(file).suffix());
        if (!FileExists(file)) {
            left.append(QStringLiteral("\"%1\": not found").arg(name));
        } else if (of < 0) {
            // Tested before the comparison with `kind`: if no file had a known kind, both would be
            // negative and the file would pass as a match.
            left.append(QStringLiteral("\"%1\": no kind of file the converter reads").arg(name));
        } else if (of != kind) {
            left.append(
                QStringLiteral("\"%1\": a %2 file, and the list holds %3 files")
                    .arg(name, QLatin1StringView(kSources[static_cast<std::size_t>(of)].text), listed));
        } else {
            (void)AddDroppedFile(file); // a file listed twice stays once
        }
    }
    return left;
}

// Takes one file under the rules of the list and returns whether it went in: it must exist, must
// not be listed yet, and its extension must belong to the source kind chosen now. The kind is not
// changed here; OpenFiles does that beforehand, while a file dropped on the list has to suit the
// current choice.
bool TMain_Window::AddDroppedFile(const QString& path) {
    if (!FileExists(path)) return false;
    if (!FileList->findItems(path, Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty()) return false;
    // A JOV may be named .bin; AIFF files are encoded as the WAVE files are.
    if (SourceOfExtension(QFileInfo(path).suffix()) != combo_From->currentIndex()) return false;
    AddListItem(path);
    btn_next->setEnabled(true);
    Panel_DragDrop->setVisible(false);
    return true;
}

// Watches three objects: the list for its size, and its viewport and the hint for drops, so that a
// drop works the same on both. Returning true keeps the event from the widget; what is not handled
// goes on to QWidget.
bool TMain_Window::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FileList && event->type() == QEvent::Resize) {
        // The hint covers the middle third of the height with 6 pixels free at each side. In a
        // list of 200 by 300 it begins at (6, 100) and measures 188 by 100.
        Panel_DragDrop->setGeometry(
            FileList->rect().adjusted(6, FileList->height() / 3, -6, -FileList->height() / 3));
        // Returning false lets the list handle its own resize as well.
        return false;
    }
    if (watched != FileList->viewport() && watched != Panel_DragDrop)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // Drag enter and drag move events both derive from QDropEvent, so this one cast fits the
        // two cases.
        auto* drag = static_cast<QDropEvent*>(event);
        if (drag->mimeData()->hasUrls())
            drag->acceptProposedAction();
        else
            drag->ignore();
        // The event stops here whether it was accepted or not, so the list's own drag handling
        // cannot overrule the answer.
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        // Addresses that are not local files are passed over. The result of AddDroppedFile is
        // dropped too, so a file of another kind is left out without a message, unlike in
        // OpenFiles.
        for (const QUrl& url : drop->mimeData()->urls())
            if (url.isLocalFile()) (void)AddDroppedFile(QFileInfo(url.toLocalFile()).absoluteFilePath());
        drop->acceptProposedAction();
        return true;
    }
    default:
        return QWidget::eventFilter(watched, event);
    }
}

void TMain_Window::btn_removeClick() {
    const QList<QListWidgetItem*> selected = FileList->selectedItems();
    if (!selected.isEmpty()) {
        // Deleting an item takes it out of its list widget. `selected` is a separate list of
        // pointers, so the loop is not disturbed while the widget shrinks.
        qDeleteAll(selected);
        Tabs_Infos->setCurrentIndex(kInfoPageNone);
    }
    if (FileList->count() == 0) {
        btn_next->setEnabled(false);
        Panel_DragDrop->setVisible(true);
    }
}

// Shows the file that is selected. With none or several selected there is no single file to
// describe, and the empty page also clears the picture and the player through its currentChanged
// handler.
void TMain_Window::FileListClick() {
    const QList<QListWidgetItem*> selected = FileList->selectedItems();
    if (selected.size() != 1) {
        Tabs_Infos->setCurrentIndex(kInfoPageNone);
        return;
    }
    const QListWidgetItem* current = FileList->currentItem() ? FileList->currentItem() : selected.front();
    // A file may have gone from the disk since it was listed. The Remove handler then takes the
    // selected item out and, if the list is empty now, brings back the hint and switches Next off.
    if (!FileExists(current->text())) {
        btn_removeClick();
        return;
    }
    // The path is copied out of the item, so what follows does not depend on the item staying in
    // the list.
    const QString path = current->text();
    switch (combo_From->currentIndex()) {
    case kSourceWav:
        ShowWavInfo(path);
        break;
    case kSourceMp3:
        ShowMp3Info(path);
        break;
    case kSourceVoq:
        ShowVoqInfo(path);
        break;
    case kSourceJov:
        ShowJovInfo(path);
        break;
    default:
        Tabs_Infos->setCurrentIndex(kInfoPageNone);
        return;
    }
    // Reached only for the four known kinds; the other ways out have gone to the empty page, which
    // clears both of these.
    Waveform->ShowFile(path);
    Player->SetFile(path);
}

// Opens the settings page for the chosen route. The route's settings are a set of bits, and each
// control names the bit it stands for. Without a route no bit is set, so the controls of the shown
// page that are in the table go off. The order matters: the table is applied first, then the
// fields that depend on another control, then choices the source cannot offer.
void TMain_Window::btn_nextClick() {
    SetCaption(2);
    const int source = combo_From->currentIndex();
    const QString target = Combo_To->currentText();
    const Route* route = FindRoute(source, target);
    const unsigned reads = route != nullptr ? route->settings : 0;
    // A control of the page the route shows is off where the route does not read its setting:
    // the outside decoder takes no options, the multiplexer no sample rate, ready streams are
    // multiplexed as they are. A control without a page is on only where the route reads it,
    // whichever page the route shows: only a stream has a loop to play out, only a container
    // more than one stream.
    const struct {
        QWidget* control;
        const char* page; // the target whose page shows it; nullptr: judged on every route
        unsigned setting;
    } controls[] = {
        {TAB_2Wav_Bit_resolution, "WAV", kSettingBits},
        {TAB_2Wav_Channel, "WAV", kSettingChannels},
        {Tab_2Wav_Sample_rate, "WAV", kSettingRate},
        {spin_set_2wav_Loops, nullptr, kSettingRender},
        {Edit_2wav_Key, "WAV", kSettingKey},
        {combo_2wav_streams, nullptr, kSettingStreams},
        {combo_set_2voq_Loop, "VOQ", kSettingLoop},
        {combo_set_wav2voq_channel, "VOQ", kSettingChannel},
        {combo_set_2voq_Sample, "VOQ", kSettingSample},
        {combo_set_2voq_Quality, "VOQ", kSettingQuality},
        {combo_set_2voq_cutoff, "VOQ", kSettingQuality},
        {combo_set_2voq_loopfit, "VOQ", kSettingLoopTools},
        {Edit_2voq_Key, "VOQ", kSettingKey},
        {combo_2voq_streams, nullptr, kSettingStreams},
        {combo_set_2jov_Sample, "JOV", kSettingSample},
        {combo_set_2jov_Quality, "JOV", kSettingQuality},
        {combo_set_2jov_cutoff, "JOV", kSettingQuality},
        {combo_set_2jov_channels, "JOV", kSettingChannels},
        {combo_set_2jov_phrases, "JOV", kSettingPhrases},
        {combo_set_2jov_loopfit, "JOV", kSettingLoopTools},
        {Edit_2jov_Key, "JOV", kSettingKey},
        {check_2jov_combine, "JOV", kSettingCombine},
    };
    // Example with VOQ as the target: a control of the "WAV" page stays on, as that page is not
    // seen. One of the "VOQ" page is on only if the route reads its bit, and so is one without a
    // page, whatever the target. A new control with a setting of its own needs a row in this
    // table.
    for (const auto& c : controls) {
        const bool read = (reads & c.setting) != 0;
        c.control->setEnabled(c.page == nullptr ? read : target != QLatin1StringView(c.page) || read);
    }
    // Switching the parent controls on or off above sent no change signals, so the fields that
    // depend on them are worked out again here, by the same rules as in BuildPage1.
    spin_set_2wav_Fade->setEnabled(spin_set_2wav_Loops->isEnabled() && spin_set_2wav_Loops->value() > 0);
    for (auto [list, hz] : {std::pair{combo_set_2voq_cutoff, spin_set_2voq_cutoff},
                            std::pair{combo_set_2jov_cutoff, spin_set_2jov_cutoff}})
        hz->setEnabled(list->isEnabled() && list->currentIndex() == kCutoffNumber);
    // Snapshot reads this list without asking whether it is on, so a choice left from an earlier
    // route would reach the job; the default is put back instead.
    if (!combo_set_2jov_Sample->isEnabled()) combo_set_2jov_Sample->setCurrentIndex(kSampleList.defaultIndex);
    // The markers item is switched off rather than taken out, so the items after it keep their
    // index and the kPhrases constants stay right.
    if (auto* items = qobject_cast<QStandardItemModel*>(combo_set_2jov_phrases->model()))
        items->item(kPhrasesMarkers)->setEnabled(HoldsMarkers(source));
    // Switching an item off does not deselect it. A choice of markers made for an earlier source
    // falls back to the default here, and so does any choice on a route that does not read the
    // phrases.
    if ((!HoldsMarkers(source) && combo_set_2jov_phrases->currentIndex() == kPhrasesMarkers) ||
        !combo_set_2jov_phrases->isEnabled())
        combo_set_2jov_phrases->setCurrentIndex(kPhrasesList.defaultIndex);
    spin_set_2jov_seconds->setEnabled(combo_set_2jov_phrases->isEnabled() &&
                                      combo_set_2jov_phrases->currentIndex() == kPhrasesSeconds);
    Edit_2jov_combine->setEnabled(check_2jov_combine->isEnabled() && check_2jov_combine->isChecked());
    // Has to come after the table, which may just have switched the loop tools on for this route;
    // combining files overrules that.
    if (Edit_2jov_combine->isEnabled()) combo_set_2jov_loopfit->setEnabled(false);
    // More than a hint: ContainerName returns this text when nothing is typed. The name loses just
    // its last extension, so "take.one.wav" gives "take.one". As it is set here, it follows the
    // first file each time Next is pressed.
    Edit_2jov_combine->setPlaceholderText(
        FileList->count() > 0 ? QFileInfo(FileList->item(0)->text()).completeBaseName() : QString());
    Label_state->setText(combo_From->currentText() + QStringLiteral(" to ") + target);
    ShowPage(1);
}

void TMain_Window::btn_BackClick() {
    ShowPage(0);
    SetCaption(1);
}

// With the source directory chosen no folder is needed, so Convert is on at once. Without it, the
// text in the edit box decides again.
void TMain_Window::check_use_sourceClick() {
    const bool checked = check_use_source->isChecked();
    Edit_dest_folder->setEnabled(!checked);
    btn_dest_folder->setEnabled(!checked);
    if (checked)
        btn_convert->setEnabled(true);
    else
        Edit_dest_folderChange(); // from the edit box, not from the last job's folder
}

// Runs with each change of the text and keeps destination_ and the Convert button in step: an
// existing folder is taken over, anything else empties destination_ and switches the button off.
// While the source directory is used the text has no say, so it must not switch Convert off.
void TMain_Window::Edit_dest_folderChange() {
    if (check_use_source->isChecked()) return;
    const QString text = Edit_dest_folder->text();
    const bool valid = DirectoryExists(text);
    destination_ = valid ? text : QString();
    btn_convert->setEnabled(valid);
}

void TMain_Window::btn_dest_folderClick() {
    const QString chosen =
        ChooseFolder(this, QString(), QStringLiteral("Select destination folder...")).trimmed();
    // An empty answer or a folder that does not exist leaves the text, destination_ and the button
    // as they were.
    if (chosen.isEmpty() || !DirectoryExists(chosen)) return;
    btn_convert->setEnabled(true);
    // A new text runs Edit_dest_folderChange through textChanged, so the chosen folder also passes
    // the test used for a typed one.
    Edit_dest_folder->setText(chosen);
    destination_ = chosen;
}

// Copies the controls into one JobSettings, so that a later change of a control does not reach a
// job already given its copy. The player's loop shape is taken from here too, so this may also be
// called while the first page is shown and must not change anything. Several fields keep the value
// JobSettings starts with when their control is off or belongs to another target.
JobSettings TMain_Window::Snapshot() const {
    JobSettings s;
    s.sourceIndex = combo_From->currentIndex();
    s.sourceText = combo_From->currentText();
    s.targetText = Combo_To->currentText();
    for (int i = 0; i < FileList->count(); ++i)
        s.files.append(FileList->item(i)->text());
    s.useSourceDirectory = check_use_source->isChecked();
    // Taken from destination_, not from the edit box: btn_convertClick has put the folder there
    // with its trailing backslash before it calls this.
    s.destinationFolder = destination_;
    s.voqSampleIndex = combo_set_2voq_Sample->currentIndex();
    s.voqChannelIndex = combo_set_wav2voq_channel->currentIndex();
    s.voqLoopIndex = combo_set_2voq_Loop->currentIndex();
    s.wavBitIndex = TAB_2Wav_Bit_resolution->currentIndex();
    s.wavChannelIndex = TAB_2Wav_Channel->currentIndex();
    // One field carries the channels for both targets. That works because the two lists are filled
    // from the same kWavChannelList, so an index means the same in each.
    if (s.targetText == QLatin1StringView("JOV") && combo_set_2jov_channels->isEnabled())
        s.wavChannelIndex = combo_set_2jov_channels->currentIndex();
    s.wavRateIndex = Tab_2Wav_Sample_rate->currentIndex();
    s.jovSampleIndex = combo_set_2jov_Sample->currentIndex();
    s.jovExtension = cb_set_2jov_fileext->currentText();
    s.jovPhrasesIndex = combo_set_2jov_phrases->currentIndex();
    s.voqQualityIndex = combo_set_2voq_Quality->currentIndex();
    s.jovQualityIndex = combo_set_2jov_Quality->currentIndex();
    // The fit is read from the page of the target and only while its list is on. In a combined
    // container the list is off, and the index stays at its starting value.
    if (combo_set_2voq_loopfit->isEnabled() && s.targetText == QLatin1StringView("VOQ"))
        s.loopFitIndex = combo_set_2voq_loopfit->currentIndex();
    else if (combo_set_2jov_loopfit->isEnabled() && s.targetText == QLatin1StringView("JOV"))
        s.loopFitIndex = combo_set_2jov_loopfit->currentIndex();
    // The cutoff of the page the target shows. "Best" alone brings the auto cutoff, so the
    // standard one is then passed as a number.
    const auto pageCutoff = [&](const QComboBox* quality, const QComboBox* list, const QSpinBox* hz) {
        // Three cases: the standard cutoff with another quality stays empty, so the encoder is
        // told nothing; with "Best" it becomes the number kStandardCutoffHz, or the encoder would
        // choose "auto" by itself; "auto" or a typed number goes through unchanged.
        s.encodeCutoff = CutoffChoice(list, hz);
        if (s.encodeCutoff.isEmpty() && quality->currentIndex() == kQualityBest)
            s.encodeCutoff = QString::number(kStandardCutoffHz);
    };
    if (s.targetText == QLatin1StringView("VOQ") && combo_set_2voq_cutoff->isEnabled())
        pageCutoff(combo_set_2voq_Quality, combo_set_2voq_cutoff, spin_set_2voq_cutoff);
    else if (s.targetText == QLatin1StringView("JOV") && combo_set_2jov_cutoff->isEnabled())
        pageCutoff(combo_set_2jov_Quality, combo_set_2jov_cutoff, spin_set_2jov_cutoff);
    s.jovPhraseSeconds = spin_set_2jov_seconds->value();
    // Both lists come from kStreamsList, and the VOQ one merely ends before kStreamsTracks. The
    // indices therefore agree, and one field can hold either.
    s.jovStreamsIndex =
        (s.targetText == QLatin1StringView("WAV") ? combo_2wav_streams : combo_2voq_streams)->currentIndex();
    // Zero passes keep the loop unplayed, and the fade is then dropped as well, even if its field
    // still shows a number.
    s.wavLoopPasses = spin_set_2wav_Loops->isEnabled() ? spin_set_2wav_Loops->value() : 0;
    s.wavFadeSeconds = s.wavLoopPasses > 0 ? spin_set_2wav_Fade->value() : 0;
    // The key of the page the target shows; a disabled field is not read.
    const QLineEdit* key = s.targetText == QLatin1StringView("VOQ")   ? Edit_2voq_Key
                           : s.targetText == QLatin1StringView("WAV") ? Edit_2wav_Key
                                                                      : Edit_2jov_Key;
    // The text is taken as typed, without trimming, so spaces count as part of the key. With the
    // field off, the key keeps its starting value.
    if (key->isEnabled()) s.key = key->text();
    // The list's order is the tracks' order.
    if (s.targetText == QLatin1StringView("JOV") && check_2jov_combine->isEnabled() &&
        check_2jov_combine->isChecked())
        s.combineName = ContainerName();
    return s;
}

// What is typed wins, without spaces at its ends; otherwise the name comes from the placeholder
// that btn_nextClick set. btn_convertClick tests this same result and Snapshot stores it, so the
// name that was checked is the one used.
QString TMain_Window::ContainerName() const {
    const QString typed = Edit_2jov_combine->text().trimmed();
    return typed.isEmpty() ? Edit_2jov_combine->placeholderText() : typed;
}

// Starts a job from the settings page. The first line refuses a second start, the tail of a double
// click on Next, and a call while another page is shown. After that come the temporary folder, the
// destination and the container's name; a failure in any of them returns with the settings page
// still open and no job made.
void TMain_Window::btn_convertClick() {
    if (jobRunning_ || JustShown() || Main_Tab->currentIndex() != 1) return;
    const bool useSource = check_use_source->isChecked();
    const QString typed = Edit_dest_folder->text();
    destination_ = WithTrailingBackslash(typed);

    if (!tempFolder_.Create()) {
        ShowMessage(QStringLiteral("The temporary folder could not be created in \"%1\"! (%2)")
                        .arg(tempBase_, tempFolder_.Error()));
        return;
    }
    // The flag is still set if the last job was cancelled and would stop the new one as well, so
    // it has to be cleared before the start.
    cancel_ = false;
    btn_done->setEnabled(true);
    // An empty box would mean the root folder: it names no destination.
    if (!useSource && (typed.trimmed().isEmpty() || !DirectoryExists(destination_))) {
        (void)AskUser(this, Title(), QStringLiteral("The destination folder does not exist!"),
                      QMessageBox::Ok, QMessageBox::Information);
        // Stays off until the text names an existing folder or the source directory is chosen, as
        // both of those handlers switch it on again.
        btn_convert->setEnabled(false);
        return;
    }
    // The name matters only where Snapshot would use it, so the condition is the same as there;
    // the two must be changed together.
    if (Combo_To->currentText() == QLatin1StringView("JOV") && check_2jov_combine->isEnabled() &&
        check_2jov_combine->isChecked() && !IsCombineName(ContainerName())) {
        (void)AskUser(this, Title(),
                      QStringLiteral("The container's name must be a file name, without a folder!"),
                      QMessageBox::Ok, QMessageBox::Information);
        return;
    }
    SetCaption(3);
    ShowPage(2);
    // The log is not cleared here: btn_doneClick did that when the last job was left.
    LogLine(QStringLiteral("------- Sondrel %1 -------").arg(QLatin1StringView(kVersion)) +
            QString(10, u' ') + ShortDateText());
    LogLine(QString());

    JobPaths paths;
    paths.programFolder = programFolder_;
    paths.toolFolder = ToolFolderFor(programFolder_);
    paths.tempFolder = tempFolder_.Path();
    // Set before Start, so that closeEvent and btn_doneClick treat the job as running from its
    // first moment.
    jobRunning_ = true;
    // The old job is destroyed before the new one is made. The assignment alone would first build
    // the new one and then destroy the old, and the two would exist side by side for a moment.
    job_.reset();
    // The job gets this window as the place to report to and a copy of the settings. useSource is
    // captured by value, so JobFinished sees the choice the job was started with.
    job_ = std::make_unique<ThreadedJob>(*this, this, Snapshot(), paths,
                                         [this, useSource] { JobFinished(useSource); });
    job_->Start();
}

// Called by the job when it has ended, cancelled or not. job_ is left in place, because this runs
// inside the job's own callback; the next btn_convertClick or the destructor frees it.
void TMain_Window::JobFinished(bool useSource) {
    // The folder the job reports replaces the one chosen, because btn_ausgabeordnerClick opens
    // whatever destination_ holds.
    destination_ = job_->DestinationFolder();
    jobRunning_ = false;

    if (job_->Counts().cancelled) LogLine(u'[' + LogTimeText() + u']' + CancelledCountsText(job_->Counts()));
    LogLine(u'[' + LogTimeText() + QStringLiteral("] Done!"));
    // Bars and figures go to 100 after a cancelled job too; the line with the counts above is what
    // tells the two apart.
    SetBar(Bar::Step, 100);
    SetBarLabel(Bar::Step, 100);
    SetBar(Bar::Overall, 100);
    SetBarLabel(Bar::Overall, 100);
    lb_Tracks->setText(combo_From->currentText() + QStringLiteral(" -> ") + Combo_To->currentText());
    lb_current_state->setText(QStringLiteral("Finished!"));
    State->scrollToBottom();
    // Offered only when the job had a destination folder of its own; with the source directory the
    // listed files may lie in several folders.
    if (!useSource) btn_ausgabeordner->setVisible(true);
    btn_done->setEnabled(true);
    btn_done->setText(QStringLiteral("Done!"));
    // A close asked for during the job is carried out now. The timer lets the job's callback
    // return first; closeEvent then finds jobRunning_ false and really closes.
    if (closeRequested_) QTimer::singleShot(0, this, &QWidget::close);
}

// During a job the button cancels: it only sets cancel_ and goes off, and the job ends later
// through JobFinished. After a job it puts the window back to its first page. With neither a
// running job nor the text "Done!" it does nothing.
void TMain_Window::btn_doneClick() {
    if (JustShown()) return;
    if (jobRunning_) {
        btn_done->setEnabled(false);
        cancel_ = true;
        return;
    }
    if (btn_done->text() != QLatin1StringView("Done!")) return;
    // The files are cleared but the settings stay, so the next round starts with an empty list and
    // the choices last made.
    FileList->clear();
    State->clear();
    btn_next->setEnabled(false);
    btn_done->setEnabled(false);
    for (Bar bar : {Bar::Step, Bar::Overall}) {
        SetBar(bar, 0);
        SetBarLabel(bar, 0);
    }
    // No job runs at this point, so its temporary folder can go; btn_convertClick creates it again
    // for the next one.
    tempFolder_.Remove();
    SetCaption(1);
    ShowPage(0);
    Tabs_Infos->setCurrentIndex(kInfoPageNone);
    btn_ausgabeordner->setVisible(false);
    btn_done->setText(QStringLiteral("Cancel"));
    Show_cmd->setVisible(false); // the "Show command box" choice stays, as every other one
    Panel_DragDrop->setVisible(true);
}

// destination_ holds the folder of the last job here, as JobFinished stored it before it showed
// this button.
void TMain_Window::btn_ausgabeordnerClick() {
    QDesktopServices::openUrl(QUrl::fromLocalFile(destination_));
}

void TMain_Window::btn_aboutClick() {
    Form_About->exec();
}

// Three check boxes on two pages show one and the same choice. The blockers hold back their
// toggled signals until this method returns; without them each setChecked that changes a box would
// call its handler and come back in here.
void TMain_Window::SetShowCommandBox(bool on) {
    showCommandBox_ = on;
    const QSignalBlocker a(Check_cmd_Voq), b(Check_cmd_jov), c(Show_cmd);
    Check_cmd_Voq->setChecked(on);
    Check_cmd_jov->setChecked(on);
    Show_cmd->setChecked(on);
}

void TMain_Window::Check_cmd_VoqClick() {
    SetShowCommandBox(Check_cmd_Voq->isChecked());
}

void TMain_Window::Check_cmd_jovClick() {
    SetShowCommandBox(Check_cmd_jov->isChecked());
}

void TMain_Window::Show_cmdClick() {
    SetShowCommandBox(Show_cmd->isChecked());
}

// The log shows text made printable by PrintableText, not the raw line, and the list always
// scrolls to the newest entry.
void TMain_Window::LogLine(const QString& line) {
    State->addItem(PrintableText(line));
    State->scrollToBottom();
}

// Serves lines that are updated in place. takeItem hands the item over to the caller, hence the
// delete. With an empty log the line is simply added.
void TMain_Window::ReplaceLastLine(const QString& line) {
    if (State->count() > 0) delete State->takeItem(State->count() - 1);
    LogLine(line);
}

// Values outside the range are pulled to its ends: 130 becomes 100 and -5 becomes 0.
void TMain_Window::SetBar(Bar bar, int value) {
    (bar == Bar::Step ? StepBar : OverallBar)->setValue(std::clamp(value, 0, 100));
}

// Writes the number as it is given, without the clamp of SetBar, so the caller has to keep it
// between 0 and 100.
void TMain_Window::SetBarLabel(Bar bar, int percent) {
    (bar == Bar::Step ? Lb_StepProgress : Lb_OverallProgress)
        ->setText(QString::number(percent) + QStringLiteral(" %"));
}

// Whatever is neither TrackCount nor Tracks goes to lb_current_state; a new kind of label needs
// its own branch here.
void TMain_Window::SetLabel(Label label, const QString& text) {
    (label == Label::TrackCount ? lb_track_count
     : label == Label::Tracks   ? lb_Tracks
                                : lb_current_state)
        ->setText(text);
}

// Only a plain Yes counts as consent; whatever else comes back is a No.
bool TMain_Window::AskYesNo(const QString& text) {
    return AskUser(this, Title(), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Warning) ==
           QMessageBox::Yes;
}

void TMain_Window::ShowMessage(const QString& text) {
    (void)AskUser(this, Title(), text, QMessageBox::Ok);
}

// Handles waiting events, which may run the handlers of this window before it returns. After the
// call cancel_ may be set or a close requested, so the caller should look at both again.
void TMain_Window::PumpEvents() {
    QCoreApplication::processEvents();
}

void TMain_Window::OfferCommandBox() {
    Show_cmd->setVisible(true);
}

// The command box opens only for a tool whose launch asks to be shown, under the name of the
// executable without its folder.
void TMain_Window::ToolStarted(const ToolLaunch& launch) {
    if (launch.show) commandBox_->Begin(QFileInfo(launch.executable).fileName());
}

void TMain_Window::ToolOutput(QStringView text) {
    commandBox_->Append(text);
}

// Tells whether a tool still running after a close request has had its time. A negative value
// means that no close was asked for. For a request at 10000 ms this turns true once the clock
// passes 10000 + kCloseTerminateMs. The value is read once, so that both tests judge the same one.
bool TMain_Window::MustTerminateTool() const {
    const std::int64_t since = closeRequestedAtMs_;
    return since >= 0 && MonotonicMs() - since > kCloseTerminateMs;
}

void TMain_Window::closeEvent(QCloseEvent* event) {
    if (jobRunning_) {
        // The job ends at its next checkpoint; Convert's closing step then closes the window.
        cancel_ = true;
        btn_done->setEnabled(false);
        // Only the first request sets the time. Closing again and again would otherwise move the
        // limit each time, and MustTerminateTool would never come true.
        if (!closeRequested_) closeRequestedAtMs_ = MonotonicMs();
        closeRequested_ = true;
        // The window stays open for now, since the job still reports to it; JobFinished closes it
        // once closeRequested_ is set.
        event->ignore();
        return;
    }
    Cleanup();
    commandBox_->close();
    event->accept();
}

// Runs when the window closes and again in the destructor, so removing the folder must also work
// when it has already gone.
void TMain_Window::Cleanup() {
    tempFolder_.Remove();
}

} // namespace sondrel
