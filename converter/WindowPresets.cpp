// The window's presets: a preset's settings put into the controls of the settings page, and
// the page's settings saved as a preset, in the spellings sondrel-cli reads (Presets.h).
#include "MainForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace sondrel {

namespace {

// The command-line spelling of a list's item, or empty for an item the command line spells
// otherwise (a number).
QString SpellingAt(const ListSetting& list, int index) {
    // A combo box with nothing selected gives -1, which has to be caught before the cast to an
    // unsigned index. The empty result makes SavePresetAs leave the setting out.
    if (index < 0 || index >= static_cast<int>(list.choices.size())) return {};
    const char* cli = list.choices[static_cast<std::size_t>(index)].cli;
    return cli != nullptr ? QString::fromLatin1(cli) : QString();
}

// Selects the item that a spelling stands for. An unknown spelling, or a position the combo box
// does not have, leaves the selection as it was, where setCurrentIndex past the end would clear
// it.
void Choose(QComboBox* combo, const ListSetting& list, const QString& spelling) {
    if (const std::optional<int> index = IndexOfSpelling(list, spelling); index && *index < combo->count())
        combo->setCurrentIndex(*index);
}

} // namespace

// Rebuilds the list from AllPresets and selects the named preset. Each item carries its built-in
// flag as user data, which decides here and in combo_presetActivated whether it may be deleted.
void TMain_Window::FillPresets(const QString& name) {
    // Clearing the list and adding its first item both move the current index. The blocker holds
    // back the list's signals until the method returns.
    const QSignalBlocker quiet(combo_preset);
    combo_preset->clear();
    for (const Preset& preset : AllPresets()) {
        combo_preset->addItem(preset.name, preset.builtIn);
        combo_preset->setItemData(combo_preset->count() - 1,
                                  QStringLiteral("%1 to %2").arg(preset.from.toUpper(), preset.to.toUpper()),
                                  Qt::ToolTipRole);
    }
    // MatchFixedString ignores case, so "Voice" finds "voice". A name that is not in the list
    // gives -1, which leaves nothing selected.
    combo_preset->setCurrentIndex(name.isEmpty() ? -1 : combo_preset->findText(name, Qt::MatchFixedString));
    // The index has to be tested too: without a selection currentData() is invalid and reads as
    // false, just like a preset that is not built in.
    btn_preset_delete->setEnabled(combo_preset->currentIndex() >= 0 && !combo_preset->currentData().toBool());
}

