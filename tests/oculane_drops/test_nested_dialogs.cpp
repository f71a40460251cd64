// The host may delete the window while a drop's box or dialog is up: the box or dialog goes
// with the window, and the drop must end without touching either again. Each drop is run to
// the request where the window dies, once with the real box or dialog running its own event
// loop (the window deleted from that loop), once with a responder that deletes the window and
// then answers.
#include <QTimer>

#include "DropFixture.h"

namespace oculane::testing {
namespace {

enum class Death { InTheBoxesOwnLoop, ByTheResponder };

class NestedDialogs : public DropWindow {
protected:
    struct Case {
        const char* name;
        QString diesAt;  // the title of the request during which the window is deleted
        std::function<void()> drop;
    };

    void freshWindow() {
        if (!w)
            w = std::make_unique<LoadingOculane>(&hostWidget, &host, "dark", StratelleSeams{}, forwardedFileFunctions());
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        w->seg_file_extensions = {".json"};  // the shipped lists name .qvz as segmentation
    }
    void deleteWindowLater() { w.release()->deleteLater(); }

    // Runs `c` until the request titled `c.diesAt`, where the window is deleted as `death` says;
    // other requests are answered as a person pressing Return would, picking `choose` in a chooser.
    void runToDeath(const Case& c, Death death) {
        bool died = false;
        modal::ScopedResponder dying{[&](const modal::Request& r) -> std::optional<modal::Answer> {
            if (r.title != c.diesAt || !w) return answerAsAPerson(r);
            died = true;
            if (death == Death::InTheBoxesOwnLoop) {
                QTimer::singleShot(0, qApp, [this] { deleteWindowLater(); });
                return std::nullopt;  // the real box or dialog runs, and dies with the window
            }
            deleteWindowLater();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_FALSE(w);
            return r.kind == modal::Kind::Dialog ? modal::Answer::code(QDialog::Accepted) : modal::Answer::pressed(QMessageBox::Yes);
        }};
        QPointer<Oculane> window(w.get());
        c.drop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(died) << "the drop never reached \"" << c.diesAt.toStdString() << "\"";
        EXPECT_FALSE(window);
    }
    std::optional<modal::Answer> answerAsAPerson(const modal::Request& r) {
        if (auto* box = qobject_cast<QMessageBox*>(r.dialog))
            for (QAbstractButton* b : box->buttons())
                if (!choose.isEmpty() && b->text() == choose) {
                    b->click();
                    return modal::Answer::code(QDialog::Accepted);
                }
        return modal::defaultAnswer(r);
    }

    void dropVariable(const QString& name) { dragAndDrop(central(), *textMime("ws." + name)); }
    void dropFileOn(QWidget* target, const QString& path) { dragAndDrop(target, *urlsMime({path})); }
};

TEST_F(NestedDialogs, AWindowDeletedDuringANestedDialogDoesNotCrash) {
    const Shape shape{2, 6, 4};
    const QString oct = file("scan.foct"), unknown = file("record.bin"), container = file("visit.qvz");
    volumes[oct.toStdString()] = ramp(shape);
    host.workspaceManager()->update_workspace_data({{"text", HostValue(OtherValue{"str", "hello"})},
                                                    {"seg", HostValue(zeroRecordFor(shape))},
                                                    {"vol", HostValue(ramp(shape))}},
                                                   "test");
    const Case cases[] = {
        {"a refusal box", "Invalid Data Type", [this] { dropVariable("text"); }},
        {"the segmentation question", "Load Segmentation Data", [this] { dropVariable("seg"); }},
        {"the variable's type chooser", "Select Data Type", [this] { dropVariable("vol"); }},
        {"the resolution dialog of a file drop", "Scan Resolution",
         [this, oct] { dropFileOn(central(), oct); }},
        {"the button's kind chooser", "Select Data Type",
         [this, unknown] { dropFileOn(w->ui->pushButton_loadData, unknown); }},
        {"the resolution dialog of a kind chosen on the button", "Scan Resolution",
         [this, unknown, shape] {
             // A vendor loader reads what the built-in readers do not know.
             auto table = std::make_shared<LoaderTable>();
             (*table)["vendor"]["read"] = [shape](const std::string&) { return HostValue(ramp(shape)); };
             w->data_loader_settings = LoaderSettings{"", table, {"vendor", "read"}, {}, {}};
             choose = "OCT";
             dropFileOn(w->ui->pushButton_loadData, unknown);
         }},
        {"the grouped-data dialog", "Dialog", [this, container] { dropFileOn(w->ui->pushButton_loadData, container); }},
    };
    for (const Death death : {Death::InTheBoxesOwnLoop, Death::ByTheResponder})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (death == Death::ByTheResponder ? ", by the responder" : ", in its own loop"));
            freshWindow();
            choose.clear();
            runToDeath(c, death);
        }
}

}  // namespace
}  // namespace oculane::testing
