/*
 * Prints a bitmap scaled to fit the page. It goes through the print dialog or, when SetPrintToFile
 * has set a path, straight to a PDF there without asking. That path is shared state guarded by
 * g_lock.
 */
#include "platform/ui/Print.h"

#include "platform/base/Path.h"
#include "platform/ui/Graphics.h"

#include <QImage>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

#include <mutex>

namespace zenolo {

namespace {

std::mutex g_lock;
// Empty means show the print dialog; non-empty is a PDF output path.
std::wstring g_file;

PrintResult Fail(std::wstring *error, std::wstring text)
{
    if (error)
        *error = std::move(text);
    return PrintResult::Failed;
}

} // namespace

PrintResult PrintPicture(const Bitmap &picture, std::wstring_view documentName,
                         std::wstring *error)
{
    if (error)
        error->clear();
    if (picture.IsNull())
        return Fail(error, L"There is nothing to print.");
    std::wstring file;
    {
        std::scoped_lock lock(g_lock);
        // Copied under the lock so the slow print runs without holding it.
        file = g_file;
    }
    const QImage &image = picture.image();
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(QString::fromStdWString(std::wstring(documentName)));
    // A square picture prints in portrait.
    printer.setPageOrientation(image.width() > image.height() ? QPageLayout::Landscape
                                                              : QPageLayout::Portrait);
    if (!file.empty()) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(ResolveNativeTargetPath(file)));
    } else {
        QPrintDialog dialog(&printer);
        dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
        if (dialog.exec() != QDialog::Accepted)
            return PrintResult::Cancelled;
    }
    QPainter painter;
    if (!painter.begin(&printer))
        return Fail(error, L"The printer could not be started.");
    // The whole picture on the printable area, as large as it fits, at its top left.
    const QRect area = painter.viewport();
    QSize size = image.size();
    // Example: a 1000x500 image on a 4000x3000 area becomes 4000x2000.
    size.scale(area.size(), Qt::KeepAspectRatio);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(area.topLeft(), size), image);
    if (!painter.end())
        return Fail(error, L"The print could not be finished.");
    return PrintResult::Printed;
}

std::wstring SetPrintToFile(std::wstring file)
{
    std::scoped_lock lock(g_lock);
    std::swap(g_file, file);
    // Returns the previous path; passing an empty one brings the dialog back.
    return file;
}

} // namespace zenolo
