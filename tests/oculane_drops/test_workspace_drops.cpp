// Host-workspace variables dropped on the window: what each kind of value leads to, in the
// texts the user reads, and what is taken.
#include <QComboBox>
#include <QLineEdit>

#include "DropFixture.h"

namespace oculane::testing {
namespace {

// Puts values into the host workspace and drops them by name, as the text drag form "ws.<name>".
class WorkspaceDrops : public DropWindow {
protected:
    // Merges the mapping into the workspace through the host's workspace manager, with "test" as
    // the source.
    void setWorkspace(const HostMapping& mapping) { host.workspaceManager()->update_workspace_data(mapping, "test"); }
    // Dropped on the central widget; returns whether the drop was taken.
    bool dropVariable(const QString& name) {
        const auto mime = textMime("ws." + name);
        return dragAndDrop(central(), *mime);
    }
};

TEST_F(WorkspaceDrops, RefusalsSayWhy) {
    // Before `setWorkspace` has put anything in it, a drop is refused as "Workspace Not
    // Available".
    dropVariable("v");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Workspace Not Available");
    EXPECT_EQ(asked[0].text, "Cannot access workspace data.");

    // A mapping whose only field is "name" is not a segmentation record.
    auto notRecord = std::make_shared<HostMapping>();
    notRecord->insert_or_assign("name", HostValue(OtherValue{"str", "x"}));
    // "a.b" shows that a dotted name after "ws." is looked up whole. It is 4-D, while "flat" is
    // 2-D.
    setWorkspace({{"flat", HostValue(NdArray::zeros(DType::UInt8, {496, 512}))},
                  {"text", HostValue(OtherValue{"str", "hello"})},
                  {"map", HostValue(notRecord)},
                  {"a.b", HostValue(NdArray::zeros(DType::UInt8, {2, 3, 4, 5}))}});
    struct Case {
        QString name, title, text;
    };
    const Case cases[] = {
        {"missing", "Variable Not Found", "Variable 'missing' not found in workspace.\nNo variable named 'missing' in the workspace"},
        {"flat", "Invalid Array Dimensions",
         "Variable 'flat' is not a 3D array.\nExpected: 3D array (frames, rows, cols)\nGot: 2D array with shape (496, 512)"},
        {"a.b", "Invalid Array Dimensions",
         "Variable 'a.b' is not a 3D array.\nExpected: 3D array (frames, rows, cols)\nGot: 4D array with shape (2, 3, 4, 5)"},
        {"text", "Invalid Data Type",
         "Variable 'text' has unsupported type.\nExpected: 3D array or dict (segmentation)\nGot: str"},
        {"map", "Invalid Segmentation Data",
         "Variable 'map' is a dict but not valid segmentation data.\nMissing required fields for segmentation."},
    };
    // Each case is refused, with exactly one dialog carrying the title and text given. Nothing is
    // loaded by the end.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        asked.clear();
        EXPECT_FALSE(dropVariable(c.name));
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].title, c.title);
        EXPECT_EQ(asked[0].text, c.text);
    }
    EXPECT_TRUE(w->oct_data.isNull());
    EXPECT_FALSE(w->gCurve_data);
}

TEST_F(WorkspaceDrops, AVolumeIsTakenAsTheChosenKind) {
    const NdArray volume = ramp({3, 8, 5});
    setWorkspace({{"vol", HostValue(volume)}});
    // With no type chosen, the drop is not taken. The question names the shape and float32, the
    // ramp's type.
    choose.clear();  // left without a choice
    EXPECT_FALSE(dropVariable("vol"));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Select Data Type");
    EXPECT_EQ(asked[0].text, "Variable 'vol' is a 3D array.\nShape: (3, 8, 5)\nData type: float32\n\nWhich type of data is this?");
    EXPECT_TRUE(w->oct_data.isNull());

    choose = "OCT";
    EXPECT_TRUE(dropVariable("vol"));
    EXPECT_EQ(w->oct_data_raw.shape(), volume.shape());
    EXPECT_FALSE(w->oct_data_raw.sharesBufferWith(volume));  // the raw volume is a copy
    EXPECT_EQ(w->volume_size, volume.shape());
    ASSERT_TRUE(w->gCurve_data);
    // The OCT transfer field takes the variable's name.
    EXPECT_EQ(w->ui->lineEdit_transfer_oct_name->text(), "vol");
    EXPECT_EQ(status(), "Loaded OCT data from 'vol'");

    // The same variable can then be taken as OCTA, since its shape matches the loaded volume.
    choose = "OCTA";
    EXPECT_TRUE(dropVariable("vol"));
    EXPECT_EQ(w->octa_data_raw.shape(), volume.shape());
    EXPECT_EQ(status(), "Loaded OCTA data from 'vol'");
}

