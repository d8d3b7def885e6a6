#include "platform/ui/Edit.h"

#include "platform/ui/MessageCore_p.h"
#include "platform/ui/QtFont_p.h"
#include "platform/ui/WindowWidget_p.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPaintEvent>
#include <QStyle>

#include <algorithm>

namespace zenolo {

namespace {

// The line edit's own margins around its text (Qt's horizontal and vertical text margins).
constexpr int kHorizontalMargin = 2;
constexpr int kVerticalMargin = 1;

class EditWidget : public QLineEdit
{
public:
    EditWidget(QWidget *parent, Edit *owner)
        : QLineEdit(parent)
        , m_owner(owner)
    {
        setFrame(false);
        setContextMenuPolicy(Qt::NoContextMenu);
    }

    QRect formatRect() const
    {
        return contentsRect()
            .marginsRemoved(textMargins())
            .adjusted(kHorizontalMargin, kVerticalMargin, -kHorizontalMargin, -kVerticalMargin);
    }

protected:
    // Key presses pass the pre-translation of the field and its parents first, as the keys of
    // every other window do (Tab and Enter may move the focus instead of reaching the field).
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(e);
            const WPARAM vk = detail::VirtualKeyOf(key->key());
            detail::RecordKeyModifiers(*key);
            if (vk && detail::PreTranslateInput(detail::HandleOfWidget(this), WM_KEYDOWN, vk, 1)) {
                e->accept();
                return true;
            }
        }
        return QLineEdit::event(e);
    }
    void paintEvent(QPaintEvent *e) override
    {
        if (!m_owner->IsOwnerDraw()) {
            QLineEdit::paintEvent(e);
            return;
        }
        const WindowHandle h = detail::HandleOfWidget(this);
        QPainter painter(this);
        const QRect r = e->rect();
        DeviceContext dc(&painter, h, Rect{r.left(), r.top(), r.right() + 1, r.bottom() + 1});
        detail::DispatchToWindow(h, WM_ERASEBKGND, reinterpret_cast<WPARAM>(&dc), 0);
        Window *w = Window::FromHandle(h);
        if (!w)
            return;
        w->setPaintContext(&dc);
        detail::DispatchToWindow(h, WM_PAINT, 0, 0);
        if (!(w = Window::FromHandle(h)))
            return;
        w->setPaintContext(nullptr);
        // The caret stays the control's: where the user types.
        if (hasFocus()) {
            const QRect caret = cursorRect();
            painter.fillRect(QRect(caret.center().x(), caret.top(), 1, caret.height()),
                             palette().text());
        }
    }
    void focusInEvent(QFocusEvent *e) override
    {
        QLineEdit::focusInEvent(e);
        detail::DispatchToWindow(detail::HandleOfWidget(this), WM_SETFOCUS, 0, 0);
    }
    void focusOutEvent(QFocusEvent *e) override
    {
        QLineEdit::focusOutEvent(e);
        detail::DispatchToWindow(detail::HandleOfWidget(this), WM_KILLFOCUS, 0, 0);
    }
    void resizeEvent(QResizeEvent *e) override
    {
        QLineEdit::resizeEvent(e);
        detail::DispatchToWindow(detail::HandleOfWidget(this), WM_SIZE, 0,
                                 MAKELPARAM(width(), height()));
    }

private:
    Edit *m_owner;
};

EditWidget *LineEdit(const Window &w)
{
    return dynamic_cast<EditWidget *>(w.widget());
}

} // namespace

Edit::Edit() = default;

Edit::~Edit()
{
    DestroyWindow();
}

QWidget *Edit::CreateWidget(QWidget *parent)
{
    auto *edit = new EditWidget(parent, this);
    edit->setText(QString::fromStdWString(GetWindowText()));
    if (m_limit > 0)
        edit->setMaxLength(m_limit);
    if (!m_font.IsNull())
        edit->setFont(detail::ToQFont(m_font));
    // The window text follows what the user types.
    QObject::connect(edit, &QLineEdit::textChanged, edit, [this](const QString &text) {
        Window::SetWindowText(text.toStdWString());
        // As a Win32 edit does, for typing and for text set from code alike: the parent hears of
        // every change. It may destroy the field in its handler; nothing is touched afterwards.
        const WindowHandle self = handle();
        SendMessage(GetParent(), WM_COMMAND, MAKEWPARAM(unsigned(GetDlgCtrlID()), EN_UPDATE),
                    LPARAM(self));
    });
    return edit;
}

void Edit::SetText(std::wstring_view text)
{
    if (EditWidget *edit = LineEdit(*this))
        edit->setText(QString::fromWCharArray(text.data(), qsizetype(text.size())));
    Window::SetWindowText(text);
}

std::wstring Edit::GetText() const
{
    if (EditWidget *edit = LineEdit(*this))
        return edit->text().toStdWString();
    return GetWindowText();
}

void Edit::SetLimitText(int limit)
{
    m_limit = limit;
    if (EditWidget *edit = LineEdit(*this))
        edit->setMaxLength(limit > 0 ? limit : 32767);
}

int Edit::GetLimitText() const
{
    if (EditWidget *edit = LineEdit(*this))
        return edit->maxLength();
    return m_limit > 0 ? m_limit : 32767;
}

void Edit::SetFont(const Font &font)
{
    m_font = font;
    if (EditWidget *edit = LineEdit(*this)) {
        edit->setFont(detail::ToQFont(font));
        edit->update();
    }
}

Rect Edit::GetFormatRect() const
{
    if (EditWidget *edit = LineEdit(*this)) {
        const QRect r = edit->formatRect();
        return {r.left(), r.top(), r.right() + 1, r.bottom() + 1};
    }
    return {};
}

void Edit::GetSel(int &start, int &end) const
{
    start = end = 0;
    EditWidget *edit = LineEdit(*this);
    if (!edit)
        return;
    if (edit->hasSelectedText()) {
        start = int(edit->selectionStart());
        end = start + int(edit->selectedText().size());
    } else {
        start = end = int(edit->cursorPosition());
    }
}

void Edit::SetSel(int start, int end)
{
    EditWidget *edit = LineEdit(*this);
    if (!edit)
        return;
    const int length = int(edit->text().size());
    start = std::clamp(start, 0, length);
    end = end < 0 ? length : std::clamp(end, 0, length);
    if (end < start)
        std::swap(start, end);
    edit->setSelection(start, end - start);
}

LRESULT Edit::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == EM_SETSEL) {
        SetSel(int(std::intptr_t(wParam)), int(lParam));
        return 0;
    }
    return Window::OnMessage(msg, wParam, lParam);
}

void Edit::SetOwnerDraw(bool ownerDraw)
{
    m_ownerDraw = ownerDraw;
    if (QWidget *w = widget())
        w->update();
}

} // namespace zenolo
