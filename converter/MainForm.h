// The main window: a three-step wizard (files, settings, job) that starts at its designed
// size, its least, and grows. It is one host of the conversion job: Convert takes a snapshot
// of the controls and starts the job on a thread of its own (ThreadedJob), whose log lines,
// bars and questions reach the window on its own thread; the window's closing step follows
// the job's end.
#pragma once

#include "CommandBox.h"
#include "JobHost.h"
#include "JobSettings.h"
#include "Presets.h"
#include "TempFolder.h"
#include "sondrel/version.h"

#include <QElapsedTimer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QStackedWidget;

namespace sondrel {

class TForm_About;
class ThreadedJob;
class WaveformStrip;
struct FileProbe;
class PlayerPanel;

inline constexpr int kWindowWidth = 541;
inline constexpr int kWindowHeight = 290;
inline constexpr int kFontPointSize = 8;
inline constexpr int kInfoPageNone = 4;        // "No information available"
inline constexpr int kCloseTerminateMs = 3000; // a tool still running this long after a close is stopped

class TMain_Window : public QWidget, public JobHost {
    Q_OBJECT
  public:
    // programFolder: where the tools' folder "convert/" is; tempBase: where the private
    // temporary folder goes (both default to the running converter's own).
    explicit TMain_Window(QString programFolder = {}, QString tempBase = TempFolder::DefaultBase(),
                          QWidget* parent = nullptr);
    ~TMain_Window() override;

    [[nodiscard]] QString Title() const;
    [[nodiscard]] const QString& DestinationFolder() const { return destination_; }
    [[nodiscard]] QString TemporaryFolder() const { return tempFolder_.Path(); }
    [[nodiscard]] bool JobRunning() const { return jobRunning_; }
    [[nodiscard]] JobSettings Snapshot() const;
    // The container's name for "One container, one track per file": typed, or the first file's.
    [[nodiscard]] QString ContainerName() const;
    [[nodiscard]] CommandBox* CommandWindow() const { return commandBox_; }

    // Event handlers.
    void Combo_FromChange();
    void Combo_ToChange();
    void btn_addClick();
    void btn_removeClick();
    void FileListClick();
    void btn_nextClick();
    void btn_BackClick();
    void check_use_sourceClick();
    void Edit_dest_folderChange();
    void btn_dest_folderClick();
    void btn_convertClick();
    void btn_doneClick();
    void btn_ausgabeordnerClick();
    void btn_aboutClick();
    void Check_cmd_VoqClick();
    void Check_cmd_jovClick();
    void Show_cmdClick();
    void combo_presetActivated(int index);
    void btn_preset_saveClick();
    void btn_preset_deleteClick();

    // Presets (WindowPresets.cpp): the route's settings from a preset, for the settings the
    // route on the page reads; the page's settings saved as one (an error, or empty).
    void ApplyPreset(const Preset& preset);
    [[nodiscard]] QString SavePresetAs(const QString& name);
    // Fills the preset list anew and selects `name` (none when empty).
    void FillPresets(const QString& name = {});

    // Lists the files given on the command line (a folder: its files): the source kind from the
    // first file's extension, each file then added by the drop rule. Gives a line for each
    // path left out and why ("\"c.jov\": a JOV file, and the list holds VOQ files").
    QStringList OpenFiles(const QStringList& paths);
    // The add rule of a dropped path; true when it was added.
    bool AddDroppedFile(const QString& path);

