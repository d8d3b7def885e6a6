#pragma once
// Message boxes and beeps in the Win32 shape. Every box and beep goes through one replaceable
// sink: the default shows a QMessageBox on the UI thread (a worker's box is shown there too, served
// inside the UI thread's pumps) and, without a display (no Qt application, or the offscreen or
// minimal platform), writes "caption: text" to stderr and answers with the default button, so a
// silent installer on a server never blocks. Tests install a MessageBoxRecorder.

#include "platform/ui/Message.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zenolo {

// Buttons (low nibble of the style).
constexpr unsigned MB_OK = 0x00000000;
constexpr unsigned MB_OKCANCEL = 0x00000001;
constexpr unsigned MB_ABORTRETRYIGNORE = 0x00000002;
constexpr unsigned MB_YESNOCANCEL = 0x00000003;
constexpr unsigned MB_YESNO = 0x00000004;
constexpr unsigned MB_RETRYCANCEL = 0x00000005;
constexpr unsigned MB_TYPEMASK = 0x0000000F;
// Icons.
constexpr unsigned MB_ICONERROR = 0x00000010;
constexpr unsigned MB_ICONHAND = MB_ICONERROR;
constexpr unsigned MB_ICONSTOP = MB_ICONERROR;
constexpr unsigned MB_ICONQUESTION = 0x00000020;
constexpr unsigned MB_ICONWARNING = 0x00000030;
constexpr unsigned MB_ICONEXCLAMATION = MB_ICONWARNING;
constexpr unsigned MB_ICONINFORMATION = 0x00000040;
constexpr unsigned MB_ICONASTERISK = MB_ICONINFORMATION;
constexpr unsigned MB_ICONMASK = 0x000000F0;
// Default button.
constexpr unsigned MB_DEFBUTTON1 = 0x00000000;
constexpr unsigned MB_DEFBUTTON2 = 0x00000100;
constexpr unsigned MB_DEFBUTTON3 = 0x00000200;
constexpr unsigned MB_DEFMASK = 0x00000F00;
// Modality and placement.
constexpr unsigned MB_APPLMODAL = 0x00000000;
constexpr unsigned MB_SYSTEMMODAL = 0x00001000;
constexpr unsigned MB_TASKMODAL = 0x00002000;
constexpr unsigned MB_SETFOREGROUND = 0x00010000;
constexpr unsigned MB_TOPMOST = 0x00040000;

// Answers.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Shows a box and returns the button chosen (IDOK...). 0 when it could not be shown.
int MessageBox(WindowHandle owner, std::wstring_view text, std::wstring_view caption,
               unsigned style);
// A tone of freq Hz for ms milliseconds (the platform's bell on Linux).
void Beep(unsigned freq, unsigned ms);
// The system sound of a box type (MB_OK, MB_ICONERROR...; 0xFFFFFFFF is the simple beep).
void MessageBeep(unsigned type);

// The button a box answers with when nobody can press one: its default button.
int DefaultMessageBoxAnswer(unsigned style);

class MessageBoxSink
{
public:
    virtual ~MessageBoxSink() = default;
    virtual int ShowMessageBox(WindowHandle owner, std::wstring_view text,
                               std::wstring_view caption, unsigned style) = 0;
    virtual void Beep(unsigned freq, unsigned ms) = 0;
    virtual void MessageBeep(unsigned type) = 0;
};

// Installs a sink (not owned; nullptr restores the default) and returns the previous one
// (nullptr for the default).
MessageBoxSink *SetMessageBoxSink(MessageBoxSink *sink);
// The default sink (Qt boxes, or stderr without a display), for sinks that hand boxes on.
MessageBoxSink &DefaultMessageBoxSink();

// The stderr sink the default falls back to without a display; usable on its own.
class StderrMessageBoxSink : public MessageBoxSink
{
public:
    int ShowMessageBox(WindowHandle owner, std::wstring_view text, std::wstring_view caption,
                       unsigned style) override;
    void Beep(unsigned freq, unsigned ms) override;
    void MessageBeep(unsigned type) override;
};

// Records every box and beep (thread-safe) and answers boxes with `answer` (0: the default
// button). Installs itself while it lives.
class MessageBoxRecorder : public MessageBoxSink
{
public:
    struct Box
    {
        WindowHandle owner;
        std::wstring text;
        std::wstring caption;
        unsigned style;
    };
    struct Sound
    {
        bool isMessageBeep; // MessageBeep(type) rather than Beep(freq, ms)
        unsigned typeOrFreq;
        unsigned ms;
    };

    explicit MessageBoxRecorder(int answer = 0);
    ~MessageBoxRecorder() override;
    MessageBoxRecorder(const MessageBoxRecorder &) = delete;
    MessageBoxRecorder &operator=(const MessageBoxRecorder &) = delete;

    int ShowMessageBox(WindowHandle owner, std::wstring_view text, std::wstring_view caption,
                       unsigned style) override;
    void Beep(unsigned freq, unsigned ms) override;
    void MessageBeep(unsigned type) override;

    void setAnswer(int answer);
    std::vector<Box> boxes() const;
    std::vector<Sound> sounds() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    int m_answer;
    std::vector<Box> m_boxes;
    std::vector<Sound> m_sounds;
    MessageBoxSink *m_previous;
};

} // namespace zenolo
