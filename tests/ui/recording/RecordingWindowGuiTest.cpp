#include "platform/text/Split.h"
#include "speech/live/LiveTranscriptText.h"
#include "speech/live/LocalModelTranslation.h"
#include "state/support/AppStateFixture.h"
#include "support/PulseTestServer.h"
#include "support/TwoMonitorDesktop.h"
#include "ui/preview/markdown/MarkdownPreviewWebView.h"
#include "ui/recording/RecordingFloatingWindowController.h"
#include "ui/settings/SessionSettingsWindowController.h"
#include "ui/shell/support/DarkPalette.h"
#include "ui/shell/support/QtTestApp.h"
#include "ui/theme/AppTheme.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QWebEnginePage>
#include <QWheelEvent>
#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <numeric>
#include <optional>
#include <set>

namespace velnote {
namespace {

using namespace std::chrono_literals;

// The HTML of the rendered Markdown in a web view's page, once the page has loaded.
QString renderedHTML(MarkdownPreviewWebView& view) {
    if (!testing::processEventsUntil([&] { return view.isPageLoaded(); }, 30s)) {
        return {};
    }
    std::optional<QString> html;
    view.page()->runJavaScript("document.getElementById('markdown-container').innerHTML",
                               [&](const QVariant& value) { html = value.toString(); });
    testing::processEventsUntil([&] { return html.has_value(); }, 20s);
    return html.value_or(QString());
}

class RecordingWindowGuiTest : public testing::AppStateFixture {
  protected:
    void SetUp() override { testing::qtTestApp(); }

    RecordingFloatingWindowController& controller() {
        if (!controller_) {
            RecordingFloatingWindowController::Dependencies dependencies;
            dependencies.state = &state();
            dependencies.settings = &settings_;
            if (!desktopScreens) {
                dependencies.screens = [] {
                    return std::vector<PanelScreen>{
                        {.frame = {0, 0, 1920, 1080}, .visibleFrame = {0, 0, 1920, 1050}}};
                };
            }
            dependencies.view.clock = &clock_;
            if (translator) {
                dependencies.view.translation = {.translator = translator.get(),
                                                 .clock = &clock_,
                                                 .timers = &translationTimers_,
                                                 .main = &main_,
                                                 .snapshot = nullptr,
                                                 .pendingText = nullptr,
                                                 .recentLines = nullptr,
                                                 .activeSessionDir = nullptr,
                                                 .onChange = nullptr};
            }
            dependencies.view.translation.snapshot = [this](std::optional<TranscriptLinesMark> since) {
                ++transcriptReads;
                TranslationWorkerState read = translationWorkerState(state(), since);
                linesRead += read.sourceLines.size();
                return read;
            };
            dependencies.view.translation.recentLines = [this](std::size_t count) {
                ++transcriptReads;
                RecentTranscriptLines recent = recentTranscriptLines(state(), count);
                linesRead += recent.lines.size();
                return recent;
            };
            dependencies.view.voiceProcessingAvailable = voiceProcessingAvailable;
            if (!useDefaultActions) {
                dependencies.view.actions = recordingActions();
            }
            controller_ = std::make_unique<RecordingFloatingWindowController>(std::move(dependencies));
        }
        return *controller_;
    }
    RecordingWindowActions recordingActions() {
        return RecordingWindowActions{
            .restartMicCapture = [this] { calls.push_back("restartMic"); },
            .changeMicrophone =
                [this](std::optional<std::string> uid) { calls.push_back("mic " + uid.value_or("default")); },
            .restartSystemAudioCapture = [this] { calls.push_back("restartSys"); },
            .captureScreenshotOCR = [this] { calls.push_back("ocr"); },
            .showRegionPicker = [this] { calls.push_back("region"); },
            .stopRecording = [this] { calls.push_back("stop"); },
            .showSessionSettings = [this] { calls.push_back("settings"); },
            .openFolder =
                [this](const std::filesystem::path& dir) { calls.push_back("open " + dir.string()); },
        };
    }
    RecordingFloatingView& view() { return *controller().view(); }

