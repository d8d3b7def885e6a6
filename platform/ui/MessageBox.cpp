/*
 * Routes every message box, beep and system sound through one replaceable sink, held in an atomic
 * pointer where null means the default sink. The default sink shows a QMessageBox on the UI thread
 * through RunOnUiThread. It falls back to the stderr sink when headless or when the layer has shut
 * down. The style word is split by three masks: the low nibble picks the buttons, the next the
 * icon, the third the default button. The recorder installs itself when built and puts the
 * previous sink back when destroyed.
 */
#include "platform/ui/MessageBox.h"

#include "platform/base/Text.h"
#include "platform/ui/Application.h"
#include "platform/ui/MessagePump.h"
#include "platform/ui/Window.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include <atomic>
#include <cstdio>

namespace zenolo {
namespace {

// Null selects DefaultMessageBoxSink; it is read once per call, so a box already showing keeps the
// sink it started with.
std::atomic<MessageBoxSink *> g_sink{nullptr};

// Pairs a Qt button with the Win32 answer it returns; the vector order is what the default-button
// index counts in.
struct ButtonSpec
{
    QMessageBox::StandardButton button;
    int id;
};

// Any type value without a case, MB_OK included, gives a lone OK button, so the list is never
// empty.
std::vector<ButtonSpec> ButtonsOf(unsigned style)
{
    switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_ABORTRETRYIGNORE:
        return {{QMessageBox::Abort, IDABORT},
                {QMessageBox::Retry, IDRETRY},
                {QMessageBox::Ignore, IDIGNORE}};
    case MB_YESNOCANCEL:
        return {
            {QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_YESNO:
        return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
    case MB_RETRYCANCEL:
        return {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
    default:
        return {{QMessageBox::Ok, IDOK}};
    }
}

size_t DefaultIndex(unsigned style, size_t count)
{
    // The MB_DEFMASK bits shifted down give a zero-based index: MB_DEFBUTTON2 (0x100) gives 1. An
    // index past the buttons falls back to the first, so MB_YESNO | MB_DEFBUTTON3 defaults to Yes.
    const size_t index = (style & MB_DEFMASK) >> 8;
    return index < count ? index : 0;
}

QMessageBox::Icon IconOf(unsigned style)
{
    switch (style & MB_ICONMASK) {
    case MB_ICONERROR:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONWARNING:
        return QMessageBox::Warning;
    case MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

QString ToQString(std::wstring_view text)
{
    return QString::fromStdWString(std::wstring(text));
}

int ShowQtBox(WindowHandle owner, std::wstring_view text, std::wstring_view caption, unsigned style)
{
    // The box is parented to the top-level widget of the owner's window; it has no parent when the
    // handle names no window or the window has no widget.
    QWidget *parent = nullptr;
    if (Window *window = Window::FromHandle(owner))
        parent = window->widget() ? window->widget()->window() : nullptr;
    QMessageBox box(IconOf(style), ToQString(caption), ToQString(text), QMessageBox::NoButton,
                    parent);
    if (style & (MB_TOPMOST | MB_SYSTEMMODAL))
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    const auto buttons = ButtonsOf(style);
    for (const auto &spec : buttons)
        box.addButton(spec.button);
    box.setDefaultButton(buttons[DefaultIndex(style, buttons.size())].button);
    // Qt's modal loop serves the layer's sent and posted messages like every other pump.
    const int chosen = box.exec();
    // exec returns the standard button pressed, which is matched back to its Win32 answer.
    for (const auto &spec : buttons) {
        if (chosen == spec.button)
            return spec.id;
    }
    // Closed without a button: Cancel where there is one, else the only button.
    for (const auto &spec : buttons) {
        if (spec.id == IDCANCEL)
            return IDCANCEL;
    }
    // For example MB_YESNO or MB_ABORTRETRYIGNORE closed without a button answers 0.
    return buttons.size() == 1 ? buttons[0].id : 0;
}

// Shows boxes with Qt on the UI thread; headless, it writes to stderr.
class DefaultSink : public MessageBoxSink
{
public:
    int ShowMessageBox(WindowHandle owner, std::wstring_view text, std::wstring_view caption,
                       unsigned style) override
    {
        if (Application::IsHeadless())
            return m_stderr.ShowMessageBox(owner, text, caption, style);
        // Captured by reference; RunOnUiThread waits for the lambda, so result outlives it.
        int result = 0;
        // False means the layer has shut down and the lambda never ran, so the box goes to stderr
        // instead of answering 0.
        if (!RunOnUiThread([&] { result = ShowQtBox(owner, text, caption, style); }))
            return m_stderr.ShowMessageBox(owner, text, caption, style);
        return result;
    }
    // freq and ms are ignored: only the platform bell rings, posted so the caller never waits;
    // headless it is silent.
    void Beep(unsigned freq, unsigned ms) override
    {
        if (!Application::IsHeadless())
            PostToUiThread([] { QApplication::beep(); });
    }
    // The type is ignored, so every system sound becomes the same bell.
    void MessageBeep(unsigned type) override { Beep(0, 0); }

private:
    StderrMessageBoxSink m_stderr;
};

} // namespace

MessageBoxSink &DefaultMessageBoxSink()
{
    // Created on first use, thread-safe as a function-local static, and never destroyed.
    static DefaultSink *defaultSink = new DefaultSink;
    return *defaultSink;
}

namespace {

MessageBoxSink &CurrentSink()
{
    MessageBoxSink *sink = g_sink.load();
    return sink ? *sink : DefaultMessageBoxSink();
}

} // namespace

int DefaultMessageBoxAnswer(unsigned style)
{
    const auto buttons = ButtonsOf(style);
    return buttons[DefaultIndex(style, buttons.size())].id;
}

int MessageBox(WindowHandle owner, std::wstring_view text, std::wstring_view caption,
               unsigned style)
{
    return CurrentSink().ShowMessageBox(owner, text, caption, style);
}

void Beep(unsigned freq, unsigned ms)
{
    CurrentSink().Beep(freq, ms);
}

void MessageBeep(unsigned type)
{
    CurrentSink().MessageBeep(type);
}

MessageBoxSink *SetMessageBoxSink(MessageBoxSink *sink)
{
    return g_sink.exchange(sink);
}

// ---- stderr --------------------------------------------------------------------------------

int StderrMessageBoxSink::ShowMessageBox(WindowHandle, std::wstring_view text,
                                         std::wstring_view caption, unsigned style)
{
    // One write per box so that boxes from several threads do not interleave.
    std::string line = ToUtf8(caption);
    line += ": ";
    line += ToUtf8(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    // Nobody can press a button here, so the box answers with its default button.
    return DefaultMessageBoxAnswer(style);
}

void StderrMessageBoxSink::Beep(unsigned, unsigned) {}

void StderrMessageBoxSink::MessageBeep(unsigned) {}

// ---- recorder ------------------------------------------------------------------------------

MessageBoxRecorder::MessageBoxRecorder(int answer)
    : m_answer(answer)
{
    // Recorders nest: each keeps the sink it replaced and its destructor puts it back, so they
    // must end in reverse order of creation.
    m_previous = SetMessageBoxSink(this);
}

MessageBoxRecorder::~MessageBoxRecorder()
{
    SetMessageBoxSink(m_previous);
}

int MessageBoxRecorder::ShowMessageBox(WindowHandle owner, std::wstring_view text,
                                       std::wstring_view caption, unsigned style)
{
    std::scoped_lock lock(m_mutex);
    m_boxes.push_back({owner, std::wstring(text), std::wstring(caption), style});
    // An answer of 0 means the default button, so MB_YESNOCANCEL | MB_DEFBUTTON2 records the box
    // and returns IDNO.
    return m_answer ? m_answer : DefaultMessageBoxAnswer(style);
}

void MessageBoxRecorder::Beep(unsigned freq, unsigned ms)
{
    std::scoped_lock lock(m_mutex);
    m_sounds.push_back({false, freq, ms});
}

void MessageBoxRecorder::MessageBeep(unsigned type)
{
    std::scoped_lock lock(m_mutex);
    // MessageBeep stores its type in typeOrFreq with ms 0; isMessageBeep tells it apart from Beep.
    m_sounds.push_back({true, type, 0});
}

void MessageBoxRecorder::setAnswer(int answer)
{
    std::scoped_lock lock(m_mutex);
    m_answer = answer;
}

std::vector<MessageBoxRecorder::Box> MessageBoxRecorder::boxes() const
{
    // Returns a copy taken under the lock, so callers can read it while other threads keep
    // recording.
    std::scoped_lock lock(m_mutex);
    return m_boxes;
}

std::vector<MessageBoxRecorder::Sound> MessageBoxRecorder::sounds() const
{
    std::scoped_lock lock(m_mutex);
    return m_sounds;
}

void MessageBoxRecorder::clear()
{
    std::scoped_lock lock(m_mutex);
    m_boxes.clear();
    m_sounds.clear();
}

} // namespace zenolo
