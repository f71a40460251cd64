#pragma once
// The layer view's side panel's form class Ui_LayerSegSideControlPanel, compiled by uic from Sidrevo.ui.
// Include this header, not ui_Sidrevo.h: a target whose own sources name ui_Sidrevo.h would have
// its AUTOUIC compile the form a second time.
#include "ui_Sidrevo.h"
