/*
 * Floating-point samples (SampleFormat 3) of 16, 24, 32 and 64 bits, and
 * the floating-point predictor (Predictor 3).
 *
 * Samples become 8-bit ones by one rule, so that every reader of the rows
 * can check it: values from 0.0 to 1.0 map to 0 to 255 as
 * floor(v x 255 + 0.5); values below 0 (and -infinity) give 0, values above
 * 1 (and +infinity) give 255, NaN gives 0. The formats: 16-bit IEEE half
 * precision (1 sign, 5 exponent, 10 fraction bits), 24-bit (1 sign, 7
 * exponent bits of bias 63, 16 fraction bits), 32-bit single and 64-bit
 * double precision; each sample a whole item in the file's byte order.
 *
 * The predictor codes a row of samples as byte planes, most significant
 * bytes of every sample first, with each byte differenced against the byte
 * one pixel before it in the same plane.
 */
#pragma once

#include <cstdint>

// The value of one sample item of `bits` bits held as an unsigned number.
double FloatSampleValue(uint64_t item, uint16_t bits);

// The 8-bit value of v by the rule above.
uint8_t FloatTo8(double v);

// Converts the first count samples of the row (items in the file's byte
// order) into output, one byte each.
void FloatSamplesTo8(const uint8_t* row, uint32_t count, uint16_t bits, bool bigEndian, uint8_t* output);

// Undoes the floating-point predictor of one row of width pixels of spp
// samples of `bits` bits: the row's bytes (source) are summed plane by
// plane in scratch (a row's bytes), then the samples are put together into
// output as items in the file's byte order. Output may be the source row.
void UndoFloatPredictor(uint16_t bits, uint16_t spp, uint32_t width, bool bigEndian,
                        const uint8_t* source, uint8_t* scratch, uint8_t* output);
