#pragma once
// The layer view's form class Ui_Stratelle, compiled by uic from Viewkin.ui.
// Include this header, not ui_Viewkin.h: a target whose own sources name ui_Viewkin.h would have
// its AUTOUIC compile the form a second time.
#include "ui_Viewkin.h"