    void record() {
        controller();
        state().setRecordingState(RecordingState::recording());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller().panel()));
    }
    void click(QAbstractButton* button) {
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << button->text().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // The live text's changes are drawn once, on the event loop's next turn.
    static void nextTurn() { QCoreApplication::processEvents(); }
    void openSection(std::string_view id) {
        if (!view().openSectionIds().contains(std::string(id))) {
            click(view().section(id)->headerButton());
        }
    }

    std::vector<std::string> calls;
    int transcriptReads = 0;        // the live transcript's lines taken by the view or its translation
    std::size_t linesRead = 0;      // how many lines those reads took
    bool useDefaultActions = false; // the application's own actions instead of recorders
    bool desktopScreens = false;    // the display's own screens instead of one of 1920x1080
    // Whether the microphone can have voice processing; null asks the capture.
    std::function<bool()> voiceProcessingAvailable = [] { return true; };
    // The live translation's service; null: the process's. Outlives the controller.
    std::unique_ptr<AppleTranslationService> translator;
    platform::TimerScheduler translationTimers_{clock_};
    std::unique_ptr<RecordingFloatingWindowController> controller_;
};

TEST_F(RecordingWindowGuiTest, ThePanelFollowsTheRecordingState) {
    QWidget& panel = *controller().panel();
    EXPECT_FALSE(panel.isVisible());
    EXPECT_FALSE(state().isRecordingFloatingWindowVisible());
    EXPECT_EQ(panel.windowTitle(), "Recording"); // the main window is "Hushtape"
    EXPECT_TRUE(panel.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(panel.windowFlags().testFlag(Qt::WindowCloseButtonHint));

    struct Step {
        RecordingState state;
        bool shown;
    };
    for (const Step& step :
         {Step{RecordingState::starting(), true}, Step{RecordingState::recording(), true},
          Step{RecordingState::stopping(), false}, Step{RecordingState::idle(), false},
          Step{RecordingState::starting(), true}, Step{RecordingState::error("failed"), false}}) {
        state().setRecordingState(step.state);
        EXPECT_EQ(panel.isVisible(), step.shown);
        EXPECT_EQ(state().isRecordingFloatingWindowVisible(), step.shown);
    }
}

TEST_F(RecordingWindowGuiTest, FirstShowingCentresTheFallbackFrameAndDrawsTheRegularLayout) {
    record();
    QWidget& panel = *controller().panel();
    EXPECT_EQ(panel.size(), QSize(360, 460));
    if (testing::hasDisplay()) {
        EXPECT_NE(panel.geometry().topLeft(), QPoint(0, 0));
    }
    EXPECT_TRUE(view().sectionArea()->isVisible());
    EXPECT_FALSE(view().compactArea()->isVisible());
    EXPECT_TRUE(view().header()->dot()->isVisible());
    EXPECT_TRUE(view().header()->statusLine()->isVisible());
    EXPECT_TRUE(testing::drawsSomething(panel));
}

// The transcript waits for a speech model being downloaded: the header tells, under the status.
TEST_F(RecordingWindowGuiTest, TheHeaderShowsASpeechModelDownloadUnderTheStatus) {
    record();
    state().setStatusMessage("Recording...");
    const auto line = [&] { return view().header()->statusLine()->fullText().toStdString(); };
    EXPECT_EQ(line(), "Recording...");
    state().setTranscriptionModelStatus("Downloading speech model: 1.2 GB of 3.06 GB");
    EXPECT_EQ(line(), "Recording...\nDownloading speech model: 1.2 GB of 3.06 GB");
    state().setTranscriptionModelStatus(std::nullopt);
    EXPECT_EQ(line(), "Recording...");
}

// What a recording goes on without is said in the header, in both layouts and each text once (the
// status line may say the latest already), until the next recording begins.
TEST_F(RecordingWindowGuiTest, TheHeaderSaysOnceWhatTheRecordingGoesOnWithout) {
    record();
    state().beginActiveSession(dir_.path(), SessionConfig{});
    QLabel* status = view().header()->statusLine();
    QLabel* notices = view().header()->noticesLine();
    EXPECT_FALSE(notices->isVisible());
    const std::string screenText =
        "Screen text is off for this recording: the desktop portal did not answer.";
    state().tellScreenTextOff(screenText);
    EXPECT_EQ(status->text().toStdString(), screenText);
    EXPECT_FALSE(notices->isVisible());

    state().tellRecordingNotice("No microphone is connected.");
    EXPECT_EQ(status->text().toStdString(), "No microphone is connected.");
    EXPECT_TRUE(notices->isVisible());
    EXPECT_EQ(notices->text().toStdString(), screenText);

    click(view().header()->layoutButton());
    EXPECT_TRUE(view().compactArea()->isVisible());
    EXPECT_FALSE(status->isVisible());
    EXPECT_EQ(notices->text().toStdString(), "No microphone is connected.\n" + screenText);
    state().withdrawRecordingNotice("No microphone is connected.");
    EXPECT_EQ(notices->text().toStdString(), screenText);
    state().beginActiveSession(dir_.path(), SessionConfig{});
    EXPECT_FALSE(notices->isVisible());
}

// The status line holds two lines at most: a longer notice ends there in an ellipsis, never cut
// through its lines, and is said whole among the notices below it.
TEST_F(RecordingWindowGuiTest, ANoticeLongerThanTheStatusLineIsStillReadWhole) {
    record();
    state().beginActiveSession(dir_.path(), SessionConfig{});
    const std::string notice =
        "No microphone is connected. The microphone track records nothing until one is "
        "connected; system audio is still recorded.";
    state().tellRecordingNotice(notice);
    QTest::qWait(50);
    QLabel* status = view().header()->statusLine();
    QLabel* notices = view().header()->noticesLine();
    ASSERT_EQ(controller().panel()->width(), 360);
    EXPECT_GE(status->height(), status->heightForWidth(status->width())) << "every line of the status shown";
    EXPECT_TRUE(status->text().endsWith(QChar(0x2026))) << status->text().toStdString();
    EXPECT_EQ(status->text().count(QLatin1Char('\n')), 1);
    EXPECT_TRUE(notices->isVisible());
    EXPECT_EQ(notices->text().toStdString(), notice);
    EXPECT_GE(notices->height(), notices->heightForWidth(notices->width()));

    state().setStatusMessage("Recording...");
    QTest::qWait(50);
    EXPECT_EQ(status->text().toStdString(), "Recording...");
    EXPECT_EQ(notices->text().toStdString(), notice);
}

TEST_F(RecordingWindowGuiTest, OpenSectionsAreRememberedAndDecideWhatAppStatePublishes) {
    controller();
    state().setRecordingState(RecordingState::starting());
    // Starting: the panel shows, but nothing is published yet.
    state().updateInputLevels(0.5, 0.5);
    EXPECT_EQ(state().micInputLevel(), 0);
    EXPECT_EQ(view().openSectionIds(), (std::set<std::string>{"volume"}));
    EXPECT_TRUE(view().audio()->isVisible());
    EXPECT_FALSE(view().transcript()->isVisible());

    state().setRecordingState(RecordingState::recording());
    state().updateInputLevels(0.5, 0.25);
    EXPECT_GT(state().micInputLevel(), 0);
    state().updateLiveTranscriptLines({"[00:01] hello"});
    EXPECT_TRUE(state().liveTranscriptLines().empty()); // the transcript section is closed

    openSection("transcription");
    EXPECT_EQ(state().liveTranscriptLines(), (std::vector<std::string>{"[00:01] hello"}));
    EXPECT_EQ(settings_.string("recordingFloatingOpenSections"), "transcription,volume");
    // A section's arrow is read as its state, not as the symbol "▾".
    const auto arrowName = [&](const char* id) {
        QLabel* arrow = view().section(id)->headerButton()->findChild<QLabel*>("chevron.down");
        if (arrow == nullptr)
            arrow = view().section(id)->headerButton()->findChild<QLabel*>("chevron.right");
        return arrow != nullptr ? QAccessible::queryAccessibleInterface(arrow)->text(QAccessible::Name)
                                : QString();
    };
    EXPECT_EQ(arrowName("volume"), "Expanded");
    click(view().section("volume")->headerButton());
    EXPECT_EQ(arrowName("volume"), "Collapsed");
    click(view().section("transcription")->headerButton());
    EXPECT_EQ(settings_.string("recordingFloatingOpenSections"), "");

    // Hiding the panel tells AppState that nothing is on screen.
    openSection("summary");
    state().setRecordingState(RecordingState::stopping());
    state().updateLiveSummary("# later");
    EXPECT_EQ(state().liveSummary(), "");
}

TEST_F(RecordingWindowGuiTest, AStoredSectionStringWithForeignIdsOpensOnlyKnownSections) {
    settings_.set("recordingFloatingOpenSections", ",summary,,Volume");
    record();
    EXPECT_EQ(view().openSectionIds(), (std::set<std::string>{"Volume", "summary"}));
    EXPECT_TRUE(view().summary()->isVisible());
    EXPECT_FALSE(view().audio()->isVisible());
}

TEST_F(RecordingWindowGuiTest, AudioControlsWriteThroughAppStateAndShowMuting) {
    record();
    AudioControlsSection& audio = *view().audio();
    GainSliderRow& mic = *audio.micGain();
    mic.slider()->setValue(mic.slider()->maximum());
    EXPECT_DOUBLE_EQ(state().micInputGain(), 20);
    EXPECT_EQ(mic.valueText()->text(), "20.00x");
    GainSliderRow& sys = *audio.sysGain();
    sys.slider()->setValue(sys.slider()->minimum());
    EXPECT_DOUBLE_EQ(state().sysInputGain(), 0.5);
    EXPECT_EQ(sys.valueText()->text(), "0.50x");
    state().setSysInputGain(3); // changed elsewhere: the slider follows
    EXPECT_EQ(sys.slider()->value(), sys.slider()->maximum());

    click(mic.muteButton());
    EXPECT_TRUE(state().micMuted());
    EXPECT_EQ(mic.valueText()->text(), "MUTE");
    EXPECT_EQ(audio.micLevel()->levelText()->text(), "MUTE");
    EXPECT_FALSE(mic.slider()->isEnabled());
    EXPECT_EQ(mic.muteButton()->toolTip(), "Muted (click to unmute)");
    click(mic.muteButton());
    EXPECT_TRUE(mic.slider()->isEnabled());

    EXPECT_TRUE(calls.empty()); // showing the panel restarts nothing
    const auto restartsAfter = [&](const std::function<void()>& change) {
        calls.clear();
        change();
        QTest::qWait(50); // settings changes reach the view on a later turn
        return calls;
    };
    const std::vector<std::string> restart{"restartMic"};
    EXPECT_EQ(restartsAfter([&] { click(audio.voiceProcessing()); }), restart);
    EXPECT_FALSE(settings_.boolean("enableVoiceProcessing"));
    EXPECT_EQ(restartsAfter([&] { click(audio.voiceProcessing()); }), restart);
    // Changed elsewhere (the preferences): the running capture follows too; the same value does not.
    EXPECT_EQ(restartsAfter([&] { settings_.set("enableVoiceProcessing", false); }), restart);
    EXPECT_FALSE(audio.voiceProcessing()->isChecked());
    EXPECT_TRUE(restartsAfter([&] { settings_.set("enableVoiceProcessing", false); }).empty());
    EXPECT_EQ(restartsAfter([&] { click(audio.restartButton()); }), (std::vector<std::string>{"restartSys"}));
}

// Dragging a gain slider wrote the setting (and the running session's "session.json") at each of
// its steps. The drag moves the gain at each step and writes it once, where it ends.
TEST_F(RecordingWindowGuiTest, ADraggedGainIsWrittenOnceWhereTheDragEnds) {
    record();
    QSlider& slider = *view().audio()->micGain()->slider();
    ASSERT_TRUE(slider.isVisible());
    int writes = 0;
    auto token = settings_.observe([&](const std::string& key) { writes += key == "micInputGain"; });

    slider.setSliderDown(true);
    for (int position = 10; position <= 30; ++position) {
        slider.setSliderPosition(position);
        EXPECT_DOUBLE_EQ(state().micInputGain(), 0.5 + position * 0.05);
    }
    EXPECT_EQ(writes, 0);
    slider.setSliderDown(false);
    EXPECT_EQ(writes, 1);
    EXPECT_DOUBLE_EQ(settings_.doubleValue("micInputGain"), 2.0);

    // The panel hides during a drag (the recording stops for a quit): the drag ends there.
    slider.setSliderDown(true);
    slider.setSliderPosition(50);
    state().setRecordingState(RecordingState::stopping());
    EXPECT_TRUE(testing::processEventsUntil([&] { return writes == 2; }, 5s));
    EXPECT_DOUBLE_EQ(settings_.doubleValue("micInputGain"), 3.0);
}

// The arrow keys and the wheel on a gain slider wrote the setting and the running session's
// "session.json" at each step, dozens of times a second while a key was held. The audio follows
// each step; the value is written once the steps stop, or at once when the slider hides or the
// recording stops before.
TEST_F(RecordingWindowGuiTest, GainStepsOfTheKeysAndTheWheelAreWrittenOnceTheyStop) {
    SessionConfig config;
    config.audio.micInputGain = 1;
    state().beginActiveSession(dir_.path(), config);
    record();
    QSlider& slider = *view().audio()->micGain()->slider();
    ASSERT_TRUE(slider.isVisible());
    int writes = 0;
    auto token = settings_.observe([&](const std::string& key) { writes += key == "micInputGain"; });
    watch({AppStateField::activeSessionConfig});
    const auto sessionGain = [&] { return state().activeSessionConfig()->audio.micInputGain; };

    for (int step = 0; step < 20; ++step) {
        const double before = state().micInputGain();
        QTest::keyClick(&slider, Qt::Key_Right);
        EXPECT_DOUBLE_EQ(state().micInputGain(), before + 0.05);
    }
    QWheelEvent wheel(QPointF(5, 5), slider.mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&slider, &wheel);
    const double stepped = state().micInputGain();
    EXPECT_GT(stepped, 2.0);
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(notified(AppStateField::activeSessionConfig), 0);
    ASSERT_TRUE(testing::processEventsUntil([&] { return writes > 0; }, 5s));
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(notified(AppStateField::activeSessionConfig), 1);
    EXPECT_DOUBLE_EQ(settings_.doubleValue("micInputGain"), stepped);
    EXPECT_DOUBLE_EQ(sessionGain(), stepped);

    // The section closes before the steps stop: written there.
    QTest::keyClick(&slider, Qt::Key_Left);
    view().toggleSection("volume");
    EXPECT_EQ(writes, 2);
    EXPECT_DOUBLE_EQ(sessionGain(), stepped - 0.05);

    // The recording stops before they do: written into the session it ends.
    view().toggleSection("volume");
    ASSERT_TRUE(slider.isVisible());
    QTest::keyClick(&slider, Qt::Key_Left);
    state().setRecordingState(RecordingState::stopping());
    EXPECT_EQ(writes, 3);
    EXPECT_DOUBLE_EQ(settings_.doubleValue("micInputGain"), stepped - 0.1);
    EXPECT_DOUBLE_EQ(sessionGain(), stepped - 0.1);
    QTest::qWait(static_cast<int>(2 * SliderSettling::kStepsEndAfter.count())); // nothing is left waiting
    EXPECT_EQ(writes, 3);
    EXPECT_EQ(notified(AppStateField::activeSessionConfig), 3);
}

// Dragging the live-summary interval wrote its setting and "session.json", and restarted the live
// summary's schedule, at each of its steps: it now shows each step and writes where the drag ends.
TEST_F(RecordingWindowGuiTest, ADraggedIntervalIsWrittenOnceWhereTheDragEnds) {
    record();
    openSection("summary");
    SummarySection& pane = *view().summary();
    QSlider& slider = *pane.intervalSlider();
    int writes = 0;
    auto token =
        settings_.observe([&](const std::string& key) { writes += key == "liveSummaryIntervalMinutes"; });

    slider.setSliderDown(true);
    for (int minutes = 6; minutes <= 30; ++minutes) {
        slider.setSliderPosition(minutes);
        EXPECT_EQ(pane.intervalText()->text(), QString::number(minutes) + "m");
    }
    EXPECT_EQ(writes, 0);
    slider.setSliderDown(false);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(settings_.integer("liveSummaryIntervalMinutes"), 30);

    slider.setSliderDown(true);
    slider.setSliderPosition(10);
    view().toggleSection("summary"); // closed during the drag: the drag ends there
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(settings_.integer("liveSummaryIntervalMinutes"), 10);
}

// Each redraw of the panel set the section headers' (and two action buttons') style sheets again,
// milliseconds whatever the transcript held. A style changes only with what it shows.
TEST_F(RecordingWindowGuiTest, RedrawsRestyleOnlyWhatChanges) {
    // Counts the style changes (a style sheet set) of the widgets it watches.
    struct StyleChanges : QObject {
        std::map<QObject*, int> counts;
        bool eventFilter(QObject* watched, QEvent* event) override {
            counts[watched] += event->type() == QEvent::StyleChange;
            return false;
        }
    } changes;
    record();
    for (const std::string_view id : {"volume", "activity", "transcription", "summary"})
        view().section(id)->headerButton()->installEventFilter(&changes);
    QPushButton& region = *view().actionRow()->button(ActionRow::region);
    for (const ActionRow::Button button : {ActionRow::region, ActionRow::stop})
        view().actionRow()->button(button)->installEventFilter(&changes);
    const auto restyled = [&] {
        int count = 0;
        for (const auto& [widget, changed] : std::exchange(changes.counts, {}))
            count += changed;
        return count;
    };

    for (int i = 0; i < 10; ++i)
        state().setStatusMessage("status " + std::to_string(i)); // a redraw each
    EXPECT_EQ(restyled(), 0);
    openSection("summary");
    EXPECT_EQ(changes.counts[view().section("summary")->headerButton()], 1);
    EXPECT_EQ(restyled(), 1);
    EXPECT_EQ(view().section("summary")->headerButton()->styleSheet(),
              view().section("volume")->headerButton()->styleSheet());
    state().setCaptureRegion(ScreenRect{.x = 0, .y = 0, .width = 100, .height = 100});
    EXPECT_EQ(changes.counts[&region], 1);
    EXPECT_EQ(restyled(), 1);
    // The blue, made to read on the button.
    EXPECT_TRUE(region.styleSheet().contains(
        AppTheme::statusText(AppTheme::systemBlue(), region.palette(), QPalette::Button).name()))
        << region.styleSheet().toStdString();
}

// The meters move many times a second while somebody speaks; after hours the live transcript holds
// thousands of lines, and reading it again at each move kept the interface thread busy.
TEST_F(RecordingWindowGuiTest, LevelUpdatesMoveTheMetersWithoutReadingTheTranscript) {
    record();
    openSection("transcription");
    state().updateLiveTranscriptLines({"[00:01] first", "[00:05] latest"});
    AudioControlsSection& audio = *view().audio();
    ASSERT_TRUE(audio.isVisible());
    const int readsBefore = transcriptReads;
    for (int i = 0; i < 20; ++i) {
        state().updateInputLevels(i % 2 == 0 ? 0.9 : 0.0, i % 2 == 0 ? 0.0 : 0.9);
    }
    state().updateInputLevels(0.9, 0.0);
    EXPECT_EQ(transcriptReads, readsBefore);
    EXPECT_EQ(audio.micLevel()->levelText()->text().toStdString(),
              recording_view::levelPercent(state().micInputLevel()));
    EXPECT_EQ(audio.sysLevel()->levelText()->text().toStdString(),
              recording_view::levelPercent(state().sysInputLevel()));
    EXPECT_NE(audio.micLevel()->levelText()->text(), audio.sysLevel()->levelText()->text());

    click(view().header()->layoutButton()); // compact: the waveform follows the levels alone
    ASSERT_TRUE(testing::processEventsUntil([&] { return view().waveform()->isVisible(); }));
    EXPECT_EQ(view().latestLine()->line(), "[00:05] latest");
    const auto tallest = [&] { return std::ranges::max(view().waveform()->barHeights()); };
    state().resetInputLevels();
    EXPECT_EQ(tallest(), 4.0); // silence: the bars' least height
    state().updateInputLevels(0.9, 0.9);
    EXPECT_GT(tallest(), 4.0);
}

// Moving the panel saves its frame in the settings, a value the panel does not show: the save
// redraws nothing. A move by the window manager can come at any time, even between a live line
// and its redraw.
TEST_F(RecordingWindowGuiTest, AMovedPanelSavesItsFrameWithoutReadingTheTranscript) {
    record();
    openSection("transcription");
    state().updateLiveTranscriptLines({"[00:01] first", "[00:05] latest"});
    QWidget& panel = *controller().panel();
    QCoreApplication::processEvents();
    const int readsBefore = transcriptReads;
    const double savedX = settings_.doubleValue("recordingWindowOriginX");
    panel.move(panel.pos() + QPoint(40, 30));
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return settings_.doubleValue("recordingWindowOriginX") != savedX; }, 10s));
    nextTurn();
    EXPECT_EQ(transcriptReads, readsBefore);
}

