#pragma once
// The grouped-data dialog's key tree: one text line per entry of a nested mapping, drawn with
// box-drawing branches, and the way back from a clicked line to its entry. Plain functions:
// they need no widget.

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "HostValue.h"

namespace oculane::keytree {

using KeyPath = std::vector<std::string>;

// One line of the tree with the keys leading to its entry, so a row resolves to its value even
// when a key holds blanks or dots, which the text form cannot carry back.
struct Row {
    QString line;
    KeyPath path;
};

// The rows of `data` and all nested mappings, depth first, in each mapping's own order.
std::vector<Row> treeRows(const HostMapping& data);

// The operations on the text form (lines, depth, key, dotted key path, lookup).
void _extract_keys_recursive(const HostMapping& data, QStringList& keys, int depth = 0,
                             const QStringList& parent_prefixes = {});
int _calculate_tree_depth(const QString& line);
QString _extract_key_from_tree_line(const QString& line);
QString _build_key_path(int current_index, const QString& current_key, int current_depth, const QStringList& string_list);
// The value at a dotted key path; none when it does not resolve.
HostValue _get_nested_value(const HostMapping& data, const QString& key_path);

// The value at a path of keys; none when it does not resolve.
HostValue valueAtPath(const HostMapping& data, const KeyPath& path);

}  // namespace oculane::keytree
