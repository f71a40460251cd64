#pragma once
// The main window's form class Ui_Oculane, compiled by uic from Panoquin.ui.
// Include this header, not ui_Panoquin.h: a target whose own sources name ui_Panoquin.h would have
// its AUTOUIC compile the form a second time.
#include "ui_Panoquin.h"
