/*
 * The image plan from the directory held in the image description record
 * (see base/plan.h): made once per image when its section is set up.
 */
#pragma once

#include "base/imag.h"
#include "base/plan.h"

// Grey (Photometric 0, 1) and palette (3) images of several samples a pixel:
// the first sample is the pixel, the others are dropped on delivery.
constexpr bool FirstSampleOnly(uint16_t photometric, uint16_t samplesPerPixel) {
    return (photometric <= 1 || photometric == 3) && samplesPerPixel > 1;
}

// The plan of the record's image. `readable` is false when the directory did
// not read or validate: the plan then refuses the rows, but still gives the
// image's size as far as the directory gave it. The delivered depth and row
// bytes are the strip reader's (strips/row_conversion.h).
// faxByPhotometric: the host's choice that fax images take
// PhotometricInterpretation as other images do (else their code colours
// are absolute).
ImagePlan PlanImage(const Imag& record, bool readable, uint16_t deliveredBits,
                    uint32_t deliveredRowBytes, bool faxByPhotometric = false);