// The picker offers the sound server's sources, monitors named as such and never chosen by
// default; a choice goes to the setting, and the running recording follows the setting.
TEST_F(RecordingWindowGuiTest, TheMicrophonePickerOffersTheServersSourcesAndTheRecordingFollowsIt) {
    testing::PulseTestServer server;
    testing::PulseTestServer::pactl(
        "load-module module-remap-source source_name=usbmic master=speaker.monitor "
        "source_properties=device.description=USB-Mic");
    record();
    MicrophonePicker& picker = *view().audio()->microphone();
    ASSERT_TRUE(picker.isVisible());
    std::map<std::string, std::string> titles; // by source name
    for (int i = 0; i < picker.count(); ++i)
        titles[picker.itemData(i).toString().toStdString()] = picker.itemText(i).toStdString();
    EXPECT_EQ(titles[""], "Default input");
    EXPECT_EQ(titles["usbmic"], "USB-Mic");
    EXPECT_TRUE(titles["mic.monitor"].ends_with("(monitor: what an output plays)")) << titles["mic.monitor"];
    EXPECT_EQ(titles.size(), 4U); // and speaker.monitor
    EXPECT_EQ(picker.currentText(), "Default input");

    calls.clear();
    const int usb = picker.findData(QStringLiteral("usbmic"));
    picker.setCurrentIndex(usb);
    emit picker.activated(usb);
    EXPECT_EQ(settings_.string("micDeviceUID"), "usbmic");
    EXPECT_EQ(calls, std::vector<std::string>{"mic usbmic"});

    // A choice the server does not list now stays shown, and followed when it comes back.
    settings_.set("micDeviceUID", std::string("headset"));
    picker.refresh();
    EXPECT_EQ(picker.currentText(), "headset (not connected)");
    EXPECT_EQ(calls, (std::vector<std::string>{"mic usbmic", "mic headset"}));
    emit picker.activated(0);
    EXPECT_FALSE(settings_.object("micDeviceUID"));
    EXPECT_EQ(calls.back(), "mic default");
}

