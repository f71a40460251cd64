// Every road that can replace the record shown: "Load Data", drops on the window and on the
// "Load Data" button, a grouped-data pick and a workspace variable. A record the view cannot
// take changes nothing shown on any of them, and a file that cannot be read says why.
#include <QLineEdit>
#include <QPushButton>

#include "DropFixture.h"

namespace oculane::testing {
namespace {

struct Road {
    const char* name;
    // Offers the segmentation in `path` (also put in the workspace as "seg") by this road.
    std::function<void(const QString& path)> offer;
};

class LoadRoads : public DropWindow {
protected:
    std::vector<Road> roads() {
        return {
            {"Load Data with only the Segment field", [this](const QString& path) { load({}, {}, path); }},
            {"drop on the window",
             [this](const QString& path) {
                 const auto mime = urlsMime({path});
                 dragAndDrop(central(), *mime);
             }},
            {"drop on Load Data",
             [this](const QString& path) {
                 const auto mime = urlsMime({path});
                 dragAndDrop(w->ui->pushButton_loadData, *mime);
             }},
            {"grouped-data pick",
             [this](const QString& path) {
                 w->load_droped_file(file("visit.qvz"), QStringLiteral("group"),
                                     GroupSelection{HostValue(), HostValue(), HostValue(records.at(path.toStdString()))});
             }},
            {"workspace variable",
             [this](const QString& path) {
                 host.workspaceManager()->update_workspace_data({{"seg", HostValue(records.at(path.toStdString()))}}, "test");
                 const auto mime = textMime("ws.seg");
                 dragAndDrop(central(), *mime);
             }},
        };
    }

    // A scan shown with its record, an unsaved edit in it and a frame picked.
    void showEditedScan() {
        const QString oct = file("eye.foct"), seg = file("eye.json");
        volumes[oct.toStdString()] = ramp({3, 8, 5});
        records[seg.toStdString()] = zeroRecordFor({3, 8, 5});
        load(oct, {}, seg);
        ASSERT_EQ(status(), "Data Loaded");
        shown = w->gCurve_data;
        shownVolume = w->oct_data_raw;
        shown->curves.at("ILM").setValue({1, 2}, 6.5);
        w->ui->spinBox_frameIdx->setValue(2);
    }
    void expectScanKept() {
        EXPECT_EQ(w->gCurve_data, shown);
        const NdArray* edited = w->gCurve_data ? w->gCurve_data->curves.get("ILM") : nullptr;
        EXPECT_TRUE(edited && edited->shape() == (Shape{3, 5}) && edited->value({1, 2}) == 6.5);
        EXPECT_EQ(w->oct_data_raw.id(), shownVolume.id());
        EXPECT_EQ(w->ui->spinBox_frameIdx->value(), 2);
        EXPECT_EQ(w->ui->lineEdit_totalFrame->text(), "3");
    }

    std::shared_ptr<CurveRecord> shown;
    NdArray shownVolume;
};

TEST_F(LoadRoads, ARecordTheViewCannotShowKeepsRecordFrameAndEdits) {
    auto slabless = zeroRecordFor({3, 8, 5});
    slabless->curves.erase(w->Stratelle->_get_slab_key());
    const QString path = file("other_seg.json");
    records[path.toStdString()] = slabless;
    for (const Road& road : roads()) {
        SCOPED_TRACE(road.name);
        showEditedScan();
        road.offer(path);
        expectScanKept();
        EXPECT_TRUE(status().contains("which the en-face image shows: not loaded")) << status().toStdString();
    }
}

// The fake JSON reader fails for a path it has no record for, with the reason below.
TEST_F(LoadRoads, AnUnreadableSegmentationFileSaysWhyInTheStatusBar) {
    const QString path = file("broken_seg.json");
    const QString why = "Segmentation file " + path + " could not be read (no curve record in " + path + "): not loaded";
    const struct {
        const char* name;
        bool scanShown;
        std::function<void()> offer;
    } cases[] = {
        {"the Segment field with a volume", false, [&] { load(dir.filePath("eye.foct"), {}, path); }},
        {"the Segment field alone", true, [&] { load({}, {}, path); }},
        {"drop on the window, a volume shown", true, [&] { dragAndDrop(central(), *urlsMime({path})); }},
        {"drop on the window, nothing shown", false, [&] { dragAndDrop(central(), *urlsMime({path})); }},
        {"drop on Load Data", true, [&] { dragAndDrop(w->ui->pushButton_loadData, *urlsMime({path})); }},
    };
    volumes[file("eye.foct").toStdString()] = ramp({3, 8, 5});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.scanShown) showEditedScan();
        else w->_reset_for_new_data(true);
        c.offer();
        EXPECT_TRUE(status().contains(why)) << status().toStdString();
        if (c.scanShown) expectScanKept();
    }
}

}  // namespace
}  // namespace oculane::testing
