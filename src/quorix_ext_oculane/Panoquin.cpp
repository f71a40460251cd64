// uic writes the form class with inline member functions only; naming them here makes this
// library carry one compiled, exported copy of the form.
#include "Panoquin.h"

#include <utility>

[[gnu::used]] static const auto formOperations =
    std::make_pair(&Ui_Oculane::setupUi, &Ui_Oculane::retranslateUi);