// The switch tells what the microphone gets, and every text of the section shows whole in the
// panel's first frame.
TEST_F(RecordingWindowGuiTest, TheVoiceProcessingSwitchFollowsItsAvailabilityAndTextsShowWhole) {
    bool available = false;
    voiceProcessingAvailable = [&available] { return available; };
    record();
    AudioControlsSection& audio = *view().audio();
    QCheckBox& voiceProcessing = *audio.voiceProcessing();
    EXPECT_FALSE(voiceProcessing.isChecked()); // the setting is on, voice processing is not there
    EXPECT_FALSE(voiceProcessing.isEnabled());
    EXPECT_TRUE(voiceProcessing.toolTip().contains("echo-cancel")) << voiceProcessing.toolTip().toStdString();
    QLabel& caption = *audio.voiceProcessingCaption();
    QTest::mouseClick(&caption, Qt::LeftButton);
    QTest::qWait(50);
    EXPECT_FALSE(settings_.object("enableVoiceProcessing")); // nothing to switch: the setting stays

    EXPECT_EQ(controller().panel()->size(), QSize(360, 460));
    for (const QLabel* label :
         {audio.micGain()->title(), audio.sysGain()->title(), audio.micLevel()->title(),
          audio.sysLevel()->title(), audio.micGain()->valueText(), audio.micLevel()->levelText()}) {
        EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->text()))
            << label->text().toStdString();
    }
    EXPECT_EQ(caption.text(), "Voice Processing (Echo/Noise Cancellation)");
    EXPECT_GE(caption.height(), caption.heightForWidth(caption.width())); // wrapped, every line shown
    for (const QWidget* row : audio.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        EXPECT_GE(row->height(), row->minimumSizeHint().height()) << row->metaObject()->className();
    }

    // Once it is there, the next showing of the panel says so.
    available = true;
    state().setRecordingState(RecordingState::stopping());
    record();
    EXPECT_TRUE(voiceProcessing.isChecked());
    EXPECT_TRUE(voiceProcessing.isEnabled());
    QTest::mouseClick(&caption, Qt::LeftButton); // the text is part of the switch
    QTest::qWait(50);                            // settings changes reach the view on a later turn
    EXPECT_FALSE(settings_.boolean("enableVoiceProcessing"));
    EXPECT_FALSE(voiceProcessing.isChecked());
    EXPECT_TRUE(voiceProcessing.isEnabled());
    EXPECT_EQ(calls, (std::vector<std::string>{"restartMic"}));
}

