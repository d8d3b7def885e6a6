#pragma once
// The user's work between two runs: when the program closes without having sent an order, the
// main product's requirements and its prepared photos are packed into "<name>.cab" in the user's
// projects folder ("<user folder>\\Projects\\"); at the next start the user may reload it.
//
// A saved project never carries card data or a payment authorisation code: they are stripped
// from the copy that is written.

#include "model/QORBuildRequirements.h"

#include <functional>
#include <string>
#include <vector>

namespace zenolo {

class QORBuildRequest;

class CProject : public QORBuildRequirements
{
public:
    CProject();
    explicit CProject(const XmlElement &element);
    ~CProject() override;

    // What a save carries: Whole prepares every photo into the project (when the work is
    // left); Placements is the quick save written as photos are placed, which copies the photos
    // prepared so far and names the others by their own files (GatherOptions::placementsOnly).
    enum class Content { Whole, Placements };
    // Writes the project as a build package into the projects folder of userFolder: written
    // new, then renamed over the saved one.
    bool Save(std::wstring_view name, std::wstring_view userFolder,
              Content content = Content::Whole);
    // The save of a page change: written on a thread of its own, so the window goes on while
    // the photos are packed. One save is written at a time; one asked meanwhile waits, and a
    // newer one takes the waiting one's place (it holds all the older one would, and Whole if
    // either was). A failure is told in the same box a save on the window's thread shows.
    static void SaveInBackground(std::unique_ptr<CProject> project, std::wstring name,
                                 std::wstring userFolder, Content content = Content::Whole);
    // True while a background save is written or waiting.
    static bool IsSaving();
    // Returns once no background save is written or waiting. On the window's thread it goes on
    // handling messages meanwhile (a failing save's box is shown through them). Whatever moves,
    // deletes or packs the work folder's photos, or replaces the saved project, waits first.
    static void WaitForSaves();
    // Deletes the saved project of that name (its order was sent). True when none is left.
    // A background save still being written ends first, so it cannot bring the project back.
    static bool Forget(std::wstring_view name, std::wstring_view userFolder);
    // The request read back from a saved cabinet (the caller owns it), or null; it empties the
    // work folder, after any background save has ended. The cabinet
    // stays until the next save replaces it or the order made of it is sent.
    static std::unique_ptr<QORBuildRequest> Load(std::wstring_view cabinet);
    // Full paths of every "*.cab" of the projects folder, sorted; empty when there is none.
    static std::vector<std::wstring> ListSaved(std::wstring_view userFolder);
    static std::wstring ProjectsFolder(std::wstring_view userFolder);
};

// The answer of the offer to reload a saved project: 0 reload, E_FAIL start new.
using OpenProjectAsk = std::function<HRESULT(WindowHandle owner, const std::wstring &cabinet)>;

// Offers the first saved project of the client root: ask shows the choice (the toolkit's popup).
// Reload loads it; start new deletes it. Returns the loaded request or null.
std::unique_ptr<QORBuildRequest> OpenSavedProject(WindowHandle owner, const OpenProjectAsk &ask);

} // namespace zenolo