    // Controls (object names as the tests and the information panel use them).
    QStackedWidget* Main_Tab;
    // Page 0
    QLabel* Lb_from;
    QComboBox* combo_From;
    QLabel* Lb_to;
    QComboBox* Combo_To;
    QLabel* LB_Files;
    QListWidget* FileList;
    QLabel* Panel_DragDrop;
    QPushButton* btn_add;
    QPushButton* btn_remove;
    QGroupBox* GroupBox_Informations;
    QStackedWidget* Tabs_Infos;
    WaveformStrip* Waveform; // the selected file's samples
    PlayerPanel* Player;     // Play/Stop, the loop toggle, a container's tracks and phrases
    QPushButton* btn_about;
    QPushButton* btn_next;
    QFileDialog* OpenDialog;
    // Page 1
    QGroupBox* GroupBox9;
    QStackedWidget* Tab_convert_settings;
    QWidget* Tab_2voq;
    QWidget* Tab_2wav;
    QWidget* Tab_2jov;
    QComboBox* combo_set_2voq_Loop; // "None", "Whole file", "From source file"
    QLineEdit* Edit_2voq_Key;       // scrambles a VOQ target; the key of a JOV source
    QCheckBox* Check_cmd_Voq;
    QComboBox* combo_set_wav2voq_channel;
    QComboBox* combo_set_2voq_Sample;
    QComboBox* TAB_2Wav_Bit_resolution;
    QComboBox* TAB_2Wav_Channel;
    QComboBox* Tab_2Wav_Sample_rate;
    QSpinBox* spin_set_2wav_Loops;      // VOQ and JOV sources: the loop played out N times; 0 off
    QDoubleSpinBox* spin_set_2wav_Fade; // then a fade-out of this many seconds
    QLineEdit* Edit_2wav_Key;           // the key of a VOQ or JOV source
    QCheckBox* Check_cmd_jov;
    QComboBox* combo_set_2jov_Sample;
    QComboBox* cb_set_2jov_fileext;
    QLineEdit* Edit_2jov_Key; // scrambles the container's streams
    // Beyond the first stream of a JOV source, and the phrases of a JOV target.
    QComboBox* combo_2voq_streams;
    QComboBox* combo_set_2voq_Quality;
    QComboBox* combo_set_2voq_cutoff;
    QComboBox* combo_set_2voq_loopfit;
    QComboBox* combo_set_2jov_loopfit;
    QSpinBox* spin_set_2voq_cutoff;
    QComboBox* combo_2wav_streams;
    QComboBox* combo_set_2jov_phrases;
    QComboBox* combo_set_2jov_Quality;
    QComboBox* combo_set_2jov_cutoff;
    QComboBox* combo_set_2jov_channels;
    QComboBox* combo_preset;
    QPushButton* btn_preset_save;
    QPushButton* btn_preset_delete;
    QSpinBox* spin_set_2jov_cutoff;
    QSpinBox* spin_set_2jov_seconds;
    // WAV and MP3 to JOV: every file a track of one container, named in the field (empty: after
    // the first file, its placeholder).
    QCheckBox* check_2jov_combine;
    QLineEdit* Edit_2jov_combine;
    QGroupBox* GroupBox8;
    QCheckBox* check_use_source;
    QLineEdit* Edit_dest_folder;
    QPushButton* btn_dest_folder;
    QPushButton* btn_Back;
    QLabel* Label_state;
    QPushButton* btn_convert;
    // Page 2
    QLabel* Label19;
    QListWidget* State;
    QCheckBox* Show_cmd;
    QGroupBox* GroupBox1;
    QLabel* lb_Tracks;
    QLabel* lb_track_count;
    QLabel* lb_current_state;
    QProgressBar* StepBar;
    QLabel* Lb_StepProgress;
    QProgressBar* OverallBar;
    QLabel* Lb_OverallProgress;
    QPushButton* btn_ausgabeordner;
    QPushButton* btn_done;

    TForm_About* Form_About;

    // JobHost: called on the window's thread. CancelRequested, ShowCommandBox and
    // MustTerminateTool are also read by the job's thread.
    void LogLine(const QString& line) override;
    void ReplaceLastLine(const QString& line) override;
    void SetBar(Bar bar, int value) override;
    void SetBarLabel(Bar bar, int percent) override;
    void SetLabel(Label label, const QString& text) override;
    bool AskYesNo(const QString& text) override;
    void ShowMessage(const QString& text) override;
    void PumpEvents() override;
    bool CancelRequested() const override { return cancel_; }
    bool ShowCommandBox() const override { return showCommandBox_; }
    void OfferCommandBox() override;
    void ToolStarted(const ToolLaunch& launch) override;
    void ToolOutput(QStringView text) override;
    bool MustTerminateTool() const override;

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // The closing step after the job's end: the "Done!" line, full bars, the buttons.
    void JobFinished(bool useSource);
    void BuildPage0();
    void BuildPage1();
    void BuildPage2();
    void SetCaption(int step);
    void ShowPage(int page);
    // A double click on the button that opened a page must not land on the new page's
    // lower-right button: it ignores clicks for the double-click interval.
    [[nodiscard]] bool JustShown() const;
    void SetShowCommandBox(bool on);
    void AddPaths(const QStringList& paths);
    void AddListItem(const QString& path);
    void FileListChanged();
    void Cleanup();
    // The information panel: its pages, and the values of one file by source kind.
    void BuildInfoPages();
    void SetInfo(const char* name, const QString& text);
    // Says on the page of the source kind why the file could not be read (no line when it could);
    // clearValues: its values show "-" but for the size.
    void ShowProbeError(int source, const FileProbe& probe, bool clearValues);
    void ShowWavInfo(const QString& path);
    void ShowMp3Info(const QString& path);
    void ShowVoqInfo(const QString& path);
    void ShowJovInfo(const QString& path);

    QString programFolder_;
    QString tempBase_;
    TempFolder tempFolder_;
    QString destination_;
    std::atomic<bool> cancel_{false};
    bool jobRunning_ = false;
    bool closeRequested_ = false;
    std::atomic<bool> showCommandBox_{false};
    bool fileListClickPending_ = false;
    QElapsedTimer pageShown_;
    // When the first close was asked for during the job, in ms of the monotonic clock; -1: none.
    std::atomic<std::int64_t> closeRequestedAtMs_{-1};
    CommandBox* commandBox_;
    std::unique_ptr<ThreadedJob> job_; // the running or the last job
};

} // namespace sondrel
