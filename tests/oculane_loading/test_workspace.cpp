// The workspace drop-downs, the selection sharing the workspace's objects, and transfers.
#include "LoadingFixture.h"

using namespace oculane;
using namespace oculane::testing;

namespace {

// Collects every entry text in index order, placeholder at index 0 included, so a listing can be
// compared as one whole list.
QStringList items(QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

// manager() reaches the workspace manager held by the host context, and fillWorkspace() fills it
// through that manager.
class Workspace : public LoadingWindow {
protected:
    quorix::WorkspaceManager& manager() { return *host.workspaceManager(); }
    // Puts one variable of each kind in a single update from source "test": "vol" is a 3-D array,
    // "flat" a 2-D UInt8 array, "seg" a record with permute "0,2,1" and flip "Up-Down", and
    // "wrapped" a mapping whose "curve" entry is a record.
    void fillWorkspace() {
        HostMapping ws;
        ws.insert_or_assign("vol", HostValue(ramp({5, 40, 8})));
        ws.insert_or_assign("flat", HostValue(NdArray::zeros(DType::UInt8, {40, 8})));
        ws.insert_or_assign("seg", HostValue(zeroRecordFor({5, 40, 8}, "0,2,1", "Up-Down")));
        auto wrapper = std::make_shared<HostMapping>();
        wrapper->insert_or_assign("curve", HostValue(zeroRecordFor({5, 40, 8})));
        ws.insert_or_assign("wrapped", HostValue(wrapper));
        manager().update_workspace_data(ws, "test");
    }
};

}  // namespace

// The 2-D "flat" is listed nowhere, and the 3-D "vol" goes into both volume boxes. A mapping
// holding a record is listed under the mapping's own name.
TEST_F(Workspace, ListingFollowsTheKindsOfTheVariables) {
    fillWorkspace();
    w->_update_datasource_dropdown();
    EXPECT_EQ(items(w->ui->comboBox_OCT), (QStringList{"Select OCT Data", "vol"}));
    EXPECT_EQ(items(w->ui->comboBox_OCTA), (QStringList{"Select OCTA Data", "vol"}));
    EXPECT_EQ(items(w->ui->comboBox_Seg), (QStringList{"Select Segmentation Data", "seg", "wrapped"}));
}

// With parentWindow null, each box keeps only its placeholder even though the workspace holds
// variables.
TEST_F(Workspace, NoParentWindowListsNothing) {
    fillWorkspace();
    w->parentWindow = nullptr;
    w->_update_datasource_dropdown();
    EXPECT_EQ(w->ui->comboBox_OCT->count(), 1);
    EXPECT_EQ(w->ui->comboBox_Seg->count(), 1);
}

// Deleting the manager leaves the context without one. A transfer then reaches hostWidget as a
// single update named "oct_data" from source "Stratelle".
TEST_F(Workspace, AContextWithoutManagerGivesAnEmptyWorkspaceAndTheHostWidgetGetsTheNewVariable) {
    hostWidget.workspace.insert_or_assign("widget_vol", HostValue(ramp({2, 3, 4})));
    delete host.workspaceManager();
    w->_update_datasource_dropdown();
    EXPECT_EQ(w->ui->comboBox_OCT->count(), 1);  // the host widget is not asked

    w->oct_data_raw = ramp({2, 10, 3});
    w->on_transferData("OCT");
    ASSERT_EQ(hostWidget.updates.size(), 1u);
    EXPECT_EQ(hostWidget.updates[0].first.keys(), std::vector<std::string>{"oct_data"});
    EXPECT_EQ(hostWidget.updates[0].second, "Stratelle");
}

// Index 1 is the first variable after the placeholder. Equal ids show that the window holds the
// workspace's array object rather than a copy. "5" is the first dimension of (5, 40, 8).
TEST_F(Workspace, SelectionSharesTheWorkspacesObjects) {
    fillWorkspace();
    w->_update_datasource_dropdown();
    w->ui->comboBox_OCT->setCurrentIndex(1);
    const HostValue& vol = manager().get_workspace_data().at("vol");
    EXPECT_EQ(w->oct_data_raw.id(), vol.array().id());
    EXPECT_EQ(w->ui->lineEdit_totalFrame->text(), "5");

    // Picking the record also carries its permute and flip into the two selectors.
    w->ui->comboBox_Seg->setCurrentIndex(1);
    const auto& seg = manager().get_workspace_data().at("seg").record();
    EXPECT_EQ(w->gCurve_data, seg);
    EXPECT_EQ(w->ui->comboBox_permute->currentText(), "0,2,1");
    EXPECT_EQ(w->ui->comboBox_flip->currentText(), "Up-Down");

    w->ui->comboBox_Seg->setCurrentIndex(2);  // the wrapper's inner record
    EXPECT_EQ(w->gCurve_data, manager().get_workspace_data().at("wrapped").mapping()->at("curve").record());

    // An edit of the current record is an edit of the workspace variable.
    NdArray edited = NdArray::zeros(DType::Float64, {8});
    // Because the window and the workspace share one record object, an edit made through the
    // window must show up when the record is read back from the workspace.
    edited.setValue({2}, 17);
    w->ui->spinBox_frameIdx->setValue(2);
    w->_on_SegData_Edited(0, edited);
    const auto& inner = manager().get_workspace_data().at("wrapped").mapping()->at("curve").record();
    EXPECT_EQ(inner->curves.begin()->second.value({1, 2}), 17);
}

// Each transfer emits workspaceChanged once with source "Stratelle". Typing "my seg" into the name
// field leaves "my_seg".
TEST_F(Workspace, TransfersAreDeepCopiesFromStratelle) {
    w->oct_data_raw = ramp({3, 10, 4});
    w->gCurve_data = zeroRecordFor({3, 10, 4});
    std::vector<QString> sources;
    QObject::connect(&manager(), &quorix::WorkspaceManager::workspaceChanged, [&](const QString& s) { sources.push_back(s); });
    w->on_transferData("OCT");
    w->ui->lineEdit_transfer_seg_name->setText("my seg");
    EXPECT_EQ(w->ui->lineEdit_transfer_seg_name->text(), "my_seg");
    w->on_transferData("Seg");
    EXPECT_EQ(sources, (std::vector<QString>{"Stratelle", "Stratelle"}));

    const HostMapping& ws = manager().get_workspace_data();
    const NdArray& copy = ws.at("oct_data").array();
    // A distinct id alone does not prove a deep copy, so a later write to the original is checked
    // to be absent from the copy.
    EXPECT_NE(copy.id(), w->oct_data_raw.id());
    EXPECT_EQ(copy.shape(), w->oct_data_raw.shape());
    EXPECT_EQ(copy.value({2, 9, 3}), w->oct_data_raw.value({2, 9, 3}));
    w->oct_data_raw.setValue({0, 0, 0}, 55);
    EXPECT_NE(copy.value({0, 0, 0}), 55);

    const auto& record = ws.at("my_seg").record();
    EXPECT_NE(record, w->gCurve_data);
    w->gCurve_data->curves.begin()->second.setValue({0, 0}, 9);
    EXPECT_EQ(record->curves.begin()->second.value({0, 0}), 0);  // the curves were copied too
    // After a transfer the drop-downs are rebuilt, so the new "oct_data" is already listed.
    EXPECT_EQ(items(w->ui->comboBox_OCT), (QStringList{"Select OCT Data", "oct_data"}));  // refreshed
}

// With no OCTA data, nothing is written to the workspace. With both app_context and parentWindow
// null, the OCT transfer reports that there is no workspace.
TEST_F(Workspace, MissingDataAndMissingWorkspaceAreReported) {
    w->on_transferData("OCTA");
    EXPECT_EQ(status(), "No OCTA data to transfer");
    EXPECT_TRUE(manager().get_workspace_data().empty());

    w->oct_data_raw = ramp({2, 3, 4});
    w->app_context = nullptr;
    w->parentWindow = nullptr;
    w->on_transferData("OCT");
    EXPECT_EQ(status(), "No workspace to transfer to");
}
