// The view built on a stand-in main window: what the construction leaves, in which order its
// handlers run, and how it follows the host's theme.
#include <gtest/gtest.h>

#include <QComboBox>

#include "FakeMainWindow.h"
#include "OnnxProvider.h"
#include "QuorixSdk.h"
#include "Sidrevo.h"
#include "Viewkin.h"

using namespace oculane;
using oculane::testing::FakeMainWindow;

TEST(StratelleConstruction, BuildsOnAMainWindowWithAHostContext) {
    quorix::AppContext context("/tmp");
    FakeMainWindow window(&context);
    Stratelle* view = window.addView(&context);
    EXPECT_EQ(view->ui->comboBox_enfaceA_Slab->currentText(), "1.ILM");
    EXPECT_EQ(view->ui->comboBox_3d_mode->currentText(), "Studio");
}
