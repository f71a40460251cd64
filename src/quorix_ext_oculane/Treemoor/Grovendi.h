#pragma once
// LoadGroupDataClass: picks the OCT, OCTA and segmentation entries of one container file
// (.mat or .qvz) from its key tree. The picks share their data with the file's content, so
// they stay valid after the dialog is gone.

#include <QDialog>
#include <QStringListModel>
#include <memory>

#include "HostValue.h"
#include "KeyTree.h"
#include "Treemoor.h"

class LoadGroupDataClass : public QDialog {
    Q_OBJECT
public:
    explicit LoadGroupDataClass(QWidget* parentWindow = nullptr, const QString& filePath = QString());
    ~LoadGroupDataClass() override;

    QWidget* parentWindow = nullptr;
    QString filePath;
    std::shared_ptr<oculane::HostMapping> dataset;
    oculane::HostValue selected_oct_data;
    oculane::HostValue selected_octa_data;
    oculane::HostValue selected_seg_data;
    std::unique_ptr<Ui_Treemoor> ui;

    // Why the tree is empty, when it is ("" while a file is listed).
    QString emptyReason() const { return emptyReason_; }
    // The file listed, as its path was given: the one the picks come from ("" while the tree is
    // empty, also after a read that failed).
    QString listedPath() const { return listedPath_; }

public slots:
    void on_browse();
    // Reads and lists the file the path names (cleaned first) unless it names the file read last;
    // runs at construction and when editing of the path field finishes (the focus leaving it).
    void on_textChanged(const QString& text);
    void on_listView_source_oct_clicked(const QModelIndex& index);
    void on_listView_source_octa_clicked(const QModelIndex& index);
    void on_listView_source_seg_clicked(const QModelIndex& index);
    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A file picked with Browse or Return is read even when its path is the one read last: the
    // file may have been put in place since it failed, or fixed in place.
    enum class Reread { IfChanged, Always };
    void readFile(const QString& text, Reread when);
    // Whether the path names the file read last, however it is spelt.
    bool namesReadFile(const QString& path) const;
    void setupUI();
    void listFile(const QString& path);
    void showEmptyTree(const QString& reason);
    void setTreeModel(QStringListModel* model, const QString& emptyReason);
    void fitColumnsToLines();
    // One pick: the value it hands on, its field, and the keys leading to it in the file read.
    struct Pick {
        oculane::HostValue* selected;
        QLineEdit* field;
        oculane::keytree::KeyPath keys;
    };
    void clearPicks();
    // Looks each pick up again in the file just read, so OK hands on what that read gave; a pick
    // whose keys it no longer holds goes.
    void pickAgainFromDataset();
    void pick(const QModelIndex& index, Pick& target);

    QStringListModel* model_ = nullptr;
    std::vector<oculane::keytree::KeyPath> rowPaths_;  // the key path of each model row
    Pick octPick_, octaPick_, segPick_;
    QString readFile_;  // the canonical path of the file last read, listed or refused
    QString listedPath_;
    QString emptyReason_;
};