// The curve cache belongs to the loaded volume: a volume of another size is refused.
TEST_F(WorkspaceDrops, AVolumeOfAnotherSizeThanTheCurvesIsRefused) {
    // "a" sizes the curve cache to (3, 8, 5); "b", at (4, 8, 5), is then refused as OCTA and the
    // record stays the same object.
    setWorkspace({{"a", HostValue(ramp({3, 8, 5}))}, {"b", HostValue(ramp({4, 8, 5}))}});
    choose = "OCT";
    ASSERT_TRUE(dropVariable("a"));
    const auto record = w->gCurve_data;
    choose = "OCTA";
    EXPECT_FALSE(dropVariable("b"));
    EXPECT_TRUE(w->octa_data_raw.isNull());
    EXPECT_EQ(w->gCurve_data, record);
    EXPECT_EQ(status(), "Variable 'b': OCTA volume (4, 8, 5) does not match the loaded volume (3, 8, 5): not loaded");
}

TEST_F(WorkspaceDrops, ASegmentationIsTakenAndShown) {
    const auto record = zeroRecordFor({3, 8, 5}, "0,2,1", "Up-Down");
    auto wrapper = std::make_shared<HostMapping>();
    // The record sits under "curve" in a wrapping mapping; such a value is offered as
    // segmentation.
    wrapper->insert_or_assign("curve", HostValue(record));
    setWorkspace({{"seg", HostValue(wrapper)}});
    // Answering No leaves no record; Yes takes the very record object, as pointer equality shows.
    boxAnswer = QMessageBox::No;
    EXPECT_FALSE(dropVariable("seg"));
    EXPECT_EQ(asked.back().text, "Variable 'seg' is segmentation data.\n\nLoad as segmentation?");
    EXPECT_FALSE(w->gCurve_data);

    boxAnswer = QMessageBox::Yes;
    EXPECT_TRUE(dropVariable("seg"));
    EXPECT_EQ(w->gCurve_data, record);
    // The selectors follow the record, so the window shows it under its own transform.
    EXPECT_EQ(w->ui->comboBox_permute->currentText(), "0,2,1");
    EXPECT_EQ(w->ui->comboBox_flip->currentText(), "Up-Down");
    EXPECT_EQ(w->ui->lineEdit_transfer_seg_name->text(), "seg");
    EXPECT_EQ(status(), "Loaded segmentation data from 'seg'");
}

TEST_F(WorkspaceDrops, ASegmentationOfAnotherSizeThanTheVolumeIsRefused) {
    // "seg" is offered as a record straight away; its (4, 8, 5) size does not fit the (3, 8, 5)
    // volume.
    setWorkspace({{"vol", HostValue(ramp({3, 8, 5}))}, {"seg", HostValue(zeroRecordFor({4, 8, 5}))}});
    choose = "OCT";
    ASSERT_TRUE(dropVariable("vol"));
    const auto before = w->gCurve_data;
    EXPECT_FALSE(dropVariable("seg"));
    EXPECT_EQ(w->gCurve_data, before);
    EXPECT_EQ(status(), "Variable 'seg': Segmentation of size (4, 8, 5) does not fit the volume (3, 8, 5): not loaded");
}

TEST_F(WorkspaceDrops, LayerLabelsBecomeCurves) {
    // Labels arrive columns first, B-frames last: (cols, rows, frames).
    NdArray labels = NdArray::zeros(DType::UInt8, {5, 8, 3});
    // Rows 4 to 7 carry label 14 in every column and frame.
    for (std::int64_t c = 0; c < 5; ++c)
        for (std::int64_t r = 4; r < 8; ++r)
            for (std::int64_t f = 0; f < 3; ++f) labels.setValue({c, r, f}, 14);
    // Read as (cols, rows, frames), "wrong" has 4 frames. The message reports it in (frames, rows,
    // cols) order as (4, 8, 5), against 3.
    setWorkspace({{"vol", HostValue(ramp({3, 8, 5}))}, {"lab", HostValue(labels)}, {"wrong", HostValue(NdArray::zeros(DType::UInt8, {5, 8, 4}))}});
    choose = "OCT";
    ASSERT_TRUE(dropVariable("vol"));
    choose = "LayerSeg";
    EXPECT_FALSE(dropVariable("wrong"));
    EXPECT_EQ(status(), "Variable 'wrong': layer labels (4, 8, 5) do not match the volume (3, 8, 5): not loaded");
    EXPECT_TRUE(dropVariable("lab"));
    EXPECT_EQ(status(), "Converted layer segmentation 'lab' to curve data");
    ASSERT_TRUE(w->gCurve_data);
    // ILM is frames by columns (3, 5). At frame 1, column 2 it is 4.0, the first labelled row.
    EXPECT_EQ(w->gCurve_data->curves.at("ILM").shape(), (Shape{3, 5}));
    EXPECT_EQ(w->gCurve_data->curves.at("ILM").value({1, 2}), 4.0);
}

}  // namespace
}  // namespace oculane::testing
