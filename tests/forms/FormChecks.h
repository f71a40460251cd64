#pragma once
// Table-driven checks shared by the form tests: where every named object sits, what its
// properties are and which texts retranslateUi gives it, in which context and order.
#include <QAbstractButton>
#include <QBoxLayout>
#include <QColor>
#include <QSizePolicy>
#include <QSpacerItem>
#include <QString>
#include <QTemporaryDir>
#include <QTranslator>
#include <QVariant>

#include <functional>
#include <utility>
#include <ostream>
#include <vector>

// Readable QStrings and QVariants in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
void PrintTo(const QVariant& value, std::ostream* out);

namespace formcheck {

// One named object of a form. `owner` is its expected QObject parent, with Qt's internal
// containers (tab stacks, scroll viewports) skipped; `in` is where it is placed: a layout (at
// `index`), the widget it is the layout of, a tab widget (page `index`), a scroll area, or the
// main window (central widget or status bar).
struct Placement {
    QString name;
    QObject* object;
    const char* className;
    QObject* owner;
    QObject* in;
    int index = -1;
};

struct Spacer {
    QString name;
    QSpacerItem* item;
    QBoxLayout* layout;
    int index;
    QSize hint;
    QSizePolicy::Policy horizontal;
    QSizePolicy::Policy vertical;
};

// A Qt property by name, or one of the readings: "pointSize" (of the widget's font),
// "stretch" (a box layout's stretch factors joined by commas).
struct Property {
    QObject* object;
    const char* name;
    QVariant value;
};

enum class TextKind { Text, Title, ToolTip, WindowTitle, Prefix, Item, Tab };

// One text that retranslateUi sets; `item` is the item index for TextKind::Item.
struct Text {
    QObject* object;
    TextKind kind;
    QString source;
    bool translated = true;
    int item = 0;
};

// Answers every lookup with the context and source marked, and records the lookups in order.
class RecordingTranslator : public QTranslator {
public:
    struct Call {
        QString context;
        QString source;
        bool hasDisambiguation;
    };
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override;
    bool isEmpty() const override { return false; }
    static QString marked(const QString& context, const QString& source);
    mutable std::vector<Call> calls;
};

// Every object of the table has its name, class, owner and place; every layout of the table
// holds exactly the entries the tables put in it; no other named object exists under `top`.
void expectPlacements(QObject* top, const std::vector<Placement>& placements,
                      const std::vector<Spacer>& spacers = {});
void expectProperties(const std::vector<Property>& properties);
// The texts read as the translator marks them in `context` (untranslated ones as given), the
// lookups ran in the table's order, and `retranslate` sets every text again after they changed.
void expectTexts(RecordingTranslator& translator, const QString& context, const std::vector<Text>& texts,
                 const std::function<void()>& retranslate);

// An icon theme of its own while the object lives: each named icon a 16 x 16 square of one colour.
class ScopedIconTheme {
public:
    explicit ScopedIconTheme(const std::vector<std::pair<QString, QColor>>& icons);
    ~ScopedIconTheme();
    ScopedIconTheme(const ScopedIconTheme&) = delete;
    ScopedIconTheme& operator=(const ScopedIconTheme&) = delete;

private:
    QTemporaryDir dir_;
    QStringList oldSearchPaths_;
    QString oldName_;
};

// The colour at the centre of a button's icon; invalid when the icon shows nothing.
QColor iconColour(const QAbstractButton* button);

template <class Ui>
constexpr int memberCount() {
    return static_cast<int>(sizeof(Ui) / sizeof(void*));
}

}  // namespace formcheck