TEST_F(RecordingWindowGuiTest, TheHeaderClockRunsOnlyWhileRecording) {
    controller();
    state().setRecordingStartedAt(clock_.now() - 3h - 25min - 9s);
    state().setRecordingState(RecordingState::starting());
    EXPECT_FALSE(view().header()->elapsedTimerRunning());
    EXPECT_FALSE(view().header()->dot()->isVisible());
    clock_.setWallTime(clock_.wallNow() - 1h); // the time of day set back: the recording goes on
    state().setRecordingState(RecordingState::recording());
    EXPECT_TRUE(view().header()->elapsedTimerRunning());
    EXPECT_EQ(view().header()->elapsedText(), "03:25:09");
    state().setRecordingState(RecordingState::stopping());
    EXPECT_FALSE(view().header()->elapsedTimerRunning());
}

TEST_F(RecordingWindowGuiTest, TheTranscriptPaneShowsStatusTextOrErrorAndCopiesTheWholeSource) {
    record();
    openSection("transcription");
    TranscriptSection& pane = *view().transcript();
    EXPECT_EQ(pane.statusText()->text(), "Waiting...");
    state().updateLiveTranscriptPending(true);
    nextTurn();
    EXPECT_EQ(pane.statusText()->text(), "Preparing...");

    std::vector<std::string> lines;
    for (int i = 0; i < 130; ++i) {
        lines.push_back("line " + std::to_string(i));
    }
    state().updateLiveTranscriptLines(lines);
    nextTurn();
    EXPECT_FALSE(pane.statusText()->isVisible());
    ASSERT_TRUE(pane.copyButton()->isVisible());
    EXPECT_TRUE(pane.textArea()->toPlainText().startsWith("...\nline 10\n"));
    click(pane.copyButton());
    EXPECT_TRUE(QApplication::clipboard()->text().startsWith("line 0\n")); // the whole text
    EXPECT_EQ(pane.copyButton()->text(), "Copied");
    EXPECT_TRUE(testing::processEventsUntil([&] { return !pane.copyButton()->copied(); }, 3s));

    state().updateLiveTranscriptError(std::string("microphone lost"));
    EXPECT_FALSE(pane.copyButton()->isVisible());
    EXPECT_FALSE(pane.statusText()->isVisible());
    EXPECT_EQ(pane.textArea()->toPlainText(), "microphone lost");

    // Output and input language both English: the translation switch cannot be used.
    SessionConfig config;
    config.outputLanguage = "en";
    config.transcription.language = "en";
    state().beginActiveSession(dir_.path(), config);
    EXPECT_FALSE(pane.translationSwitch()->isEnabled());
}

