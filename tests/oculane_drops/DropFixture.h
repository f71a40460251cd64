#pragma once
// The loading fixture (fake readers keyed by path, files on disk, a host widget and context)
// with synthesised drags and a responder that records every modal request and can click a
// button of an instance message box.
#include <QAbstractButton>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>

#include <functional>

#include "../oculane_loading/LoadingFixture.h"
#include "Grovendi.h"

namespace oculane::testing {

struct Asked {
    modal::Kind kind;
    QString title, text;
    QStringList buttons;
};

inline std::unique_ptr<QMimeData> urlsMime(const QStringList& paths, const QString& text = {}) {
    auto mime = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString& p : paths) urls << (p.contains(QLatin1String("://")) ? QUrl(p) : QUrl::fromLocalFile(p));
    mime->setUrls(urls);
    if (!text.isNull()) mime->setText(text);
    return mime;
}

inline std::unique_ptr<QMimeData> textMime(const QString& text) {
    auto mime = std::make_unique<QMimeData>();
    mime->setText(text);
    return mime;
}

class DropWindow : public LoadingWindow {
protected:
    // Drag enter then drop, as Qt delivers them: the drop goes where the enter was taken.
    bool dragEnter(QWidget* target, const QMimeData& mime) {
        QDragEnterEvent e(QPoint(4, 4), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &e);
        return e.isAccepted();
    }
    bool drop(QWidget* target, const QMimeData& mime) {
        QDropEvent e(QPointF(4, 4), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &e);
        return e.isAccepted();
    }
    bool dragAndDrop(QWidget* target, const QMimeData& mime) {
        if (!dragEnter(target, mime)) return false;
        return drop(target, mime);
    }
    void dragLeave(QWidget* target) {
        QDragLeaveEvent e;
        QApplication::sendEvent(target, &e);
    }
    QWidget* central() const { return w->ui->centralwidget; }

    // Answers: message boxes with `boxAnswer`, instance boxes by clicking the button named
    // `choose` (none: left without a choice), other dialogs rejected.
    std::vector<Asked> asked;
    QMessageBox::StandardButton boxAnswer = QMessageBox::Yes;
    QString choose;
    modal::ScopedResponder recorder{[this](const modal::Request& r) -> std::optional<modal::Answer> {
        Asked a{r.kind, r.title, r.text, {}};
        if (r.kind != modal::Kind::Dialog) {
            asked.push_back(a);
            return modal::Answer::pressed(boxAnswer);
        }
        if (auto* box = qobject_cast<QMessageBox*>(r.dialog)) {
            a.text = box->text();
            for (QAbstractButton* b : box->buttons()) a.buttons << b->text();
            asked.push_back(a);
            for (QAbstractButton* b : box->buttons())
                if (!choose.isEmpty() && b->text() == choose) {
                    b->click();
                    return modal::Answer::code(QDialog::Accepted);
                }
            return modal::Answer::code(QDialog::Rejected);
        }
        asked.push_back(a);
        return modal::Answer::code(QDialog::Rejected);
    }};
};

}  // namespace oculane::testing
