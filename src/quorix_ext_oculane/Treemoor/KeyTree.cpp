/*
 * Turns a nested HostMapping into text lines with box-drawing prefixes, pairing each line with its
 * key path, and also reads such lines back. Reading a line back means finding its depth from
 * four-unit prefix chunks, its key from the line with the decoration stripped off, and its dotted
 * path by scanning upward for shallower lines. valueAtPath follows a path of keys through nested
 * mappings. _get_nested_value first splits a dotted path, so a key that itself contains a dot
 * cannot be reached through it.
 */
#include "KeyTree.h"

#include <algorithm>

namespace oculane::keytree {

namespace {

// Each of the four prefix pieces is four UTF-16 units long, which is the step
// _calculate_tree_depth uses to read a line.
const QString kBranch = QStringLiteral("\u251C\u2500\u2500 ");     // ├──
const QString kLastBranch = QStringLiteral("\u2514\u2500\u2500 ");  // └──
const QString kContinuing = QStringLiteral("\u2502   ");            // │
const QString kBlank = QStringLiteral("    ");
const QString kMapIcon = QString::fromUcs4(U"\U0001F5C4\uFE0F ");  // 🗄️
const QString kValueIcon = QString::fromUcs4(U"\U0001F522 ");     // 🔢

// Arrays show their dtype and shape, and mappings their item count (0 for a null mapping). A None
// value shows its type name with "None"; any other value shows its type name followed by its text
// or, failing that, its type name again.
QString describe(const HostValue& v) {
    if (v.isArray())
        return QStringLiteral(" [array %1, %2]").arg(QString::fromLatin1(dtypeName(v.array().dtype())),
                                                     QString::fromStdString(v.array().shapeText()));
    if (v.isMapping()) return QStringLiteral(" [dict, %1 items]").arg(v.mapping() ? v.mapping()->size() : 0);
    const std::string text = v.isOther() ? v.other().text : v.isNone() ? "None" : v.typeName();
    return QStringLiteral(" [%1, %2]").arg(QString::fromStdString(v.typeName()), QString::fromStdString(text));
}

void appendRows(const HostMapping& data, std::vector<Row>& rows, int depth, const QStringList& prefixes, const KeyPath& parent) {
    const std::size_t n = data.size();
    std::size_t i = 0;
    for (const auto& [key, value] : data) {
        const bool last = ++i == n;
        const bool isMap = value.isMapping() && value.mapping();
        // Top-level rows get no branch. A mapping carries the map icon only at the top level, and
        // a value carries the value icon only below it.
        const QString branch = depth == 0 ? QString() : last ? kLastBranch : kBranch;
        const QString icon = isMap ? (depth == 0 ? kMapIcon : QString()) : (depth == 0 ? QString() : kValueIcon);
        KeyPath path = parent;
        path.push_back(key);
        rows.push_back({prefixes.join(QString()) + branch + icon + QString::fromStdString(key) + describe(value), path});
        if (isMap) {
            QStringList childPrefixes = prefixes;
            // Children of a top-level entry start with no prefix. Deeper down, a column continues
            // with a vertical bar unless the parent was the last entry, in which case it is left
            // blank.
            if (depth >= 1) childPrefixes << (last ? kBlank : kContinuing);
            appendRows(*value.mapping(), rows, depth + 1, childPrefixes, path);
        }
    }
}

}  // namespace

std::vector<Row> treeRows(const HostMapping& data) {
    std::vector<Row> rows;
    appendRows(data, rows, 0, {}, {});
    return rows;
}

// The rows start from an empty key path, and only their text lines are kept.
void _extract_keys_recursive(const HostMapping& data, QStringList& keys, int depth, const QStringList& parent_prefixes) {
    std::vector<Row> rows;
    appendRows(data, rows, depth, parent_prefixes, {});
    for (const Row& row : rows) keys << row.line;
}

int _calculate_tree_depth(const QString& line) {
    int depth = 0;
    // Counts the leading indent chunks and adds one for a branch. Example: "│   └── d" gives 2,
    // while a top-level line gives 0 because its first chunk is an icon or a key.
    for (qsizetype pos = 0; pos < line.size(); pos += 4) {
        const QString chunk = line.mid(pos, 4);
        if (chunk == kContinuing || chunk == kBlank) {
            ++depth;
        } else {
            if (chunk == kBranch || chunk == kLastBranch) ++depth;
            break;
        }
    }
    return depth;
}

QString _extract_key_from_tree_line(const QString& line) {
    QString text = line;
    for (const QString& piece : {kContinuing, kBlank, kBranch, kLastBranch, kMapIcon, kValueIcon}) text.remove(piece);
    text = text.trimmed();
    // A key that contains a blank comes back cut off at that blank.
    const qsizetype blank = text.indexOf(QLatin1Char(' '));
    return blank < 0 ? text : text.left(blank);
}

QString _build_key_path(int current_index, const QString& current_key, int current_depth, const QStringList& string_list) {
    if (current_depth == 0) return current_key;
    QStringList parts;
    int level = current_depth;
    // Walks upward, taking each line shallower than the current level as the next ancestor.
    // Example: for d under c under a, this yields "a.c.d".
    for (int row = std::min<int>(current_index, static_cast<int>(string_list.size())) - 1; row >= 0; --row) {
        const int depth = _calculate_tree_depth(string_list[row]);
        if (depth >= level) continue;
        const QString key = _extract_key_from_tree_line(string_list[row]);
        if (key.isEmpty()) continue;
        parts.prepend(key);
        level = depth;
        if (depth == 0) break;
    }
    parts << current_key;
    return parts.join(QLatin1Char('.'));
}

HostValue valueAtPath(const HostMapping& data, const KeyPath& path) {
    const HostMapping* map = &data;
    HostValue current;
    for (const std::string& key : path) {
        // A key that follows a non-mapping value, or one that is missing, gives the default value;
        // an empty path gives the same.
        if (!map) return {};
        const HostValue* next = map->get(key);
        if (!next) return {};
        current = *next;
        map = current.isMapping() ? current.mapping().get() : nullptr;
    }
    return current;
}

HostValue _get_nested_value(const HostMapping& data, const QString& key_path) {
    KeyPath path;
    for (const QString& part : key_path.split(QLatin1Char('.'))) path.push_back(part.toStdString());
    return valueAtPath(data, path);
}

}  // namespace oculane::keytree
