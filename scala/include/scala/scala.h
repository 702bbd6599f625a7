// The tuning library, whole.
#pragma once

#include "scala/archive.h"
#include "scala/attributes.h"
#include "scala/convert.h"
#include "scala/kbm.h"
#include "scala/keymap.h"
#include "scala/mapfile.h"
#include "scala/scaletext.h"
#include "scala/scl.h"
#include "scala/tuning.h"
#include "scala/tuningfiles.h"
