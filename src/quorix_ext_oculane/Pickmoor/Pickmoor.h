#pragma once
// The loader-settings dialog's form class Ui_Pickmoor, compiled by uic from Pickmoor.ui.
// Include this header, not ui_Pickmoor.h: a target whose own sources name ui_Pickmoor.h would have
// its AUTOUIC compile the form a second time.
#include "ui_Pickmoor.h"
