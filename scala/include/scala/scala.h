// The tuning library, whole.
#pragma once

#include "scala/archive.h"
#include "scala/attributes.h"
#include "scala/convert.h"
#include "scala/keymap.h"
#include "scala/mapfile.h"
#include "scala/scaletext.h"
#include "scala/tuning.h"
