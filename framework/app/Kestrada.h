#pragma once
// The middle of the main program's application classes: the debug flag of the registered name,
// the design size of the toolkit, and the program's file version.

#include "framework/app/QORApp.h"

namespace zenolo {

struct VersionResource;

class Kestrada : public QORApp
{
public:
    Kestrada();
    ~Kestrada() override;

    // Debug flag, design size 1000 by 698, QORApp::InitInstance; TRUE whatever that returned.
    BOOL InitInstance() override;

    // The version text := the file version of the program's version resource, with every ","
    // made "."; unchanged ("V2.18") when there is no resource, translation or value.
    void GetFileVersion();

    bool kestradaDebugFlag = false;
};

// The file version text of a resource as Kestrada::GetFileVersion reads it; false when absent.
bool ReadFileVersion(const VersionResource *resource, std::wstring &version);

} // namespace zenolo
