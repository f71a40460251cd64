#pragma once
// The resolution dialog's form class Ui_Measurin, compiled by uic from Measurin.ui.
// Include this header, not ui_Measurin.h: a target whose own sources name ui_Measurin.h would have
// its AUTOUIC compile the form a second time.
#include "ui_Measurin.h"
