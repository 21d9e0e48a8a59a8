/*
 * Multi-core read-ahead of whole strips, and of the bands of tiled images
 * and of images in separate planes (opt-in through the host option
 * kOptionReadAheadWorkers). While the rows of one strip (band) go to the
 * host, worker threads decode the strips (bands) after it from coded bytes
 * that the calling thread has read: only the calling thread calls host
 * routines, and rows are still delivered in order by it. A decoded strip
 * or band is exactly what the reader's own decode of it gives (the
 * decoders depend on the coded bytes alone), so rows, statuses and
 * positions are the same with and without it.
 *
 * Memory: strips, 2 x workers + 1 strips ahead at most (so that the
 * workers run ahead while the calling thread hands rows over), each its
 * coded bytes and its decoded rows (the sizes of the strip reader's own two
 * buffers); bands, workers + 1 bands, each the band's decoded rows and its
 * chunks' coded bytes (at most twice the band's bytes and 1 KiB a chunk,
 * else the image is read without read-ahead); plus one decoder (with its
 * chunk buffers) per worker and one for the calling thread.
 */
#pragma once

#include <cstdint>

#include "base/imag.h"
#include "base/plan.h"

struct InstanceRecord;
struct StripReader;

// The most workers the option may ask for.
constexpr uint32_t kReadAheadMaxWorkers = 64;

// The worker count the host asks for (0: none), from the utility library.
uint32_t ReadAheadWorkersOption();

// True when the strips or bands of the plan's image (the reader set up for
// it) can be read ahead: LZW or Deflate, more than one strip or band.
bool ReadAheadApplies(const ImagePlan& plan, const StripReader& reader);

// Starts `workers` threads for the image. Without memory or threads the
// image is read without read-ahead (reader->readAhead stays null).
void StartReadAhead(const ImagePlan& plan, const Imag& record, StripReader* reader,
                    uint32_t workers);

// Stops the threads and releases every buffer of the read-ahead.
void StopReadAhead(StripReader* reader);

// Loads strip `strip` (rps rows a strip) into the reader's stripData from
// the read-ahead, as LoadStrip would, and reads and queues the strips after
// it. True with *status LoadStrip's status; false when the strip's coded
// bytes could not be read ahead, for LoadStrip to read them itself.
bool TakeReadAheadStrip(InstanceRecord* inst, Imag* record, StripReader* reader, uint32_t strip,
                        uint32_t rps, int16_t* status);
// The same for band `band` of a tiled or planar image, into the band
// reader's bandData: true with *status the band reader's status for the
// band (loadedBand then names it, unless its coded bytes could not be read).
bool TakeReadAheadBand(InstanceRecord* inst, Imag* record, StripReader* reader, uint32_t band,
                       int16_t* status);
