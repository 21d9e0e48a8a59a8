/*
 * The image plan from the directory held in the image description record
 * (see base/plan.h): made once per image when its section is set up.
 */
#pragma once

#include "base/imag.h"
#include "base/plan.h"
#include "tiff/fields.h"

// Grey (Photometric 0, 1) and palette (3) images of several samples a pixel:
// the first sample is the pixel, the others are dropped on delivery.
constexpr bool FirstSampleOnly(uint16_t photometric, uint16_t samplesPerPixel) {
    return (photometric <= 1 || photometric == 3) && samplesPerPixel > 1;
}

// Palette indices of more than 8 bits: a palette of more entries than a host
// takes, so the rows are delivered as RGB pixels through the colour map.
inline bool PaletteAsRgb(const Imag& m) {
    return FieldShort(m, kSlotPhotometric) == 3 && FieldShort(m, kSlotBitsPerSample) > 8;
}

// The image holds a whole JPEG stream at JPEGInterchangeFormat: with its
// length, or (old-style JPEG without tables in fields) without one, read
// then to its end of image or the end of the file.
inline bool InterchangeStream(const Imag& m) {
    if (!FieldPresent(m, kSlotJPEGInterchangeFormat)) return false;
    return FieldPresent(m, kSlotJPEGInterchangeFormatLength) ||
           (FieldShort(m, kSlotCompression) == 6 && !FieldPresent(m, kSlotJPEGQTables));
}

// CIELab, ICCLab and ITULab (Photometric 8, 9, 10): delivered as RGB.
inline bool LabSamples(const Imag& m) {
    const uint16_t photometric = FieldShort(m, kSlotPhotometric);
    return photometric == 8 || photometric == 9 || photometric == 10;
}

// LogL and LogLuv (Photometric 32844, 32845): SGILog data, delivered as
// grey and RGB.
inline bool SgiLogSamples(const Imag& m) {
    const uint16_t photometric = FieldShort(m, kSlotPhotometric);
    return photometric == 32844 || photometric == 32845;
}

// Floating-point samples (SampleFormat 3).
inline bool FloatSamples(const Imag& m) {
    return FieldPresent(m, kSlotSampleFormat) && FieldShort(m, kSlotSampleFormat) == 3;
}

// The host asked for alpha: an RGB or grey image whose first extra sample
// is alpha (ExtraSamples 1 or 2) and whose samples arrive at 8 bits keeps it.
void PlanAlpha(const Imag& record, ImagePlan* plan);

// The plan of the record's image. `readable` is false when the directory did
// not read or validate: the plan then refuses the rows, but still gives the
// image's size as far as the directory gave it. The delivered depth and row
// bytes are the strip reader's (strips/row_conversion.h).
// faxByPhotometric: the host's choice that fax images take
// PhotometricInterpretation as other images do (else their code colours
// are absolute).
ImagePlan PlanImage(const Imag& record, bool readable, uint16_t deliveredBits,
                    uint32_t deliveredRowBytes, bool faxByPhotometric = false);
