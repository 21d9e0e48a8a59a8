/* Section set-up helpers shared by the frame. */
#pragma once

#include <cstdint>

#include "base/filter.h"

// Reads the directory at the save area's sectionIfd into the record, as
// the held image, and makes its plan; the strip reader of the image held
// before is released. The directory's status.
int16_t ReadHeldImage(InstanceRecord* rec);
// Sets the image the save area's sectionIfd names up for reading, the one
// set-up of a section and of a seek that lands in another image: reads its
// directory (ReadHeldImage), bails out when the host refuses its kind,
// prepares its decoder and makes its bitmap header (work.header). Failures
// go to the host's error routine and into work.sectionStatus; the result
// is that status (0 when the image can be read).
int16_t SetUpHeldImage(InstanceRecord* rec);
// After SetUpHeldImage, at the reduction the host asks for: the section's
// rows come from the page's smallest reduced-resolution subfile that is at
// least as large as the reduced page (held instead of the page, with the
// reducer that brings its rows to *target, the header to announce), when
// the page is readable and such a subfile can be read; true then. Else the
// page stays held. Notes the reduction the choice was made for.
// pageOnly: the page is held whatever (a position taken after the section
// went back from its subfile to the page).
bool SetUpSectionSource(InstanceRecord* rec, bool pageOnly, BitmapHeader* target);
// A section that reads a subfile whose decoding failed (a status, or an
// error it reported: SOReportError keeps those from the host while a
// subfile is held) goes back to its page: the page is set up again with its
// box filter, and the rows the subfile delivered are decoded again and
// passed over. True when it did (false when the section reads its page).
bool FallBackToPage(InstanceRecord* rec);
// The bitmap header of the TIFF image held in the record.
void FillTiffBitmapHeader(const InstanceRecord* rec, BitmapHeader* header);
// The held TIFF image's XResolution/YResolution in dots per inch, written
// into the header when the directory has both (else the header keeps its own).
void TiffResolution(const InstanceRecord* rec, BitmapHeader* header);
// The held palette image's palette, to the host (when toHost) or, for a
// reduced section, to its reducer.
void SendPalette(InstanceRecord* rec, uint32_t bitsPerPixel, bool toHost);
// Bytes of one row in the layout a header announces.
uint32_t AnnouncedRowBytes(const BitmapHeader& header);
// The header with what the section stores in its reserved words when the
// host asks for it (kOptionDescribeStored); else the header as given.
BitmapHeader WithStoredKind(const InstanceRecord* rec, const BitmapHeader& header);
// 0 when the held strip image's rows fill the layout its header announces,
// else the status that refuses it.
int16_t CheckRowLayout(const InstanceRecord* rec);