// Works in two passes: first the enabled controls go back to their defaults, then the preset's
// values are laid over them. The other order would wipe out the values. The route comes from the
// kinds chosen in the window, not from the preset's own from and to.
void TMain_Window::ApplyPreset(const Preset& preset) {
    const Route* route = FindRoute(combo_From->currentIndex(), Combo_To->currentText());
    if (route == nullptr) return;
    // What the preset leaves out is the default, as on the command line.
    for (auto [combo, list] : std::initializer_list<std::pair<QComboBox*, const ListSetting*>>{
             {combo_set_2voq_Sample, &kSampleList},
             {combo_set_2jov_Sample, &kSampleList},
             {combo_set_wav2voq_channel, &kVoqChannelList},
             {combo_set_2voq_Loop, &kVoqLoopList},
             {Tab_2Wav_Sample_rate, &kWavRateList},
             {TAB_2Wav_Channel, &kWavChannelList},
             {combo_set_2jov_channels, &kWavChannelList},
             {TAB_2Wav_Bit_resolution, &kWavBitList},
             {cb_set_2jov_fileext, &kJovExtList},
             {combo_set_2voq_Quality, &kQualityList},
             {combo_set_2jov_Quality, &kQualityList},
             {combo_set_2voq_cutoff, &kCutoffList},
             {combo_set_2jov_cutoff, &kCutoffList},
             {combo_set_2jov_phrases, &kPhrasesList},
             {combo_2wav_streams, &kStreamsList},
             {combo_2voq_streams, &kStreamsList},
             {combo_set_2voq_loopfit, &kLoopFitList},
             {combo_set_2jov_loopfit, &kLoopFitList}})
        if (combo->isEnabled()) combo->setCurrentIndex(list->defaultIndex);
    if (spin_set_2wav_Loops->isEnabled()) spin_set_2wav_Loops->setValue(0);
    if (check_2jov_combine->isEnabled()) check_2jov_combine->setChecked(false);
    for (const auto& [name, value] : preset.values) {
        // The route's settings are a bit mask. A value whose bit is missing from it is passed
        // over, so a preset can hold settings that the current route does not take.
        if ((route->settings & PresetSettingBit(name)) == 0) continue;
        bool number = false;
        // Tells numbers from words for the settings that accept both: "18000" gives number = true
        // and amount = 18000, "auto" gives false and 0.
        const double amount = value.toDouble(&number);
        if (name == QLatin1StringView("sample")) {
            // The VOQ and JOV pages each have their own list for this setting. Both are set, so it
            // does not matter here which target is chosen.
            Choose(combo_set_2voq_Sample, kSampleList, value);
            Choose(combo_set_2jov_Sample, kSampleList, value);
        } else if (name == QLatin1StringView("channel")) {
            Choose(combo_set_wav2voq_channel, kVoqChannelList, value);
        } else if (name == QLatin1StringView("loop")) {
            Choose(combo_set_2voq_Loop, kVoqLoopList, value);
        } else if (name == QLatin1StringView("rate")) {
            Choose(Tab_2Wav_Sample_rate, kWavRateList, value);
        } else if (name == QLatin1StringView("channels")) {
            Choose(TAB_2Wav_Channel, kWavChannelList, value);
            Choose(combo_set_2jov_channels, kWavChannelList, value);
        } else if (name == QLatin1StringView("bits")) {
            Choose(TAB_2Wav_Bit_resolution, kWavBitList, value);
        } else if (name == QLatin1StringView("ext")) {
            Choose(cb_set_2jov_fileext, kJovExtList, value);
        } else if (name == QLatin1StringView("quality")) {
            Choose(combo_set_2voq_Quality, kQualityList, value);
            Choose(combo_set_2jov_Quality, kQualityList, value);
        } else if (name == QLatin1StringView("cutoff")) {
            for (auto [list, hz] : {std::pair{combo_set_2voq_cutoff, spin_set_2voq_cutoff},
                                    std::pair{combo_set_2jov_cutoff, spin_set_2jov_cutoff}}) {
                // The number has no spelling to look up, so the item is chosen by its position:
                // "18000" selects kCutoffNumber and fills the field with 18000, while a word
                // selects kCutoffAuto and leaves the field alone.
                list->setCurrentIndex(number ? kCutoffNumber : kCutoffAuto);
                if (number) hz->setValue(static_cast<int>(amount));
            }
        } else if (name == QLatin1StringView("phrases")) {
            if (number) {
                // A numeric value is a length in whole seconds, and the cast drops a fraction:
                // "2.5" becomes 2. Words go through the list's spellings instead.
                combo_set_2jov_phrases->setCurrentIndex(kPhrasesSeconds);
                spin_set_2jov_seconds->setValue(static_cast<int>(amount));
            } else {
                Choose(combo_set_2jov_phrases, kPhrasesList, value);
            }
        } else if (name == QLatin1StringView("streams")) {
            Choose(combo_2wav_streams, kStreamsList, value);
            Choose(combo_2voq_streams, kStreamsList, value);
        } else if (name == QLatin1StringView("render-loops")) {
            spin_set_2wav_Loops->setValue(static_cast<int>(amount));
        } else if (name == QLatin1StringView("fade")) {
            spin_set_2wav_Fade->setValue(amount);
        } else if (name == QLatin1StringView("combine")) {
            // The setting's presence ticks the box, and its value is the container's name.
            check_2jov_combine->setChecked(true);
            Edit_2jov_combine->setText(value);
        } else if (name == QLatin1StringView("loop-fit")) {
            Choose(combo_set_2voq_loopfit, kLoopFitList, value);
            Choose(combo_set_2jov_loopfit, kLoopFitList, value);
        }
        // loop-fit-range and loop-crossfade are sondrel-cli's alone: the window keeps their defaults.
    }
}

