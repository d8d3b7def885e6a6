#include "platform/ui/EditWipe.h"

#include "platform/ui/Edit.h"

#include <QLineEdit>
#include <QString>

namespace zenolo {

void WipeEditText(Edit &edit)
{
    if (auto *line = qobject_cast<QLineEdit *>(edit.widget())) {
        // text() shares the control's own buffer (implicit sharing): writing through the shared
        // data, without detaching, overwrites the characters where the control holds them.
        const QString shared = line->text();
        volatile char16_t *data =
            reinterpret_cast<volatile char16_t *>(const_cast<QChar *>(shared.constData()));
        for (qsizetype i = 0; i < shared.size(); ++i)
            data[i] = 0;
    }
    // Empties the field and its window text; setting a text also clears the undo history.
    edit.SetText(L"");
}

} // namespace zenolo
