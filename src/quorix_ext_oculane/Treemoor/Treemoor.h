#pragma once
// The grouped-data dialog's form class Ui_Treemoor, compiled by uic from Treemoor.ui.
// Include this header, not ui_Treemoor.h: a target whose own sources name ui_Treemoor.h would have
// its AUTOUIC compile the form a second time.
#include "ui_Treemoor.h"