// The reverse of ApplyPreset: reads the controls into a preset and hands it to SavePreset. The
// result is an error text, empty on success.
QString TMain_Window::SavePresetAs(const QString& name) {
    const Route* route = FindRoute(combo_From->currentIndex(), Combo_To->currentText());
    if (route == nullptr) return QStringLiteral("there is no route to save");
    Preset preset;
    preset.name = name.trimmed();
    preset.from = QLatin1StringView(kSources[static_cast<std::size_t>(route->source)].cli);
    preset.to = QString::fromLatin1(route->target).toLower();
    const bool voq = Combo_To->currentText() == QLatin1StringView("VOQ");
    const bool wav = Combo_To->currentText() == QLatin1StringView("WAV");
    // Keeps a setting only if the route takes it and its value is not empty. The calls below can
    // therefore offer every setting without checking the target themselves.
    const auto put = [&](const char* setting, const QString& value) {
        if ((route->settings & PresetSettingBit(QLatin1StringView(setting))) != 0 && !value.isEmpty())
            preset.values.append({QString::fromLatin1(setting), value});
    };
    // Where two pages hold the same setting, the target decides which one is read, as the other
    // page's control may show something else.
    put("sample",
        SpellingAt(kSampleList, (voq ? combo_set_2voq_Sample : combo_set_2jov_Sample)->currentIndex()));
    put("channel", SpellingAt(kVoqChannelList, combo_set_wav2voq_channel->currentIndex()));
    put("loop", SpellingAt(kVoqLoopList, combo_set_2voq_Loop->currentIndex()));
    put("rate", SpellingAt(kWavRateList, Tab_2Wav_Sample_rate->currentIndex()));
    if (wav || !voq)
        put("channels",
            SpellingAt(kWavChannelList, (wav ? TAB_2Wav_Channel : combo_set_2jov_channels)->currentIndex()));
    put("bits", SpellingAt(kWavBitList, TAB_2Wav_Bit_resolution->currentIndex()));
    put("ext", SpellingAt(kJovExtList, cb_set_2jov_fileext->currentIndex()));
    put("quality",
        SpellingAt(kQualityList, (voq ? combo_set_2voq_Quality : combo_set_2jov_Quality)->currentIndex()));
    const QComboBox* cutoff = voq ? combo_set_2voq_cutoff : combo_set_2jov_cutoff;
    const QSpinBox* hz = voq ? spin_set_2voq_cutoff : spin_set_2jov_cutoff;
    // With neither item selected the value is empty, and put drops it.
    put("cutoff", cutoff->currentIndex() == kCutoffAuto     ? QStringLiteral("auto")
                  : cutoff->currentIndex() == kCutoffNumber ? QString::number(hz->value())
                                                            : QString());
    // The seconds item is saved as its bare number, for example "30", which ApplyPreset recognises
    // by its being numeric.
    put("phrases", combo_set_2jov_phrases->currentIndex() == kPhrasesSeconds
                       ? QString::number(spin_set_2jov_seconds->value())
                       : SpellingAt(kPhrasesList, combo_set_2jov_phrases->currentIndex()));
    put("streams", SpellingAt(kStreamsList, (wav ? combo_2wav_streams : combo_2voq_streams)->currentIndex()));
    // A fade is saved only along with loops: 2 loops and a fade of 2.5 give "2" and "2.5", while 0
    // loops write neither.
    if (spin_set_2wav_Loops->value() > 0) {
        put("render-loops", QString::number(spin_set_2wav_Loops->value()));
        if (spin_set_2wav_Fade->value() > 0) put("fade", QString::number(spin_set_2wav_Fade->value()));
    }
    put("loop-fit",
        SpellingAt(kLoopFitList, (voq ? combo_set_2voq_loopfit : combo_set_2jov_loopfit)->currentIndex()));
    // A disabled box can still be ticked, so both states are tested.
    if (check_2jov_combine->isEnabled() && check_2jov_combine->isChecked()) put("combine", ContainerName());
    return SavePreset(preset);
}

// Looks the preset up again by name and applies it. A preset that is not found is reported only if
// FindPreset gives a reason.
void TMain_Window::combo_presetActivated(int index) {
    QString error;
    if (const std::optional<Preset> preset = FindPreset(combo_preset->itemText(index), &error)) {
        ApplyPreset(*preset);
    } else if (!error.isEmpty()) {
        ShowMessage(error);
    }
    btn_preset_delete->setEnabled(index >= 0 && !combo_preset->itemData(index).toBool());
}

void TMain_Window::btn_preset_saveClick() {
    bool ok = false;
    const QString name =
        QInputDialog::getText(this, QStringLiteral("Save preset"), QStringLiteral("Name of the preset:"),
                              QLineEdit::Normal, combo_preset->currentText(), &ok);
    // Cancelling and a name of blanks alone both end here, before anything is saved.
    if (!ok || name.trimmed().isEmpty()) return;
    if (const QString error = SavePresetAs(name); !error.isEmpty()) {
        ShowMessage(error);
        return;
    }
    // SavePresetAs stores the trimmed name, so the same form is needed to find and select the new
    // item.
    FillPresets(name.trimmed());
}

void TMain_Window::btn_preset_deleteClick() {
    if (combo_preset->currentIndex() < 0) return;
    // The name is read before FillPresets clears the list. The refill follows a failed deletion
    // too, so the list shows the presets there are.
    if (const QString error = DeletePreset(combo_preset->currentText()); !error.isEmpty()) ShowMessage(error);
    FillPresets();
}

} // namespace sondrel
