/*
 * Builds and drives the style pages' sample panel. Create makes the player and its controls on the
 * page, and Load gives it the main product's media and texts. The command handlers keep play and
 * pause, which share one place, in step with the player. A relative media value is resolved
 * through the session's media server path for the product's sku, and the value itself is used when
 * that fails. Two free helpers list the picture files a style page shows and find its overlay
 * image.
 */
#include "wizard/StyleSamplePanel.h"

#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequirements.h"
#include "platform/ui/Cursor.h"
#include "framework/app/ReportContext.h"
#include "toolkit/MessagePopups.h"
#include "wizard/session/CProductionSession.h"

namespace zenolo {

namespace {

const Rect kPlayerRect{59, 215, 459, 515};
const Rect kRewindRect{68, 526, 93, 551};
const Rect kPlayRect{99, 522, 133, 556};
const Rect kVolumeRect{380, 532, 394, 546};
constexpr int kVolumeTrackLeft = 380;
constexpr int kVolumeTrackRight = 454;

// A null element, as from a failed Find, gives null, so callers need no separate check.
const XmlAttribute *Attribute(const XmlElement *element, unsigned id)
{
    return element ? element->GetAttribute(int(id)) : nullptr;
}

bool IsRelative(const std::wstring &path)
{
    if (path.empty())
        return false;
    // Roots, absolute folders, drive letters and addresses are taken as they are.
    if (path[0] == L'\\' || path[0] == L'/')
        return false;
    if (path.size() > 1 && path[1] == L':')
        return false;
    return path.find(L"://") == std::wstring::npos;
}

void MakeButton(CPushButtonCtrl &button, const wchar_t *resource, const Rect &r, WindowHandle page,
                bool visible, int id, const Bitmap *background)
{
    button.Create(resource, page, r.left, r.top, r.right, r.bottom,
                  WS_CHILD | WS_TABSTOP | (visible ? WS_VISIBLE : 0), id);
    button.SetParentBackground(background);
}

} // namespace

StyleSamplePanel::~StyleSamplePanel()
{
    DestroyWindows();
}

void StyleSamplePanel::DestroyWindows()
{
    title.DestroyWindow();
    summary.DestroyWindow();
    volume.DestroyWindow();
    pause.DestroyWindow();
    play.DestroyWindow();
    rewind.DestroyWindow();
    player.DestroyWindow();
}

void StyleSamplePanel::Create(WindowHandle page, const Bitmap *pageBackground)
{
    // The player is made first; if that fails, the process ends and no button is made.
    if (!player.Create(L"SAMPLE_BACKGROUND", WS_CHILD | WS_VISIBLE, kPlayerRect, page, 0)) {
        ShowErrorMessage(L"MSG_WMP_CREATE_FAILED");
        EndProcess(1);
        return;
    }
    MakeButton(rewind, L"BTN_REWIND", kRewindRect, page, true, kCmdRewind, pageBackground);
    // Play and pause are both made hidden at the same place, and the handlers show at most one of
    // them.
    MakeButton(play, L"BTN_PLAY", kPlayRect, page, false, kCmdPlay, pageBackground);
    MakeButton(pause, L"BTN_PAUSE", kPlayRect, page, false, kCmdPause, pageBackground);
    // The slider runs from x 380 to 454, a 74-pixel track that starts at its own left edge.
    volume.SetRange(kVolumeTrackLeft, kVolumeTrackRight);
    volume.SetPlayer(&player);
    MakeButton(volume, L"BTN_VOLUME", kVolumeRect, page, true, kCmdVolume, pageBackground);
}

std::wstring StyleSamplePanel::MediaPath(const XmlElement *product, const std::wstring &value)
{
    if (!IsRelative(value))
        return value;
    // A relative value is returned unchanged when the product has no sku or the server path comes
    // back empty.
    const XmlAttribute *sku = Attribute(product, tok::sku);
    if (!sku)
        return value;
    const std::wstring path = CProductionSession::GetMediaServerPath(sku->GetValue(), value);
    return path.empty() ? value : path;
}

void StyleSamplePanel::Load(QORBuildRequirements *product)
{
    if (!product)
        return;
    if (const XmlAttribute *sample = Attribute(product, tok::sample)) {
        // A path longer than 1023 characters is cut to that length before it is opened.
        std::wstring path = MediaPath(product, sample->GetValue());
        if (path.size() > 1023)
            path.resize(1023);
        // Opened behind the window: the page shows (and the window answers) meanwhile.
        player.OpenMediaInBackground(path);
    }
    if (const XmlAttribute *still = Attribute(product, tok::thumbnail))
        player.SetPicture(MediaPath(product, still->GetValue()));
    // Texts are written only to labels whose window exists.
    if (const XmlAttribute *label = Attribute(product, tok::label); label && title.isAlive())
        title.SetText(label->GetValue());
    if (const XmlAttribute *text = Attribute(product, tok::summary); text && summary.isAlive())
        summary.SetText(text->GetValue());
}

void StyleSamplePanel::OnPlay()
{
    pause.ShowWindow(SW_SHOW);
    play.ShowWindow(SW_HIDE);
    // A player state of 1 continues with Play; any other state starts the media with PlayMedia.
    if (player.GetState() == 1)
        player.Play();
    else
        player.PlayMedia();
}

void StyleSamplePanel::OnPause()
{
    play.ShowWindow(SW_SHOW);
    pause.ShowWindow(SW_HIDE);
    player.Pause();
}

void StyleSamplePanel::OnRewind()
{
    // Stop followed by PlayMedia starts the sample from its beginning, so pause shows as it does
    // while playing.
    WaitCursor wait;
    play.ShowWindow(SW_HIDE);
    pause.ShowWindow(SW_SHOW);
    player.Stop();
    player.PlayMedia();
}

void StyleSamplePanel::OnPlayerDone()
{
    // The sample has ended, so play comes back and the sample can be started again.
    play.ShowWindow(SW_SHOW);
    pause.ShowWindow(SW_HIDE);
}

void StyleSamplePanel::StartOnShow()
{
    WaitCursor wait;
    play.ShowWindow(SW_HIDE);
    pause.ShowWindow(SW_SHOW);
    if (player.GetState() == 1)
        player.Play();
    else
        player.PlayMedia();
}

std::vector<std::wstring> StylePagePictureFiles(QORBuildRequirements *product)
{
    // Holds at most two entries, the still picture first and then the overlay; the list is empty
    // for a null product.
    std::vector<std::wstring> files;
    if (!product)
        return files;
    if (const XmlAttribute *still = Attribute(product, tok::thumbnail))
        files.push_back(StyleSamplePanel::MediaPath(product, still->GetValue()));
    if (std::wstring overlay = CollateralSampleImage(product); !overlay.empty())
        files.push_back(std::move(overlay));
    return files;
}

std::wstring CollateralSampleImage(QORBuildRequirements *product)
{
    if (!product)
        return {};
    // A missing COLLATERAL_SAMPLE element passes null to Attribute, which gives an empty path.
    XmlElement *sample = product->Find(L"COLLATERAL_SAMPLE", int(tok::id));
    const XmlAttribute *image = Attribute(sample, tok::foregroundImage);
    return image ? StyleSamplePanel::MediaPath(product, image->GetValue()) : std::wstring();
}

} // namespace zenolo
