/*
 * Drives the loader-settings dialog through its own widgets and checks what it shows, what it
 * loads and what get_loader_settings returns. The fixture installs a responder for the modal seam,
 * so every dialog the code would open is answered here instead: file and folder pickers take the
 * next queued path, and every message box gets Ok. Each request is recorded in order, so a test
 * can check which boxes appeared and with what title and text. Loader libraries are copied into a
 * temporary folder per test, and isMapped reads the process map to tell whether a library was
 * really opened.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <deque>

#include "Fetchora.h"
#include "LoaderFixtures.h"
#include "ModalSeam.h"

using namespace loaderfixtures;
using oculane::Fetchora;
using oculane::LoaderChoice;
using oculane::LoaderSettings;
using oculane::modal::Answer;
using oculane::modal::Kind;
using oculane::modal::Request;

namespace {

// Collects the entries of a combo box in display order, so a whole list can be compared in one
// expectation.
QStringList items(const QComboBox* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->itemText(i);
    return out;
}

// One modal request as the responder saw it; tests index these by the order in which the dialog
// opened them.
struct Shown {
    Kind kind;
    QString title;
    QString text;
};

// Answers the dialog's pickers from a queue and every message box with Ok, keeping what was shown.
class FetchoraTest : public ::testing::Test {
protected:
    std::vector<Shown> shown;
    std::deque<QString> picks;
    // Picker answers come from the front of picks; when the queue is empty the picker gets an
    // empty string, which CancelledPickersChangeNothing relies on to act as a cancelled pick.
    oculane::modal::ScopedResponder responder{[this](const Request& r) -> std::optional<Answer> {
        shown.push_back({r.kind, r.title, r.text});
        if (r.kind == Kind::OpenFile || r.kind == Kind::Directory) {
            const QString pick = picks.empty() ? QString() : picks.front();
            if (!picks.empty()) picks.pop_front();
            return Answer::chosen(pick);
        }
        return Answer::pressed(QMessageBox::Ok);
    }};
    // Every library copy goes here, and the folder and its files are removed when the fixture is
    // destroyed.
    QTemporaryDir dir;

    // A folder with the libraries of modules A and B.
    QString twoModuleFolder() {
        // Copies named a.so and b.so, so the folder holds one library for module A and one for
        // module B.
        copyInto(dir, testLoader("module_a"), "a.so");
        copyInto(dir, testLoader("module_b"), "b.so");
        return dir.path();
    }
    // The default state of one row: module "default" selected, and both the function list and its
    // label hidden, with the function list empty.
    static void expectOnDefault(QComboBox* modules, QComboBox* functions, QLabel* label) {
        EXPECT_EQ(modules->currentText(), "default");
        EXPECT_TRUE(functions->isHidden());
        EXPECT_EQ(functions->count(), 0);
        EXPECT_TRUE(label->isHidden());
    }
    // The three rows are oct, octa and seg, whose function labels are label_5, label_6 and
    // label_7.
    static void expectAllOnDefault(Fetchora& d) {
        expectOnDefault(d.ui.comboBox_oct_module, d.ui.comboBox_oct_func, d.ui.label_5);
        expectOnDefault(d.ui.comboBox_octa_module, d.ui.comboBox_octa_func, d.ui.label_6);
        expectOnDefault(d.ui.comboBox_seg_module, d.ui.comboBox_seg_func, d.ui.label_7);
    }
    static std::vector<QComboBox*> moduleLists(Fetchora& d) {
        return {d.ui.comboBox_oct_module, d.ui.comboBox_octa_module, d.ui.comboBox_seg_module};
    }
};

}  // namespace

TEST_F(FetchoraTest, OpensOnDefaultForEveryKindAndAsksForAPath) {
    Fetchora dialog;
    EXPECT_EQ(dialog.windowTitle(), "Load Data Settings");
    EXPECT_EQ(dialog.minimumSize(), QSize(356, 152));
    EXPECT_EQ(dialog.maximumSize(), QSize(356, 152));
    EXPECT_TRUE(dialog.ui.lineEdit_path->text().isEmpty());
    for (QComboBox* list : moduleLists(dialog)) EXPECT_EQ(items(list), QStringList{"default"});
    expectAllOnDefault(dialog);

    // With an empty path there is nothing to return, so the result is nullopt and exactly one
    // warning box is shown.
    EXPECT_EQ(dialog.get_loader_settings(), std::nullopt);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, Kind::Warning);
    EXPECT_EQ(shown[0].title, "Warning");
    EXPECT_EQ(shown[0].text, "Please select a file or folder.");
}

// A picked folder loads every library in it, and each of the three rows is offered the same
// modules in the order default, A, B.
TEST_F(FetchoraTest, APickedFolderOffersEveryModuleAndAModuleItsFunctions) {
    Fetchora dialog;
    picks.push_back(twoModuleFolder());
    dialog.ui.pushButton_select_folder->click();
    EXPECT_EQ(shown.at(0).title, "Select Folder");
    EXPECT_EQ(dialog.ui.lineEdit_path->text(), dir.path());
    for (QComboBox* list : moduleLists(dialog)) EXPECT_EQ(items(list), (QStringList{"default", "A", "B"}));
    expectAllOnDefault(dialog);

    // Choosing a module shows its functions in table order and selects the first one, while the
    // other rows stay on default.
    dialog.ui.comboBox_oct_module->setCurrentText("A");
    EXPECT_FALSE(dialog.ui.comboBox_oct_func->isHidden());
    EXPECT_FALSE(dialog.ui.label_5->isHidden());
    EXPECT_EQ(items(dialog.ui.comboBox_oct_func), (QStringList{"read_curves", "require_path", "read_nothing"}));
    EXPECT_EQ(dialog.ui.comboBox_oct_func->currentText(), "read_curves");
    expectOnDefault(dialog.ui.comboBox_octa_module, dialog.ui.comboBox_octa_func, dialog.ui.label_6);
    dialog.ui.comboBox_seg_module->setCurrentText("B");
    dialog.ui.comboBox_seg_func->setCurrentText("volume_twice");

    const auto settings = dialog.get_loader_settings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->path, dir.path().toStdString());
    // Equal pointers, so the returned settings share the dialog's loaded table rather than holding
    // their own.
    EXPECT_EQ(settings->loaded_functions, dialog.loaded_functions);  // the same table, shared
    EXPECT_EQ(settings->oct_loader, (LoaderChoice{"A", "read_curves"}));
    EXPECT_EQ(settings->octa_loader, (LoaderChoice{"default", ""}));
    EXPECT_EQ(settings->seg_loader, (LoaderChoice{"B", "volume_twice"}));
    // read_curves ignores its path, so any file name gives back a record here.
    EXPECT_TRUE(settings->loaded_functions->at("A").at("read_curves")("x.seg").isRecord());
}

// Loading a second library replaces the whole module list: A disappears from every row, and every
// row drops back to default even though A was selected.
TEST_F(FetchoraTest, AnotherLibraryPutsEveryKindBackOnDefault) {
    Fetchora dialog;
    picks.push_back(QString::fromStdString(copyInto(dir, testLoader("module_a"), "a.so")));
    dialog.ui.pushButton_select_file->click();
    EXPECT_EQ(shown.at(0).kind, Kind::OpenFile);
    EXPECT_EQ(shown.at(0).title, "Select file");
    for (QComboBox* list : moduleLists(dialog)) list->setCurrentText("A");

    picks.push_back(QString::fromStdString(copyInto(dir, testLoader("module_b"), "b.so")));
    dialog.ui.pushButton_select_file->click();
    for (QComboBox* list : moduleLists(dialog)) EXPECT_EQ(items(list), (QStringList{"default", "B"}));
    expectAllOnDefault(dialog);
}

// Typing alone must not load anything; only finishing the edit with Return opens the library, and
// the test checks this through the process map.
TEST_F(FetchoraTest, TypingAPathLoadsNothingUntilEditingFinishes) {
    const std::string library = copyInto(dir, testLoader("module_a"), "typed.so");
    Fetchora dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.ui.lineEdit_path->setFocus();
    QTest::keyClicks(dialog.ui.lineEdit_path, QString::fromStdString(library));
    EXPECT_FALSE(isMapped(library));
    EXPECT_EQ(dialog.loaded_functions, nullptr);
    EXPECT_EQ(items(dialog.ui.comboBox_oct_module), QStringList{"default"});

    QTest::keyClick(dialog.ui.lineEdit_path, Qt::Key_Return);
    EXPECT_TRUE(isMapped(library));
    EXPECT_EQ(items(dialog.ui.comboBox_oct_module), (QStringList{"default", "A"}));

    // Finishing again without a change reads nothing and keeps the choice.
    dialog.ui.comboBox_oct_module->setCurrentText("A");
    // Pressing Return again with the same text must keep the very same table pointer, and the
    // module choice must survive.
    const auto table = dialog.loaded_functions;
    QTest::keyClick(dialog.ui.lineEdit_path, Qt::Key_Return);
    EXPECT_EQ(dialog.loaded_functions, table);
    EXPECT_EQ(dialog.ui.comboBox_oct_module->currentText(), "A");
}

// The stored table is ignored and the path is read again. A/require_path still exists and is
// restored. A/gone no longer exists, so its row falls back to A's first function. Module Gone is
// missing entirely, so its row falls back to default, and no box is shown.
TEST_F(FetchoraTest, ARecordHandedBackInIsRestoredWhereItsLoadersAreStillOffered) {
    const std::string library = copyInto(dir, testLoader("module_a"), "a.so");
    auto old = std::make_shared<oculane::LoaderTable>();
    (*old)["A"]["gone"] = nullptr;
    LoaderSettings record{library, old, {"A", "require_path"}, {"A", "gone"}, {"Gone", "x"}};
    Fetchora dialog(nullptr, record);
    EXPECT_EQ(dialog.ui.lineEdit_path->text().toStdString(), library);
    EXPECT_NE(dialog.loaded_functions, old);  // read again from the library
    EXPECT_EQ(dialog.ui.comboBox_oct_module->currentText(), "A");
    EXPECT_EQ(dialog.ui.comboBox_oct_func->currentText(), "require_path");
    EXPECT_EQ(dialog.ui.comboBox_octa_module->currentText(), "A");
    EXPECT_EQ(dialog.ui.comboBox_octa_func->currentText(), "read_curves");  // function gone: the first
    expectOnDefault(dialog.ui.comboBox_seg_module, dialog.ui.comboBox_seg_func, dialog.ui.label_7);
    EXPECT_TRUE(shown.empty());
}

TEST_F(FetchoraTest, ARestoredFolderIsReadAgain) {
    const QString folder = twoModuleFolder();
    // A record whose path is a folder is read again as a folder; only the oct choice B/huge_volume
    // is set, and the other two rows are left empty.
    LoaderSettings record{folder.toStdString(), std::make_shared<oculane::LoaderTable>(), {"B", "huge_volume"}, {}, {}};
    Fetchora dialog(nullptr, record);
    EXPECT_EQ(items(dialog.ui.comboBox_octa_module), (QStringList{"default", "A", "B"}));
    EXPECT_EQ(dialog.ui.comboBox_oct_func->currentText(), "huge_volume");
}

// When the record's path no longer exists, the lists stay completely empty, without even
// "default". The settings then return the record's own table, with default for all three kinds.
TEST_F(FetchoraTest, ARecordWhosePathIsGoneKeepsItsTableAndMeansDefault) {
    auto table = std::make_shared<oculane::LoaderTable>();
    LoaderSettings record{dir.filePath("gone.so").toStdString(), table, {"A", "f"}, {"A", "f"}, {"A", "f"}};
    Fetchora dialog(nullptr, record);
    for (QComboBox* list : moduleLists(dialog)) EXPECT_EQ(list->count(), 0);
    const auto settings = dialog.get_loader_settings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->loaded_functions, table);
    for (const LoaderChoice& choice : {settings->oct_loader, settings->octa_loader, settings->seg_loader})
        EXPECT_EQ(choice, (LoaderChoice{"default", ""}));
}

TEST_F(FetchoraTest, ARecordWithoutATableRestoresNothing) {
    const std::string library = copyInto(dir, testLoader("module_a"), "a.so");
    // Without a table nothing from the record is used: the path field stays empty and the library
    // is never opened.
    Fetchora dialog(nullptr, LoaderSettings{library, nullptr, {"A", "read_curves"}, {}, {}});
    EXPECT_TRUE(dialog.ui.lineEdit_path->text().isEmpty());
    for (QComboBox* list : moduleLists(dialog)) EXPECT_EQ(list->count(), 0);
    EXPECT_FALSE(isMapped(library));
}

// The three boxes shown are the first file picker, the second file picker and a warning naming the
// bad file. The earlier table and module lists stay unchanged.
TEST_F(FetchoraTest, AFailedReadIsShownAndLeavesTheListsAndTable) {
    Fetchora dialog;
    picks.push_back(QString::fromStdString(copyInto(dir, testLoader("module_a"), "a.so")));
    dialog.ui.pushButton_select_file->click();
    const auto table = dialog.loaded_functions;
    const std::string notALibrary = dir.filePath("notes.so").toStdString();
    writeText(notALibrary, "text");
    picks.push_back(QString::fromStdString(notALibrary));
    dialog.ui.pushButton_select_file->click();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[2].kind, Kind::Warning);
    EXPECT_TRUE(shown[2].text.contains("notes.so")) << shown[2].text.toStdString();
    EXPECT_EQ(dialog.loaded_functions, table);
    EXPECT_EQ(items(dialog.ui.comboBox_seg_module), (QStringList{"default", "A"}));
}

// No picks are queued, so both pickers get the empty answer.
TEST_F(FetchoraTest, CancelledPickersChangeNothing) {
    Fetchora dialog;
    dialog.ui.pushButton_select_file->click();
    dialog.ui.pushButton_select_folder->click();
    EXPECT_TRUE(dialog.ui.lineEdit_path->text().isEmpty());
    EXPECT_EQ(dialog.loaded_functions, nullptr);
}
