// rt_dev_prn.h - the printer device: a "|PRN|" name prints one document.
//
// "|PRN|name" prints on the printer `name`; "|PRN|" alone on the default
// printer of the print command. Every WRITE adds to the document; CLOSE
// hands the finished document over whole:
//   - to the print command (`lp` unless the environment variable
//     ORVEXLET_PRINT_COMMAND names another program), started without a
//     shell and fed the document through a pipe; the printer name and the
//     page settings become its options, so they hold for this document only
//     and never change a printer's defaults;
//   - or, when OPEN gave OUTPUTFILE, to that file instead (created or
//     emptied at OPEN, written as the document grows).
// The device is write-only: READ and READ * raise READ.
//
// OPEN parameters (keywords only; the words of the values in any case):
//   MODE         B: binary (the bytes as they are, lp -o raw; WRITE ! is LF);
//                T: text (the default; WRITE ! is CR LF); the last one wins
//   DOCNAME      the document's title (lp -t), default "Orvex"
//   OUTPUTFILE   print to this file instead of the print command
//   ORIENTATION  PORTRAIT or LANDSCAPE (lp -o orientation-requested=3 or 4)
//   COPIES       a number, 1 when below 1, at most 32767 (lp -n)
//   QUALITY      HIGH, MEDIUM, LOW, DRAFT (lp -o print-quality=5, 4, 3, 3)
//   COLOR        COLOR or MONOCHROME (lp -o print-color-mode=...)
//   DUPLEX       SIMPLEX, HORIZONTAL (short edge), VERTICAL (long edge)
//                (lp -o sides=one-sided, two-sided-short-edge,
//                two-sided-long-edge)
//   COLLATE      a truth value (lp -o collate=true or false)
// A word that names none of the listed values is ignored. USE and CLOSE
// take no parameters.
//
// OPEN fails without an error (a timed OPEN sets $TEST to 0) when the
// output file cannot be created, when the print command is not found, or
// when an option text holds a NUL byte. CLOSE raises WRITE when the print
// command cannot be started, stops taking the document or does not end
// within the bound (ORVEXLET_PRINT_TIMEOUT seconds, default 60, each), or
// ends with a status other than 0, and when the output file cannot be
// closed; the device is closed all the same.
//
// Job thread only.
#pragma once

#include <cstdint>

#include "dev/rt_dev.h"

namespace orx {

DeviceRecord* OpenPrnDevice(const ORXValue* name, const DeviceParams* pairs, uint32_t count);

}  // namespace orx
