#pragma once

#include "core/dsp/CorrectionParams.h"
#include "core/dsp/ScaleQuantizer.h"
#include "manual/session/ManualSession.h"
#include "ui/WrappedText.h"
#include "ui/manual/ManualRoll.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

namespace quillo::ui
{
using quillo::manual::CapturePreview;

// What the scan button shows for a scan situation.
struct ScanInputs
{
    int state = 0; // 0 idle, 1 armed, 2 capturing, 3 analysing, 4 partial, 5 analysed, 6 failed, 7 cancelled
    bool recorderLive = false;
    bool scanWaiting = false;
    bool ara = false;
};
struct ScanButtonLook
{
    juce::String text;
    bool toggled = false;
    int captureIndicator = 0; // 0 none, 1 ring, 2 dot
    juce::String tooltip;
};
ScanButtonLook scanButtonLook (const ScanInputs& in);

// The status line and whether it is a warning, from the session's sentence and state.
struct StatusLine
{
    juce::String text;
    bool warning = false;
};
StatusLine composeStatusLine (const juce::String& statusText, int status, bool unreliable, int scanState,
                              bool playingOriginal, std::optional<std::pair<float, double>> snapshotPeak);

// One sentence on what the algorithm judge detected and how the source is edited.
juce::String describeDetection (const AlgorithmDetection& detection);

// The one-line read-out of the selection.
struct SelectionReadout
{
    juce::String text;
    std::optional<juce::String> tooltip; // written only for one found note
};
SelectionReadout selectionReadout (const quillo::manual::ManualDocument& document, const std::set<int64_t>& selection,
                                   int hiddenCount);

// The waveform strip above the roll: the whole take, the roll's window over it, the playhead.
class TrackOverview : public juce::Component
{
public:
    TrackOverview (quillo::manual::ManualSession& session, ManualRoll& roll);

    void setPlayhead (double seconds);
    double getPlayhead() const { return playhead; }
    void moveViewTo (float x);

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;

private:
    double duration() const;
    juce::Rectangle<int> stripAt (double t) const;

    double playhead = -1.0;
    quillo::manual::ManualSession& session;
    ManualRoll* roll;
    double grabOffset = 0.0;
    int cachedChangeCount = -1;
    double cachedDuration = -1.0, cachedViewStart = -1.0, cachedViewEnd = -1.0;
};

// The captured span of a running scan over the roll, in the roll's time coordinates.
class ScanCapturePreview : public juce::Component
{
public:
    ScanCapturePreview (quillo::manual::ManualSession& session, std::function<quillo::manual::ViewRange()> viewProvider);

    std::function<CapturePreview()> capture; // the workspace's reader of the scan data
    void paint (juce::Graphics& g) override;

private:
    quillo::manual::ManualSession& session;
    std::function<quillo::manual::ViewRange()> viewProvider;
    int rightStrip = 14;
};

// A toolbar button whose click handler learns which mouse button clicked it: JUCE clears the
// button state before the click is delivered, so only the click's own modifiers know.
class ClickModifiersButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;
    std::function<void (const juce::ModifierKeys& mods)> onClickWithModifiers;

protected:
    using juce::TextButton::clicked;
    void clicked (const juce::ModifierKeys& mods) override
    {
        if (onClickWithModifiers)
            onClickWithModifiers (mods);
    }
};

// The Manual-mode page: toolbar, track overview, piano roll, scan preview and scroll bar.
// MainView hosts one per bound session and calls refresh on every frame. Message thread.
class ManualWorkspace : public juce::Component, public juce::ScrollBar::Listener
{
public:
    explicit ManualWorkspace (quillo::manual::ManualSession& session);
    ~ManualWorkspace() override;

    void lookAndFeelChanged() override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    // Where Cancel sits in the first row: at the end of the status line's place, clear of what
    // the main view lays over the row.
    static constexpr int cancelX = 200;
    void scrollBarMoved (juce::ScrollBar* bar, double newRangeStart) override;

    // The per-frame update: playhead in session seconds (-1 unknown) and the follow flag.
    void refresh (double playheadSeconds, bool followPlayback);
    void syncScrollBar();
    void applyLayerToggles();
    void showViewMenu();
    juce::PopupMenu buildViewMenu();
    // A right click opens the Fit menu; any other click fits the selection at once.
    void showFitMenu (const juce::ModifierKeys& clickModifiers);
    void smartFit();
    void chooseImport();
    void scanTrack();
    void showAlgorithmMenu();
    juce::PopupMenu buildAlgorithmMenu();
    void confirmAlgorithmChange (quillo::manual::AlgorithmKind requested);
    void chooseMidiExport();
    // The MIDI chooser's answer: the notes go to the name with ".mid", asking first when that
    // differs from the typed name and already exists.
    void writeMidiExport (const juce::File& chosen);
    // The chooser's answer: a file that exists is imported, after asking when edits would be set
    // aside. Whether it exists and can hold a take is asked off the message thread (its disk
    // may not answer); the flow goes on when the answer comes back. With `remember` its folder
    // becomes the import chooser's.
    void confirmImport (const juce::File& file, bool remember = false);
    void showExportMenu();
    void chooseExport();
    // The WAV chooser's answer, as runAudioExport's file: started at once, or after asking when
    // the ".wav" name differs from the typed one and already exists.
    void runAudioExport (const juce::File& chosen);

