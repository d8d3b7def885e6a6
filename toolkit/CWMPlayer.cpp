#include "toolkit/CWMPlayer.h"

#include "framework/app/Messages.h"
#include "framework/xml/XmlElement.h"
#include "framework/xml/XmlToken.h"
#include "model/QORDatabase.h"
#include "platform/imaging/Image.h"
#include "platform/media/MediaPlayer.h"
#include "platform/ui/Timer.h"
#include "toolkit/SkinSupport.h"

#include <algorithm>

namespace zenolo {

void CWMPlayerEventListener::StatusChange(int state)
{
    if (const WindowHandle player = m_player)
        PostMessage(player, CWMPlayer::kMsgStatusChange, WPARAM(state), 0);
}

void CWMPlayerEventListener::NewPicture()
{
    const WindowHandle player = m_player;
    if (!player || m_picturePending.exchange(true))
        return;
    if (!PostMessage(player, CWMPlayer::kMsgNewPicture, 0, 0))
        m_picturePending = false;
}

CWMPlayer::CWMPlayer() = default;

CWMPlayer::~CWMPlayer()
{
    // The listener first, so nothing the player's threads report while it closes reaches a
    // window that is going.
    if (m_listener)
        m_listener->Detach();
    if (m_player) {
        m_player->SetStateCallback({});
        m_player->SetFrameCallback({});
        m_player.reset();
    }
    DestroyWindow();
}

bool CWMPlayer::Create(std::wstring_view pictureName, std::uint32_t style, const Rect &rect,
                       WindowHandle owner, int id)
{
    if (isAlive())
        return false;
    m_bounds = rect;
    if (!CreateEx(WS_EX_TRANSPARENT, L"CWMPlayer", style, rect, owner, id))
        return false;
    // The player needs no sound device: without one its sound goes to a silent sink.
    m_player = std::make_unique<MediaPlayer>();
    m_listener = std::make_shared<CWMPlayerEventListener>(handle());
    m_player->SetStateCallback(
        [listener = m_listener](int state) { listener->StatusChange(state); });
    m_player->SetFrameCallback(
        [listener = m_listener](const std::shared_ptr<const MediaVideoFrame> &) {
            listener->NewPicture();
        });
    m_owner = owner;
    if (!pictureName.empty()) {
        XmlElement *entry = nullptr;
        if (std::unique_ptr<Image> image = QORDatabase::FindImageResource(pictureName, &entry);
            image && entry) {
            std::wstring src;
            {
                std::scoped_lock lock(QORDatabase::Mutex());
                if (const XmlAttribute *a = entry->GetAttribute(tok::src))
                    src = a->GetValue();
            }
            // The picture the lookup decoded is the one shown (SetPicture's, without decoding it
            // a second time).
            m_still = Bitmap();
            m_pictureItem.reset();
            if (!src.empty()) {
                m_pictureItem = src;
                m_still = ToBitmap(image.get());
            }
            Invalidate();
        }
    }
    return true;
}

bool CWMPlayer::OpenMedia(std::wstring_view path)
{
    return Open(path, false);
}

void CWMPlayer::OpenMediaInBackground(std::wstring_view path)
{
    Open(path, true);
}

bool CWMPlayer::Open(std::wstring_view path, bool background)
{
    bool opened = false;
    m_still = Bitmap();
    m_pictureItem.reset();
    m_mediaItem.reset();
    m_shownFrame.reset();
    m_frameBitmap = Bitmap();
    if (m_player)
        m_player->Close();
    if (!path.empty() && m_player) {
        m_hidden = m_audioOnly;
        m_mediaItem = std::wstring(path);
        // A clip that does not open leaves the player without media: a play shows nothing and
        // only a timed play ends (as the control behaves on a broken file). The caller hears of
        // it, so that it can tell the person.
        if (background)
            m_player->OpenInBackground(path, m_audioOnly);
        else
            opened = SUCCEEDED(m_player->Open(path, m_audioOnly));
    }
    Invalidate();
    return opened;
}

bool CWMPlayer::OpenAudio(std::wstring_view path)
{
    m_audioOnly = true;
    return OpenMedia(path);
}

void CWMPlayer::SetPicture(std::wstring_view path)
{
    m_still = Bitmap();
    m_pictureItem.reset();
    if (!path.empty()) {
        m_pictureItem = std::wstring(path);
        m_still = LoadSkinBitmap(path);
    }
    Invalidate();
}

void CWMPlayer::PlayMedia()
{
    if (!m_player)
        return;
    // A fade still running from the last timed play gives its volume back before the new one
    // takes it as the volume to restore.
    if (m_fadeTimer)
        m_player->SetVolume(m_savedVolume);
    KillTimers();
    if (m_mediaItem)
        m_player->Stop();
    m_hidden = false;
    if (m_mediaItem)
        m_player->Play();
    if (m_playLength >= 1) {
        const int seconds = std::max(0, m_playLength - std::max(0, m_fadeLength));
        StartTimer(UINT(seconds) * 1000u);
        m_playTimer = true;
        m_savedVolume = m_player->GetVolume();
    }
    Invalidate();
}

void CWMPlayer::Play()
{
    if (m_player && m_mediaItem)
        m_player->Play();
}

void CWMPlayer::Pause()
{
    if (m_player && m_mediaItem)
        m_player->Pause();
}

void CWMPlayer::Stop()
{
    if (m_player && m_mediaItem)
        m_player->Stop();
}

void CWMPlayer::StopAndHide()
{
    // A page left in the middle of a fade must not leave the next play at the faded volume.
    if (m_fadeTimer && m_player)
        m_player->SetVolume(m_savedVolume);
    KillTimers();
    Stop();
    m_hidden = true;
    Invalidate();
    UpdateWindow();
}

int CWMPlayer::GetPlayState() const
{
    return m_player ? m_player->GetPlayState() : MediaPlayer::kUndefined;
}

int CWMPlayer::GetState() const
{
    switch (GetPlayState()) {
    case MediaPlayer::kPaused:
        return 1;
    case MediaPlayer::kPlaying:
    case MediaPlayer::kTransitioning:
        return 2;
    default:
        return 0;
    }
}

void CWMPlayer::SetVolume(int volume)
{
    if (m_player)
        m_player->SetVolume(volume);
}

int CWMPlayer::GetVolume() const
{
    return m_player ? m_player->GetVolume() : 0;
}

void CWMPlayer::StartTimer(UINT periodMs)
{
    // A zero period would fire on every pass of the pump.
    periodMs = std::max(periodMs, 1u);
    SetTimer(handle(), kTimerId, periodMs);
    m_timerPeriod = periodMs;
}

void CWMPlayer::KillTimers()
{
    if (m_playTimer || m_fadeTimer)
        KillTimer(handle(), kTimerId);
    m_playTimer = false;
    m_fadeTimer = false;
    m_timerPeriod = 0;
    m_fadeSteps = 0;
}

void CWMPlayer::OnTimer()
{
    if (!m_player || (!m_playTimer && !m_fadeTimer))
        return;
    if (m_playTimer) {
        KillTimer(handle(), kTimerId);
        m_playTimer = false;
        m_timerPeriod = 0;
    }
    if (!m_fadeTimer) {
        const int volume = m_player->GetVolume();
        m_fadeSteps = 0;
        if (m_fadeLength > 0 && volume > 0) {
            StartTimer(UINT(m_fadeLength) * 1000u / UINT(volume));
            m_fadeTimer = true;
            m_fadeSteps = volume;
        }
    }
    if (--m_fadeSteps > 0) {
        m_player->SetVolume(std::max(0, m_player->GetVolume() - 1));
        return;
    }
    KillTimers(); // before StopAndHide: the volume is restored here
    StopAndHide();
    m_player->SetVolume(m_savedVolume);
    // Last: the owner may destroy the player when it hears this.
    SendMessage(m_owner, WM_PLAYER_DONE, 0, 0);
}

void CWMPlayer::OnStatusChange(int state)
{
    if (state == m_lastPlayState)
        return;
    const int last = m_lastPlayState;
    m_lastPlayState = state;
    Invalidate();
    if (last == MediaPlayer::kPlaying && state == MediaPlayer::kMediaEnded) {
        // A clip's last picture is as a rule the end of its fade to black, and it would stand
        // there until the next play: an ended clip is rewound instead, so the area shows the
        // still picture (or the clip's first picture) while it waits for Play.
        if (!m_audioOnly && m_player)
            m_player->Stop();
        // Last: the owner may destroy the player when it hears this.
        SendMessage(m_owner, WM_PLAYER_DONE, 0, 0);
    }
}

bool CWMPlayer::ShowsStillPicture() const
{
    if (m_still.IsNull())
        return false;
    if (m_audioOnly)
        return true;
    const int state = GetPlayState();
    return state == MediaPlayer::kUndefined || state == MediaPlayer::kStopped ||
           state == MediaPlayer::kReady;
}

void CWMPlayer::Paint(DeviceContext &dc)
{
    const Rect client = GetClientRect();
    if (ShowsStillPicture()) {
        Bitmap bitmap(m_bounds.Width() + 1, m_bounds.Height() + 1);
        {
            Graphics g(bitmap);
            g.Clear(0xFFFFFFFF);
            DrawFitted(g, m_still, client, 0);
        }
        dc.DrawImage(bitmap, 0, 0);
        return;
    }
    if (m_hidden || m_audioOnly)
        return;
    // The clip's picture stretched to fit the area, its proportions kept, on black.
    dc.FillSolid(0xFF000000, 0, 0, client.Width(), client.Height());
    std::shared_ptr<const MediaVideoFrame> frame =
        m_player ? m_player->CurrentFrame() : nullptr;
    if (!frame || frame->width <= 0 || frame->height <= 0)
        return;
    if (frame != m_shownFrame) {
        m_frameBitmap =
            Bitmap::FromBgra(reinterpret_cast<const std::uint8_t *>(frame->pixels.data()),
                             frame->width, frame->height, frame->width * 4, false);
        m_shownFrame = frame;
    }
    const int w = client.Width();
    const int h = client.Height();
    int fitW = w;
    int fitH = int(std::int64_t(w) * frame->height / frame->width);
    if (fitH > h) {
        fitH = h;
        fitW = int(std::int64_t(h) * frame->width / frame->height);
    }
    dc.DrawImage(m_frameBitmap, (w - fitW) / 2, (h - fitH) / 2, fitW, fitH);
}

LRESULT CWMPlayer::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_ERASEBKGND:
        if (auto *dc = reinterpret_cast<DeviceContext *>(wParam))
            Paint(*dc);
        return 1;
    case WM_PAINT:
        return 0;
    case WM_TIMER:
        if (wParam == kTimerId)
            OnTimer();
        return 0;
    case kMsgStatusChange:
        OnStatusChange(int(wParam));
        return 0;
    case kMsgNewPicture:
        if (m_listener)
            m_listener->PictureShown();
        if (!m_hidden && !m_audioOnly)
            Invalidate();
        return 0;
    default:
        return Window::OnMessage(msg, wParam, lParam);
    }
}

} // namespace zenolo
