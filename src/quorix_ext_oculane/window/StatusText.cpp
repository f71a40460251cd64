#include "StatusText.h"

#include <QFontMetrics>

#include <algorithm>

namespace oculane::window {

namespace {

// The paths found in `text`, longest first so that a path containing another is taken whole.
QStringList pathsIn(const QString& text, QStringList paths) {
    paths.removeAll(QString());
    paths.removeDuplicates();
    std::sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    QStringList found;
    QString rest = text;
    for (const QString& path : paths) {
        if (!rest.contains(path)) continue;
        found << path;
        rest.remove(path);
    }
    return found;
}

}  // namespace

QString elidePaths(const QString& text, const QStringList& paths, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(text) <= width) return text;
    const QStringList found = pathsIn(text, paths);
    if (found.isEmpty()) return text;
    QString rest = text;
    int occurrences = 0;
    for (const QString& path : found) {
        occurrences += rest.count(path);
        rest.remove(path);
    }
    const int share = std::max(0, (width - metrics.horizontalAdvance(rest)) / occurrences);
    QString out = text;
    // Placeholders first: an elided path must not be found again as part of a shorter one.
    QStringList elided;
    for (int i = 0; i < found.size(); ++i) {
        out.replace(found[i], QStringLiteral("\x01%1\x01").arg(i));
        elided << metrics.elidedText(found[i], Qt::ElideMiddle, share);
    }
    for (int i = 0; i < found.size(); ++i) out.replace(QStringLiteral("\x01%1\x01").arg(i), elided[i]);
    return out;
}

}  // namespace oculane::window
