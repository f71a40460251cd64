#include "CompanionFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <filesystem>
#include <vector>

#include "WindowLogging.h"

namespace oculane::window {

namespace {

bool isRegularFile(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

bool sameFile(const QString& a, const QString& b) {
    if (a == b) return true;
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

// An OCT ending as a pattern anchored at the end of the name, or none for an ending that
// matches nothing. Invalid endings are logged once per search.
class EndingPatterns {
public:
    std::optional<QRegularExpression> patternFor(const QString& ending) {
        if (ending.isEmpty()) return std::nullopt;
        const QRegularExpression alone(ending);
        if (!alone.isValid()) {
            if (!reported_.contains(ending)) {
                reported_.append(ending);
                qCWarning(lcWindow, "Ignoring the file-name ending \"%s\", which is not a valid pattern: %s",
                          qUtf8Printable(ending), qUtf8Printable(alone.errorString()));
            }
            return std::nullopt;
        }
        return QRegularExpression(QStringLiteral("(?:") + ending + QStringLiteral(")\\z"));
    }

private:
    QStringList reported_;
};

// The name with the part `pattern` matches at its end replaced by `ending`, taken literally;
// the name unchanged when the pattern does not match there.
QString replaceEnding(const QString& name, const QRegularExpression& pattern, const QString& ending) {
    const QRegularExpressionMatch m = pattern.match(name);
    return m.hasMatch() ? name.left(m.capturedStart()) + ending : name;
}

// Step one of the pairing: the longest OCT ending found anywhere in the name (the first of
// equally long ones), or the empty text.
QString longestContainedKey(const QString& name, const ExtensionPairs& pairs, EndingPatterns& patterns) {
    QString chosen;
    for (const auto& [key, octa] : pairs)
        if (key.size() > chosen.size() && name.contains(key) && patterns.patternFor(key)) chosen = key;
    return chosen;
}

std::optional<std::filesystem::file_time_type> modificationTime(const QString& path) {
    std::error_code ec;
    const auto t = std::filesystem::last_write_time(QFile::encodeName(path).toStdString(), ec);
    if (ec) return std::nullopt;
    return t;
}

QString newestSegmentationFile(const QString& octPath, const QString& chosenKey, const QStringList& segEndings,
                               EndingPatterns& patterns) {
    const std::optional<QRegularExpression> keyPattern =
        chosenKey.isEmpty() ? std::optional(QRegularExpression(QStringLiteral("\\z"))) : patterns.patternFor(chosenKey);
    if (!keyPattern) return {};
    std::vector<std::pair<std::filesystem::file_time_type, QString>> found;
    for (const QString& ending : segEndings) {
        if (ending.isEmpty()) continue;
        const QString candidate = replaceEnding(octPath, *keyPattern, ending);
        if (!isRegularFile(candidate) || sameFile(candidate, octPath)) continue;
        if (const auto t = modificationTime(candidate)) found.emplace_back(*t, candidate);
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    return found.empty() ? QString() : found.front().second;
}

}  // namespace

QString withoutDoubleQuotes(const QString& text) {
    QString out = text;
    out.remove(QLatin1Char('"'));
    return out;
}

std::optional<CompanionFiles> findCompanionFiles(const QString& octPath, const ExtensionPairs& pairs,
                                                 const QStringList& segEndings) {
    if (!isRegularFile(octPath)) return std::nullopt;
    EndingPatterns patterns;
    CompanionFiles result;
    QString chosenKey = longestContainedKey(octPath, pairs, patterns);
    // Order, not length, decides the companion: the first pair whose file exists.
    for (const auto& [key, octaEnding] : pairs) {
        const std::optional<QRegularExpression> pattern = patterns.patternFor(key);
        if (!pattern || octaEnding.isEmpty() || !pattern->match(octPath).hasMatch()) continue;
        const QString candidate = replaceEnding(octPath, *pattern, octaEnding);
        if (isRegularFile(candidate) && !sameFile(candidate, octPath)) {
            result.octaFile = candidate;
            chosenKey = key;
            break;
        }
    }
    result.segFile = newestSegmentationFile(octPath, chosenKey, segEndings, patterns);
    return result;
}

}  // namespace oculane::window