// Each live line comes with its interim text gone, changing several values at once: the pane is
// redrawn once for them from the last lines alone, and shows what it showed when every redraw read
// the whole transcript, whatever order the lines came in.
TEST_F(RecordingWindowGuiTest, ALiveLineRedrawsThePaneOnceFromTheLastLines) {
    record();
    openSection("transcription");
    TranscriptSection& pane = *view().transcript();
    std::vector<std::string> spoken;
    for (int second = 0; second < 300; ++second) {
        spoken.push_back(liveTimePrefix(std::chrono::seconds(second)) + "line " + std::to_string(second));
    }
    std::vector<std::size_t> inOrder(spoken.size());
    std::iota(inOrder.begin(), inOrder.end(), 0);
    std::vector<std::size_t> oneLate = inOrder;
    std::rotate(oneLate.begin() + 250, oneLate.begin() + 251, oneLate.begin() + 256);
    std::vector<std::size_t> manyLate = inOrder;
    for (std::size_t at = 10; at + 3 < manyLate.size(); at += 10) {
        const auto first = manyLate.begin() + static_cast<std::ptrdiff_t>(at);
        std::rotate(first, first + 1, first + 4);
    }
    std::vector<std::size_t> oldestLast = inOrder;
    std::rotate(oldestLast.begin(), oldestLast.begin() + 1, oldestLast.end());
    for (const auto& [name, arrival] : {std::pair{"in order", inOrder}, std::pair{"one late line", oneLate},
                                        std::pair{"many late lines", manyLate},
                                        std::pair{"a late line older than everything", oldestLast}}) {
        SCOPED_TRACE(name);
        state().updateLiveTranscriptLines({});
        state().updateLiveTranscriptPendingText("");
        nextTurn();
        std::vector<std::string> lines;
        for (const std::size_t index : arrival) {
            state().updateLiveTranscriptPendingText("[05:00] speaking");
            const std::size_t at = spokenOrderPosition(lines, spoken[index]);
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), spoken[index]);
            const int readsBefore = transcriptReads;
            linesRead = 0;
            state().insertLiveTranscriptLine(at, spoken[index]);
            state().updateLiveTranscriptPendingText("");
            state().updateLiveTranscriptPending(false);
            nextTurn();
            ASSERT_EQ(transcriptReads - readsBefore, 1);
            EXPECT_LE(linesRead, LiveTranslationWorker::liveTranscriptDisplayMaxLines);
            const std::size_t from = lines.size() > 120 ? lines.size() - 120 : 0;
            const std::string shown = platform::joined(
                std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end()),
                "\n");
            ASSERT_EQ(pane.textArea()->toPlainText().toStdString(), from > 0 ? "...\n" + shown : shown);
        }
        EXPECT_EQ(state().liveTranscriptLines(), spoken);
    }
}

TEST_F(RecordingWindowGuiTest, APairWithoutTranslatorShowsWhyAboveTheLinesAsSaid) {
    // No local model, and Apertium has no Japanese: nothing here translates ja→en.
    translator = std::make_unique<AppleTranslationService>(
        std::make_shared<LiveTranslationSessionFactory>(LiveTranslationSessionFactory::Backends{
            .apertium = nullptr,
            .localModel = [] { return std::optional<LocalTranslationModel>(); },
            .generation = {}}),
        [] { return std::optional<std::string>("en"); });
    SessionConfig config;
    config.outputLanguage = "en";
    config.transcription.language = "ja";
    state().beginActiveSession(dir_.path(), config);
    state().updateLiveTranscriptLines({"[00:01] こんにちは"});
    settings_.set("liveTranscriptDisplayInOutputLanguage", true);
    record();
    openSection("transcription");
    TranscriptSection& pane = *view().transcript();
    ASSERT_TRUE(testing::processEventsUntil(
        [&] {
            clock_.advance(1s); // the worker's first look comes 2 s after its start
            main_.runPending();
            return view().translation().translationUnavailable();
        },
        30s));
    EXPECT_EQ(pane.textArea()->toPlainText().toStdString(),
              "Translation error: Translating ja→en needs a local model: choose a Local Summary Model in "
              "Preferences (the first local summary downloads it).\n\n[00:01] こんにちは");
    click(pane.copyButton());
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "[00:01] こんにちは");
    state().setRecordingState(RecordingState::idle());
    state().endActiveSession();
}

TEST_F(RecordingWindowGuiTest, TheSummaryPaneSwitchesIntervalsAndShowsSummaryAndError) {
    record();
    openSection("summary");
    SummarySection& pane = *view().summary();
    EXPECT_TRUE(pane.placeholder()->isVisible());
    state().setLiveSummaryEnabled(false);
    EXPECT_FALSE(pane.intervalSlider()->isEnabled());
    click(pane.enabledSwitch());
    EXPECT_TRUE(state().liveSummaryEnabled());
    pane.intervalSlider()->setValue(12);
    EXPECT_EQ(state().liveSummaryIntervalMinutes(), 12);
    state().setLiveSummaryIntervalMinutes(45);
    EXPECT_EQ(pane.intervalText()->text(), "45m");
    EXPECT_EQ(pane.intervalSlider()->value(), 30);
    EXPECT_EQ(state().liveSummaryIntervalMinutes(), 45); // showing it at the slider's end writes nothing

    EXPECT_EQ(pane.summaryView(), nullptr); // no web page before there is a summary to show

    // The summary is rendered Markdown, and the copy is its source.
    state().updateLiveSummary("# Topics\n- budget");
    state().updateLiveSummaryError(std::string("status=500"));
    MarkdownPreviewWebView* rendered = pane.summaryView();
    ASSERT_NE(rendered, nullptr);
    EXPECT_TRUE(rendered->isVisible());
    EXPECT_FALSE(pane.placeholder()->isVisible());
    EXPECT_TRUE(renderedHTML(*rendered).contains("<h1>Topics</h1>"));
    click(pane.copyButton());
    EXPECT_EQ(QApplication::clipboard()->text(), "# Topics\n- budget");
    EXPECT_EQ(pane.errorText()->text(), "Summary error: status=500");
    state().updateLiveSummaryError(std::string());
    EXPECT_FALSE(pane.errorText()->isVisible());

    // The next summary goes into the same page.
    state().updateLiveSummary("## Decisions\n- ship");
    EXPECT_EQ(pane.summaryView(), rendered);
    EXPECT_TRUE(testing::processEventsUntil(
        [&] { return renderedHTML(*rendered).contains("<li dir=\"auto\">ship</li>"); }, 10s));
}

