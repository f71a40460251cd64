// uic writes the form class with inline member functions only; naming them here makes this
// library carry one compiled, exported copy of the form.
#include "Measurin.h"

#include <utility>

[[gnu::used]] static const auto formOperations =
    std::make_pair(&Ui_Measurin::setupUi, &Ui_Measurin::retranslateUi);
