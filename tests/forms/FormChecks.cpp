/*
 * Implements the table-driven form checks. Each check compares a built form against tables of
 * Placement, Spacer, Property and Text entries. owner and isQtInternal skip Qt's own container
 * objects, so a parent found in a table compares with the object a form author sees.
 * RecordingTranslator answers each lookup with a "[context]source" mark and records it in order,
 * which lets expectTexts check both the text in place and the order of lookups. ScopedIconTheme
 * points QIcon at a generated theme of one-colour squares and restores the previous theme when it
 * goes out of scope. iconColour reads the centre pixel of a button's icon to tell which icon a
 * button shows.
 */
#include "FormChecks.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDebug>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QMainWindow>
#include <QScrollArea>
#include <QStatusBar>
#include <QTabWidget>

#include <map>
#include <set>

// Formats through QDebug, so a failure message shows the variant's type as well as its value.
void PrintTo(const QVariant& value, std::ostream* out) {
    QString text;
    QDebug(&text) << value;
    *out << text.toStdString();
}

namespace formcheck {

namespace {

// Names Qt gives the parts of its own widgets (tab scroll buttons, the main window's layout).
bool isQtInternal(const QObject* object) {
    const QString name = object->objectName();
    return name.startsWith(QLatin1String("qt_")) || name == QLatin1String("_layout") ||
           name == QLatin1String("ScrollLeftButton") || name == QLatin1String("ScrollRightButton");
}

// Climbs past parents with Qt-internal names, so a widget inside such a container reports the
// first user-named ancestor, or null when none remains.
QObject* owner(const QObject* object) {
    QObject* parent = object->parent();
    while (parent && isQtInternal(parent))
        parent = parent->parent();
    return parent;
}

QString nameOf(const QObject* object) { return object ? object->objectName() : QStringLiteral("<none>"); }

// QLayout is tested first, and QTabWidget, QScrollArea and QMainWindow are all tested before the
// generic QWidget branch, because each of them is also a QWidget and would otherwise be taken as
// "the widget whose layout this is".
void expectPlaced(const Placement& p) {
    if (auto* layout = qobject_cast<QLayout*>(p.in)) {
        QLayoutItem* item = layout->itemAt(p.index);
        // The ASSERT returns from this helper only, which keeps a null item from being
        // dereferenced below.
        ASSERT_TRUE(item) << p.name.toStdString() << " has no item " << p.index;
        // A layout item holds either a widget or a nested layout, so either one may be the placed
        // object.
        EXPECT_TRUE(item->widget() == p.object || item->layout() == p.object)
            << p.name.toStdString() << " is not item " << p.index << " of " << nameOf(layout).toStdString();
    } else if (auto* tabs = qobject_cast<QTabWidget*>(p.in)) {
        EXPECT_EQ(tabs->widget(p.index), p.object) << p.name.toStdString();
    } else if (auto* scroll = qobject_cast<QScrollArea*>(p.in)) {
        EXPECT_EQ(scroll->widget(), p.object) << p.name.toStdString();
    } else if (auto* window = qobject_cast<QMainWindow*>(p.in)) {
        EXPECT_TRUE(window->centralWidget() == p.object || window->statusBar() == p.object)
            << p.name.toStdString();
    } else if (auto* widget = qobject_cast<QWidget*>(p.in)) {
        EXPECT_EQ(widget->layout(), p.object) << p.name.toStdString();
    } else {
        ADD_FAILURE() << p.name.toStdString() << " has no place";
    }
}

// Gives one stretch factor per item, in layout order; for example, items with stretches 0, 1 and 0
// give "0,1,0".
QString stretches(const QBoxLayout* layout) {
    QStringList parts;
    for (int i = 0; i < layout->count(); ++i)
        parts << QString::number(layout->stretch(i));
    return parts.join(QLatin1Char(','));
}

// The names "pointSize" and "stretch" are readings that the Qt property system does not hold;
// every other name goes to QObject::property.
QVariant read(const Property& p) {
    const QString name = QString::fromLatin1(p.name);
    if (name == QLatin1String("pointSize"))
        return qobject_cast<QWidget*>(p.object)->font().pointSize();
    if (name == QLatin1String("stretch"))
        return stretches(qobject_cast<QBoxLayout*>(p.object));
    return p.object->property(p.name);
}

QTabWidget* tabsOf(QObject* page) { return qobject_cast<QTabWidget*>(owner(page)); }

// A Tab text belongs to the page's owning tab widget, so it is read at the index the page has
// there.
QString readText(const Text& t) {
    switch (t.kind) {
    case TextKind::Text: return t.object->property("text").toString();
    case TextKind::Title: return t.object->property("title").toString();
    case TextKind::ToolTip: return t.object->property("toolTip").toString();
    case TextKind::WindowTitle: return t.object->property("windowTitle").toString();
    case TextKind::Prefix: return t.object->property("prefix").toString();
    case TextKind::Item: return qobject_cast<QComboBox*>(t.object)->itemText(t.item);
    case TextKind::Tab: {
        QTabWidget* tabs = tabsOf(t.object);
        return tabs->tabText(tabs->indexOf(qobject_cast<QWidget*>(t.object)));
    }
    }
    return {};
}

void writeText(const Text& t, const QString& value) {
    switch (t.kind) {
    case TextKind::Text: t.object->setProperty("text", value); break;
    case TextKind::Title: t.object->setProperty("title", value); break;
    case TextKind::ToolTip: t.object->setProperty("toolTip", value); break;
    case TextKind::WindowTitle: t.object->setProperty("windowTitle", value); break;
    case TextKind::Prefix: t.object->setProperty("prefix", value); break;
    case TextKind::Item: qobject_cast<QComboBox*>(t.object)->setItemText(t.item, value); break;
    case TextKind::Tab: {
        QTabWidget* tabs = tabsOf(t.object);
        tabs->setTabText(tabs->indexOf(qobject_cast<QWidget*>(t.object)), value);
        break;
    }
    }
}

// Translated texts must read as marked in `context` and untranslated texts as their source. Every
// recorded lookup must use `context` with no disambiguation. The lookups must equal the translated
// sources in table order, with no extra or missing entries.
void expectTextsInPlace(const RecordingTranslator& translator, const QString& context,
                        const std::vector<Text>& texts) {
    std::vector<QString> expectedLookups;
    for (const Text& t : texts) {
        const QString expected = t.translated ? RecordingTranslator::marked(context, t.source) : t.source;
        EXPECT_EQ(readText(t), expected) << nameOf(t.object).toStdString() << " / " << t.source.toStdString();
        if (t.translated)
            expectedLookups.push_back(t.source);
    }
    std::vector<QString> lookups;
    for (const auto& call : translator.calls) {
        EXPECT_EQ(call.context, context) << call.source.toStdString();
        EXPECT_FALSE(call.hasDisambiguation) << call.source.toStdString();
        lookups.push_back(call.source);
    }
    EXPECT_EQ(lookups, expectedLookups);
}

}  // namespace

QString RecordingTranslator::translate(const char* context, const char* sourceText,
                                       const char* disambiguation, int) const {
    // Qt's own widgets look up their built-in texts (button box, tab bar) in their class contexts.
    if (context && context[0] == 'Q')
        return {};
    const QString ctx = QString::fromUtf8(context);
    const QString source = QString::fromUtf8(sourceText);
    // Recorded before answering, so `calls` keeps the order in which the form looked texts up.
    calls.push_back({ctx, source, disambiguation != nullptr});
    return marked(ctx, source);
}

// For example, context "Dialog" and source "Ok" give "[Dialog]Ok".
QString RecordingTranslator::marked(const QString& context, const QString& source) {
    return QStringLiteral("[%1]%2").arg(context, source);
}

// Works in three passes. The first checks each placement and counts the placements per layout. The
// second checks each spacer's position, size hint and policies and adds it to its layout's count.
// The last compares each placed layout's count with the entries counted.
void expectPlacements(QObject* top, const std::vector<Placement>& placements,
                      const std::vector<Spacer>& spacers) {
    std::set<QString> tableNames;
    std::map<QObject*, int> entriesPerLayout;
    for (const Placement& p : placements) {
        // ASSERT returns from the whole check, since the lines after it dereference the object.
        ASSERT_TRUE(p.object) << p.name.toStdString();
        // A duplicate name also hides an extra object, because the final sweep matches objects by
        // name.
        EXPECT_TRUE(tableNames.insert(p.name).second) << "twice in the table: " << p.name.toStdString();
        EXPECT_EQ(p.object->objectName(), p.name);
        EXPECT_STREQ(p.object->metaObject()->className(), p.className) << p.name.toStdString();
        EXPECT_EQ(owner(p.object), p.owner)
            << p.name.toStdString() << " belongs to " << nameOf(owner(p.object)).toStdString();
        expectPlaced(p);
        if (qobject_cast<QLayout*>(p.in))
            ++entriesPerLayout[p.in];
    }
    for (const Spacer& s : spacers) {
        ASSERT_TRUE(s.item) << s.name.toStdString();
        EXPECT_EQ(s.layout->itemAt(s.index), s.item) << s.name.toStdString();
        EXPECT_EQ(s.item->sizeHint(), s.hint) << s.name.toStdString();
        EXPECT_EQ(s.item->sizePolicy().horizontalPolicy(), s.horizontal) << s.name.toStdString();
        EXPECT_EQ(s.item->sizePolicy().verticalPolicy(), s.vertical) << s.name.toStdString();
        ++entriesPerLayout[s.layout];
    }
    for (const Placement& p : placements) {
        if (auto* layout = qobject_cast<QLayout*>(p.object)) {
            EXPECT_EQ(layout->count(), entriesPerLayout[layout]) << "items of " << p.name.toStdString();
        }
    }

    std::set<QString> extra;
    // findChildren searches recursively, so objects nested at any depth under `top` count. Unnamed
    // objects and Qt-internal ones are ignored.
    for (QObject* child : top->findChildren<QObject*>()) {
        if (!child->objectName().isEmpty() && !isQtInternal(child) && !tableNames.count(child->objectName()))
            extra.insert(child->objectName());
    }
    EXPECT_TRUE(extra.empty()) << "named objects outside the table: " << QStringList(extra.begin(), extra.end()).join(", ").toStdString();
}

void expectProperties(const std::vector<Property>& properties) {
    for (const Property& p : properties)
        EXPECT_EQ(read(p), p.value) << nameOf(p.object).toStdString() << "." << p.name;
}

// Overwriting every text with "changed" and clearing the recorded calls means the second check
// passes only if `retranslate` itself sets each text and repeats the same lookups in the same
// order.
void expectTexts(RecordingTranslator& translator, const QString& context, const std::vector<Text>& texts,
                 const std::function<void()>& retranslate) {
    {
        SCOPED_TRACE("as set up");
        expectTextsInPlace(translator, context, texts);
    }
    for (const Text& t : texts)
        writeText(t, QStringLiteral("changed"));
    translator.calls.clear();
    retranslate();
    SCOPED_TRACE("after a second retranslateUi");
    expectTextsInPlace(translator, context, texts);
}

// The previous search paths and theme name are saved before anything changes, so the destructor
// can restore them.
ScopedIconTheme::ScopedIconTheme(const std::vector<std::pair<QString, QColor>>& icons)
    : oldSearchPaths_(QIcon::themeSearchPaths()), oldName_(QIcon::themeName()) {
    // A fresh name each time, so that no icon looked up under an earlier theme is reused.
    static int serial = 0;
    const QString name = QStringLiteral("formcheck%1").arg(++serial);
    const QDir theme(dir_.filePath(name));
    QDir().mkpath(theme.filePath("16x16"));
    QFile index(theme.filePath("index.theme"));
    if (index.open(QIODevice::WriteOnly))
        index.write("[Icon Theme]\nName=formcheck\nDirectories=16x16\n\n[16x16]\nSize=16\nType=Fixed\n");
    index.close();
    for (const auto& [iconName, colour] : icons) {
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(colour);
        image.save(theme.filePath("16x16/" + iconName + ".png"));
    }
    // The search path is the temporary directory's root, so the theme name resolves to the
    // subdirectory created above.
    QIcon::setThemeSearchPaths({dir_.path()});
    QIcon::setThemeName(name);
}

// dir_ is destroyed after this body runs, so QIcon is pointed back at the old theme before the
// generated files are removed.
ScopedIconTheme::~ScopedIconTheme() {
    QIcon::setThemeSearchPaths(oldSearchPaths_);
    QIcon::setThemeName(oldName_);
}

QColor iconColour(const QAbstractButton* button) {
    const QPixmap pixmap = button->icon().pixmap(16, 16);
    // Pixel (8, 8) is the centre of the 16 x 16 pixmap. A null pixmap yields a default, invalid
    // QColor.
    return pixmap.isNull() ? QColor() : pixmap.toImage().pixelColor(8, 8);
}

}  // namespace formcheck