// A summary arriving while the audio controls are open too gets as much room as the transcript's
// lines would: the panel grows or scrolls rather than squeezing the page away.
TEST_F(RecordingWindowGuiTest, TheLiveSummaryKeepsRoomForSeveralLinesBesideTheOtherSections) {
    record();
    openSection("volume");
    openSection("summary");
    state().updateLiveSummary("# Topics\n- budget\n- hiring\n- travel");
    QTest::qWait(100);
    SummarySection& pane = *view().summary();
    ASSERT_NE(pane.summaryView(), nullptr);
    EXPECT_GE(pane.summaryView()->height(), pane.fontMetrics().lineSpacing() * 4);
}

TEST_F(RecordingWindowGuiTest, ActivityPaneWaitsUntilTheTrackerReports) {
    record();
    openSection("activity");
    ActivitySection& pane = *view().activity();
    EXPECT_TRUE(pane.waitingText()->isVisible());
    EXPECT_EQ(pane.waitingText()->text(), "Waiting for activity...");
    // What a model made of the screen's text is shown as it is, never read as markup.
    state().updateLiveActivity(LiveActivityInfo{
        .purpose = "Plan Q3", .summary = "Editing <img src=\"x.png\">", .workState = "Focused"});
    EXPECT_FALSE(pane.waitingText()->isVisible());
    EXPECT_EQ(pane.values()[0]->text(), "Focused");
    EXPECT_EQ(pane.values()[1]->text(), "Plan Q3");
    EXPECT_EQ(pane.values()[2]->text(), "Editing <img src=\"x.png\">");
    for (const QLabel* value : pane.values())
        EXPECT_EQ(value->textFormat(), Qt::PlainText);
}

TEST_F(RecordingWindowGuiTest, ActionButtonsFollowTheStateAndWidth) {
    record();
    ActionRow& row = *view().actionRow();
    using B = ActionRow::Button;
    row.resize(419, row.height());
    EXPECT_EQ(row.button(B::stop)->objectName(), "stop.fill");
    EXPECT_NE(row.button(B::stop)->text(), "Stop Recording");
    row.resize(420, row.height());
    EXPECT_EQ(row.button(B::stop)->text(), "Stop Recording");

    state().setCaptureRegion(ScreenRect{.x = 1, .y = 2, .width = 30, .height = 40});
    EXPECT_EQ(row.button(B::region)->objectName(), "viewfinder.circle.fill");
    click(row.button(B::region));
    EXPECT_FALSE(state().captureRegion());
    EXPECT_EQ(row.button(B::region)->objectName(), "viewfinder");
    click(row.button(B::region));
    click(row.button(B::ocr));
    click(row.button(B::stop));
    click(row.button(B::settings));
    EXPECT_FALSE(row.button(B::folder)->isEnabled()); // no session folder known
    state().beginActiveSession(dir_.path(), SessionConfig{});
    click(row.button(B::folder));
    EXPECT_EQ(calls, (std::vector<std::string>{"region", "ocr", "stop", "settings",
                                               "open " + dir_.path().string()}));

    state().setRecordingState(RecordingState::stopping());
    EXPECT_FALSE(row.button(B::ocr)->isEnabled());
    EXPECT_FALSE(row.button(B::stop)->isEnabled());
    EXPECT_TRUE(row.button(B::folder)->isEnabled());
    EXPECT_TRUE(row.button(B::settings)->isEnabled());
}

// The settings button reaches the application's session settings window, which refuses while the
// recording is still starting.
// A desktop may switch between light and dark in the middle of a meeting. The panel's texts,
// sections, text areas and action bar kept the colours of the theme it was opened in: dark-grey
// names and light text areas on a dark window.
TEST_F(RecordingWindowGuiTest, TextsAndAreasFollowAThemeSwitchWithThePanelOpen) {
    const QPalette light = QApplication::palette();
    QApplication::setPalette(light); // a later switch reaches only the windows
    record();
    state().setStatusMessage("Recording...");
    state().tellRecordingNotice("No microphone is connected.");
    state().updateLiveTranscriptLines({"[00:01] first", "[00:05] latest"});
    state().updateLiveActivity(
        LiveActivityInfo{.purpose = "Plan Q3", .summary = "Editing", .workState = "Focused"});
    QWidget& panel = *controller().panel();
    QWidget& actionArea = *view().actionRow()->parentWidget();
    QLabel& placeholder = *view().summary()->placeholder();
    // The colour `layers` show as, each over the one before, on `palette`'s window.
    const auto shown = [](const QPalette& palette, std::initializer_list<AdaptiveColor> layers) {
        QColor colour = palette.color(QPalette::Window);
        for (const AdaptiveColor& layer : layers)
            colour = shownOver(layer.resolve(palette), colour);
        return colour;
    };
    const auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
               std::abs(a.blue() - b.blue()) <= 2;
    };
    // Two sections at a time: all four do not fit on the test display, and a scrolled away text
    // is not drawn where it is measured.
    for (const auto& open : {std::set<std::string>{"volume", "activity"}, {"transcription", "summary"}}) {
        for (AccordionSection* section : {view().section("volume"), view().section("activity"),
                                          view().section("transcription"), view().section("summary")})
            if (view().openSectionIds().contains(section->id()) != open.contains(section->id()))
                click(section->headerButton());
        const QWidget& viewport = *view().sectionArea()->parentWidget();
        ASSERT_TRUE(testing::processEventsUntil([&] { // the panel grows to hold them
            return std::ranges::all_of(open, [&](const std::string& id) {
                const QWidget& section = *view().section(id);
                return section.mapTo(&viewport, QPoint(0, section.height())).y() <= viewport.height();
            });
        }));
        for (const QPalette& palette : {testing::darkPalette(), light}) {
            testing::switchApplicationPalette(palette);
            const std::string theme = palette.color(QPalette::Window).name().toStdString();
            QStringList faint = testing::faintLabels(panel);
            faint.removeAll(placeholder.text()); // fainter than the texts by design
            EXPECT_EQ(faint.join(", ").toStdString(), "") << theme;
            const QColor card = shown(palette, {AppTheme::hudCardBackground()});
            const QColor area =
                shown(palette, {AppTheme::hudCardBackground(), AppTheme::controlBackground()});
            // The action bar's padding, below its top line: its buttons cover the rest.
            const QPoint padding = actionArea.mapTo(&panel, QPoint(actionArea.width() / 2, 5));
            EXPECT_TRUE(near(panel.grab(QRect(padding, QSize(1, 1))).toImage().pixelColor(0, 0), card))
                << theme;
            for (const std::string& id : open) {
                QWidget& section = *view().section(id);
                QWidget* drawn = id == "transcription"
                                     ? static_cast<QWidget*>(view().transcript()->textArea())
                                 : id == "summary" ? &placeholder
                                                   : &section;
                const QColor expected = drawn == &section ? card : area;
                EXPECT_TRUE(near(testing::drawnBackground(panel, *drawn), expected))
                    << theme << " " << id << ": "
                    << testing::drawnBackground(panel, *drawn).name().toStdString() << ", not "
                    << expected.name().toStdString();
            }
        }
    }
    QApplication::setPalette(light);
}

