#pragma once

// models/measured, as the engine uses it (built on core/, data/, filters/ and oversampling/ only): Flux and Cobalt are one ReferenceCore each, built
// on their constant sets (fluxModelData(), cobaltModelData()); Velvet is its own VelvetCore. All
// three run at four times the host rate on the shared MeasuredFrame.

#include "ReferenceCore.h"
#include "ReferenceModelData.h"
#include "VelvetCore.h"