    // Runs a WAV export of the snapshot into the file on its own thread; the result is shown by
    // a later refresh. Ignored while one runs. The task owns everything it reads.
    void startAudioExport (const juce::File& file);
    bool isExportPending() const { return exportTask != nullptr; }
    // Whether a flow waits for an answer from the user's disk (an import's check, an export's
    // look-up or write).
    bool isWaitingForUserDisk() const { return userDiskCallsPending > 0; }
    // Runs `work` off the message thread (it may wait on the user's disk) and what it returns
    // on the message thread, unless the workspace has gone by then.
    void afterUserDisk (std::function<std::function<void (ManualWorkspace&)>()> work);

    ManualRoll roll;
    std::function<quillo::dsp::ScaleQuantizer()> autoScale;
    std::function<void (bool)> setSeekBridgeEnabled;
    bool seekBridgeEnabled = false;
    std::function<std::optional<quillo::dsp::CorrectionParams>()> liveCorrection;

    // How a WAV export renders; the default renders the snapshot with the session's renderer.
    using ExportRenderer = std::function<juce::Result (std::shared_ptr<const quillo::manual::RenderSnapshot>,
                                                       juce::File, std::optional<quillo::dsp::CorrectionParams>)>;
    ExportRenderer exportRenderer;
    // The scan data the preview and the view follow read; the session's own by default.
    std::function<CapturePreview()> capturePreview;
    // The failure alert of an export (tests replace the message box).
    std::function<void (const juce::String& title, const juce::String& message)> showFailure;
    // The folders the import and export choosers were last used in (MainView reads them from
    // the settings "lastImportFolder" and "lastExportFolder"; the workspace writes them there
    // through the roll's writeSetting). Both exports share one.
    juce::File importFolder, exportFolder;
    // Where scan recordings go (the user's scan folder unless a test points elsewhere).
    // An empty file when the system gives no application-data folder.
    std::function<juce::File()> scanFolder;
    // An OK/Cancel question whose first button runs onConfirm (tests answer it directly).
    std::function<void (const juce::String& title, const juce::String& message, const juce::String& confirmText,
                        std::function<void()> onConfirm)>
        askToConfirm;
    // Opens the chooser `fileChooser` holds with the flags and its answer; the default launches
    // it asynchronously (tests look at it instead).
    std::function<void (juce::FileChooser& chooser, int flags, std::function<void (const juce::FileChooser&)> onResult)>
        openChooser;
    // Shows a toolbar menu under its button; the default opens it asynchronously (tests look
    // at the menu instead).
    std::function<void (juce::PopupMenu menu, juce::Component& target)> showToolbarMenu;

    quillo::manual::ManualSession& session;
    juce::TextButton importButton { "Import" }, editedButton { "Edited" }, originalButton { "Original" },
        undoButton { "Undo" }, redoButton { "Redo" }, exportButton { "Export" },
        cancelButton { "Cancel" }, waveButton { "Wave" }, originalPitchButton { "Original pitch" },
        gridButton { "Grid" }, unsureButton { "Unsure" }, timeZoomInButton { "+" }, timeZoomOutButton { "-" },
        pitchZoomInButton { "+" }, pitchZoomOutButton { "-" }, quantizeButton { "Quantize" }, resetButton { "Reset" },
        scanButton { "Transfer" }, algorithmButton { "Algorithm" }, viewButton { "View" };
    ClickModifiersButton fitButton { "Fit" };
    juce::Label selectionLabel;
    std::unique_ptr<TrackOverview> trackOverview;
    juce::ComboBox toolBox;
    WrappingLabel statusLabel;
    juce::Label takeStartLabel;
    juce::ScrollBar scrollBar { false };
    std::unique_ptr<juce::FileChooser> fileChooser;
    ScanCapturePreview scanPreview;

private:
    struct PreviewSeen
    {
        int count = 0;
        double captureStart = 0.0, timelineStart = 0.0;
        quillo::manual::ViewRange view;
    } previewSeen;

    struct ExportTask;
    void pollExport();
    void cancelBackgroundWork();
    void placeCancel();
    void launchChooser (int chooserFlags, std::function<void (const juce::FileChooser&)> onResult);
    // Asks where an export goes, in the folder the last export went to, and hands the file to `write`.
    void chooseExportFile (const juce::String& title, const char* suffix, const char* pattern,
                           void (ManualWorkspace::*write) (const juce::File&));
    void rememberFolder (juce::File& folder, const char* key, const juce::File& chosen);
    void answerImportCheck (const juce::File& file, const juce::String& refusal, bool remember);
    int userDiskCallsPending = 0;
    juce::String takeKeyForFit() const;
    void takeStartEdited();

    // The read-out is worked out again only when what it shows may have changed.
    struct ReadoutSeen
    {
        int revision = -1;
        std::set<int64_t> selection;
        bool showUnsure = true;
    } readoutSeen;

    juce::String lastLoadKey;
    std::shared_ptr<ExportTask> exportTask;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ManualWorkspace)
    JUCE_DECLARE_NON_COPYABLE (ManualWorkspace)
};
} // namespace quillo::ui
