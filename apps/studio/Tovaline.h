#pragma once
// ZenoloStudio's application object: the intro window, the "tovaline" single-instance guard, the
// start-up of every subsystem in order and the main window; and the shut-down after the message
// loop.
//
// Subsystems that are not part of the program yet are reached through the virtual steps below;
// each one does what exists today and is the place where its subsystem is started later.

#include "framework/app/Kestrada.h"
#include "platform/ui/Message.h"

#include <memory>

namespace zenolo {

class IntroWindow;
class LockFile;
class Window;

class Tovaline : public Kestrada
{
public:
    Tovaline();
    ~Tovaline() override;

    BOOL InitInstance() override;
    int ExitInstance() override;

    // ---- start-up steps (in the order InitInstance runs them)
    virtual void StartDatabase();          // the resource database is created
    virtual void LoadBaseServer();         // server configuration, base server lists
    virtual void LoadClientStep();         // client configuration
    virtual void DownloadAudioCatalogue(); // failure is not looked at
    virtual void InitResourceLists();      // application configuration, resource lists
    virtual void StartUserInterface();     // layout constants, element classes, UI globals
    virtual void SetCabinetFolder();       // the cabinet tool runs from the program's folder
    virtual void RegisterWizardPages();
    // Creates and shows the main window; 0 when it could not be made.
    virtual WindowHandle CreateMainWindow();
    // ---- shut-down steps before the framework ends
    virtual void StopSubsystems();

    // The guard's waits: 5 of 2 seconds; tests shorten them.
    unsigned guardWaitMs = 2000;
    int guardTries = 5;

    std::unique_ptr<LockFile> tovalineSemaphore;

protected:
    std::unique_ptr<IntroWindow> m_intro;
    std::unique_ptr<Window> m_mainFrame; // the plain frame, until the wizard's main window
};

// The message of a refused second start.
inline constexpr wchar_t kOneInstanceText[] =
    L"Only one instance of Zenolo Studio allowed at a time.";

} // namespace zenolo
