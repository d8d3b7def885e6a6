#pragma once
// ZenoloStudio's application object: the intro window, the "tovaline" single-instance guard, the
// start-up of every subsystem in order and the main window; and the shut-down after the message
// loop.
//
// Each start-up step is a virtual function of its own, in the order InitInstance runs them.

#include "framework/app/Kestrada.h"
#include "platform/ui/Message.h"

#include <memory>

namespace zenolo {

class IntroWindow;
class LockFile;
class QORAppControl;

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
    virtual void InitResourceLists();      // application configuration, resource lists (the
                                           // matrices as configured until fetched)
    virtual void StartUserInterface();     // screen fit and layout constants, element classes,
                                           // UI globals
    virtual void SetCabinetFolder();       // the cabinet tool runs from the program's folder
    virtual void RegisterWizardPages();
    // Creates and shows the main window; 0 when it could not be made.
    virtual WindowHandle CreateMainWindow();
    // ---- shut-down steps before the framework ends
    virtual void StopSubsystems();

    // The main window (null before start-up made it and after shut-down).
    QORAppControl *mainFrame() const { return m_mainFrame.get(); }

    // The guard's waits: 5 of 2 seconds; tests shorten them.
    unsigned guardWaitMs = 2000;
    int guardTries = 5;

    std::unique_ptr<LockFile> tovalineSemaphore;

protected:
    std::unique_ptr<IntroWindow> m_intro;
    // The wizard's main window. Closing it destroys its window; the object goes at shut-down.
    std::unique_ptr<QORAppControl> m_mainFrame;
};

// The message of a refused second start.
inline constexpr wchar_t kOneInstanceText[] =
    L"Only one instance of Zenolo Studio allowed at a time.";

} // namespace zenolo
