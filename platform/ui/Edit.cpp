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
#include <QValidator>

#include <algorithm>

namespace zenolo {

namespace {

// The line edit's own margins around its text (Qt's horizontal and vertical text margins).
constexpr int kHorizontalMargin = 2;
constexpr int kVerticalMargin = 1;
// The limit of a field that was given none, in characters.
constexpr int kDefaultLimit = 32767;

// Characters (code points) of a text: a character beyond the BMP is one, though Qt holds it as a
// pair of UTF-16 units. Limits and caret places count these, as std::wstring does.
int CharacterCount(const QString &text, qsizetype units)
{
    int count = 0;
    for (qsizetype i = 0; i < units && i < text.size(); ++i)
        count += text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate() ? 0 : 1;
    return count;
}

// The UTF-16 place of the character at index (the end when past it).
qsizetype UnitIndex(const QString &text, int index)
{
    qsizetype i = 0;
    for (int n = 0; n < index && i < text.size(); ++n)
        i += text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()
                 ? 2
                 : 1;
    return i;
}

// The field's limit: whatever the person types, pastes, drops or commits through an input method
// is taken whole when the text then has at most the limit's characters, else refused whole (the
// line edit undoes a change its validator calls invalid). Qt's own length limit is left wide
// open, since it counts UTF-16 units and would cut a character in half.
class CharacterLimit : public QValidator
{
public:
    CharacterLimit(QObject *parent, const int &limit)
        : QValidator(parent)
        , m_limit(limit)
    {
    }
    State validate(QString &input, int &) const override
    {
        const int limit = m_limit > 0 ? m_limit : kDefaultLimit;
        return CharacterCount(input, input.size()) <= limit ? Acceptable : Invalid;
    }

private:
    const int &m_limit;
};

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
    // Two UTF-16 units for every character the widest limit allows; the validator decides.
    edit->setMaxLength(2 * kDefaultLimit);
    edit->setValidator(new CharacterLimit(edit, m_limit));
    edit->setText(QString::fromStdWString(GetWindowText()));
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
    // The validator reads the limit from here at each change.
    m_limit = limit > 0 ? limit : 0;
}

int Edit::GetLimitText() const
{
    return m_limit > 0 ? m_limit : kDefaultLimit;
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
    const QString text = edit->text();
    if (edit->hasSelectedText()) {
        start = CharacterCount(text, edit->selectionStart());
        end = CharacterCount(text, edit->selectionEnd());
    } else {
        start = end = CharacterCount(text, edit->cursorPosition());
    }
}

void Edit::SetSel(int start, int end)
{
    EditWidget *edit = LineEdit(*this);
    if (!edit)
        return;
    const QString text = edit->text();
    const int length = CharacterCount(text, text.size());
    start = std::clamp(start, 0, length);
    end = end < 0 ? length : std::clamp(end, 0, length);
    if (end < start)
        std::swap(start, end);
    const qsizetype from = UnitIndex(text, start);
    edit->setSelection(from, UnitIndex(text, end) - from);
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
