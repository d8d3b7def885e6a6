/*
 * Opens a path or URL through a replaceable opener: a non-empty ShellOpener set by SetShellOpener
 * takes every call, otherwise QDesktopServices opens it.
 */
#include "platform/ui/Shell.h"

#include "platform/base/Path.h"

#include <QDesktopServices>
#include <QUrl>

#include <mutex>

namespace zenolo {

namespace {

std::mutex g_lock;
ShellOpener g_opener;

bool DesktopOpen(const std::wstring &target)
{
    const QString text = QString::fromStdWString(target);
    if (text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
        text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive) ||
        text.startsWith(QLatin1String("file://"), Qt::CaseInsensitive))
        return QDesktopServices::openUrl(QUrl(text));
    const std::string native = ResolveNativePath(target);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(native)));
}

} // namespace

bool ShellOpen(std::wstring_view pathOrUrl)
{
    ShellOpener opener;
    {
        std::scoped_lock lock(g_lock);
        // Copied under the lock and called after it is released, so an opener may itself call
        // SetShellOpener without deadlocking on the mutex.
        opener = g_opener;
    }
    const std::wstring target(pathOrUrl);
    return opener ? opener(target) : DesktopOpen(target);
}

ShellOpener SetShellOpener(ShellOpener opener)
{
    std::scoped_lock lock(g_lock);
    std::swap(g_opener, opener);
    return opener;
}

} // namespace zenolo
