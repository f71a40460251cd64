#include "StatusText.h"

#include <QFontMetrics>
#include <QRegularExpression>

#include <algorithm>

namespace oculane::window {

namespace {

// An absolute path nobody named (a writer's text naming a folder): from a slash at the start
// of a word, or after an opening bracket or quote, to the next blank, without the punctuation
// that closes a clause.
const QRegularExpression kPathInText(QStringLiteral(R"((?:^|(?<=[\s(\["']))/[^\s]+)"));

QString withoutClosingPunctuation(QString token) {
    while (!token.isEmpty() && QStringLiteral(".,:;)]'\"").contains(token.back())) token.chop(1);
    return token;
}

QStringList longestFirst(QStringList paths) {
    paths.removeAll(QString());
    paths.removeDuplicates();
    std::sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    return paths;
}

// The paths found in `text`: those named, longest first so that a path containing another is
// taken whole, then those it holds on its own.
QStringList pathsIn(const QString& text, const QStringList& paths) {
    QStringList found;
    QString rest = text;
    for (const QString& path : longestFirst(paths)) {
        if (!rest.contains(path)) continue;
        found << path;
        rest.replace(path, QStringLiteral("\n"));  // a break, so no path is made of the pieces around it
    }
    QStringList unnamed;
    for (auto match = kPathInText.globalMatch(rest); match.hasNext();) {
        const QString path = withoutClosingPunctuation(match.next().captured());
        if (path.size() > 1) unnamed << path;
    }
    return found + longestFirst(unnamed);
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
