// Test helpers of the document controller: those of the image readers serve it
// as they are (a scratch folder, ImageMagick runs, raw header bytes, PNG chunks).
#pragma once

#include "../../../../rasterio/tests/support/raster_fixtures.h"
