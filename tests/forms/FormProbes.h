#pragma once
// Top objects for the form tests: each builds its form under a recording translator and counts
// what reaches it through the form's own connections.
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMainWindow>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

#include "FormChecks.h"

// A slot named after one of the view form's buttons, for Qt's connection by name.
class ViewProbe : public QWidget {
    Q_OBJECT
public:
    int resetClicks = 0;
public slots:
    void on_pushButton_reset_clicked() { ++resetClicks; }
};

class PanelProbe : public QWidget {
    Q_OBJECT
public:
    int segClicks = 0;
public slots:
    void on_pushButton_ai_seg_clicked() { ++segClicks; }
};

class WindowProbe : public QMainWindow {
    Q_OBJECT
public:
    int loadClicks = 0;
public slots:
    void on_pushButton_loadData_clicked() { ++loadClicks; }
};

// Logs the calls of its accept and reject overrides, as a dialog logic class overrides them,
// and of a slot that Qt's connection by name reaches.
class DialogProbe : public QDialog {
    Q_OBJECT
public:
    QStringList calls;
    void accept() override {
        calls << "accept";
        QDialog::accept();
    }
    void reject() override {
        calls << "reject";
        QDialog::reject();
    }
public slots:
    void on_buttonBox_accepted() { calls << "on_buttonBox_accepted"; }
};

// A form built on a fresh top object named `topName`, with a recording translator installed
// for as long as it lives.
template <class Top, class Ui>
struct Built {
    explicit Built(const QString& topName = QStringLiteral("preset")) {
        QCoreApplication::installTranslator(&translator);
        translator.calls.clear();  // the application's own lookup on installation
        top.setObjectName(topName);
        ui.setupUi(&top);
    }
    formcheck::RecordingTranslator translator;
    Top top;
    Ui ui;
};

// A dialog form names an unnamed dialog after itself; Ok reaches the dialog's accept and Cancel
// its reject, once each, and the by-name connection runs after the form's own.
template <class Ui>
void expectOkAndCancelReachTheDialogOnce(const QString& formName) {
    {
        Built<DialogProbe, Ui> f(QString{});
        EXPECT_EQ(f.top.objectName(), formName);
        EXPECT_EQ(f.ui.buttonBox->buttons().size(), 2);
        f.ui.buttonBox->button(QDialogButtonBox::Ok)->click();
        EXPECT_EQ(f.top.calls, QStringList({"accept", "on_buttonBox_accepted"}));
        EXPECT_EQ(f.top.result(), QDialog::Accepted);
    }
    Built<DialogProbe, Ui> f;
    f.ui.buttonBox->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(f.top.calls, QStringList({"reject"}));
    EXPECT_EQ(f.top.result(), QDialog::Rejected);
}
