#pragma once
// The user's work between two runs: when the program closes without having sent an order, the
// main product's requirements and its prepared photos are packed into "<name>.cab" in the user's
// projects folder ("<user folder>\\Projects\\"); at the next start the user may reload it.
//
// A saved project never carries card data or a payment authorisation code: they are stripped
// from the copy that is written.
//
// A save reads only what was fixed the moment it was asked: the copy of the product (taken under
// the product's tree lock) and second names (hard links, else copies) of the prepared photos it
// names, in a folder of the save's own below the projects folder. The window may move, rename or
// delete the work folder's photos meanwhile, and the preparation may go on writing the product.
//
// A saved project the person neither reloaded nor chose to start anew (the offer was closed) is
// kept: a save of this run that would replace it, or forgetting it, sets it aside under a name of
// its own ("<name>.kept.cab", "<name>.kept2.cab", ...), which is offered at a later start.

#include "model/QORBuildRequirements.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zenolo {

class QORBuildRequest;

class CProject : public QORBuildRequirements
{
public:
    CProject();
    explicit CProject(const XmlElement &element);
    ~CProject() override;

    // A copy of a product the preparation may be writing: taken under its tree lock.
    static std::unique_ptr<CProject> CopyOf(const QORBuildRequirements &product);

    // What a save carries: Whole prepares every photo into the project (when the work is
    // left); Placements is the quick save written as photos are placed, which copies the photos
    // prepared so far and names the others by their own files (GatherOptions::placementsOnly).
    enum class Content { Whole, Placements };
    // Writes the project as a build package into the projects folder of userFolder: written
    // new, then renamed over the saved one. A failure is told to the person in one box, in
    // words they can act on (the details go to the session log); with why given it is not told
    // but put there instead.
    bool Save(std::wstring_view name, std::wstring_view userFolder,
              Content content = Content::Whole, std::wstring *why = nullptr);
    // The save of a page change: written on a thread of its own, so the window goes on while
    // the photos are packed; its inputs are fixed now. One save is written at a time; one asked
    // meanwhile waits, and a newer one takes the waiting one's place (it holds all the older one
    // would, and Whole if either was). A failure is told once, as Save tells it; the failures
    // after it are logged until a save is written again.
    static void SaveInBackground(std::unique_ptr<CProject> project, std::wstring name,
                                 std::wstring userFolder, Content content = Content::Whole);
    // True while a background save is written or waiting.
    static bool IsSaving();
    // Returns once no background save is written or waiting. On the window's thread it goes on
    // handling messages meanwhile (a failing save's box is shown through them). Whatever moves,
    // deletes or packs the work folder's photos, or replaces the saved project, waits first.
    static void WaitForSaves();
    // True when the saved project of that name holds exactly this project: the one this program
    // wrote last under that name had the same content, and its file is still the one written.
    // Saves still being written end first.
    bool IsSavedAs(std::wstring_view name, std::wstring_view userFolder);
    // Deletes the saved project of that name (its order was sent). True when none is left.
    // A background save still being written ends first, so it cannot bring the project back.
    // A kept project (see above) is set aside instead.
    static bool Forget(std::wstring_view name, std::wstring_view userFolder);
    // The request read back from a saved cabinet (the caller owns it), or null; it empties the
    // work folder (workFolder when given: a folder of the caller's own, so that the work of the
    // session going on stays as it is), after any background save has ended. The cabinet
    // stays until the next save replaces it or the order made of it is sent. With unpackFailure
    // given, a cabinet that cannot be unpacked is told to no one: unpackFailure gets why, in the
    // person's words (CabExtractFailureText), for the caller's own message.
    static std::unique_ptr<QORBuildRequest> Load(std::wstring_view cabinet,
                                                 std::wstring_view workFolder = {},
                                                 std::wstring *unpackFailure = nullptr);
    // Full paths of every "*.cab" of the projects folder, sorted; empty when there is none.
    static std::vector<std::wstring> ListSaved(std::wstring_view userFolder);
    static std::wstring ProjectsFolder(std::wstring_view userFolder);
    // Keeps a saved cabinet the person did not answer for: see above.
    static void Keep(const std::wstring &cabinet);

private:
    // Fixes what the save reads (see above); once.
    void FixInputs(std::wstring_view userFolder);
    // The content a save of this project writes, as text.
    std::wstring Fingerprint();

    // Puts the values FixInputs changed back and removes the save's folder.
    void ReleaseInputs();

    std::wstring m_scratch;     // the save's own folder once its inputs are fixed
    std::wstring m_fingerprint; // the content as it was fixed
    std::vector<std::pair<XmlAttribute *, std::wstring>> m_fixed; // values changed, as they were
};

// The answers of the offer to reload a saved project: 0 reload, E_FAIL start new (the saved
// project is deleted), kProjectKept neither (the popup was closed: the project stays and is
// offered again at the next start).
constexpr HRESULT kProjectKept = S_FALSE;
using OpenProjectAsk = std::function<HRESULT(WindowHandle owner, const std::wstring &cabinet)>;

// Offers the first saved project of the client root: ask shows the choice (the toolkit's popup).
// Reload loads it; start new deletes it; any other answer keeps it. Returns the loaded request
// or null.
std::unique_ptr<QORBuildRequest> OpenSavedProject(WindowHandle owner, const OpenProjectAsk &ask);

} // namespace zenolo