TEST_F(RecordingWindowGuiTest, TheSettingsButtonOpensTheInstalledSessionSettingsWindow) {
    int built = 0;
    SessionSettingsWindowController::setShared(
        std::make_shared<SessionSettingsWindowController>(state(), [&built] {
            ++built;
            return std::unique_ptr<SessionSettingsWindow>();
        }));
    const std::shared_ptr<void> uninstall(nullptr,
                                          [](void*) { SessionSettingsWindowController::setShared(nullptr); });
    useDefaultActions = true;
    controller();
    state().setRecordingState(RecordingState::starting());
    click(view().actionRow()->button(ActionRow::settings));
    EXPECT_EQ(state().statusMessage(), "Session settings can only be changed during recording");
    EXPECT_EQ(built, 0);
}

TEST_F(RecordingWindowGuiTest, TheCompactLayoutShrinksThePanelBelowItsTopLeftCorner) {
    record();
    QWidget& panel = *controller().panel();
    panel.setGeometry(QRect(100, 120, 400, 460));
    testing::processEventsUntil([&] { return panel.geometry() == QRect(100, 120, 400, 460); }, 1s);
    const QPoint topLeft = panel.geometry().topLeft();
    click(view().header()->layoutButton());
    EXPECT_TRUE(settings_.boolean("recordingFloatingCompactModeEnabled"));
    // The window manager may apply the new height and width in separate steps.
    ASSERT_TRUE(testing::processEventsUntil([&] { return panel.height() < 300 && panel.width() == 280; }))
        << panel.width() << "x" << panel.height();
    EXPECT_EQ(panel.geometry().topLeft(), topLeft);
    EXPECT_TRUE(view().compactArea()->isVisible());
    EXPECT_FALSE(view().header()->statusLine()->isVisible());
    EXPECT_EQ(view().header()->layoutButton()->objectName(), "rectangle.expand.vertical");
    EXPECT_EQ(settings_.doubleValue("recordingWindowCompactHeight"), panel.height());

    state().updateLiveTranscriptLines({"first", "  latest  ", "   "});
    nextTurn();
    EXPECT_EQ(view().latestLine()->line(), "  latest  ");
    EXPECT_EQ(view().latestLine()->textFormat(), Qt::PlainText); // a recognised line is never markup

    click(view().header()->layoutButton()); // back: the last regular frame returns
    ASSERT_TRUE(testing::processEventsUntil([&] { return panel.height() == 460; }));
    EXPECT_EQ(panel.width(), 400);
}

// A monitor unplugged under the panel, shown or hidden, in either layout: the panel comes back
// on the screen that is left.
TEST_F(RecordingWindowGuiTest, ThePanelOfAnUnpluggedMonitorComesBackOnTheScreenLeft) {
    if (!testing::onTwoMonitors()) {
        if (!testing::hasDisplay())
            GTEST_SKIP() << "no X display (run under scripts/test-services)";
        for (const char* variant : {"shown-regular", "hidden-regular", "shown-compact", "hidden-compact"}) {
            testing::ScopedEnv chosen("VELNOTE_TEST_UNPLUG", variant);
            EXPECT_TRUE(testing::passesOnTwoMonitors("1")) << variant;
        }
        return;
    }
    const std::string variant = std::getenv("VELNOTE_TEST_UNPLUG");
    settings_.set("recordingFloatingCompactModeEnabled", variant.ends_with("compact"));
    for (const std::string layout : {"recordingWindow", "recordingWindowCompact"}) {
        settings_.set(layout + "OriginX", 2400.0);
        settings_.set(layout + "OriginY", 300.0);
        settings_.set(layout + "Width", 360.0);
        settings_.set(layout + "Height", layout == "recordingWindow" ? 460.0 : 140.0);
    }
    desktopScreens = true;
    record();
    QWidget& panel = *controller().panel();
    ASSERT_TRUE(testing::kRightMonitor.contains(panel.geometry().center()));
    if (variant.starts_with("hidden"))
        state().setRecordingState(RecordingState::idle());
    ASSERT_TRUE(testing::removeMonitor(std::getenv("DISPLAY"), "right"));
    ASSERT_TRUE(testing::processEventsUntil([] { return QGuiApplication::screens().size() == 1; }));
    if (variant.starts_with("hidden"))
        record();
    EXPECT_TRUE(testing::processEventsUntil([&] { return testing::kLeftMonitor.contains(panel.geometry()); }))
        << panel.x() << "," << panel.y();
}

} // namespace
} // namespace velnote
